// Byte-exact, read-only access to firmware and package files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace meterload {

class File {
public:
    enum class Sharing {
        Any,        // other programs may read and write the file meanwhile
        DenyWrite,  // opening fails while another program writes it, and
                    // nobody may open it for writing while we hold it
    };

    // Opens `path` (UTF-8, any script) read-only in binary mode. Null when it
    // cannot be opened.
    static std::unique_ptr<File> Open(const std::string& path, Sharing sharing = Sharing::Any);

    // A file whose content is `bytes`, already in memory: what was checked is
    // then exactly what is read, whatever happens to the file on disk since.
    static std::unique_ptr<File> FromBytes(std::shared_ptr<const std::vector<std::uint8_t>> bytes);

    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Reads up to `count` bytes at the current position. Returns the number
    // read (0 at the end of the file), or -1 on a read error.
    std::int64_t Read(void* buffer, std::size_t count);

    // Moves to `offset` bytes from the start. False on failure.
    bool Seek(std::int64_t offset);

    // The file's size in bytes, or -1 when it cannot be told.
    std::int64_t Size() const;

private:
    struct Impl;
    explicit File(std::unique_ptr<Impl> impl);
    explicit File(std::shared_ptr<const std::vector<std::uint8_t>> memory);
    // The memory-backed file's side of Read, Seek and Size (file.cpp); each
    // system's file starts there when `memory_` is set.
    std::int64_t ReadMemory(void* buffer, std::size_t count);
    bool SeekMemory(std::int64_t offset);
    std::unique_ptr<Impl> impl_;
    std::shared_ptr<const std::vector<std::uint8_t>> memory_;
    std::size_t position_ = 0;
};

// The whole file at `path`, read once, while nobody may write it (as
// Sharing::DenyWrite); nothing when it cannot be opened or read, or when it
// is larger than `limit` bytes.
std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path, std::uint64_t limit);

// Reads exactly `count` bytes at the current position; false when the file
// ends or fails first.
inline bool ReadExactly(File& file, void* destination, std::size_t count)
{
    return file.Read(destination, count) == static_cast<std::int64_t>(count);
}

}  // namespace meterload
