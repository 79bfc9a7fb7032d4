/*
 * Drives one run of meterload.exe under Wine from a separate test process. The constructor
 * prepares a per-run folder; Start or StartIn then writes the simulator's configuration, builds a
 * filtered environment and launches the program, and process_ keeps its handles and process id.
 * Every window lookup enumerates top-level windows and keeps only those owned by that process id,
 * so dialogs are found only after a start. Texts are read with time-limited messages in UTF-16 and
 * returned as UTF-8, while clicks are posted and do not wait. The transcript and history are files
 * in the run folder, reread on each call.
 */
#include "tests/wine/app_session.h"

#include "tests/support/log_lines.h"
#include "tests/wine/window_picture.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace meterload::wine {

namespace {

// Common open-file dialog control ids; OpenFile tries the file-name combo first and falls back to
// the plain file-name edit.
constexpr int kOpenFileNameCombo = 0x47C;  // cmb13
constexpr int kOpenFileNameEdit = 0x480;   // edt1
constexpr int kOpenFileTypeCombo = 0x470;  // cmb1
// Every cross-process message uses this limit together with SMTO_ABORTIFHUNG, so a hung program
// costs at most 10 seconds per message instead of blocking the test.
constexpr UINT kSendTimeoutMs = 10000;

// The buffer starts zeroed, so a failed lookup gives an empty class name; longer names are cut to
// 63 characters.
std::string WindowClass(HWND window) {
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

// Stays 0 when the window no longer exists, which never matches a started process.
DWORD ProcessOf(HWND window) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    return process;
}

// Passed to FindDialogProc through the LPARAM; found stays null when no window matches.
struct DialogSearch {
    DWORD process;
    std::string windowClass;
    const std::string* caption;  // any caption when null
    HWND found;
};

// The cheap process, visibility and class tests run before the caption, because reading a caption
// sends a message that can wait up to kSendTimeoutMs. Returning FALSE stops EnumWindows at the
// first match.
BOOL CALLBACK FindDialogProc(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<DialogSearch*>(data);
    if (ProcessOf(window) == search->process && IsWindowVisible(window) &&
        WindowClass(window) == search->windowClass &&
        (search->caption == nullptr || AppSession::Text(window) == *search->caption)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK CollectChildren(HWND window, LPARAM data) {
    reinterpret_cast<std::vector<HWND>*>(data)->push_back(window);
    return TRUE;
}

// EnumChildWindows visits all descendants, not just direct children, so nested controls are
// included.
std::vector<HWND> Children(HWND parent) {
    std::vector<HWND> children;
    EnumChildWindows(parent, &CollectChildren, reinterpret_cast<LPARAM>(&children));
    return children;
}

// A file that cannot be opened yields an empty string, so Transcript reads a missing transcript as
// no events.
std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// wine_get_dos_file_name is looked up at run time because only Wine's kernel32 exports it. It
// returns a buffer from the process heap, which is freed after copying. Without it, or if it
// fails, the path goes on drive Z: with slashes turned around, e.g. "/tmp/run" becomes
// "Z:\tmp\run".
std::string WindowsPath(const std::string& unixPath) {
    using ToDos = WCHAR* (*)(const char*);
    const HMODULE kernel = GetModuleHandleA("kernel32.dll");
    const auto toDos = reinterpret_cast<ToDos>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_dos_file_name")));
    if (toDos != nullptr) {
        if (WCHAR* wide = toDos(unixPath.c_str())) {
            const std::string path = Utf8(wide);
            HeapFree(GetProcessHeap(), 0, wide);
            return path;
        }
    }
    std::string path = "Z:" + unixPath;
    for (char& c : path) {
        if (c == '/') {
            c = '\\';
        }
    }
    return path;
}

// The first call only measures the length and the second fills the buffer. Passing an explicit
// size means no terminating null is counted. Empty or unconvertible input gives length 0 and an
// empty string.
std::wstring Wide(const std::string& utf8) {
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                        length);
    return wide;
}

std::string Utf8(const std::wstring& wide) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length,
                        nullptr, nullptr);
    return utf8;
}

