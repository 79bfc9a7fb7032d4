/*
 * Checks, after an install or on its own, whether the instrument reports the version the file
 * carries, and records each verdict in the update history. VerifyInstall runs only for an
 * Installed result under --verify. It keeps the library loaded, waits through AwaitPowerCycle for
 * the instrument to leave and return, and then asks VerifyOnceItAnswers until it answers or the
 * deadline passes. OutcomeOf maps the Verification to a VerifyOutcome, and ApplyVerification folds
 * it into the install's exit code and message. VerifyNow is the one-shot check without a power
 * cycle. WaitScope brackets the waiting so that Ctrl+C ends only the wait.
 */
#include "cli/install_verification.h"

#include "cli/console.h"
#include "cli/console_port.h"
#include "cli/interrupt.h"
#include "platform/clock.h"
#include "platform/dynamic_library.h"
#include "update/exit_codes.h"
#include "update/power_cycle_wait.h"
#include "update/update_history.h"
#include "update/update_verification.h"

#include <exception>

namespace meterload::cli {
namespace {

// Appends `record` to the history; a warning goes to `say` when it cannot.
void AppendToHistory(const std::string& historyPath, const UpdateRecord& record,
                     const std::function<void(const std::string&)>& say)
{
    // The history file is opened for each append. The warning callback captures `say` by
    // reference, which stays valid for this call.
    HistoryFile history(historyPath, [&say](const std::string& error) {
        say("Warning: this verification is not in the history: " + error);
    });
    history.Record(record);
}

// "300 s"
std::string TimeoutText(std::chrono::seconds timeout)
{
    // For example, 300 → "300 s".
    return std::to_string(timeout.count()) + " s";
}

// The verdict as the command line tells it; NotFound when nothing was found.
VerifyOutcome OutcomeOf(const Verification& verification, const FileFacts& facts)
{
    VerifyOutcome outcome;
    // The detail is filled for every case, including when nothing was found.
    outcome.detail = Printable(VerificationText(verification, facts.header.targetKind));
    // When nothing was found there is no field and no check. The field is copied only when the
    // instrument itself answered; other found states still take their result from the check.
    if (verification.found == Verification::Found::Nothing) {
        outcome.result = VerifyResult::NotFound;
        return outcome;
    }
    if (verification.found == Verification::Found::Instrument) {
        outcome.firmwareVersionField = verification.firmwareVersionField;
    }
    outcome.result = VerifyResultOf(verification.check);
    return outcome;
}

// The history's record of `outcome`: why there is no verdict, or what it
// reports when that is not the version sent.
void RecordVerdict(const VerifyOutcome& outcome, const std::string& serial, const FileFacts& facts,
                   const std::string& historyPath, const std::function<void(const std::string&)>& say)
{
    // The detail is stored only when the result is not Verified. A missing field is stored as an
    // empty string.
    AppendToHistory(historyPath,
                    VerificationRecord(serial, facts.path, VerifyResultText(outcome.result),
                                       outcome.firmwareVersionField.value_or(std::string()),
                                       outcome.result == VerifyResult::Verified ? std::string() : outcome.detail,
                                       outcome.waited),
                    say);
}

// Ctrl+C stops a wait for a power cycle, not the install, for as long as it lives.
struct WaitScope {
    // Construction and destruction pair WaitBegins with WaitEnds, even on an exception. Copying is
    // deleted so that the end can never run twice.
    WaitScope() { WaitBegins(); }
    ~WaitScope() { WaitEnds(); }
    WaitScope(const WaitScope&) = delete;
    WaitScope& operator=(const WaitScope&) = delete;
};

UpdateContext QuietContext(ConsolePort& port, const std::string& visaLibrary, bool libraryHeldElsewhere,
                           const std::string& serial)
{
    // The port is quieted so that the procedure's texts do not reach the console during
    // verification. The context refers to `port`, so the caller's port must outlive the context.
    port.SetQuiet(true);
    UpdateContext context{port, SystemClock(), visaLibrary, serial};
    context.libraryHeldElsewhere = libraryHeldElsewhere;
    return context;
}

}  // namespace

VerifyOutcome VerifyNow(const FileFacts& facts, const std::string& visaLibrary, bool libraryHeldElsewhere,
                        const std::string& serial, const std::string& historyPath,
                        const std::function<void(const std::string&)>& say)
{
    ConsolePort port;
    const UpdateContext context = QuietContext(port, visaLibrary, libraryHeldElsewhere, serial);
    const VerifyOutcome outcome = OutcomeOf(VerifyInstalled(context, facts.header), facts);
    // A NotFound result is not recorded, because no instrument answered for the history to
    // describe.
    if (outcome.result != VerifyResult::NotFound) {
        RecordVerdict(outcome, serial, facts, historyPath, say);
    }
    return outcome;
}

VerifyOutcome VerifyAfterPowerCycle(const FoundInstrument& instrument, const InstallSettings& settings,
                                    const InstallHooks& hooks, Progress& progress)
{
    // One start time serves both stages. The answer stage's deadline is `start` plus the timeout,
    // so the timeout covers the whole wait: with 300 s and a return after 250 s, about 50 s remain
    // for the answer.
    const auto start = SystemClock().Now();
    const auto waitedSoFar = [&start] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(SystemClock().Now() - start);
    };
    // From before the operator is asked, so that no press after it is missed;
    // until the instrument has answered, however this ends.
    const WaitScope waiting;
    // Presses are counted from this mark, so PressedSince(mark) sees any Ctrl+C made after the
    // prompt, whatever came before.
    const int mark = PressesSoFar();
    progress.Phase("switch off and on");
    hooks.say("Switch the ZQ6140 off and on now; waiting up to " + TimeoutText(settings.verifyTimeout) +
              " for it to leave and come back (Ctrl+C stops waiting).");
    PowerCycleWatch watch;
    // The same watch goes to AwaitPowerCycle and to VerifyOnceItAnswers, so a Ctrl+C can end
    // either stage.
    watch.stop = [mark] { return PressedSince(mark); };
    bool left = false;
    // Remembers whether the instrument ever left, which chooses the timeout's wording below.
    watch.left = [&] {
        left = true;
        progress.Phase("off, waiting for it");
        hooks.say("It has left the bus; waiting for it to come back.");
    };
    watch.silent = [&] {
        progress.Phase("back, starting");
        hooks.say("It does not answer yet; asking again until it does.");
    };
    const PowerCycleEnd end = AwaitPowerCycle(SystemClock(), settings.visaLibrary, settings.libraryHeldElsewhere,
                                              instrument.serial, settings.verifyTimeout, watch);

