// The command line of zq6140-gadget: the speed, where the FunctionFS
// instances are mounted and the meters' transcripts written, and the quirks
// of real meters as switches.
#pragma once

#include "sim/sim_config.h"
#include "usbtmc_device/usbtmc_function.h"

#include <cstdint>
#include <map>
#include <string>

namespace meterload::gadget {

struct GadgetOptions {
    bool highSpeed = false;
    std::string mountBase = "/run/zq6140-gadget";
    // Where each meter writes its events, as SERIAL.txt; none when empty.
    std::string transcriptDir;
    testing::UsbFaults faults;                               // of every meter
    std::map<std::string, testing::UsbFaults> serialFaults;  // of one meter, instead
    // How long a meter is on the bus after it is switched on before its
    // firmware answers: of every meter under "", of one under its serial.
    std::map<std::string, std::uint64_t> bootMs;
};

extern const char* const kUsage;

// False with `error` on an argument it does not know or a bad value.
bool ParseOptions(int argc, char** argv, GadgetOptions& options, std::string& error);

// The boot times of `options` over the instruments' settings in `config`
// (after LoadConfig): the instrument model's own boot delay.
void ApplyBootTimes(const GadgetOptions& options, zqsim::SimConfig& config);

}  // namespace meterload::gadget
