// Times since 1970 as the UTC dates and times people and files read.
#pragma once

#include <cstdint>
#include <string>

namespace meterload {

// "2027-06-30T00:00:00Z" for seconds since 1970.
std::string UtcSecondsText(std::int64_t seconds);

}  // namespace meterload
