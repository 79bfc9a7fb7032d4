// Where this machine keeps its firmware policy: the trusted keys, the signed
// list of approved firmware and its signature.
#pragma once

#include <optional>
#include <string>

namespace meterload {

// The machine's policy folder, whether or not it exists: /etc/meterload on
// Linux, the ProgramData known folder's MeterLoad on Windows. Only an
// administrator can write there; no environment variable moves it, so a user
// cannot point the program at a policy of their own. Nothing when the system
// does not say where its ProgramData folder is.
std::optional<std::string> MachinePolicyFolder();

}  // namespace meterload
