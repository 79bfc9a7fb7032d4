// The USB library's meters for the contract suite: ZQ6140s on umockdev's
// emulated bus, switched off and on as the operator does.
#include "tests/contract/visa_contract.h"
#include "tests/usb/emulated_bus.h"

#include <gtest/gtest.h>

namespace meterload::testing {
namespace {

class UsbMeters : public MeterLibrary {
public:
    bool Start(const MeterSetup& setup, std::string& whyNot) override
    {
        std::string config = "serials=";
        for (std::size_t i = 0; i < setup.serials.size(); ++i) {
            config += (i > 0 ? "," : "") + setup.serials[i];
        }
        std::map<std::string, UsbFaults> faults;
        if (setup.loss == Loss::MidWrite) {
            // Bulk-out bytes, headers included: 28 of "system:update\n", then
            // 72 of the data write.
            faults[setup.serials.front()].unplugAfterBytes = 100;
        } else if (setup.loss == Loss::MidRead) {
            config += "\nreplies=none";  // the status read waits; LoseMidRead switches the meter off
        }
        bus_ = std::make_unique<EmulatedBus>(config, faults);
        whyNot = bus_->WhyNotStarted();
        return bus_->Started();
    }

    std::string LibraryPath() const override { return USBTMC_LIBRARY_PATH; }

    void SwitchOff(const std::string& serial) override { bus_->SwitchOff(serial); }
    void SwitchOn(const std::string& serial) override { bus_->SwitchOn(serial); }
    void LoseMidRead(const std::string& serial) override { bus_->SwitchOff(serial); }

    std::size_t Events(const std::string& serial, const std::string& name) const override
    {
        std::size_t count = 0;
        for (const WireEvent& event : bus_->Transcript(serial)) {
            count += event.name == name ? 1U : 0U;
        }
        return count;
    }

private:
    std::unique_ptr<EmulatedBus> bus_;
};

std::unique_ptr<MeterLibrary> MakeUsbMeters()
{
    return std::make_unique<UsbMeters>();
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Usb, VisaContract, ::testing::Values(&MakeUsbMeters),
                         [](const auto&) { return std::string("usbtmc"); });

}  // namespace meterload::testing
