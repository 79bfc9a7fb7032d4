// install: the dialog's single-image or package update on the chosen
// instrument, with the file checked first, a say before update mode, progress
// and Ctrl+C; on several instruments at once with --all or --serial given
// more than once.
#include "cli/commands.h"

#include "cli/command_options.h"
#include "cli/console.h"
#include "cli/file_facts.h"
#include "cli/fleet_install.h"
#include "cli/install_run.h"
#include "cli/install_verification.h"
#include "cli/instruments.h"
#include "cli/policy_options.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "cli/terminal.h"
#include "update/exit_codes.h"
#include "update/update_history.h"

namespace meterload::cli {

namespace {

// Builds the hooks for a single-instrument run on the console. The say hook writes each line to
// the console. The plan hook prints the instrument's line first and then the file's lines from
// FileLines. The confirm hook asks the yes/no question through AskYes.
InstallHooks ConsoleHooks(const FileFacts& facts)
{
    const auto say = [](const std::string& line) { TheConsole().Line(line); };
    // Captures `facts` by reference, so the returned hooks are usable only while the caller's
    // FileFacts lives. In RunInstall that covers both InstallOn and VerifyInstall.
    const auto plan = [say, &facts](const std::string& instrumentLine) {
        say(instrumentLine);
        for (const std::string& line : FileLines(facts)) {
            say(line);
        }
    };
    // Confirmation is true only for the answers AskYes accepts; an empty line or the end of input
    // counts as no.
    return {say, plan, [] { return AskYes("Switch the ZQ6140 into update mode and install? [y/N] "); }};
}

// Copies the outcome into the report and then ends the command. The fields are written before the
// branch, so a failing run's report still carries its log, boxes and result. Any code other than
// kDone goes through Fail with the outcome's message and next step. On success the message is
// printed only when there is one, such as the dry run's line.
int EndWithOutcome(Report& report, const InstallOutcome& outcome)
{
    // Present only once the instrument identified itself; a run that stopped earlier leaves the
    // key out rather than writing an empty string.
    if (outcome.firmwareVersionField) {
        report.Data()["firmware_version_field"] = *outcome.firmwareVersionField;
    }
    report.Data()["update_mode_entered"] = outcome.updateModeEntered;
    report.Data()["log"] = outcome.log;
    report.Data()["boxes"] = outcome.boxes;
    report.Data()["result"] = InstallResultText(outcome.result);
    // The reason key is left out of the report whenever the outcome carries none.
    if (!outcome.reasonKey.empty()) {
        report.Data()["reason"] = outcome.reasonKey;
    }
    // This code may also have been replaced by ApplyVerification, so an install that was done but
    // not verified fails here with the message that ApplyVerification wrote.
    if (outcome.code != kDone) {
        return report.Fail(outcome.code, outcome.message, outcome.next);
    }
    if (!outcome.message.empty()) {
        TheConsole().Line(outcome.message);
    }
    return report.Finish(kDone);
}

}  // namespace

// Steps, in order: refuse a run nobody can confirm; read and check the file; load the policy; fill
// the shared settings; then either hand over to the several-instrument path or select one
// instrument, install, optionally verify, and end. Each early return happens before any instrument
// is searched for.
int RunInstall(const CommonOptions& common, const InstallOptions& options)
{
    Report report("install", common.json);
    report.Data()["dry_run"] = options.dryRun;
    // A dry run never asks and --yes skips the question, so only a run with neither, and with no
    // terminal to answer, stops here with kUsage.
    if (!options.yes && !options.dryRun && !StandardInputIsTerminal()) {
        return report.Fail(kUsage, "Standard input is not a terminal, so nobody can confirm the update.",
                           "Add --yes to install without asking, or --dry-run to check only.");
    }

    // The file first: nothing is touched for a file that no instrument takes.
    const FileFacts facts = ReadFileFacts(options.file);
    report.Data()["file"] = FactsJson(facts);
    // FileProblem's result tests true when the file is unusable; returning here means no
    // instrument is searched for or opened.
    if (const Problem problem = FileProblem(facts)) {
        return report.Fail(problem);
    }
    // The policy is recorded only when it is on. Otherwise settings.approval stays null, and the
    // update context receives no approval policy.
    const LoadedPolicy policy = LoadPolicy(options.policy, report);
    if (policy.policy.on) {
        report.Data()["policy"] = PolicyJson(policy);
    }
    // The library name starts empty and is filled only after an instrument is selected, from the
    // library that SelectInstrument resolved. InstallSettings holds `facts` by reference, so
    // `facts` must outlive `settings`.
    InstallSettings settings{facts, options.dryRun, options.yes, std::string(), HistoryPath()};
    settings.approval = policy.policy.on ? &policy.policy : nullptr;
    settings.verify = options.verify;
    settings.verifyTimeout = std::chrono::seconds(options.verifyTimeoutSeconds);
    // The count that chooses the path is taken after Distinct, not on the raw --serial list.
    const std::vector<std::string> serials = Distinct(options.serials);
    // For example, --all alone, or two distinct serials, goes to InstallOnSeveral. Zero serials or
    // one serial stays on the single-instrument path below.
    if (options.all || serials.size() > 1) {
        return InstallOnSeveral(report, common.visaLibrary, serials, settings);
    }

    // An empty serial is passed when none was given, which leaves the choice of instrument to
    // SelectInstrument.
    const Selected chosen = SelectInstrument(common.visaLibrary, serials.empty() ? std::string() : serials.front());
    if (chosen.problem) {
        return report.Fail(chosen.problem);
    }
    report.Data()["instrument"] = InstrumentJson(chosen.instrument);
    // An estimate from the file's size or plan (UpdateModeDuration), not a measured time; the
    // measured time is `outcome.elapsed`.
    report.Data()["duration_ms"] = UpdateModeDuration(facts).count();

    settings.visaLibrary = chosen.library.library;
    const InstallHooks hooks = ConsoleHooks(facts);
    Progress progress(TheConsole(), StandardErrorIsTerminal(), SentSizes(facts));
    // Ctrl+C, the question and the progress all run inside InstallOn. Its outcome is complete
    // here, whether the driver returned or threw.
    InstallOutcome outcome = InstallOn(chosen.instrument, settings, hooks, progress);
    // VerifyInstall does nothing unless --verify was given and the result is Installed. Because it
    // can rewrite the outcome's code and message, EndWithOutcome must come after it.
    if (const auto verification = VerifyInstall(outcome, chosen.instrument, settings, hooks, progress)) {
        report.Data()["verification"] = VerificationJson(*verification);
    }
    return EndWithOutcome(report, outcome);
}

// The parsed values live in a shared Options object. CLI11 writes into `install.*` and `common`
// through references taken here, and the run callback reads them later, so the object must outlive
// this function.
Registered RegisterInstall(CLI::App& app)
{
    struct Options {
        CommonOptions common;
        InstallOptions install;
    };
    const auto options = std::make_shared<Options>();
    InstallOptions& install = options->install;
    CLI::App* command =
        app.add_subcommand("install", "Install an image or a package on one instrument, or on several at once");
    AddCommonOptions(*command, options->common);
    command->add_option("FILE", install.file, "The image (.bin) or package (.pak)")->required();
    AddInstrumentChoice(*command, install.serials, install.all,
                        "The instrument's serial number (needed when several are attached); given more than once, "
                        "each of those instruments at once",
                        "Every attached ZQ6140 at once");
    command->add_flag("--dry-run", install.dryRun,
                      "Run every check on the instrument and the file, then stop before update mode");
    // The --dry-run option is kept so that --verify can exclude it. A dry run never transfers
    // anything, so there is no power cycle to wait for.
    CLI::Option* dryRun = command->get_option("--dry-run");
    command->add_flag("--yes", install.yes, "Do not ask for confirmation (required when input is not a terminal)");
    CLI::Option* verify = command->add_flag(
        "--verify", install.verify,
        "After each transfer, wait for the instrument to be switched off and on, ask it again, and say "
        "whether it reports the version sent");
    verify->excludes(dryRun);
    // Accepted only within 1 to 86400 seconds, and only together with --verify, which is the only
    // option that waits for a power cycle.
    command
        ->add_option("--verify-timeout", install.verifyTimeoutSeconds,
                     "Seconds to wait for each power cycle (default 300)")
        ->check(CLI::Range(1, 86400))
        ->needs(verify);
    AddPolicyOptions(*command, install.policy);
    SetFooter(*command, "Ctrl+C before update mode stops at once. During the transfer the first Ctrl+C only warns:\n"
                        "stopping leaves the instrument in update mode; a second one stops before the next write.\n\n"
                        "With --all or several --serial, every instrument is updated at once, each on its own\n"
                        "connection; one that fails never stops the others. One question covers them all. A\n"
                        "summary table follows; the exit code is 0 only when every one was updated, otherwise\n"
                        "that of the first failure in the table (a --serial not attached counts as one, with 3).\n\n"
                        "With --verify, once an instrument's transfer has finished, switch that instrument off and\n"
                        "on: the command waits for it to leave and come back (each on its own line with several,\n"
                        "in any order), asks it for its versions (again while it does not answer yet, as a meter\n"
                        "does for a while after it is back on the bus), and says whether it reports the version\n"
                        "the file carries (a package: its entry 1). The history keeps each verdict and the time\n"
                        "waited. Installed but not verified exits with 7. Ctrl+C while waiting stops the\n"
                        "waiting; what was installed keeps its result and exit code.\n\n"
                        "When this machine has an approved-firmware policy (see \"meterload-cli policy --help\"),\n"
                        "a file it does not approve is refused before any byte reaches an instrument (exit 4).\n"
                        "--approved-list, --list-signature and --trusted-key apply a list only on a machine\n"
                        "with no trusted key of its own; they never replace or loosen the machine's policy.\n\n"
                        "Examples:\n  meterload-cli install main.bin\n"
                        "  meterload-cli install fw.pak --serial ABC123 --dry-run\n"
                        "  meterload-cli install fw.pak --serial ABC123 --yes --json\n"
                        "  meterload-cli install fw.pak --all --yes\n"
                        "  meterload-cli install fw.pak --all --yes --verify --verify-timeout 120\n"
                        "  meterload-cli install fw.pak --serial ABC123 --serial DEF456");
    // The callback captures the shared_ptr by value, which keeps the parsed options alive until
    // the command runs.
    return {command, [options] { return RunInstall(options->common, options->install); }};
}

}  // namespace meterload::cli
