// The encodings of ECDSA P-256 signatures and public keys that the signing
// tools write, read strictly: exactly one byte string is accepted for each
// signature and each key, and anything else is refused with its reason.
#pragma once

#include "platform/signature_verify.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace meterload {

enum class EncodingFault {
    None,
    Truncated,          // the bytes end inside an element
    TrailingBytes,      // bytes follow the end of the structure
    UnexpectedTag,      // an element of another type than the structure needs
    NonMinimalLength,   // a length written with more bytes than it needs
    NonMinimalInteger,  // an integer with a leading byte it does not need
    NegativeInteger,
    ZeroValue,        // r or s is zero
    IntegerTooLong,   // r or s is longer than 32 bytes
    WrongSize,        // a raw signature that is not 64 bytes
    NotEcKey,         // a key of another algorithm than ECDSA
    NotP256,          // an ECDSA key on another curve than P-256
    NotUncompressed,  // a point not written as 0x04, X, Y
    NotPem,           // no "BEGIN PUBLIC KEY" armour, or bad base64 inside
};

// What is wrong, in a few words, for messages to developers and logs.
const char* EncodingFaultText(EncodingFault fault);

struct SignatureParse {
    EncodingFault fault = EncodingFault::None;
    EcdsaP256Signature signature;  // meaningful when there is no fault
};

struct PublicKeyParse {
    EncodingFault fault = EncodingFault::None;
    EcdsaP256PublicKey key;  // meaningful when there is no fault
    std::string keyId;       // the first 16 hex digits of the SHA-256 of the key's DER
                             // (empty only when the system's hash failed)
};

// A signature as DER: a SEQUENCE of the INTEGERs r and s, as openssl writes it.
SignatureParse ParseDerSignature(const std::uint8_t* bytes, std::size_t count);

// A signature as r then s, 32 bytes each.
SignatureParse ParseRawSignature(const std::uint8_t* bytes, std::size_t count);

// A public key as SubjectPublicKeyInfo DER: id-ecPublicKey, prime256v1, and an
// uncompressed point.
PublicKeyParse ParsePublicKeyDer(const std::uint8_t* bytes, std::size_t count);

// The same DER in PEM armour: "-----BEGIN PUBLIC KEY-----", base64 lines,
// "-----END PUBLIC KEY-----", each line ending in LF or CRLF (the last may
// have no line end). Nothing may come before or after the armour but empty
// lines.
PublicKeyParse ParsePublicKeyPem(std::string_view text);

}  // namespace meterload
