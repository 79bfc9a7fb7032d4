/*
 * Carries out the contract fixture's steps. Start makes the meters from the suite's factory and,
 * only once they are up, loads the VISA library from the path the meters give. TearDown drops the
 * library before the meters. The remaining helpers open a session with a timeout, call viClear by
 * name, poll the meters' event counts and print each status.
 */
#include "tests/contract/visa_contract.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace meterload::testing {

bool VisaContract::Start(const MeterSetup& setup)
{
    meters_ = GetParam()();
    if (!meters_->Start(setup, whyNot_)) {
        return false;
    }
    // When Start fails, api_ stays empty, and the case skips before using it.
    api_ = std::make_unique<VisaApi>(meters_->LibraryPath());
    return true;
}

void VisaContract::TearDown()
{
    api_.reset();  // the library lets go of the meters before they go
    meters_.reset();
}

ViSession VisaContract::Open(const std::string& serial, ViUInt32 timeoutMs)
{
    const ViSession vi = api_->OpenSerial(serial);
    EXPECT_NE(vi, visa::VI_NULL) << "cannot open " << serial;
    EXPECT_EQ(api_->setAttribute(vi, visa::VI_ATTR_TMO_VALUE, timeoutMs), visa::VI_SUCCESS);
    return vi;
}

ViStatus VisaContract::Clear(ViSession vi)
{
    using ViClearFn = ViStatus(METERLOAD_VI_FUNC*)(ViSession);
    // viClear is looked up by name in the loaded library.
    return api_->Get<ViClearFn>("viClear")(vi);
}

bool VisaContract::AwaitEvents(const std::string& serial, const std::string& name, std::size_t count) const
{
    // Polls every 2 ms for up to 60 s.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (meters_->Events(serial, name) < count) {
        if (std::chrono::steady_clock::now() > guard) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

ViStatus VisaContract::Note(const std::string& what, ViStatus status) const
{
    std::printf("[ returned ] %s: 0x%08lX\n", what.c_str(), static_cast<unsigned long>(static_cast<ViUInt32>(status)));
    return status;
}

}  // namespace meterload::testing
