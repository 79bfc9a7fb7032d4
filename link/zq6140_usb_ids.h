// The ZQ6140's USB vendor and product ids: every name, pattern and match of
// the instrument is made from these two numbers.
#pragma once

#include <cstdint>

namespace meterload {

inline constexpr std::uint16_t kZq6140VendorId = 0x1D47;
inline constexpr std::uint16_t kZq6140ProductId = 0x0B62;

}  // namespace meterload
