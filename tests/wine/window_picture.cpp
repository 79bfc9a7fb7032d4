#include "tests/wine/window_picture.h"

#include "tests/wine/app_session.h"

#include <algorithm>
#include <fstream>
#include <thread>

namespace meterload::wine {

namespace {

constexpr UINT kSendTimeoutMs = 10000;
// The script takes a picture up to 8 times in 4 s; each take and check
// costs a second or two on a loaded machine.
constexpr milliseconds kScriptTimeout{60000};
// A window that has just opened reaches the X display a little later.
constexpr int kTitleTries = 3;
constexpr milliseconds kTitleRetry{250};
// screenshot_window.sh's exit code when no X window has the title.
constexpr int kNoSuchWindow = 1;

std::string Region(const std::string& name, RECT area) {
    return name + "=" + std::to_string(area.right - area.left) + "x" +
           std::to_string(area.bottom - area.top) + "+" + std::to_string(area.left) + "+" +
           std::to_string(area.top);
}

RECT Moved(RECT area, POINT by) {
    OffsetRect(&area, by.x, by.y);
    return area;
}

// A message to a window of the program, with a number (an index) or
// nothing; 0 when it does not answer.
LRESULT Ask(HWND window, UINT message, LRESULT number = 0) {
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(window, message, static_cast<WPARAM>(number), 0, SMTO_ABORTIFHUNG,
                             kSendTimeoutMs, &result)) {
        return 0;
    }
    return static_cast<LRESULT>(result);
}

POINT CharPosition(HWND edit, LRESULT index) {
    const auto position = static_cast<DWORD>(Ask(edit, EM_POSFROMCHAR, index));
    return {static_cast<short>(LOWORD(position)), static_cast<short>(HIWORD(position))};
}

// The first line of text that `edit` shows, from its first character to
// one line height past its last, in the edit's client coordinates; an empty
// rectangle when it shows none.
RECT FirstShownLine(HWND edit) {
    RECT client{};
    GetClientRect(edit, &client);
    const LRESULT lines = Ask(edit, EM_GETLINECOUNT);
    for (LRESULT line = Ask(edit, EM_GETFIRSTVISIBLELINE); line + 1 < lines; ++line) {
        const LRESULT start = Ask(edit, EM_LINEINDEX, line);
        const LRESULT length = Ask(edit, EM_LINELENGTH, start);
        const POINT first = CharPosition(edit, start);
        if (first.y >= client.bottom) {
            break;
        }
        if (length == 0) {
            continue;
        }
        const LONG height = CharPosition(edit, Ask(edit, EM_LINEINDEX, line + 1)).y - first.y;
        const POINT last = CharPosition(edit, start + length - 1);
        if (height <= 0) {
            break;
        }
        return {first.x, first.y, std::min(last.x + height, client.right),
                std::min(first.y + height, client.bottom)};
    }
    return {};
}

std::string ClassOf(HWND window) {
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

BOOL CALLBACK CollectChild(HWND child, LPARAM data) {
    reinterpret_cast<std::vector<HWND>*>(data)->push_back(child);
    return TRUE;
}

}  // namespace

std::vector<std::string> PictureRegions(HWND window) {
    RECT frame{};
    GetWindowRect(window, &frame);
    const POINT origin{-frame.left, -frame.top};
    std::vector<std::string> regions{"size=" + std::to_string(frame.right - frame.left) + "x" +
                                     std::to_string(frame.bottom - frame.top)};

    // The caption bar lies between the frame's top edge (as thick as its
    // sides) and the client area; its text between the icon and the close
    // box, each about as wide as the bar is high.
    POINT client{0, 0};
    ClientToScreen(window, &client);
    const LONG border = client.x - frame.left;
    const LONG bar = client.y - frame.top - border;
    const auto style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
    if ((style & WS_CAPTION) == WS_CAPTION && bar >= 12) {
        const LONG inset = bar / 6;
        regions.push_back(
            Region("caption", {border + bar, border + inset,
                               frame.right - frame.left - border - bar, border + bar - inset}));
    }

    std::vector<HWND> children;
    EnumChildWindows(window, &CollectChild, reinterpret_cast<LPARAM>(&children));
    int texts = 0;
    for (HWND child : children) {
        if (GetParent(child) != window || !IsWindowVisible(child)) {
            continue;
        }
        const std::string kind = ClassOf(child);
        const auto childStyle = static_cast<DWORD>(GetWindowLongW(child, GWL_STYLE));
        const int id = GetDlgCtrlID(child);
        RECT area{};
        GetWindowRect(child, &area);
        if (kind == "Button" && ((childStyle & BS_TYPEMASK) == BS_PUSHBUTTON ||
                                 (childStyle & BS_TYPEMASK) == BS_DEFPUSHBUTTON)) {
            // The face inside the frame, which the default button draws black.
            const LONG inset = std::max<LONG>(3, (area.bottom - area.top) / 5);
            InflateRect(&area, -inset, -inset);
            regions.push_back(Region("button-" + std::to_string(id), Moved(area, origin)));
        } else if (kind == "Edit") {
            const RECT line = FirstShownLine(child);
            if (IsRectEmpty(&line)) {
                continue;
            }
            POINT corner{0, 0};
            ClientToScreen(child, &corner);
            regions.push_back(Region("edit-" + std::to_string(id) + "-first-line",
                                     Moved(Moved(line, corner), origin)));
        } else if (kind == "Static" && (childStyle & SS_TYPEMASK) <= SS_RIGHT &&
                   GetWindowTextLengthW(child) > 0) {
            regions.push_back(Region("text-" + std::to_string(++texts), Moved(area, origin)));
        }
    }
    return regions;
}

namespace {

// Runs screenshot_window.sh and waits for the exit code it writes into
// `status`, as Wine gives no handle of a Unix process to wait on; -1 when
// it could not start or did not finish in time.
int RunScreenshotScript(const std::string& arguments, const std::string& status) {
    const std::string statusFile = WindowsPath(status);  // the build tree's path is ASCII
    DeleteFileA(statusFile.c_str());
    std::string line = "/bin/sh " METERLOAD_WINE_SCREENSHOT " " + arguments;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION helper{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &helper)) {
        return -1;
    }
    // Both null for a Unix program; closed in case a Wine gives them.
    if (helper.hThread != nullptr) {
        CloseHandle(helper.hThread);
    }
    if (helper.hProcess != nullptr) {
        CloseHandle(helper.hProcess);
    }
    if (!WaitUntil(
            [&] { return GetFileAttributesA(statusFile.c_str()) != INVALID_FILE_ATTRIBUTES; },
            kScriptTimeout)) {
        return -1;
    }
    int code = -1;
    std::ifstream(statusFile) >> code;
    DeleteFileA(statusFile.c_str());
    return code;
}

}  // namespace

bool SaveWindowPicture(HWND window, const std::string& unixFile) {
    // The X server's picture of the window's own X window, found by its
    // title, frame and caption included, as the screen shows it. Wine's
    // virtual desktop does not always place a window's X window where the
    // window's Windows rectangle says (a dialog box opened from another one
    // is the case seen), so a crop of the screen at that rectangle can show
    // another window or the bare desktop.
    wchar_t title[256] = {};
    if (GetWindowTextW(window, title, 256) <= 0) {
        return false;
    }
    std::string arguments = "\"" + Utf8(title) + "\" " + unixFile + " " + unixFile + ".status";
    for (const std::string& region : PictureRegions(window)) {
        arguments += " " + region;
    }
    for (int attempt = 0; attempt < kTitleTries; ++attempt) {
        const int code = RunScreenshotScript(arguments, unixFile + ".status");
        if (code != kNoSuchWindow) {
            return code == 0;
        }
        std::this_thread::sleep_for(kTitleRetry);
    }
    return false;
}

}  // namespace meterload::wine
