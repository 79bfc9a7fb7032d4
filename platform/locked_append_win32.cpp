#include "platform/locked_append.h"

#include "platform/environment.h"
#include "platform/wide_text_win32.h"

#include <windows.h>

namespace meterload {

namespace {

std::string Reason(const char* step, const std::string& path)
{
    return std::string(step) + " " + path + ": error " + std::to_string(GetLastError());
}

bool MakeParents(const std::string& path)
{
    for (std::size_t slash = path.find_first_of("\\/", 3); slash != std::string::npos;
         slash = path.find_first_of("\\/", slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (!CreateDirectoryW(WideText(folder).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            return false;
        }
    }
    return true;
}

// True when the file, `size` bytes long, ends in a line feed (or is empty). A
// writer cut off mid-line leaves a tail without one.
bool EndsWithLineFeed(HANDLE file, const LARGE_INTEGER& size)
{
    if (size.QuadPart == 0) {
        return true;
    }
    LARGE_INTEGER last{};
    last.QuadPart = size.QuadPart - 1;
    char byte = '\n';
    DWORD n = 0;
    return SetFilePointerEx(file, last, nullptr, FILE_BEGIN) && ReadFile(file, &byte, 1, &n, nullptr) && n == 1 &&
           byte == '\n';
}

bool WriteWhole(HANDLE file, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD n = 0;
        if (!WriteFile(file, text.data() + done, static_cast<DWORD>(text.size() - done), &n, nullptr)) {
            return false;
        }
        if (n == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        done += n;
    }
    return true;
}

// Under the lock: mends a torn last line, then appends `text` whole or not at
// all. A write cut short (a full disk, an I/O error) is taken back, so that
// the next append does not land on a fragment.
bool AppendUnderLock(HANDLE file, const std::string& path, const std::string& text, std::string& error)
{
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
        error = Reason("cannot read the size of", path);
        return false;
    }
    const std::string whole = EndsWithLineFeed(file, size) ? text : "\n" + text;
    if (!SetFilePointerEx(file, size, nullptr, FILE_BEGIN)) {
        error = Reason("cannot seek", path);
        return false;
    }
    if (!WriteWhole(file, whole)) {
        error = Reason("cannot write", path);
    } else if (!FlushFileBuffers(file)) {
        error = Reason("cannot flush", path);
    } else {
        return true;
    }
    if (!SetFilePointerEx(file, size, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) {
        error += "; " + Reason("cannot take back the part written to", path);
    } else {
        error += " (the part written was taken back)";
        FlushFileBuffers(file);
    }
    return false;
}

}  // namespace

bool AppendLocked(const std::string& path, const std::string& text, std::string& error)
{
    if (!MakeParents(path)) {
        error = Reason("cannot create the folder of", path);
        return false;
    }
    const HANDLE file =
        CreateFileW(WideText(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = Reason("cannot open", path);
        return false;
    }
    // The whole file's range, far past any end it will reach: every appender
    // waits for the one before it.
    OVERLAPPED whole{};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        error = Reason("cannot lock", path);
        CloseHandle(file);
        return false;
    }
    const bool ok = AppendUnderLock(file, path, text, error);
    UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
    CloseHandle(file);
    return ok;
}

std::string UserStateFolder()
{
    // Read wide: a profile folder named outside the user's code page keeps
    // its letters.
    const std::optional<std::string> local = NonEmptyEnvironmentText("LOCALAPPDATA");
    return local ? *local + "\\MeterLoad" : std::string();
}

}  // namespace meterload