    VerifyOutcome outcome;
    switch (end) {
    // A stopped wait is not written to the history. A timed-out wait is written.
    case PowerCycleEnd::Stopped:
        outcome.result = VerifyResult::Stopped;
        outcome.detail = "was not asked again; run verify once it is back";
        outcome.waited = waitedSoFar();
        return outcome;
    case PowerCycleEnd::TimedOut:
        outcome.result = VerifyResult::NotVerified;
        outcome.detail = std::string(left ? "left but did not come back" : "did not leave and come back") + " within " +
                         TimeoutText(settings.verifyTimeout);
        outcome.waited = waitedSoFar();
        RecordVerdict(outcome, instrument.serial, settings.facts, settings.historyPath, hooks.say);
        return outcome;
    case PowerCycleEnd::CameBack: break;
    }
    progress.Phase("identifying");
    hooks.say("It is back; asking for its versions.");
    ConsolePort port;
    const UpdateContext context =
        QuietContext(port, settings.visaLibrary, settings.libraryHeldElsewhere, instrument.serial);
    const Verification verification =
        VerifyOnceItAnswers(context, settings.facts.header, start + settings.verifyTimeout, watch);
    outcome = OutcomeOf(verification, settings.facts);
    outcome.waited = waitedSoFar();
    // A Ctrl+C during the answer stage turns a missing answer into Stopped, which is not recorded.
    // An answer that arrived still stands even if Ctrl+C was pressed.
    const bool unanswered =
        verification.found == Verification::Found::Silent || verification.found == Verification::Found::Nothing;
    if (unanswered && PressedSince(mark)) {
        outcome.result = VerifyResult::Stopped;
        outcome.detail = "did not answer before the waiting stopped; run verify once it does";
        return outcome;
    }
    // Silent keeps the result from the check but gets its own detail. NotFound becomes
    // NotVerified, because the instrument had already been seen back.
    if (verification.found == Verification::Found::Silent) {
        outcome.detail = "came back but did not answer within " + TimeoutText(settings.verifyTimeout);
    } else if (outcome.result == VerifyResult::NotFound) {
        // Back in the search, gone again when asked.
        outcome.result = VerifyResult::NotVerified;
        outcome.detail = "was not found when asked for its versions";
    }
    RecordVerdict(outcome, instrument.serial, settings.facts, settings.historyPath, hooks.say);
    return outcome;
}

