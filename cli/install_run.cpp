/*
 * Runs the update procedure on one instrument and turns its result into an exit code, a message
 * and a next step. InstallOn wires a ConsolePort, an InstallObserver and a history file into an
 * UpdateContext and runs UpdateDriver. The driver calls back the observer to ask whether to enter
 * update mode (answered by Decide: version gate, plan lines, question), to report that it entered,
 * and before and after each write. After the driver returns or throws, Judge picks the stop-reason
 * table's row through RowOf and SetVerdict, and Explain adds the console text. FileLines,
 * InstrumentLine, SentSizes and UpdateModeDuration supply the lines before update mode and the
 * progress sizes.
 */
#include "cli/install_run.h"

#include "cli/console.h"
#include "cli/console_port.h"
#include "cli/interrupt.h"
#include "cli/terminal.h"
#include "platform/clock.h"
#include "platform/joined_text.h"
#include "update/update_driver.h"
#include "update/update_duration.h"
#include "update/update_history.h"
#include "update/update_observer.h"

#include <cstdio>
#include <exception>
#include <optional>

namespace meterload::cli {
namespace {

// The front end's answer to whether the instrument may enter update mode,
// made by the say before it; NotAsked while the procedure has not asked.
enum class UpdateModeAnswer { NotAsked, Go, Refused, DryRun, Declined, Interrupted };

const std::string kPowerCycleAgain = "Switch it off and on, then run the update again.";
const std::string kUntouched = "The instrument was not switched into update mode.";

// Keeps the front end's answer and whether update mode was entered, so that InstallOn can read
// both after Update() returns or throws. It holds Progress by reference, so the Progress must
// outlive it.
class InstallObserver final : public UpdateObserver {
public:
    InstallObserver(std::function<UpdateModeAnswer(std::string_view)> decide, Progress& progress,
                    std::function<void(const std::string&)> say)
        : decide_(std::move(decide)), progress_(progress), say_(std::move(say))
    {
    }

    bool MayEnterUpdateMode(std::string_view field) override
    {
        // A Ctrl+C already pending skips `decide_` entirely, so neither the plan lines nor the
        // question appear. Only Go lets the driver go on; every other answer returns false.
        answer = StopRequested() ? UpdateModeAnswer::Interrupted : decide_(field);
        return answer == UpdateModeAnswer::Go;
    }
    void EnteredUpdateMode() override
    {
        // Set before anything else, because InstallOn calls TransferEnds only when this is true.
        // That keeps TransferEnds paired with the TransferBegins below, even when the driver
        // throws later.
        entered = true;
        TransferBegins();
        InterruptsNowWarnFirst();
        progress_.Phase("update mode, settling");
        say_("The ZQ6140 is in update mode; the transfer starts in about 4 s.");
    }
    bool MayWrite() override
    {
        // Asked before each write. Returning false makes the driver stop before that write.
        // TransferStopRequested is what the second Ctrl+C sets, once InterruptsNowWarnFirst has
        // turned the first one into a warning.
        progress_.Begin();
        return !TransferStopRequested();
    }
    void Written(std::uint32_t count) override { progress_.Add(count); }
    void Finished(bool) override { progress_.Finish(); }
    std::string Refusal() const override
    {
        // The gate's lines, joined into one line, only when this front end refused. Otherwise the
        // result is empty, and Explain falls back to the procedure's own texts. `refusal` points
        // at InstallOn's local vector.
        return answer == UpdateModeAnswer::Refused && refusal != nullptr ? OneLine(*refusal) : std::string();
    }

    UpdateModeAnswer answer = UpdateModeAnswer::NotAsked;
    bool entered = false;
    const std::vector<std::string>* refusal = nullptr;  // the gate's, when it refused

private:
    std::function<UpdateModeAnswer(std::string_view)> decide_;
    Progress& progress_;
    std::function<void(const std::string&)> say_;
};

// Milliseconds as seconds with one decimal, for example 1234 → "1.2 s" and 90000 → "90.0 s".
std::string SecondsText(std::chrono::milliseconds duration)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(duration.count()) / 1000.0);
    return text;
}

// The table's verdict for `facts`, where the instrument was left.
void SetVerdict(InstallOutcome& outcome, const StopReasonFacts& facts, bool updateModeEntered)
{
    // The verdict depends on the row and on whether update mode was entered, so the same reason
    // can give a different result and code. Message and next are cleared so that Explain or
    // JudgeException starts from nothing.
    const Verdict& verdict = VerdictOf(facts, updateModeEntered);
    outcome.result = verdict.result;
    outcome.code = verdict.code;
    outcome.reasonKey = facts.key;
    outcome.message.clear();
    outcome.next.clear();
}

