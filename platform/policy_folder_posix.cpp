// The machine's policy folder on Linux: fixed, owned by root.
#include "platform/policy_folder.h"

namespace meterload {

std::optional<std::string> MachinePolicyFolder()
{
    return std::string("/etc/meterload");
}

}  // namespace meterload
