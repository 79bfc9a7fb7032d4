// policy: the approved-firmware policy this machine applies, its list, and
// with a file the verdict an install would give it; no instrument is touched.
#include "cli/commands.h"

#include "cli/command_options.h"
#include "cli/console.h"
#include "cli/file_facts.h"
#include "cli/policy_options.h"
#include "cli/report.h"
#include "update/approval_check.h"
#include "update/approval_texts.h"
#include "update/approved_bytes.h"
#include "update/exit_codes.h"
#include "update/stop_reasons.h"
#include "update/utc_text.h"

#include <CLI/CLI.hpp>

namespace meterload::cli {

namespace {

void SayPolicy(Report& report, const LoadedPolicy& loaded)
{
    // "(unknown)" stands in for the folder when the machine's policy folder could not be
    // determined.
    const std::string folder = Printable(loaded.folder.value_or("(unknown)"));
    // When the policy is off, no keys are listed, and the return comes before the "on" line.
    if (!loaded.policy.on) {
        report.Out("Policy:      off: no trusted key in " + folder + "; every file is installed as without a policy");
        return;
    }
    // Both branches give a std::string, so the conditional concatenates. The folder is named only
    // for the machine's own policy.
    report.Out(loaded.fromOptions ? "Policy:      on, from the options (this machine has no policy of its own)"
                                  : "Policy:      on, this machine's, from " + folder);
    for (const TrustedKey& key : loaded.policy.keys) {
        report.Out("Key:         " + key.keyId + "  " + Printable(key.path));
    }
}

// The list as the check found it, whatever the file.
void SayList(Report& report, const ApprovalPolicy& policy, const ApprovalVerdict& verdict)
{
    // The JSON entry always carries the list path. key_id is added only when the verdict names a
    // key.
    nlohmann::json list = {{"path", policy.listPath}};
    if (!verdict.keyId.empty()) {
        list["key_id"] = verdict.keyId;
    }
    // A zero expiry is treated as no expiry known. Then the serial, expiry and expires_soon stay
    // out of the JSON, and the text line names only the path.
    if (verdict.expires != 0) {
        list["serial"] = verdict.serial;
        list["expires"] = UtcSecondsText(verdict.expires);
        list["expires_soon"] = verdict.expiresSoon;
        report.Out("List:        " + Printable(policy.listPath) + ", serial " + std::to_string(verdict.serial) +
                   ", expires " + UtcSecondsText(verdict.expires) + ", signed by key " + verdict.keyId);
    } else {
        report.Out("List:        " + Printable(policy.listPath));
    }
    // This replaces the "list" object PolicyJson wrote, which held only the path, with the one
    // built here.
    report.Data()["policy"]["list"] = list;
    // A warning is given only when ApprovalWarningText returns non-empty text, for example when
    // expiresSoon is set.
    const std::string warning = ApprovalWarningText(verdict);
    if (!warning.empty()) {
        report.Message(warning);
    }
}

// What the check says of the list alone: everything it looks at before the
// file's own digest. No file of no bytes is ever on a list.
ApprovalVerdict CheckList(const ApprovalPolicy& policy)
{
    // The check is run on empty bytes and default header facts, so it goes through every test on
    // the list itself. Because an empty file is never listed, a NotListed refusal means all those
    // tests passed, and it is turned into approval.
    ApprovalVerdict verdict = CheckApproval(policy, {}, HeaderFacts{});
    if (verdict.refusal == ApprovalRefusal::NotListed) {
        verdict.refusal = ApprovalRefusal::None;
        // The policy's own clock is used when one is set, otherwise system time. For example, an
        // expiry 3600 s after now is "soon" whenever kExpiryWarningSeconds is above 3600.
        const std::int64_t now = policy.now ? policy.now() : SystemUtcSeconds();
        verdict.expiresSoon = verdict.expires - now < kExpiryWarningSeconds;
    }
    return verdict;
}

const char* ReasonKey(const ApprovalVerdict& verdict)
{
    // ReasonKey gives "approved" or the key of the stop reason mapped from the refusal. It fills
    // both policy.verdict and file.reason in the JSON.
    return verdict.Approved() ? "approved" : StopReasonFactsOf(StopReasonOf(verdict.refusal)).key;
}

}  // namespace

int RunPolicy(const CommonOptions& common, const std::string& file, const PolicyAdditions& additions)
{
    Report report("policy", common.json);
    const LoadedPolicy loaded = LoadPolicy(additions, report);
    report.Data()["policy"] = PolicyJson(loaded);
    SayPolicy(report, loaded);
    // With no policy, a FILE is reported as not checked (approved is null), and the exit is still
    // kDone, because an install would take it.
    if (!loaded.policy.on) {
        if (!file.empty()) {
            report.Data()["file"] = {{"path", file}, {"approved", nullptr}};
            report.Out("File:        " + Printable(file) + ": not checked, as there is no policy");
        }
        return report.Finish(kDone);
    }

    // The list is judged before any file, so a broken list fails with kFileRefused even when no
    // FILE was given.
    const ApprovalVerdict list = CheckList(loaded.policy);
    report.Data()["policy"]["verdict"] = ReasonKey(list);
    SayList(report, loaded.policy, list);
    if (!list.Approved()) {
        return report.Fail(kFileRefused, ApprovalRefusalText(list),
                           "Every file is refused until this is mended; no instrument was touched.");
    }
    if (file.empty()) {
        return report.Finish(kDone);
    }

    // The file as an install reads and checks it: whole, once.
    const bool package = ReadFileFacts(file).package;
    const ApprovalVerdict verdict =
        (package ? ReadApprovedPackage(loaded.policy, file) : ReadApprovedImage(loaded.policy, file)).verdict;
    // size and sha256 come from the verdict and are written even for a refused file, alongside its
    // reason key.
    report.Data()["file"] = {{"path", file},
                             {"size", verdict.length},
                             {"sha256", verdict.sha256},
                             {"approved", verdict.Approved()},
                             {"reason", ReasonKey(verdict)}};
    if (!verdict.Approved()) {
        report.Out("File:        " + Printable(file) + ": refused");
        return report.Fail(kFileRefused, ApprovalRefusalText(verdict), "No instrument was touched.");
    }
    // Success names the length, digest and the list serial that approved the file.
    report.Out("File:        " + Printable(file) + ": approved (" + std::to_string(verdict.length) + " bytes, sha256 " +
               verdict.sha256 + ") by the list of serial " + std::to_string(verdict.serial));
    return report.Finish(kDone);
}

Registered RegisterPolicy(CLI::App& app)
{
    struct Options {
        CommonOptions common;
        std::string file;
        PolicyAdditions additions;
    };
    // The options live in a shared_ptr captured by the run lambda. CLI11 writes parsed values into
    // these members during parse, and they must outlive this function until the command runs.
    const auto options = std::make_shared<Options>();
    CLI::App* policy =
        app.add_subcommand("policy",
                           "Show the approved-firmware policy and whether a file passes it; no instrument needed");
    AddCommonOptions(*policy, options->common);
    policy->add_option("FILE", options->file, "The image (.bin) or package (.pak) to judge");
    AddPolicyOptions(*policy, options->additions);
    SetFooter(*policy, "The policy is on when the machine's policy folder (/etc/meterload on Linux, the ProgramData\n"
                       "folder's MeterLoad on Windows) holds a trusted key in keys/*.pem; its list is approved.list\n"
                       "there, signed in approved.list.sig (DER) or approved.list.sig.raw (r and s). The options add\n"
                       "a list and keys only on a machine with no key of its own. Without FILE: the keys, the list's\n"
                       "serial and expiry; exit 4 when the list would refuse every file. With FILE: 0 when an install\n"
                       "would take it (or there is no policy), 4 when it would refuse it.\n\n"
                       "Examples:\n  meterload-cli policy\n"
                       "  meterload-cli policy fw.pak\n"
                       "  meterload-cli policy main.bin --approved-list approved.list --trusted-key floor.pem --json");
    // The run lambda reads the options only when called, after parsing has filled them.
    return {policy, [options] { return RunPolicy(options->common, options->file, options->additions); }};
}

}  // namespace meterload::cli
