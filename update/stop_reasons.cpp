#include "update/stop_reasons.h"

namespace meterload {
namespace {

using R = InstallResult;
using H = HistoryResult;

// A reason that can only come in update mode still has a row for before it,
// and the other way round: what the table says then is what a front end
// would have said without it.
constexpr Verdict kInstalled{R::Installed, kDone, H::Done};
constexpr Verdict kRefused{R::Refused, kFileRefused, H::Refused};
constexpr Verdict kFailed{R::Failed, kUpdateFailed, H::Failed};
// Refusing the file itself after update mode: the instrument must be power
// cycled, yet nothing of the file reached it.
constexpr Verdict kFailedRefusingFile{R::Failed, kUpdateFailed, H::Refused};
constexpr Verdict kInterruptedInUpdateMode{R::Interrupted, kInterrupted, H::Failed};

// clang-format off
constexpr StopReasonFacts kNone{"None", "installed", kInstalled, kInstalled};
constexpr StopReasonFacts kNotFound{"NotFound", "not_found",
    {R::NotFound, kNoInstrument, H::Refused}, kFailed};
constexpr StopReasonFacts kWrongMode{"WrongMode", "wrong_mode",
    {R::WrongMode, kInstrumentFault, H::Refused}, kFailed};
constexpr StopReasonFacts kSerialMissing{"SerialMissing", "serial_missing",
    {R::AnotherInstrument, kInstrumentFault, H::Refused}, kFailed};
constexpr StopReasonFacts kAnotherInstrument{"AnotherInstrument", "another_instrument",
    {R::AnotherInstrument, kInstrumentFault, H::Refused}, kFailed};
constexpr StopReasonFacts kUserAbort{"UserAbort", "no_file_chosen",
    {R::Interrupted, kInterrupted, H::Refused}, kFailed};
constexpr StopReasonFacts kFileUnreadable{"FileUnreadable", "file_unreadable", kRefused, kFailed};
constexpr StopReasonFacts kPackageDamaged{"PackageDamaged", "package_damaged", kRefused, kFailedRefusingFile};
constexpr StopReasonFacts kNotZq6140Image{"NotZq6140Image", "not_zq6140_image", kRefused, kFailedRefusingFile};
constexpr StopReasonFacts kVersionGate{"VersionGate", "version_gate", kRefused, kFailedRefusingFile};
// No update ran: the history keeps nothing of it.
constexpr StopReasonFacts kDeclined{"Declined", "declined",
    {R::Declined, kInterrupted, H::NotKept}, kFailed};
constexpr StopReasonFacts kStopped{"Stopped", "stopped",
    {R::Interrupted, kInterrupted, H::Refused}, kInterruptedInUpdateMode};
constexpr StopReasonFacts kWriteFailed{"WriteFailed", "write_failed", kRefused, kFailed};
constexpr StopReasonFacts kShortWrite{"ShortWrite", "short_write", kRefused, kFailed};
constexpr StopReasonFacts kConnectionLost{"ConnectionLost", "connection_lost", kRefused, kFailed};
constexpr StopReasonFacts kEndFrameFailed{"EndFrameFailed", "end_frame_failed", kRefused, kFailed};
constexpr StopReasonFacts kReplyRefused{"ReplyRefused", "reply_refused", kRefused, kFailed};
constexpr StopReasonFacts kReplyMissing{"ReplyMissing", "reply_missing", kRefused, kFailed};
constexpr StopReasonFacts kApprovalNoTrustedKey{"ApprovalNoTrustedKey", "approval_no_trusted_key",
    kRefused, kFailedRefusingFile};
constexpr StopReasonFacts kApprovalListMissing{"ApprovalListMissing", "approved_list_missing",
    kRefused, kFailedRefusingFile};
constexpr StopReasonFacts kApprovalBadSignature{"ApprovalBadSignature", "approved_list_bad_signature",
    kRefused, kFailedRefusingFile};
constexpr StopReasonFacts kApprovalListMalformed{"ApprovalListMalformed", "approved_list_malformed",
    kRefused, kFailedRefusingFile};
constexpr StopReasonFacts kApprovalListExpired{"ApprovalListExpired", "approved_list_expired",
    kRefused, kFailedRefusingFile};
constexpr StopReasonFacts kApprovalListRolledBack{"ApprovalListRolledBack", "approved_list_rolled_back",
    kRefused, kFailedRefusingFile};
constexpr StopReasonFacts kApprovalSerialDamaged{"ApprovalSerialDamaged", "approved_serial_damaged",
    kRefused, kFailedRefusingFile};
constexpr StopReasonFacts kNotApproved{"NotApproved", "not_approved",
    kRefused, kFailedRefusingFile};
constexpr StopReasonFacts kApprovalHeaderMismatch{"ApprovalHeaderMismatch", "approved_header_mismatch",
    kRefused, kFailedRefusingFile};
// A value outside the enumeration, which only a fault can make.
constexpr StopReasonFacts kUnknown{"StopReason(?)", "unknown", kFailed, kFailed};

// The front end's own ends. The procedure said Declined for the first two, so
// the history keeps nothing of them; nothing stopped a dry run that it was not
// asked to, so it has no key; Ctrl+C keeps the key of the procedure's reason.
constexpr StopReasonFacts kDryRun{"DryRun", "",
    {R::Checked, kDone, H::NotKept}, kFailed};
constexpr StopReasonFacts kInterruptedByFrontEnd{"Interrupted", kDeclined.key,
    {R::Interrupted, kInterrupted, H::NotKept}, kInterruptedInUpdateMode};
// Whatever threw, the instrument left untouched counts as a fault of the
// instrument, one in update mode as a failed update; the history keeps what
// the procedure recorded, if it got that far.
constexpr StopReasonFacts kException{"Exception", "exception",
    {R::Failed, kInstrumentFault, H::NotKept}, {R::Failed, kUpdateFailed, H::NotKept}};
// clang-format on

}  // namespace

const StopReasonFacts& FrontEndStopFactsOf(FrontEndStop stop)
{
    switch (stop) {
    case FrontEndStop::DryRun: return kDryRun;
    case FrontEndStop::Interrupted: return kInterruptedByFrontEnd;
    case FrontEndStop::Exception: return kException;
    }
    return kUnknown;
}

const StopReasonFacts& StopReasonFactsOf(StopReason reason)
{
    // No default: a reason without a row is a build error.
    switch (reason) {
    case StopReason::None: return kNone;
    case StopReason::NotFound: return kNotFound;
    case StopReason::WrongMode: return kWrongMode;
    case StopReason::SerialMissing: return kSerialMissing;
    case StopReason::AnotherInstrument: return kAnotherInstrument;
    case StopReason::UserAbort: return kUserAbort;
    case StopReason::FileUnreadable: return kFileUnreadable;
    case StopReason::PackageDamaged: return kPackageDamaged;
    case StopReason::NotZq6140Image: return kNotZq6140Image;
    case StopReason::VersionGate: return kVersionGate;
    case StopReason::Declined: return kDeclined;
    case StopReason::Stopped: return kStopped;
    case StopReason::WriteFailed: return kWriteFailed;
    case StopReason::ShortWrite: return kShortWrite;
    case StopReason::ConnectionLost: return kConnectionLost;
    case StopReason::EndFrameFailed: return kEndFrameFailed;
    case StopReason::ReplyRefused: return kReplyRefused;
    case StopReason::ReplyMissing: return kReplyMissing;
    case StopReason::ApprovalNoTrustedKey: return kApprovalNoTrustedKey;
    case StopReason::ApprovalListMissing: return kApprovalListMissing;
    case StopReason::ApprovalBadSignature: return kApprovalBadSignature;
    case StopReason::ApprovalListMalformed: return kApprovalListMalformed;
    case StopReason::ApprovalListExpired: return kApprovalListExpired;
    case StopReason::ApprovalListRolledBack: return kApprovalListRolledBack;
    case StopReason::ApprovalSerialDamaged: return kApprovalSerialDamaged;
    case StopReason::NotApproved: return kNotApproved;
    case StopReason::ApprovalHeaderMismatch: return kApprovalHeaderMismatch;
    }
    return kUnknown;
}

const char* InstallResultText(InstallResult result)
{
    switch (result) {
    case InstallResult::Installed: return "installed";
    case InstallResult::Checked: return "checked";
    case InstallResult::Declined: return "declined";
    case InstallResult::Interrupted: return "interrupted";
    case InstallResult::Refused: return "refused";
    case InstallResult::Failed: return "failed";
    case InstallResult::NotFound: return "not found";
    case InstallResult::WrongMode: return "wrong mode";
    case InstallResult::AnotherInstrument: return "another instrument";
    }
    return "failed";
}

const char* HistoryResultText(HistoryResult result)
{
    switch (result) {
    case HistoryResult::Done: return "done";
    case HistoryResult::Refused: return "refused";
    case HistoryResult::Failed: return "failed";
    case HistoryResult::NotKept: return "";
    }
    return "failed";
}

std::optional<HistoryResult> HistoryResultOf(std::string_view text)
{
    for (const HistoryResult result : {HistoryResult::Done, HistoryResult::Refused, HistoryResult::Failed}) {
        if (text == HistoryResultText(result)) {
            return result;
        }
    }
    return std::nullopt;
}

}  // namespace meterload
