// What a ZQ6140's USBTMC function writes to its FunctionFS ep0: the
// interface and endpoint descriptors at full and high speed (bulk-out,
// bulk-in, interrupt-in, in the order of the ep1..ep3 files), and its
// strings.
#pragma once

#include <cstdint>
#include <vector>

namespace meterload::gadget {

std::vector<std::uint8_t> FunctionDescriptors();
std::vector<std::uint8_t> FunctionStrings();

}  // namespace meterload::gadget
