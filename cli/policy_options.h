// The approved-firmware policy as the command line takes it: the machine's
// own, and a list, its signature and keys named by options, which count only
// on a machine that holds no key of its own.
#pragma once

#include "update/approval_policy.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace meterload::cli {

class Report;

// Adds --approved-list, --list-signature and --trusted-key to `command`.
void AddPolicyOptions(CLI::App& command, PolicyAdditions& additions);

struct LoadedPolicy {
    std::optional<std::string> folder;  // the machine's policy folder
    ApprovalPolicy policy;
    bool fromOptions = false;  // on through the options, the machine having no key
};

// The machine's policy, or the options' on a machine without one; says on
// standard error when the options were set aside.
LoadedPolicy LoadPolicy(const PolicyAdditions& additions, Report& report);

// "policy": whether it is on, where it comes from, the keys with their ids.
nlohmann::json PolicyJson(const LoadedPolicy& loaded);

}  // namespace meterload::cli
