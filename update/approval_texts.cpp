// Every text of the approved-firmware check, in one place.
#include "update/approval_texts.h"

#include "update/utc_text.h"

namespace meterload {
namespace {

// Appended to every refusal cause, which therefore ends without its own full stop; the leading
// semicolon joins the two.
constexpr const char* kNothingSent = "; nothing was sent to the ZQ6140.";

// Used only by NotListed and HeaderMismatch: a verdict with serial 42 reads "the approved list
// (serial 42)".
std::string ListName(const ApprovalVerdict& verdict)
{
    return "the approved list (serial " + std::to_string(verdict.serial) + ")";
}

// Commas go only between words: {"a1", "b2"} gives "a1, b2", and an empty list gives an empty
// string.
std::string Joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words) {
        text += (text.empty() ? "" : ", ") + word;
    }
    return text;
}

// Picks one sentence per refusal; where the verdict's path is empty, the shorter form without the
// path is used.
std::string Cause(const ApprovalVerdict& verdict)
{
    switch (verdict.refusal) {
    // None leaves the switch and falls to the general text at the end.
    case ApprovalRefusal::None: break;
    case ApprovalRefusal::NoTrustedKey:
        return verdict.path.empty() ? "No trusted key is installed to check the approved list"
                                    : "The trusted key " + verdict.path + " cannot be read as a public key";
    case ApprovalRefusal::ListMissing:
        return "The approved list or its signature is missing or cannot be read" +
               (verdict.path.empty() ? std::string() : " (" + verdict.path + ")");
    case ApprovalRefusal::BadSignature:
        // With no key tried, the signature itself is reported as unreadable, with the verdict's
        // detail; otherwise every tried key is listed.
        if (verdict.triedKeys.empty()) {
            return "The approved list's signature cannot be read (" + verdict.detail + ")";
        }
        return "The approved list's signature is not valid for any trusted key (tried " + Joined(verdict.triedKeys) +
               ")";
    case ApprovalRefusal::ListMalformed:
        return "The approved list signed by key " + verdict.keyId + " cannot be read (" + verdict.detail + ")";
    case ApprovalRefusal::ListExpired:
        return "The approved list (serial " + std::to_string(verdict.serial) + ") expired at " +
               UtcSecondsText(verdict.expires);
    case ApprovalRefusal::ListRolledBack:
        return "The approved list (serial " + std::to_string(verdict.serial) +
               ") is older than one this computer already accepted (serial " + std::to_string(verdict.highestSeen) +
               ")";
    case ApprovalRefusal::SerialDamaged:
        return "The record of approved lists already accepted" +
               (verdict.path.empty() ? std::string() : " (" + verdict.path + ")") + " is damaged or cannot be written";
    case ApprovalRefusal::FileUnreadable: return "This file could not be read for the approved-list check";
    case ApprovalRefusal::NotListed: return "This file is not on " + ListName(verdict);
    case ApprovalRefusal::HeaderMismatch:
        return "This file is on " + ListName(verdict) + " with " + verdict.wanted + ", but its header carries " +
               verdict.found;
    }
    // Reached for None and for any refusal value the switch does not return for.
    return "The approved list could not be checked";
}

}  // namespace

std::string ApprovalRefusalText(const ApprovalVerdict& verdict)
{
    return Cause(verdict) + kNothingSent;
}

std::string ApprovalWarningText(const ApprovalVerdict& verdict)
{
    // A refused verdict never warns, even when expiresSoon is set.
    if (!verdict.Approved() || !verdict.expiresSoon) {
        return std::string();
    }
    // The 14 days are fixed text here; whether the list is within them is decided by the verdict's
    // expiresSoon.
    return "Warning: the approved list (serial " + std::to_string(verdict.serial) + ", key " + verdict.keyId +
           ") expires at " + UtcSecondsText(verdict.expires) + ", within 14 days.";
}

}  // namespace meterload
