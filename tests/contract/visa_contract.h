// The contract suite's fixture: one of our VISA libraries, loaded at run time
// as a VISA client loads it, with its meters (see meter_library.h). Each
// library's file instantiates the suite with its own meters.
#pragma once

#include "tests/contract/meter_library.h"
#include "tests/sim/visa_api.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace meterload::testing {

class VisaContract : public ::testing::TestWithParam<MeterLibraryFactory> {
protected:
    // Starts the meters and loads the library; false where they cannot be
    // emulated here.
    bool Start(const MeterSetup& setup = MeterSetup{});
    void TearDown() override;

    // A session to `serial` on the fixture's resource manager, with `timeoutMs`.
    ViSession Open(const std::string& serial, ViUInt32 timeoutMs);
    ViStatus Clear(ViSession vi);
    // Waits until the meter's side of the wire has shown `count` events named
    // `name`; false if they never come (a guard against hanging, not a measure).
    bool AwaitEvents(const std::string& serial, const std::string& name, std::size_t count) const;
    // Prints what the library returned, for the table of the two libraries'
    // answers, and gives it back.
    ViStatus Note(const std::string& what, ViStatus status) const;

    std::unique_ptr<MeterLibrary> meters_;
    std::unique_ptr<VisaApi> api_;
    std::string whyNot_;
};

#define START_OR_SKIP(...)                                                 \
    if (!Start(__VA_ARGS__)) {                                             \
        GTEST_SKIP() << "the meters cannot be emulated here: " << whyNot_; \
    }

}  // namespace meterload::testing
