#include "platform/locked_append.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace meterload {

namespace {

std::string Reason(const char* step, const std::string& path)
{
    // strerror may share one buffer between threads; the category's message does not.
    return std::string(step) + " " + path + ": " + std::generic_category().message(errno);
}

// mkdir -p of the folder that holds `path`.
bool MakeParents(const std::string& path)
{
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    return true;
}

// True when the file of `fd`, `size` bytes long, ends in a line feed (or is
// empty). A writer cut off mid-line leaves a tail without one.
bool EndsWithLineFeed(int fd, off_t size)
{
    char last = '\n';
    return size == 0 || (pread(fd, &last, 1, size - 1) == 1 && last == '\n');
}

bool WriteWhole(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Under the lock: mends a torn last line, then appends `text` whole or not at
// all. A write cut short (a full disk, a file-size limit, an I/O error) is
// taken back, so that the next append does not land on a fragment.
bool AppendUnderLock(int fd, const std::string& path, const std::string& text, std::string& error)
{
    struct stat before {};
    if (fstat(fd, &before) != 0) {
        error = Reason("cannot read the size of", path);
        return false;
    }
    const std::string whole = EndsWithLineFeed(fd, before.st_size) ? text : "\n" + text;
    if (!WriteWhole(fd, whole)) {
        error = Reason("cannot write", path);
    } else if (fsync(fd) != 0) {
        error = Reason("cannot flush", path);
    } else {
        return true;
    }
    if (ftruncate(fd, before.st_size) != 0) {
        error += "; " + Reason("cannot take back the part written to", path);
    } else {
        error += " (the part written was taken back)";
        fsync(fd);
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
    // Read as well as written: the last byte tells whether the line before
    // was ended.
    const int fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = Reason("cannot open", path);
        return false;
    }
    // flock, not fcntl: its lock belongs to this open file, so threads of one
    // process exclude each other as well as other processes do.
    int locked;
    do {
        locked = flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        error = Reason("cannot lock", path);
        close(fd);
        return false;
    }
    const bool ok = AppendUnderLock(fd, path, text, error);
    flock(fd, LOCK_UN);
    close(fd);
    return ok;
}

std::string UserStateFolder()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') {
        return std::string(state) + "/meterload";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') {
        return std::string(home) + "/.local/state/meterload";
    }
    return std::string();
}

}  // namespace meterload
