// The command line of zq6140-gadget: the speed, where the FunctionFS
// instances are mounted and the meters' transcripts written, and the quirks
// of real meters as switches.
#pragma once

#include "usbtmc_device/usbtmc_function.h"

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
};

extern const char* const kUsage;

// False with `error` on an argument it does not know or a bad value.
bool ParseOptions(int argc, char** argv, GadgetOptions& options, std::string& error);

}  // namespace meterload::gadget
