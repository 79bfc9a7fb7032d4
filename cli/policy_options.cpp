/*
 * Builds the approved-firmware policy a command applies from the machine's policy folder and the
 * command's own options, and describes it as JSON. A command first lets AddPolicyOptions bind its
 * options into a PolicyAdditions. After parsing, LoadPolicy reads the policy with those additions,
 * and PolicyJson describes the result. LoadApprovalPolicy decides whether the options count;
 * LoadPolicy only records where the policy came from and warns when the options were set aside.
 */
#include "cli/policy_options.h"

#include "cli/console.h"
#include "cli/report.h"
#include "platform/policy_folder.h"

#include <CLI/CLI.hpp>

namespace meterload::cli {

void AddPolicyOptions(CLI::App& command, PolicyAdditions& additions)
{
    command.add_option("--approved-list", additions.list,
                       "A signed list of approved firmware, used only when this machine's policy folder holds no "
                       "trusted key");
    command.add_option("--list-signature", additions.signature,
                       "The list's signature (default: the list's name with .sig, then .sig.raw)");
    // expected(1) with TakeAll means each --trusted-key takes exactly one path, and repeated uses
    // add to the list instead of replacing it: "--trusted-key a.pem --trusted-key b.pem" gives two
    // keys.
    command
        .add_option("--trusted-key", additions.keys,
                    "A trusted public key (PEM) for the list; more than once for several. Used only when this "
                    "machine's policy folder holds no trusted key")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

LoadedPolicy LoadPolicy(const PolicyAdditions& additions, Report& report)
{
    LoadedPolicy loaded;
    loaded.folder = MachinePolicyFolder();
    loaded.policy = LoadApprovalPolicy(loaded.folder, additions);
    // fromOptions is true only when three things hold: the policy ended up on, at least one option
    // was given, and the options were not ignored. So a policy that is off is never attributed to
    // the options.
    loaded.fromOptions = loaded.policy.on && additions.Any() && !loaded.policy.additionsIgnored;
    if (loaded.policy.additionsIgnored) {
        // When the folder is unknown, the message shows an empty name between the parentheses.
        report.Message("This machine's approved-firmware policy (" + Printable(loaded.folder.value_or("")) +
                       ") is in force: --approved-list, --list-signature and --trusted-key are ignored.");
    }
    return loaded;
}

nlohmann::json PolicyJson(const LoadedPolicy& loaded)
{
    const ApprovalPolicy& policy = loaded.policy;
    nlohmann::json keys = nlohmann::json::array();
    for (const TrustedKey& key : policy.keys) {
        keys.push_back({{"id", key.keyId}, {"path", key.path}});
    }
    // The source is worked out in order: "none" when the policy is off, then "options" when
    // fromOptions is set, otherwise "machine". The folder becomes a JSON null when
    // MachinePolicyFolder gave none.
    nlohmann::json json = {{"on", policy.on},
                           {"source", !policy.on           ? "none"
                                      : loaded.fromOptions ? "options"
                                                           : "machine"},
                           {"folder", loaded.folder ? nlohmann::json(*loaded.folder) : nlohmann::json(nullptr)},
                           {"options_ignored", policy.additionsIgnored},
                           {"keys", keys}};
    if (policy.on) {
        // The list entry appears only when the policy is on. The policy command later replaces it
        // with SayList's fuller object.
        json["list"] = {{"path", policy.listPath}};
    }
    return json;
}

}  // namespace meterload::cli
