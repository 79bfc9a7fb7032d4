// ECDSA over the P-256 curve with SHA-256: the check of a signature, done by
// the operating system's or a packaged library's implementation rather than
// one of our own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace meterload {

// A public key as the point's two coordinates, big-endian.
struct EcdsaP256PublicKey {
    std::array<std::uint8_t, 32> x{};
    std::array<std::uint8_t, 32> y{};
};

// A signature as its two numbers, big-endian and zero-padded on the left.
struct EcdsaP256Signature {
    std::array<std::uint8_t, 32> r{};
    std::array<std::uint8_t, 32> s{};
};

enum class SignatureCheck {
    Valid,        // the key signed exactly these bytes
    Invalid,      // the signature does not belong to these bytes and this key
    BadKey,       // the key is not a point of the curve (where the library says
                  // so; others take the point and then find no signature valid)
    Unavailable,  // the system could not run the check at all
};

// Checks `signature` over the SHA-256 digest of the `count` bytes at
// `message` (null only when `count` is 0).
SignatureCheck VerifyEcdsaP256Sha256(const EcdsaP256PublicKey& key, const EcdsaP256Signature& signature,
                                     const std::uint8_t* message, std::size_t count);

// "valid", "invalid", "bad key" or "unavailable", for messages to developers.
const char* SignatureCheckName(SignatureCheck check);

}  // namespace meterload
