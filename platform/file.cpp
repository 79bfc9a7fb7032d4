// The parts of File that every system shares: a file held in memory, and
// reading a whole file into memory once.
#include "platform/file.h"

#include <algorithm>
#include <cstring>

namespace meterload {

std::unique_ptr<File> File::FromBytes(std::shared_ptr<const std::vector<std::uint8_t>> bytes)
{
    if (!bytes) {
        return nullptr;
    }
    return std::unique_ptr<File>(new File(std::move(bytes)));
}

std::int64_t File::ReadMemory(void* buffer, std::size_t count)
{
    const std::size_t left = memory_->size() - std::min(position_, memory_->size());
    const std::size_t n = std::min(count, left);
    if (n > 0) {
        std::memcpy(buffer, memory_->data() + position_, n);
    }
    position_ += n;
    return static_cast<std::int64_t>(n);
}

bool File::SeekMemory(std::int64_t offset)
{
    // As a file on disk: a position past the end is allowed and reads nothing.
    if (offset < 0) {
        return false;
    }
    position_ = static_cast<std::size_t>(offset);
    return true;
}

std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path, std::uint64_t limit)
{
    const std::unique_ptr<File> file = File::Open(path, File::Sharing::DenyWrite);
    if (!file) {
        return std::nullopt;
    }
    const std::int64_t size = file->Size();
    if (size < 0 || static_cast<std::uint64_t>(size) > limit) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (!bytes.empty() && !ReadExactly(*file, bytes.data(), bytes.size())) {
        return std::nullopt;
    }
    // A file that grew while it was read is not the file that was measured.
    std::uint8_t more = 0;
    if (file->Read(&more, 1) != 0) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace meterload