// done is tested before each deadline check, so even a zero timeout evaluates it once. One last
// poll may still succeed after the deadline has passed.
bool WaitUntil(const std::function<bool()>& done, milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    return true;
}

// Both CreateDirectoryA results are ignored, so folders left by an earlier session are reused.
// Deleting the previous config, state and transcript stops a new run from reading an old run's
// data. History is cleared later, in StartIn.
AppSession::AppSession(const std::string& name) {
    // Window positions as the display has them, also for a program that
    // draws at a higher DPI than 96.
    SetProcessDPIAware();
    // The program's boxes come to the front as they would for a user, who
    // started it: the tests that start it must not keep the foreground.
    AllowSetForegroundWindow(ASFW_ANY);
    const std::string runs = WindowsPath(METERLOAD_WINE_RUNS);
    CreateDirectoryA(runs.c_str(), nullptr);
    runDir_ = runs + "\\" + name;
    CreateDirectoryA(runDir_.c_str(), nullptr);
    for (const char* old : {"zqsim.conf", "zqsim.state", "transcript.txt"}) {
        DeleteFileA((runDir_ + "\\" + old).c_str());
    }
    transcriptPath_ = runDir_ + "\\transcript.txt";
}

// process_ is zero-initialised, so a session that never started closes nothing. A running program
// is killed with exit code 1, given 10 seconds to end, and then both handles are closed.
AppSession::~AppSession() {
    if (process_.hProcess != nullptr) {
        if (Running()) {
            TerminateProcess(process_.hProcess, 1);
            WaitForSingleObject(process_.hProcess, 10000);
        }
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
    }
}

// trunc replaces any earlier file of the same name; a failed open or write throws, so callers
// never receive the path of a partial file.
std::string AppSession::WriteRunFile(const std::string& name,
                                     const std::vector<unsigned char>& bytes) {
    const std::string path = runDir_ + "\\" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
    return path;
}

std::string AppSession::HistoryPath() const {
    return runDir_ + "\\history.jsonl";
}

// A missing history file gives no lines; lines are split at '\n' only, so any '\r' stays at the
// end of a line.
std::vector<std::string> AppSession::HistoryLines() const {
    std::ifstream in(HistoryPath(), std::ios::binary);  // the run's folder is ASCII
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

void AppSession::Start(const std::string& simConfig) {
    const std::string stage = WindowsPath(METERLOAD_WINE_STAGE);
    StartIn(stage, stage, simConfig);
}

// The simulator's state and transcript paths are appended after the caller's lines, e.g. "a=1"
// becomes "a=1\nstate=<run>\zqsim.state\ntranscript=<run>\transcript.txt\n".
void AppSession::StartIn(const std::string& programFolder, const std::string& currentFolder,
                         const std::string& simConfig) {
    const std::string config =
        simConfig + "\nstate=" + runDir_ + "\\zqsim.state\ntranscript=" + transcriptPath_ + "\n";
    const std::string configPath = WriteRunFile("zqsim.conf", {config.begin(), config.end()});

    // The program's environment: ours without settings for the simulator,
    // plus the run's configuration file.
    std::string environment;
    // The environment block is a series of null-terminated strings ended by an empty one. The
    // names are compared case-insensitively, as Windows treats them, and inherited ZQSIM_ and
    // METERLOAD_HISTORY entries are dropped so that the child sees only this run's values.
    const LPCH inherited = GetEnvironmentStringsA();
    for (const char* entry = inherited; *entry != '\0'; entry += std::strlen(entry) + 1) {
        if (_strnicmp(entry, "ZQSIM_", 6) != 0 && _strnicmp(entry, "METERLOAD_HISTORY=", 18) != 0) {
            environment.append(entry).push_back('\0');
        }
    }
    FreeEnvironmentStringsA(inherited);
    environment.append("ZQSIM_CONFIG=" + configPath).push_back('\0');
    // Each run starts with no history; the run's folder outlives it.
    DeleteFileA(HistoryPath().c_str());
    environment.append("METERLOAD_HISTORY=" + HistoryPath()).push_back('\0');
    // The extra null ends the block; without it CreateProcessA would read past the last entry.
    environment.push_back('\0');

    const std::string program = programFolder + "\\meterload.exe";
    // CreateProcessA may modify its command line, so it gets a writable copy. The quotes keep a
    // program path with spaces as a single argument.
    std::string commandLine = "\"" + program + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    // The block is passed as ANSI because no Unicode-environment flag is given, and handles are
    // not inherited. On success, process_ owns the process and thread handles until the
    // destructor.
    if (!CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                        environment.data(), currentFolder.c_str(), &startup, &process_)) {
        throw std::runtime_error("cannot start " + program + ": error " +
                                 std::to_string(GetLastError()));
    }
}

