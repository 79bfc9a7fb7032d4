// How the ZQ6140 is searched for among the VISA resources.
#pragma once

#include "link/zq6140_usb_ids.h"

#include <array>
#include <cstdio>
#include <string>

namespace meterload {

// The ZQ6140 as VISA regular expressions: its vendor and product identifiers
// in hexadecimal first (USB[0-9]*::0x1D47::0x0B62::?*INSTR), then in decimal
// for libraries that enumerate them so (USB[0-9]*::7495::2914::?*INSTR).
inline std::array<std::string, 2> ResourcePatterns()
{
    const auto vendor = static_cast<unsigned>(kZq6140VendorId);
    const auto product = static_cast<unsigned>(kZq6140ProductId);
    char hex[48];
    std::snprintf(hex, sizeof hex, "USB[0-9]*::0x%04X::0x%04X::?*INSTR", vendor, product);
    char decimal[48];
    std::snprintf(decimal, sizeof decimal, "USB[0-9]*::%u::%u::?*INSTR", vendor, product);
    return {hex, decimal};
}

}  // namespace meterload
