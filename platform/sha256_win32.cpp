// SHA-256 through the system's cryptography API.
#include "platform/sha256.h"

#include "platform/hex_text.h"
#include "platform/wide_text_win32.h"

#include <windows.h>
#include <bcrypt.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace meterload {

namespace {

// The algorithm and hash handles, released on every way out.
struct Hash {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // The hash is destroyed before the provider it was made from is closed; either handle is still
    // null when its creating step failed.
    ~Hash()
    {
        if (hash != nullptr) {
            BCryptDestroyHash(hash);
        }
        if (algorithm != nullptr) {
            BCryptCloseAlgorithmProvider(algorithm, 0);
        }
    }
};

// NTSTATUS codes below zero are failures; success and informational codes are not negative.
bool Ok(NTSTATUS status)
{
    return status >= 0;
}

}  // namespace

// Each step can fail: opening the provider, making the hash, hashing a chunk or finishing it. Any
// failure gives nothing, and Hash releases its handles on every return.
std::optional<std::string> FileSha256(const std::string& path)
{
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(_wfopen(WideText(path).c_str(), L"rb"), std::fclose);
    if (!file) {
        return std::nullopt;
    }
    Hash hash;
    if (!Ok(BCryptOpenAlgorithmProvider(&hash.algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
        !Ok(BCryptCreateHash(hash.algorithm, &hash.hash, nullptr, 0, nullptr, 0, 0))) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 64 * 1024> buffer{};
    for (;;) {
        const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), file.get());
        // A read of 0 bytes, as with an empty file or one whose size is a multiple of 64 KiB,
        // skips the hashing and only ends the loop.
        if (count > 0 && !Ok(BCryptHashData(hash.hash, buffer.data(), static_cast<ULONG>(count), 0))) {
            return std::nullopt;
        }
        if (count < buffer.size()) {
            break;
        }
    }
    if (std::ferror(file.get()) != 0) {
        return std::nullopt;
    }
    Sha256Digest digest{};
    if (!Ok(BCryptFinishHash(hash.hash, digest.data(), static_cast<ULONG>(digest.size()), 0))) {
        return std::nullopt;
    }
    return HexText(digest.data(), digest.size());
}

std::optional<Sha256Digest> BytesSha256(const std::uint8_t* bytes, std::size_t count)
{
    Hash hash;
    Sha256Digest digest{};
    if (!Ok(BCryptOpenAlgorithmProvider(&hash.algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
        !Ok(BCryptCreateHash(hash.algorithm, &hash.hash, nullptr, 0, nullptr, 0, 0)) ||
        (count > 0 && !Ok(BCryptHashData(hash.hash, const_cast<PUCHAR>(bytes), static_cast<ULONG>(count), 0))) ||
        !Ok(BCryptFinishHash(hash.hash, digest.data(), static_cast<ULONG>(digest.size()), 0))) {
        return std::nullopt;
    }
    return digest;
}

}  // namespace meterload
