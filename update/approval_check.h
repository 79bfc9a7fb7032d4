// The check of one firmware file against the approved-firmware policy, made
// on the file's bytes in memory before any of them reaches the instrument.
#pragma once

#include "firmware/image_header.h"
#include "update/approval_policy.h"
#include "update/update_outcome.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace meterload {

// Why a file was refused; each has its own StopReason.
enum class ApprovalRefusal {
    None,            // approved
    NoTrustedKey,    // the policy is on, but a key file does not parse or none is there
    ListMissing,     // no list or no signature beside it, or one cannot be read
    BadSignature,    // no trusted key signed the list (the signature may not even parse)
    ListMalformed,   // signed by a trusted key, but not a list this program reads
    ListExpired,     // past its expiry
    ListRolledBack,  // its serial is lower than one this machine accepted before
    SerialDamaged,   // the accepted-serial file cannot be read, or it could not be written anywhere
    FileUnreadable,  // the file to send could not be read into memory
    NotListed,       // the file's SHA-256 and length are not on the list
    HeaderMismatch,  // the list names a model or version the image header does not carry (the last)
};

// What the image header says, as the list's `model=` and `version=` name it:
// the model is the identity's last word ("ZQ6140" of "KORVALEN ZQ6140"),
// the version the header's version text ("02.06"). Nothing when the header
// could not be read (a package too damaged to find its first image).
struct HeaderFacts {
    std::optional<std::string> model;
    std::optional<std::string> version;
};
HeaderFacts HeaderFactsOf(const ImageHeader& header);

struct ApprovalVerdict {
    ApprovalRefusal refusal = ApprovalRefusal::None;

    // The list, once a trusted key's signature matched.
    std::string keyId;  // the key that signed it
    std::uint64_t serial = 0;
    std::int64_t expires = 0;       // seconds since 1970, UTC
    bool expiresSoon = false;       // within 14 days of the check
    std::uint64_t highestSeen = 0;  // the highest serial accepted before (ListRolledBack)

    std::vector<std::string> triedKeys;  // every key id tried (BadSignature; none when the signature does not parse)
    std::string path;                    // the file a fault is about, when there is one
    std::string detail;                  // for developers: the encoding fault, the line at fault

    // The file's SHA-256 (64 lowercase hex digits) and length, once read.
    std::string sha256;
    std::uint64_t length = 0;
    // What the list asked for and the header said (HeaderMismatch).
    std::string wanted;
    std::string found;

    bool Approved() const { return refusal == ApprovalRefusal::None; }
};

inline constexpr std::int64_t kExpiryWarningSeconds = 14 * 24 * 60 * 60;

// Checks `bytes` (the whole file as it will be sent) against a policy that is
// on: the list's signature with each trusted key, its form, its expiry, its
// serial against the highest accepted, then the file's digest and length and
// the header facts the line names. On approval it records the list's serial
// in the policy's serial files. Any error refuses.
ApprovalVerdict CheckApproval(const ApprovalPolicy& policy, const std::vector<std::uint8_t>& bytes,
                              const HeaderFacts& header);

// The StopReason for a refusal (StopReason::None for None).
StopReason StopReasonOf(ApprovalRefusal refusal);

// Whether `reason` is one StopReasonOf gives for a refusal (FileUnreadable
// included: under a policy the file is read before update mode).
bool RefusedByApproval(StopReason reason);

}  // namespace meterload
