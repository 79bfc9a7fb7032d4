// The approved-firmware policy as the update procedures take it: the trusted
// public keys, the signed list of approved files with its signature, where
// the highest list serial this machine accepted is kept, and the time.
//
// A machine's policy folder holds:
//
//   keys/*.pem        trusted public keys, ECDSA P-256, PEM "PUBLIC KEY" armour;
//                     other names in keys/ are ignored. Several may stand
//                     together, so a new key can be rolled in before the old one
//                     goes.
//   approved.list     the list (firmware/approved_list.h), signed as its exact bytes
//   approved.list.sig      its detached signature as DER (openssl dgst -sign), or
//   approved.list.sig.raw  the same as r then s, 32 bytes each
//   accepted-serial   the highest list serial accepted on this machine (optional)
//
// The signature's form comes from its file's name, never from its content:
// `.sig.raw` is raw, any other name DER. A list beside both signature files is
// refused, since it is not clear which one the administrator meant.
//
// The policy is on when a key file stands in the machine's keys/ folder (or
// that folder is there but cannot be listed), or, on a machine without one,
// when the command line names a key, a list or a signature. Off, the procedures read and send exactly as they did
// before policies existed. On, every fault refuses the file: a key that does not parse, a missing list or signature, a
// damaged serial file.
//
// Command-line additions count only on a machine whose folder holds no key
// file: they never replace or loosen a machine's policy.
//
// The highest accepted serial is read from every file in `serialFiles` (the
// machine folder's accepted-serial, under the machine's own policy only;
// then the user's approved-serial beside the update history), the highest of
// them counting. After a file was
// approved it is written to each of them that can be written (the machine's
// usually cannot); the check refuses when none holds it afterwards. A serial
// file holds one decimal number (no leading zero), with or without a line
// end; anything else is damage, and refuses.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "firmware/approved_list_check.h"
#include "firmware/ecdsa_encoding.h"

namespace meterload {

struct TrustedKey {
    std::string path;   // where it was read, for messages
    std::string keyId;  // 16 hex digits from the SHA-256 of its DER
    EcdsaP256PublicKey key;
};

// A fault found while loading, which refuses every file while the policy is on.
enum class PolicyFault {
    None,
    KeyUnreadable,       // a key file that cannot be read or does not parse
    ListMissing,         // no list, or it cannot be read
    SignatureMissing,    // no signature beside the list, or it cannot be read
    SignatureAmbiguous,  // both a .sig and a .sig.raw beside the list
};

struct ApprovalPolicy {
    bool on = false;
    std::vector<TrustedKey> keys;
    PolicyFault fault = PolicyFault::None;
    std::string faultPath;  // the file the fault is about

    std::string listPath;  // for messages
    std::string list;      // the list's exact bytes
    std::vector<std::uint8_t> signature;
    SignatureForm form = SignatureForm::Der;

    // Where the highest accepted serial is kept; read all, highest counts.
    std::vector<std::string> serialFiles;

    // The current UTC time in seconds since 1970. A test sets its own.
    std::function<std::int64_t()> now;

    // Whether the command line's additions were set aside because the
    // machine's own policy has a key (a front end may want to say so).
    bool additionsIgnored = false;
};

// What the command line adds. Empty strings: not given.
struct PolicyAdditions {
    std::string list;               // a list file
    std::string signature;          // its signature; empty: the list's path with .sig or .sig.raw (not both)
    std::vector<std::string> keys;  // PEM public key files

    bool Any() const { return !list.empty() || !signature.empty() || !keys.empty(); }
};

// The system's UTC time in seconds since 1970.
std::int64_t SystemUtcSeconds();

// The user's serial file: approved-serial beside the update history
// (update_history.h's HistoryPath); empty when no such folder is known.
std::string UserSerialPath();

// The policy from the machine's folder (nothing: the machine has none) and
// the command line's additions, which count only when that folder holds no
// key file. `userSerialFile` is where the user's highest accepted serial is
// kept (empty: nowhere). The time comes from SystemUtcSeconds.
ApprovalPolicy LoadApprovalPolicy(const std::optional<std::string>& machineFolder, const PolicyAdditions& additions,
                                  const std::string& userSerialFile = UserSerialPath());

}  // namespace meterload
