// What each way an update can end means, everywhere it is told: the stable
// key the history and the JSON output keep, the command line's result and
// exit code, and the history's result. Every front end takes these from here,
// and a new StopReason does not build until its row is written.
#pragma once

#include "update/exit_codes.h"
#include "update/update_outcome.h"

#include <optional>
#include <string>
#include <string_view>

namespace meterload {

// The command line's word for how an install on one instrument ended.
enum class InstallResult {
    Installed,
    Checked,      // dry run: every check passed
    Declined,     // the user said no to update mode
    Interrupted,  // Ctrl+C
    Refused,      // the file was refused; the instrument was not switched
    Failed,       // it failed in update mode
    NotFound,
    WrongMode,
    AnotherInstrument,
};
const char* InstallResultText(InstallResult result);  // "installed", "not found", ...

// The history's word for an update; NotKept: no update ran, so no record is
// written (the front end said no to update mode without refusing the file).
enum class HistoryResult { Done, Refused, Failed, NotKept };
const char* HistoryResultText(HistoryResult result);  // "done", "refused", "failed"; "" for NotKept
// The result a stored record names, as its text is read back; nullopt for a
// text no version wrote.
std::optional<HistoryResult> HistoryResultOf(std::string_view text);

struct Verdict {
    InstallResult result;
    ExitCode code;
    HistoryResult history;
};

struct StopReasonFacts {
    const char* name;          // as the code spells it: "NotFound"
    const char* key;           // stable, for files and scripts: "not_found"; "" for none
    Verdict beforeUpdateMode;  // the instrument was left in its normal mode
    Verdict inUpdateMode;      // it was switched into update mode first
};

const StopReasonFacts& StopReasonFactsOf(StopReason reason);

// How an install ended where the front end, not the procedure, knows why:
// the procedure reports these as Declined (the front end said no to update
// mode) or cannot report them at all (something threw).
enum class FrontEndStop {
    DryRun,       // every check passed; it stops before update mode as asked
    Interrupted,  // Ctrl+C before update mode
    Exception,    // something threw; the instrument is where it was last seen
};
const StopReasonFacts& FrontEndStopFactsOf(FrontEndStop stop);

// The row's verdict for where the instrument was left.
inline const Verdict& VerdictOf(const StopReasonFacts& facts, bool updateModeEntered)
{
    return updateModeEntered ? facts.inUpdateMode : facts.beforeUpdateMode;
}

// The verdict for an outcome, as far as the procedure's data tell it (a front
// end may know more: a dry run, Ctrl+C).
inline const Verdict& VerdictOf(const UpdateOutcome& outcome)
{
    return VerdictOf(StopReasonFactsOf(outcome.reason), outcome.updateModeEntered);
}

}  // namespace meterload
