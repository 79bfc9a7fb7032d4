/*
 * POSIX side of File: a read-only, close-on-exec descriptor that refuses directories and, for
 * DenyWrite, takes an advisory read lock. Each of Read, Seek and Size first hands off to the
 * memory-backed path when `memory_` is set. Read loops until the count is met or the file ends.
 */
#include "platform/file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace meterload {

struct File::Impl {
    int fd = -1;
};

File::File(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

File::File(std::shared_ptr<const std::vector<std::uint8_t>> memory) : memory_(std::move(memory)) {}

File::~File()
{
    if (impl_ && impl_->fd >= 0) {
        close(impl_->fd);
    }
}

std::unique_ptr<File> File::Open(const std::string& path, Sharing sharing)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat info {};
    // open() succeeds read-only on a directory, so it is refused here instead of failing later on
    // the first read.
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(fd);
        return nullptr;
    }
    // POSIX has no mandatory share modes; an advisory read lock is the nearest
    // thing, and it refuses a file that a cooperating writer holds locked.
    if (sharing == Sharing::DenyWrite) {
        struct flock lock {};
        // The value-initialised l_start and l_len of zero make the lock cover the whole file,
        // including any later growth.
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        // F_SETLK fails at once on a conflicting lock instead of waiting for it.
        if (fcntl(fd, F_SETLK, &lock) != 0) {
            close(fd);
            return nullptr;
        }
    }
    auto impl = std::make_unique<Impl>();
    impl->fd = fd;
    return std::unique_ptr<File>(new File(std::move(impl)));
}

std::int64_t File::Read(void* buffer, std::size_t count)
{
    if (memory_) {
        return ReadMemory(buffer, count);
    }
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    // A read may return less than asked before the end; only 0 means the end.
    while (done < count) {
        const ssize_t got = read(impl_->fd, out + done, count - done);
        if (got < 0) {
            // A read interrupted by a signal is retried rather than reported as an error.
            if (errno == EINTR) {
                // The attribute reads below need this entry point, but its absence is not a
                // failure: Implementation() then returns empty text, and the nine required
                // bindings are unaffected.
                continue;
            }
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

bool File::Seek(std::int64_t offset)
{
    if (memory_) {
        return SeekMemory(offset);
    }
    if (offset < 0) {
        return false;
    }
    // lseek returns the resulting offset, so success means landing exactly at `offset`; a position
    // past the end is allowed.
    return lseek(impl_->fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

std::int64_t File::Size() const
{
    if (memory_) {
        return static_cast<std::int64_t>(memory_->size());
    }
    struct stat info {};
    if (fstat(impl_->fd, &info) != 0) {
        return -1;
    }
    return static_cast<std::int64_t>(info.st_size);
}

}  // namespace meterload
