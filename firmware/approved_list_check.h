// The whole check of a signed list of approved files: its signature over the
// exact bytes, then its form, then its expiry.
#pragma once

#include "firmware/approved_list.h"
#include "firmware/ecdsa_encoding.h"
#include "platform/signature_verify.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace meterload {

// How the detached signature is written.
enum class SignatureForm {
    Der,  // as openssl dgst -sign writes it
    Raw,  // r then s, 32 bytes each
};

enum class ListVerdict {
    Accepted,
    BadSignatureEncoding,  // the signature file cannot be read as a signature
    SignatureMismatch,     // the key did not sign these bytes
    BadKey,                // the key is not a point of the curve (as the library tells it)
    CheckUnavailable,      // the system could not check the signature at all
    Malformed,             // signed, but not a list this program reads
    Expired,               // signed and well formed, but past its expiry
};

struct ListCheck {
    ListVerdict verdict = ListVerdict::CheckUnavailable;
    EncodingFault encoding = EncodingFault::None;  // for BadSignatureEncoding
    ApprovedListParse parse;                       // once the signature matched
};

// Checks `list` (the file's exact bytes) against its detached `signature`
// with `key`, at `now` (seconds since 1970, UTC). The text is read only after
// the signature has matched.
ListCheck CheckApprovedList(std::string_view list, const std::vector<std::uint8_t>& signature, SignatureForm form,
                            const EcdsaP256PublicKey& key, std::int64_t now);

// "accepted", "bad signature encoding", ..., for messages to developers.
const char* ListVerdictName(ListVerdict verdict);

}  // namespace meterload
