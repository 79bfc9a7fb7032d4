// One of our VISA libraries with emulated ZQ6140s behind it, as the contract
// suite drives it: the library's path, and the ways to take a meter off the
// bus on that library. The suite's cases are written once against the VISA C
// interface; each library supplies one of these.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace meterload::testing {

// How the first meter leaves the bus once "system:update\n" has put it in
// update mode, as a cable pulled mid-update.
enum class Loss {
    None,
    MidWrite,  // inside the next write, of 240 bytes
    MidRead,   // while a read waits for a status reply it never gets (LoseMidRead)
};

struct MeterSetup {
    std::vector<std::string> serials{"ABC123"};
    Loss loss = Loss::None;
};

class MeterLibrary {
public:
    virtual ~MeterLibrary() = default;

    // Puts the meters of `setup` behind the library. False, with the reason,
    // where this machine cannot emulate them: the case is then not run.
    virtual bool Start(const MeterSetup& setup, std::string& whyNot) = 0;
    virtual std::string LibraryPath() const = 0;
    // The meter's power switch: off, it leaves the bus; on, it comes back
    // with the same serial.
    virtual void SwitchOff(const std::string& serial) = 0;
    virtual void SwitchOn(const std::string& serial) = 0;
    // With Loss::MidRead, once the read waits: the meter leaves the bus then,
    // or already has its moment set.
    virtual void LoseMidRead(const std::string& serial) = 0;
    // How many events named `name` the meter's side of the wire has shown
    // (a "viRead" as a read's request reaches the meter), for ordering
    // threads against the meter.
    virtual std::size_t Events(const std::string& serial, const std::string& name) const = 0;
};

using MeterLibraryFactory = std::unique_ptr<MeterLibrary> (*)();

}  // namespace meterload::testing
