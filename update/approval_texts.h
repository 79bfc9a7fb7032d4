// What the user is told about the approved-firmware check: every refusal
// names its cause and says that nothing was sent; an approval from a list
// that expires soon warns. The single-image procedure shows these in the log,
// the package procedure in its message box, as each shows its other refusals.
#pragma once

#include "update/approval_check.h"

#include <string>

namespace meterload {

// "This file is not on the approved list (serial 42); nothing was sent to the ZQ6140."
std::string ApprovalRefusalText(const ApprovalVerdict& verdict);

// The warning for an approved file whose list expires within 14 days; empty
// when there is nothing to warn about.
std::string ApprovalWarningText(const ApprovalVerdict& verdict);

}  // namespace meterload