// What the command line says beside a result the table gave.
void Explain(InstallOutcome& outcome, const UpdateOutcome& update)
{
    // Installed returns without a message, so EndWithOutcome prints nothing extra on success.
    switch (outcome.result) {
    case InstallResult::Installed: return;
    case InstallResult::Checked: outcome.message = "Dry run: every check passed. " + kUntouched; return;
    case InstallResult::Declined: outcome.message = "Not installed. " + kUntouched; return;
    case InstallResult::Interrupted:
        // Once update mode was entered, the instrument stays in it after a stop, so the next step
        // is a power cycle and a new run.
        if (update.updateModeEntered) {
            outcome.message = "Stopped: the ZQ6140 is left in update mode.";
            outcome.next = kPowerCycleAgain;
        } else {
            outcome.message = "Interrupted. " + kUntouched;
        }
        return;
    case InstallResult::Failed:
        outcome.message = "The update failed after the ZQ6140 entered update mode.";
        outcome.next = kPowerCycleAgain;
        return;
    case InstallResult::Refused:
        // The front end's own refusal, else the procedure's words.
        if (!update.refusal.empty()) {
            outcome.message = update.refusal;
        } else {
            outcome.message = update.texts.empty() ? "The file was refused." : OneLine(update.texts);
        }
        outcome.next = kUntouched;
        return;
    case InstallResult::NotFound: {
        const Problem problem = NotFoundProblem();
        outcome.message = problem.message;
        outcome.next = problem.next;
        return;
    }
    case InstallResult::WrongMode: {
        const Problem problem = WrongModeProblem();
        outcome.message = problem.message;
        outcome.next = problem.next;
        return;
    }
    case InstallResult::AnotherInstrument:
        outcome.message = "The package reached another instrument than the one identified.";
        outcome.next = "Attach only the instrument to update, or name it with --serial, and run the update again.";
        return;
    }
}

// The row that tells how the install ended: the front end's own when its
// answer made the procedure stop (a dry run, Ctrl+C), else the procedure's
// reason's. The front end's refusal and the user's no are the procedure's
// reasons (VersionGate, Declined) already.
const StopReasonFacts& RowOf(const UpdateOutcome& update, UpdateModeAnswer answer)
{
    // Only a Declined reason is reinterpreted. A DryRun or Interrupted answer beside any other
    // reason falls through to the procedure's row. A Refused or Declined answer maps to the
    // procedure's row as well.
    if (update.reason == StopReason::Declined) {
        if (answer == UpdateModeAnswer::DryRun) {
            return FrontEndStopFactsOf(FrontEndStop::DryRun);
        }
        if (answer == UpdateModeAnswer::Interrupted) {
            return FrontEndStopFactsOf(FrontEndStop::Interrupted);
        }
    }
    return StopReasonFactsOf(update.reason);
}

// What the procedure's outcome means for the command line, all of it from
// the table: a Ctrl+C that the procedure did not stop for changes nothing.
void Judge(InstallOutcome& outcome, const UpdateOutcome& update, UpdateModeAnswer answer)
{
    // SetVerdict must run first: it clears message and next, which Explain then fills according to
    // the result.
    SetVerdict(outcome, RowOf(update, answer), update.updateModeEntered);
    Explain(outcome, update);
}

// The say before update mode: a single image's version gate (a package's
// entry 1 the package update has judged itself by now), the instrument's
// line, then the question unless it is a dry run or --yes.
UpdateModeAnswer Decide(const std::string& field, const FoundInstrument& instrument, const InstallSettings& settings,
                        const InstallHooks& hooks, std::vector<std::string>& refusal)
{
    // Single images are gated here, before any line is printed, so a refused image shows no plan.
    // `refusal` is written only on that path.
    if (!settings.facts.package) {
        const GateVerdict verdict = JudgeVersion(settings.facts, field, RefusalForm::Box);
        if (!verdict.accepted) {
            refusal = verdict.refusal;
            return UpdateModeAnswer::Refused;
        }
    }
    // Printed after the gate, with the installed versions decoded from the field the driver passed
    // in.
    hooks.plan(InstrumentLine(instrument, DecodeFirmwareVersions(field)));
    if (settings.dryRun) {
        return UpdateModeAnswer::DryRun;
    }
    // With --yes the question is never asked. A no that came from Ctrl+C during the prompt counts
    // as Interrupted, not as the user's Declined.
    if (!settings.yes && !hooks.confirm()) {
        return StopRequested() ? UpdateModeAnswer::Interrupted : UpdateModeAnswer::Declined;
    }
    return UpdateModeAnswer::Go;
}

}  // namespace

// A single image's time comes from its body size; a package's comes from its whole plan.
std::chrono::milliseconds UpdateModeDuration(const FileFacts& facts)
{
    if (!facts.package) {
        return ImageUpdateDuration(facts.bodySize);
    }
    return PackageUpdateDuration(facts.plan);
}