VerifyOutcome VerifyAfterPowerCycleGuarded(const FoundInstrument& instrument, const InstallSettings& settings,
                                           const InstallHooks& hooks, Progress& progress)
{
    // Any std::exception from the wait or the questions becomes a NotVerified outcome instead of
    // ending the command.
    try {
        return VerifyAfterPowerCycle(instrument, settings, hooks, progress);
    } catch (const std::exception& error) {
        // The install stands, unverified; the history says why.
        VerifyOutcome outcome;
        outcome.result = VerifyResult::NotVerified;
        outcome.detail = std::string("could not be asked: ") + error.what();
        try {
            RecordVerdict(outcome, instrument.serial, settings.facts, settings.historyPath, hooks.say);
        } catch (const std::exception&) {
            // What failed may be the history itself; the report still tells.
        }
        return outcome;
    }
}

// The verification is always attached. The code is replaced only when the install itself ended
// with kDone, so an install's own failure code stands. Only NotVerified writes the message and
// next step; other results are told by VerifyInstall through VerificationLine.
void ApplyVerification(InstallOutcome& outcome, const VerifyOutcome& verification)
{
    outcome.verification = verification;
    if (outcome.code != kDone) {
        return;
    }
    outcome.code = VerifyResultFactsOf(verification.result).code;
    if (verification.result != VerifyResult::NotVerified) {
        return;
    }
    outcome.message = "Installed, but not verified: the ZQ6140 " + verification.detail + ".";
    outcome.next = "Switch it off and on, check it with \"meterload-cli verify FILE --serial SERIAL\", and "
                   "install again if it still reports the old version.";
}

std::optional<VerifyOutcome> VerifyInstall(InstallOutcome& outcome, const FoundInstrument& instrument,
                                           const InstallSettings& settings, const InstallHooks& hooks,
                                           Progress& progress)
{
    // Nothing is done unless --verify was given and the install's result is Installed; a dry run,
    // a refusal or a failure returns nullopt.
    if (!settings.verify || outcome.result != InstallResult::Installed) {
        return std::nullopt;
    }
    // One load of the library for the whole wait, not one per search, unless
    // one is held for every instrument already.
    DynamicLibrary held;
    // A copy of the settings, so that only this wait sees the library as held. The flag is true
    // only when Load succeeded. `held` is released when VerifyInstall returns, after the wait.
    InstallSettings waiting = settings;
    if (!settings.libraryHeldElsewhere) {
        waiting.libraryHeldElsewhere = held.Load(settings.visaLibrary);
    }
    const VerifyOutcome verification = VerifyAfterPowerCycleGuarded(instrument, waiting, hooks, progress);
    ApplyVerification(outcome, verification);
    // The progress is left showing the verdict's text.
    progress.Phase(VerifyResultText(verification.result));
    // A verdict that is not verified is the outcome's message.
    if (verification.result != VerifyResult::NotVerified) {
        hooks.say(VerificationLine(verification));
    }
    return verification;
}

std::string VerificationLine(const VerifyOutcome& verification)
{
    std::string result = VerifyResultText(verification.result);
    if (!result.empty()) {
        // Capitalizes the first letter of the result text for the start of the sentence.
        result[0] = static_cast<char>(result[0] - 'a' + 'A');
    }
    return result + ": the ZQ6140 " + verification.detail + ".";
}

nlohmann::json VerificationJson(const VerifyOutcome& verification)
{
    // `waited_ms` is always present. `firmware_version_field` appears only once the instrument
    // answered.
    nlohmann::json object = {{"result", VerifyResultText(verification.result)},
                             {"detail", verification.detail},
                             {"waited_ms", verification.waited.count()}};
    if (verification.firmwareVersionField) {
        object["firmware_version_field"] = *verification.firmwareVersionField;
    }
    return object;
}

std::string VerificationCell(const VerifyOutcome& verification)
{
    const std::string result = VerifyResultText(verification.result);
    // A table cell: a Verified result alone, any other result followed by its detail in
    // parentheses.
    if (verification.result == VerifyResult::Verified) {
        return result;
    }
    return result + " (" + verification.detail + ")";
}

}  // namespace meterload::cli
