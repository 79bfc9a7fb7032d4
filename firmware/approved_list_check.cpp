/*
 * Decides one verdict for a signed approved list by running its checks in a fixed order. The
 * detached signature is decoded in the chosen form and verified over the list's exact bytes. Only
 * then is the text parsed and its expiry compared with `now`. Each failing step returns at once,
 * so the later fields of ListCheck keep their defaults.
 */
#include "firmware/approved_list_check.h"

namespace meterload {

ListCheck CheckApprovedList(std::string_view list, const std::vector<std::uint8_t>& signature, SignatureForm form,
                            const EcdsaP256PublicKey& key, std::int64_t now)
{
    ListCheck check;
    const SignatureParse parsed = form == SignatureForm::Der ? ParseDerSignature(signature.data(), signature.size())
                                                             : ParseRawSignature(signature.data(), signature.size());
    // A signature that cannot be decoded never reaches the verifier, and its fault is kept so the
    // caller can say what was wrong with the file.
    if (parsed.fault != EncodingFault::None) {
        check.verdict = ListVerdict::BadSignatureEncoding;
        check.encoding = parsed.fault;
        return check;
    }
    // The bytes are verified as they stand, line ends included, so the text parsed below is
    // exactly the text that was signed.
    switch (
        VerifyEcdsaP256Sha256(key, parsed.signature, reinterpret_cast<const std::uint8_t*>(list.data()), list.size())) {
    case SignatureCheck::Valid: break;
    case SignatureCheck::Invalid: check.verdict = ListVerdict::SignatureMismatch; return check;
    case SignatureCheck::BadKey: check.verdict = ListVerdict::BadKey; return check;
    case SignatureCheck::Unavailable: check.verdict = ListVerdict::CheckUnavailable; return check;
    }
    // This is reached only after a Valid signature, so a signed but malformed list comes back as
    // Malformed with the faulty line and the reason in `parse`.
    check.parse = ParseApprovedList(list);
    if (!check.parse.list) {
        check.verdict = ListVerdict::Malformed;
    } else if (check.parse.list->ExpiredAt(now)) {
        check.verdict = ListVerdict::Expired;
    } else {
        check.verdict = ListVerdict::Accepted;
    }
    return check;
}

const char* ListVerdictName(ListVerdict verdict)
{
    switch (verdict) {
    case ListVerdict::Accepted: return "accepted";
    case ListVerdict::BadSignatureEncoding: return "bad signature encoding";
    case ListVerdict::SignatureMismatch: return "signature mismatch";
    case ListVerdict::BadKey: return "bad key";
    case ListVerdict::CheckUnavailable: return "check unavailable";
    case ListVerdict::Malformed: return "malformed";
    case ListVerdict::Expired: return "expired";
    }
    // Reached only for a value outside the listed verdicts.
    return "unknown";
}

}  // namespace meterload
