/*
 * Keeps what one update showed the user and builds its history record. DialogTap forwards every
 * dialog call to the inner port. It splits log lines and box texts into kept lines until
 * EndingBegins, and Restart clears them for the next update. ObserverTap forwards to the observer
 * given to Watch and adds up the time spent in MayEnterUpdateMode. DescribeFile and
 * SetHistoryResult fill in the record's file facts and its result from the outcome's verdict.
 */
#include "update/update_attempt.h"

#include "firmware/update_package.h"
#include "platform/file.h"
#include "platform/joined_text.h"
#include "platform/sha256.h"
#include "update/approval_check.h"
#include "update/shown_lines.h"
#include "update/stop_reasons.h"

namespace meterload {

void DialogTap::Restart()
{
    texts_.clear();
    // Clearing endingShown_ lets keeping resume after an earlier ending.
    endingShown_ = false;
}

void DialogTap::AppendLogLine(const std::string& line)
{
    Keep(line);
    inner_.AppendLogLine(line);
}

void DialogTap::Keep(const std::string& text)
{
    // After EndingBegins the texts still reach the inner port but are no longer kept.
    if (endingShown_) {
        return;
    }
    for (std::string& line : ShownLines(text)) {
        texts_.push_back(std::move(line));
    }
}

BoxAnswer DialogTap::ShowMessageBox(BoxOwner owner, const std::string& text, const std::string& caption,
                                    BoxButtons buttons, BoxIcon icon)
{
    Keep(text);
    return inner_.ShowMessageBox(owner, text, caption, buttons, icon);
}

bool ObserverTap::MayEnterUpdateMode(std::string_view field)
{
    // Before Watch, clock_ is null, so the call is only forwarded and deciding stays zero.
    const auto start = clock_ != nullptr ? clock_->Now() : std::chrono::microseconds{0};
    const bool may = inner_->MayEnterUpdateMode(field);
    if (clock_ != nullptr) {
        deciding += clock_->Now() - start;
    }
    return may;
}

void DescribeFile(UpdateRecord& record, const std::string& path, const std::string& fileName, bool package)
{
    record.path = path;
    record.file = fileName;
    record.package = package;
    // Size stays as it was when the file will not open, and a failed digest leaves sha256 empty.
    if (const auto file = File::Open(path)) {
        record.size = file->Size();
    }
    record.sha256 = FileSha256(path).value_or(std::string());
    if (package) {
        if (const auto header = ReadPackageHeader(path)) {
            record.entryCount = header->EntryCount();
        }
    }
}

bool SetHistoryResult(UpdateRecord& record, const UpdateOutcome& outcome)
{
    const HistoryResult result = VerdictOf(outcome).history;
    if (result == HistoryResult::NotKept) {
        return false;
    }
    record.result = HistoryResultText(result);
    record.reasonKey = StopReasonFactsOf(outcome.reason).key;
    // A refusal text outranks the dialog texts, and a complete outcome records no reason.
    if (!outcome.refusal.empty()) {
        record.reason = outcome.refusal;
        return true;
    }
    if (outcome.Complete()) {
        return true;
    }
    record.reason = Joined(outcome.texts, std::string(" "));
    if (record.reason.empty()) {
        // Falls back to a fixed text when nothing was shown.
        record.reason = outcome.reason == StopReason::Stopped ? "stopped before the transfer ended" : "no reason given";
    }
    return true;
}

}  // namespace meterload
