// ECDSA P-256 checks through nettle's public-key half, hogweed.
#include "platform/signature_verify.h"

#include "platform/sha256.h"

#include <nettle/bignum.h>
#include <nettle/dsa.h>
#include <nettle/ecc-curve.h>
#include <nettle/ecc.h>
#include <nettle/ecdsa.h>

namespace meterload {

namespace {

// The library's numbers and point, released on every way out.
struct Numbers {
    mpz_t x, y;
    dsa_signature signature{};
    ecc_point point{};
    bool pointReady = false;
    Numbers()
    {
        mpz_init(x);
        mpz_init(y);
        dsa_signature_init(&signature);
    }
    ~Numbers()
    {
        if (pointReady) {
            ecc_point_clear(&point);
        }
        dsa_signature_clear(&signature);
        mpz_clear(y);
        mpz_clear(x);
    }
    Numbers(const Numbers&) = delete;
    Numbers& operator=(const Numbers&) = delete;
};

}  // namespace

SignatureCheck VerifyEcdsaP256Sha256(const EcdsaP256PublicKey& key, const EcdsaP256Signature& signature,
                                     const std::uint8_t* message, std::size_t count)
{
    const std::optional<Sha256Digest> digest = BytesSha256(message, count);
    if (!digest) {
        return SignatureCheck::Unavailable;
    }
    Numbers numbers;
    nettle_mpz_set_str_256_u(numbers.x, key.x.size(), key.x.data());
    nettle_mpz_set_str_256_u(numbers.y, key.y.size(), key.y.data());
    nettle_mpz_set_str_256_u(numbers.signature.r, signature.r.size(), signature.r.data());
    nettle_mpz_set_str_256_u(numbers.signature.s, signature.s.size(), signature.s.data());
    ecc_point_init(&numbers.point, nettle_get_secp_256r1());
    numbers.pointReady = true;
    // The library refuses coordinates that do not lie on the curve.
    if (ecc_point_set(&numbers.point, numbers.x, numbers.y) == 0) {
        return SignatureCheck::BadKey;
    }
    // A zero or out-of-range r or s is simply a signature that does not match.
    return ecdsa_verify(&numbers.point, digest->size(), digest->data(), &numbers.signature) != 0
               ? SignatureCheck::Valid
               : SignatureCheck::Invalid;
}

}  // namespace meterload
