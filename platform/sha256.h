// SHA-256 of a file, from the operating system's or a packaged library's
// implementation rather than one of our own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace meterload {

// The file's digest as 64 lowercase hex digits; nothing when it cannot be read.
std::optional<std::string> FileSha256(const std::string& path);

using Sha256Digest = std::array<std::uint8_t, 32>;

// The digest of bytes in memory; nothing only when the system's hash fails.
// `bytes` may be null when `count` is 0.
std::optional<Sha256Digest> BytesSha256(const std::uint8_t* bytes, std::size_t count);

}  // namespace meterload