// A zero wait only polls: WAIT_TIMEOUT means the process has not ended yet.
bool AppSession::Running() const {
    return process_.hProcess != nullptr &&
           WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT;
}

bool AppSession::WaitForExit(milliseconds timeout) const {
    return WaitForSingleObject(process_.hProcess, static_cast<DWORD>(timeout.count())) ==
           WAIT_OBJECT_0;
}

// Preset to STILL_ACTIVE, which is also what a process that is still running reports.
DWORD AppSession::ExitCode() const {
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process_.hProcess, &code);
    return code;
}

HWND AppSession::FindDialog(const std::string& caption) const {
    DialogSearch search{process_.dwProcessId, "#32770", &caption, nullptr};
    EnumWindows(&FindDialogProc, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Matches a visible menu window of the program with any caption. A timeout leaves found null.
HWND AppSession::WaitForPopupMenu(milliseconds timeout) const {
    HWND found = nullptr;
    WaitUntil(
        [&] {
            DialogSearch search{process_.dwProcessId, "#32768", nullptr, nullptr};
            EnumWindows(&FindDialogProc, reinterpret_cast<LPARAM>(&search));
            return (found = search.found) != nullptr;
        },
        timeout);
    return found;
}

HWND AppSession::WaitForDialog(const std::string& caption, milliseconds timeout) const {
    HWND found = nullptr;
    // Stops early, returning null, once the program has exited, so a crash does not cost the whole
    // timeout.
    WaitUntil([&] { return (found = FindDialog(caption)) != nullptr || !Running(); }, timeout);
    return found;
}

bool AppSession::WaitForNoDialog(const std::string& caption, milliseconds timeout) const {
    return WaitUntil([&] { return FindDialog(caption) == nullptr; }, timeout);
}

// The main dialog is looked up again by caption on every call; without it, GetDlgItem gets a null
// parent and returns null.
HWND AppSession::Control(int id) const {
    return GetDlgItem(MainDialog(), id);
}

// Static because FindDialogProc needs it without a session. The buffer gets one extra character
// for the terminator, and copied excludes it. A hung or timed-out window gives "<no answer>"
// instead of stopping the test.
std::string AppSession::Text(HWND window) {
    if (window == nullptr) {
        return "<no window>";
    }
    // Asked in UTF-16 and given as UTF-8, as the program keeps its texts.
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs,
                             &length)) {
        return "<no answer>";
    }
    std::vector<wchar_t> text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                             SMTO_ABORTIFHUNG, kSendTimeoutMs, &copied)) {
        return "<no answer>";
    }
    return Utf8(std::wstring(text.data(), copied));
}

std::string AppSession::LogText() const {
    return Text(Control(1000));
}

std::vector<std::string> AppSession::LogLines() const {
    return testing::SplitLogLines(LogText());
}

// The click is posted, so this returns before the handler runs; callers wait for its effects
// themselves.
void AppSession::Click(int id) const {
    PostMessageA(Control(id), BM_CLICK, 0, 0);
}

