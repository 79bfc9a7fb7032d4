// The simulated library's meters for the contract suite: a power switch
// folder of the test's own takes a meter off the bus between calls, its
// unplug settings during one.
#include "tests/contract/visa_contract.h"
#include "tests/support/sim_instrument.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace meterload::testing {
namespace {

class SimMeters : public MeterLibrary {
public:
    bool Start(const MeterSetup& setup, std::string& /*whyNot*/) override
    {
        sim_ = std::make_unique<SimInstrument>();
        switches_ = sim_->Directory() + "/switches";
        std::filesystem::create_directory(switches_);
        std::string config = "serials=";
        for (std::size_t i = 0; i < setup.serials.size(); ++i) {
            config += (i > 0 ? "," : "") + setup.serials[i];
        }
        config += "\npower_switches=" + switches_ + "\n";
        if (setup.loss == Loss::MidWrite) {
            config += "unplug_after_bytes=100\n";  // image bytes: inside the first data write
        } else if (setup.loss == Loss::MidRead) {
            // The power switches are looked at as a call begins; a read that
            // waits sees a timed unplug.
            config += "replies=none\nunplug_after_ms=300\n";
        }
        return sim_->Configure(config);
    }

    std::string LibraryPath() const override { return SimLibraryPath(); }

    void SwitchOff(const std::string& serial) override { Switch(serial, "off"); }
    void SwitchOn(const std::string& serial) override { Switch(serial, "on"); }
    void LoseMidRead(const std::string& /*serial*/) override {}

    std::size_t Events(const std::string& serial, const std::string& name) const override
    {
        std::size_t count = 0;
        for (const WireEvent& event : sim_->Transcript(serial)) {
            count += event.name == name ? 1U : 0U;
        }
        return count;
    }

private:
    void Switch(const std::string& serial, const char* position) const
    {
        std::ofstream(switches_ + "/" + serial) << position << "\n";
    }

    std::unique_ptr<SimInstrument> sim_;
    std::string switches_;
};

std::unique_ptr<MeterLibrary> MakeSimMeters()
{
    return std::make_unique<SimMeters>();
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Sim, VisaContract, ::testing::Values(&MakeSimMeters),
                         [](const auto&) { return std::string("zqsim"); });

}  // namespace meterload::testing