// One size for a single image. For a package, one size per planned image, in plan order, as the
// progress expects them in send order.
std::vector<std::uint64_t> SentSizes(const FileFacts& facts)
{
    if (!facts.package) {
        return {facts.bodySize};
    }
    std::vector<std::uint64_t> sizes;
    for (const PlannedImage& image : facts.plan.images) {
        sizes.push_back(image.bytesToSend);
    }
    return sizes;
}

std::vector<std::string> FileLines(const FileFacts& facts)
{
    const std::string header = "for the " + std::string(TargetKindName(facts.header.targetKind)) + ", version \"" +
                               Printable(facts.header.version.data()) + "\"";
    std::string file = facts.fileName + ": ";
    if (facts.package) {
        // A package's line names its entry count and send order, and describes the header only as
        // entry 1's.
        const std::string order = Joined(facts.SendOrder(), [](std::int32_t n) { return std::to_string(n); });
        file += "package of " + std::to_string(facts.entryCount) + " images sent as entries " + order + "; entry 1 " +
                header;
    } else {
        file += "single image " + header;
    }
    // Two lines: the file line, then the transfer line with the byte count and the estimated time
    // in update mode.
    return {
        "File:        " + Printable(file),
        "Transfer:    " + std::to_string(facts.BytesToSend()) + " bytes, about " +
            SecondsText(UpdateModeDuration(facts)) +
            " in update mode; afterwards the instrument must be switched off and on",
    };
}

std::string InstrumentLine(const FoundInstrument& instrument, const FirmwareVersions& versions)
{
    return "Instrument:  " + instrument.serial + " (" + instrument.resource + "), installed DSP " +
           Printable(versions.dsp) + ", Panel " + Printable(versions.panel) + ", MSP 430 " + Printable(versions.msp430);
}

// Only exactly "y", "Y", "yes" or "YES" count as yes, so "Yes" or " y" is a no. When no line could
// be read, a newline is printed so that later output starts on a fresh line.
bool AskYes(const std::string& question)
{
    TheConsole().Prompt(question);
    const auto answer = ReadAnswerLine();
    if (!answer) {
        TheConsole().Prompt("\n");
    }
    return answer && (*answer == "y" || *answer == "Y" || *answer == "yes" || *answer == "YES");
}

InstallOutcome InstallOn(const FoundInstrument& instrument, const InstallSettings& settings, const InstallHooks& hooks,
                         Progress& progress)
{
    InstallOutcome outcome;
    std::vector<std::string> refusal;
    // The field is stored before deciding, so the outcome carries it even when the run is refused
    // or declined. The lambda captures `outcome` and `refusal` by reference; both live until
    // InstallOn returns.
    const auto decide = [&](std::string_view field) {
        outcome.firmwareVersionField = std::string(field);
        return Decide(*outcome.firmwareVersionField, instrument, settings, hooks, refusal);
    };

    ConsolePort port(settings.facts.path, hooks.say);
    InstallObserver observer(decide, progress, hooks.say);
    // Points the observer at the vector that `decide` fills, so Refusal() can read the gate's
    // lines later.
    observer.refusal = &refusal;
    // A history that cannot be written only produces a warning line; the update goes on.
    HistoryFile history(settings.historyPath, [&hooks](const std::string& error) {
        hooks.say("Warning: this update is not in the history: " + error);
    });
    const auto start = SystemClock().Now();
    UpdateContext context{port, SystemClock(), settings.visaLibrary, instrument.serial, &observer, &history};
    context.libraryHeldElsewhere = settings.libraryHeldElsewhere;
    context.approval = settings.approval;
    UpdateDriver driver(context);
    UpdateOutcome update;
    std::optional<std::string> thrown;
    // The exception is caught and kept rather than left to propagate, so that elapsed time, log
    // and boxes are still collected from the port below.
    try {
        update = driver.Update();
    } catch (const std::exception& error) {
        thrown = error.what();
    }
    // Pairs with TransferBegins, which runs only in EnteredUpdateMode.
    if (observer.entered) {
        TransferEnds();
    }
    outcome.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(SystemClock().Now() - start);
    outcome.log = port.Lines();
    outcome.boxes = port.Boxes();
    if (thrown) {
        // Whatever threw, the instrument is where the observer last saw it.
        JudgeException(outcome, observer.entered, *thrown);
        return outcome;
    }
    outcome.updateModeEntered = update.updateModeEntered;
    // The observer's answer decides between the front end's row and the procedure's row; see
    // RowOf.
    Judge(outcome, update, observer.answer);
    return outcome;
}

// Takes the table's exception row. The power-cycle advice is given only when update mode was
// entered; otherwise `next` stays empty, as SetVerdict left it.
void JudgeException(InstallOutcome& outcome, bool updateModeEntered, const std::string& what)
{
    outcome.updateModeEntered = updateModeEntered;
    SetVerdict(outcome, FrontEndStopFactsOf(FrontEndStop::Exception), updateModeEntered);
    outcome.message = what;
    if (updateModeEntered) {
        outcome.next = kPowerCycleAgain;
    }
}

}  // namespace meterload::cli
