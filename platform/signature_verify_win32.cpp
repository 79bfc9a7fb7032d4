// ECDSA P-256 checks through the system's cryptography API.
#include "platform/signature_verify.h"

#include "platform/sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstring>
#include <vector>

namespace meterload {

namespace {

// The algorithm and key handles, released on every way out.
struct Handles {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_KEY_HANDLE key = nullptr;
    Handles() = default;
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;
    ~Handles()
    {
        if (key != nullptr) {
            BCryptDestroyKey(key);
        }
        if (algorithm != nullptr) {
            BCryptCloseAlgorithmProvider(algorithm, 0);
        }
    }
};

bool Ok(NTSTATUS status)
{
    return status >= 0;
}

// What the check returns for a signature that does not match (ntstatus.h,
// which clashes with windows.h, has it as STATUS_INVALID_SIGNATURE).
constexpr NTSTATUS kInvalidSignature = static_cast<NTSTATUS>(0xC000A000L);

// The public key blob: its header, then X and Y.
std::vector<UCHAR> PublicKeyBlob(const EcdsaP256PublicKey& key)
{
    BCRYPT_ECCKEY_BLOB header{};
    header.dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
    header.cbKey = static_cast<ULONG>(key.x.size());
    std::vector<UCHAR> blob(sizeof header + key.x.size() + key.y.size());
    std::memcpy(blob.data(), &header, sizeof header);
    std::memcpy(blob.data() + sizeof header, key.x.data(), key.x.size());
    std::memcpy(blob.data() + sizeof header + key.x.size(), key.y.data(), key.y.size());
    return blob;
}

}  // namespace

SignatureCheck VerifyEcdsaP256Sha256(const EcdsaP256PublicKey& key, const EcdsaP256Signature& signature,
                                     const std::uint8_t* message, std::size_t count)
{
    std::optional<Sha256Digest> digest = BytesSha256(message, count);
    if (!digest) {
        return SignatureCheck::Unavailable;
    }
    Handles handles;
    if (!Ok(BCryptOpenAlgorithmProvider(&handles.algorithm, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0))) {
        return SignatureCheck::Unavailable;
    }
    std::vector<UCHAR> blob = PublicKeyBlob(key);
    // The system refuses coordinates that do not lie on the curve.
    if (!Ok(BCryptImportKeyPair(handles.algorithm, nullptr, BCRYPT_ECCPUBLIC_BLOB, &handles.key, blob.data(),
                                static_cast<ULONG>(blob.size()), 0))) {
        return SignatureCheck::BadKey;
    }
    UCHAR rs[64];
    std::memcpy(rs, signature.r.data(), signature.r.size());
    std::memcpy(rs + signature.r.size(), signature.s.data(), signature.s.size());
    const NTSTATUS status = BCryptVerifySignature(handles.key, nullptr, digest->data(),
                                                  static_cast<ULONG>(digest->size()), rs, sizeof rs, 0);
    if (Ok(status)) {
        return SignatureCheck::Valid;
    }
    // Any other failure means the check did not run, not that it failed.
    return status == kInvalidSignature ? SignatureCheck::Invalid : SignatureCheck::Unavailable;
}

}  // namespace meterload