// Icon statics are skipped and empty texts add no separator, e.g. statics "Error", "" and "Retry?"
// give "Error\nRetry?".
std::string AppSession::BoxText(HWND box) const {
    std::string text;
    for (HWND child : Children(box)) {
        // An icon's static carries the icon's resource name, not a text.
        const auto style = static_cast<DWORD>(GetWindowLongA(child, GWL_STYLE));
        if (WindowClass(child) == "Static" && (style & SS_TYPEMASK) != SS_ICON) {
            const std::string part = Text(child);
            if (!part.empty()) {
                text += (text.empty() ? "" : "\n") + part;
            }
        }
    }
    return text;
}

void AppSession::Press(HWND dialog, int button) const {
    PostMessageA(GetDlgItem(dialog, button), BM_CLICK, 0, 0);
}

// The name field is the file-name combo's Edit, possibly inside an inner ComboBox, or else the
// plain file-name edit. Success means the dialog closed within the timeout after OK, so a rejected
// path that leaves the dialog open returns false.
bool AppSession::OpenFile(const std::string& path) const {
    const HWND open = WaitForDialog("Open");
    if (open == nullptr) {
        return false;
    }
    HWND name = GetDlgItem(open, kOpenFileNameCombo);
    if (name != nullptr && WindowClass(name) != "Edit") {
        HWND edit = FindWindowExA(name, nullptr, "Edit", nullptr);
        if (edit == nullptr) {
            if (HWND inner = FindWindowExA(name, nullptr, "ComboBox", nullptr)) {
                edit = FindWindowExA(inner, nullptr, "Edit", nullptr);
            }
        }
        name = edit;
    }
    if (name == nullptr) {
        name = GetDlgItem(open, kOpenFileNameEdit);
    }
    if (name == nullptr) {
        return false;
    }
    DWORD_PTR ignored = 0;
    const std::wstring widePath = Wide(path);
    SendMessageTimeoutW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(widePath.c_str()),
                        SMTO_ABORTIFHUNG, kSendTimeoutMs, &ignored);
    Press(open, IDOK);
    return WaitForNoDialog("Open");
}

// Does not wait: with no open-file dialog, or no answer from it, the result is empty.
std::vector<std::string> AppSession::OpenDialogFileTypes() const {
    std::vector<std::string> types;
    const HWND open = FindDialog("Open");
    const HWND combo = open != nullptr ? GetDlgItem(open, kOpenFileTypeCombo) : nullptr;
    DWORD_PTR count = 0;
    if (combo == nullptr ||
        !SendMessageTimeoutA(combo, CB_GETCOUNT, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &count)) {
        return types;
    }
    // The dialog's controls are Unicode windows; ask in their terms.
    for (WPARAM i = 0; i < count; ++i) {
        WCHAR wide[512] = {};
        DWORD_PTR length = 0;
        SendMessageTimeoutW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(wide),
                            SMTO_ABORTIFHUNG, kSendTimeoutMs, &length);
        // The string stops at the first null, so an entry that was not filled gives an empty
        // description.
        types.push_back(Utf8(wide));
    }
    return types;
}

// The file is reread and parsed on every call, so each call sees the events the simulator has
// written so far.
std::vector<WireEvent> AppSession::Transcript() const {
    return testing::ParseTranscript(ReadWholeFile(transcriptPath_));
}

std::vector<WireEvent> AppSession::Events(const std::string& event) const {
    std::vector<WireEvent> matching;
    // The loop runs over the temporary vector Transcript returns, so moving its elements out loses
    // nothing.
    for (WireEvent& e : Transcript()) {
        if (e.name == event) {
            matching.push_back(std::move(e));
        }
    }
    return matching;
}

// The path uses a forward slash because the screenshots folder is a Unix path; an empty string
// means SaveWindowPicture failed.
std::string AppSession::Screenshot(HWND window, const std::string& name) const {
    const std::string path = std::string(METERLOAD_WINE_SHOTS) + "/" + name + ".png";
    return SaveWindowPicture(window, path) ? path : std::string{};
}

}  // namespace meterload::wine
