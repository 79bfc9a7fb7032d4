#include "update/approval_check.h"

#include "platform/file.h"
#include "platform/hex_text.h"
#include "platform/sha256.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <system_error>

namespace meterload {
namespace {

namespace fs = std::filesystem;

ApprovalVerdict Refused(ApprovalRefusal refusal, const std::string& path = std::string(),
                        const std::string& detail = std::string())
{
    ApprovalVerdict verdict;
    verdict.refusal = refusal;
    verdict.path = path;
    verdict.detail = detail;
    return verdict;
}

ApprovalVerdict RefusedForFault(const ApprovalPolicy& policy)
{
    switch (policy.fault) {
    case PolicyFault::None: break;
    case PolicyFault::KeyUnreadable:
        return Refused(ApprovalRefusal::NoTrustedKey, policy.faultPath, "the key file does not parse");
    case PolicyFault::ListMissing: return Refused(ApprovalRefusal::ListMissing, policy.faultPath, "no list");
    case PolicyFault::SignatureMissing:
        return Refused(ApprovalRefusal::ListMissing, policy.faultPath, "no signature beside the list");
    case PolicyFault::SignatureAmbiguous:
        return Refused(ApprovalRefusal::ListMissing, policy.faultPath, "both a .sig and a .sig.raw beside the list");
    }
    return Refused(ApprovalRefusal::NoTrustedKey, std::string(), "no trusted key");
}

// One serial file: nothing when it is not there (0 then counts), the number
// it holds, or a fault when it is there but not one decimal number on a line.
struct SerialRead {
    bool damaged = false;
    std::uint64_t serial = 0;
};

SerialRead ReadSerialFile(const std::string& path)
{
    // A path the system cannot take (not UTF-8 where it must be) is damage too.
    try {
        std::error_code error;
        const bool exists = fs::exists(fs::u8path(path), error);
        if (error) {
            return SerialRead{true, 0};
        }
        if (!exists) {
            return SerialRead{};
        }
        const std::optional<std::vector<std::uint8_t>> bytes = ReadWholeFile(path, 64);
        if (!bytes) {
            return SerialRead{true, 0};
        }
        std::string text(bytes->begin(), bytes->end());
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        // As the list writes a serial: decimal digits without a leading zero.
        std::uint64_t serial = 0;
        const char* end = text.data() + text.size();
        const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos &&
                            (text.size() == 1 || text[0] != '0');
        if (!digits) {
            return SerialRead{true, 0};
        }
        const std::from_chars_result read = std::from_chars(text.data(), end, serial);
        if (read.ec != std::errc() || read.ptr != end) {
            return SerialRead{true, 0};
        }
        return SerialRead{false, serial};
    } catch (const std::exception&) {
        return SerialRead{true, 0};
    }
}

// Replaces the file's content whole: a new file beside it, renamed over it.
// Installs on several instruments at once check in several threads, and
// other programs may write the same file: the threads take turns, and each
// writer's new file has a name of its own.
bool WriteSerialFile(const std::string& path, std::uint64_t serial)
{
    static std::mutex writing;
    const std::lock_guard<std::mutex> turn(writing);
    // A path the system cannot take counts as a file that cannot be written.
    try {
        const fs::path target = fs::u8path(path);
        const fs::path temporary = fs::u8path(path + ".new-" + std::to_string(std::random_device{}()));
        std::error_code error;
        if (target.has_parent_path()) {
            fs::create_directories(target.parent_path(), error);
        }
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out << serial << '\n';
            out.flush();
            if (!out) {
                out.close();
                fs::remove(temporary, error);
                return false;
            }
        }
        fs::rename(temporary, target, error);
        if (error) {
            fs::remove(temporary, error);
            return false;
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Whether the image header carries what the list's line names.
bool HeaderAgrees(const ApprovedFile& line, const HeaderFacts& header, ApprovalVerdict& verdict)
{
    if (line.model && header.model != line.model) {
        verdict.wanted = "model " + *line.model;
        verdict.found = header.model ? "model " + *header.model : "no readable header";
        return false;
    }
    if (line.version && header.version != line.version) {
        verdict.wanted = "version " + *line.version;
        verdict.found = header.version ? "version " + *header.version : "no readable header";
        return false;
    }
    return true;
}

// The list checked with each trusted key until one signed it: that check,
// or nothing, with `verdict` refused and saying why.
std::optional<ListCheck> FindSigner(const ApprovalPolicy& policy, std::int64_t now, ApprovalVerdict& verdict)
{
    for (const TrustedKey& key : policy.keys) {
        verdict.triedKeys.push_back(key.keyId);
        ListCheck check = CheckApprovedList(policy.list, policy.signature, policy.form, key.key, now);
        if (check.verdict == ListVerdict::BadSignatureEncoding) {
            // The signature is not one at all, whichever key would check it.
            verdict.triedKeys.clear();
            verdict.refusal = ApprovalRefusal::BadSignature;
            verdict.detail = EncodingFaultText(check.encoding);
            return std::nullopt;
        }
        if (check.verdict == ListVerdict::Accepted || check.verdict == ListVerdict::Malformed ||
            check.verdict == ListVerdict::Expired) {
            verdict.keyId = key.keyId;
            return check;
        }
        if (!verdict.detail.empty()) {
            verdict.detail += ", ";
        }
        verdict.detail += key.keyId + ": " + ListVerdictName(check.verdict);
    }
    verdict.refusal = ApprovalRefusal::BadSignature;
    return std::nullopt;
}

// The serials this machine's files hold (into `kept`): false, with `verdict`
// refused, where one is damaged or the list is older than one accepted.
bool NotRolledBack(const ApprovalPolicy& policy, const ApprovedList& list, std::vector<SerialRead>& kept,
                   ApprovalVerdict& verdict)
{
    for (const std::string& path : policy.serialFiles) {
        kept.push_back(ReadSerialFile(path));
        if (kept.back().damaged) {
            verdict.refusal = ApprovalRefusal::SerialDamaged;
            verdict.path = path;
            return false;
        }
        verdict.highestSeen = std::max(verdict.highestSeen, kept.back().serial);
    }
    if (list.serial < verdict.highestSeen) {
        verdict.refusal = ApprovalRefusal::ListRolledBack;
        return false;
    }
    return true;
}

// Whether the list has a line for these bytes whose model and version the
// header carries; false, with `verdict` refused, where not.
bool FileListed(const ApprovedList& list, const std::vector<std::uint8_t>& bytes, const HeaderFacts& header,
                ApprovalVerdict& verdict)
{
    const std::optional<Sha256Digest> digest = BytesSha256(bytes.data(), bytes.size());
    if (!digest) {
        verdict.refusal = ApprovalRefusal::FileUnreadable;
        verdict.detail = "the system's SHA-256 failed";
        return false;
    }
    verdict.sha256 = HexText(digest->data(), digest->size());
    verdict.length = bytes.size();
    const ApprovedFile* line = list.Find(verdict.sha256, verdict.length);
    if (line == nullptr) {
        verdict.refusal = ApprovalRefusal::NotListed;
        return false;
    }
    if (!HeaderAgrees(*line, header, verdict)) {
        verdict.refusal = ApprovalRefusal::HeaderMismatch;
        verdict.detail = "line " + std::to_string(line->line);
        return false;
    }
    return true;
}

// Approved: the list's serial is now the lowest this machine takes. Some
// file must hold it, or the next check could take an older list.
void HoldSerial(const ApprovalPolicy& policy, const ApprovedList& list, const std::vector<SerialRead>& kept,
                ApprovalVerdict& verdict)
{
    bool held = false;
    for (std::size_t i = 0; i < policy.serialFiles.size(); ++i) {
        held = kept[i].serial >= list.serial || WriteSerialFile(policy.serialFiles[i], list.serial) || held;
    }
    if (!held) {
        verdict.refusal = ApprovalRefusal::SerialDamaged;
        verdict.path = policy.serialFiles.empty() ? std::string() : policy.serialFiles.back();
        verdict.detail = "the accepted serial could not be recorded";
    }
}

}  // namespace

HeaderFacts HeaderFactsOf(const ImageHeader& header)
{
    const std::string identity(header.identity.data(), strnlen(header.identity.data(), header.identity.size()));
    const std::size_t space = identity.find_last_of(' ');
    HeaderFacts facts;
    facts.model = space == std::string::npos ? identity : identity.substr(space + 1);
    facts.version = std::string(header.version.data(), strnlen(header.version.data(), header.version.size()));
    return facts;
}

ApprovalVerdict CheckApproval(const ApprovalPolicy& policy, const std::vector<std::uint8_t>& bytes,
                              const HeaderFacts& header)
{
    if (policy.fault != PolicyFault::None || policy.keys.empty()) {
        return RefusedForFault(policy);
    }
    const std::int64_t now = policy.now ? policy.now() : SystemUtcSeconds();

    ApprovalVerdict verdict;
    verdict.path = policy.listPath;
    const std::optional<ListCheck> signedList = FindSigner(policy, now, verdict);
    if (!signedList) {
        return verdict;
    }
    verdict.detail.clear();
    if (signedList->verdict == ListVerdict::Malformed) {
        verdict.refusal = ApprovalRefusal::ListMalformed;
        verdict.detail = "line " + std::to_string(signedList->parse.line) + ": " + signedList->parse.reason;
        return verdict;
    }
    const ApprovedList& list = *signedList->parse.list;
    verdict.serial = list.serial;
    verdict.expires = list.expires;
    if (signedList->verdict == ListVerdict::Expired) {
        verdict.refusal = ApprovalRefusal::ListExpired;
        return verdict;
    }
    std::vector<SerialRead> kept;
    if (!NotRolledBack(policy, list, kept, verdict) || !FileListed(list, bytes, header, verdict)) {
        return verdict;
    }
    verdict.expiresSoon = list.expires - now < kExpiryWarningSeconds;
    HoldSerial(policy, list, kept, verdict);
    return verdict;
}

StopReason StopReasonOf(ApprovalRefusal refusal)
{
    switch (refusal) {
    case ApprovalRefusal::None: return StopReason::None;
    case ApprovalRefusal::NoTrustedKey: return StopReason::ApprovalNoTrustedKey;
    case ApprovalRefusal::ListMissing: return StopReason::ApprovalListMissing;
    case ApprovalRefusal::BadSignature: return StopReason::ApprovalBadSignature;
    case ApprovalRefusal::ListMalformed: return StopReason::ApprovalListMalformed;
    case ApprovalRefusal::ListExpired: return StopReason::ApprovalListExpired;
    case ApprovalRefusal::ListRolledBack: return StopReason::ApprovalListRolledBack;
    case ApprovalRefusal::SerialDamaged: return StopReason::ApprovalSerialDamaged;
    case ApprovalRefusal::FileUnreadable: return StopReason::FileUnreadable;
    case ApprovalRefusal::NotListed: return StopReason::NotApproved;
    case ApprovalRefusal::HeaderMismatch: return StopReason::ApprovalHeaderMismatch;
    }
    return StopReason::NotApproved;
}

bool RefusedByApproval(StopReason reason)
{
    for (int r = static_cast<int>(ApprovalRefusal::NoTrustedKey);
         r <= static_cast<int>(ApprovalRefusal::HeaderMismatch); ++r) {
        if (StopReasonOf(static_cast<ApprovalRefusal>(r)) == reason) {
            return true;
        }
    }
    return false;
}

}  // namespace meterload
