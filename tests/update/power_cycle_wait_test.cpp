// The wait for a power cycle and the identification after it: scripted
// searches on a virtual clock, then the simulated ZQ6140 switched off and on
// by an operator who acts at set times of that clock, and a meter that is
// back on the bus before its firmware answers.
#include "update/power_cycle_wait.h"
#include "update/update_verification.h"

#include "tests/support/package_builder.h"
#include "tests/support/recording_dialog.h"
#include "tests/support/sim_instrument.h"
#include "tests/support/virtual_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

namespace meterload::testing {
namespace {

using std::chrono::seconds;
using Says = SearchSays;

const char* EndName(PowerCycleEnd end)
{
    switch (end) {
    case PowerCycleEnd::CameBack: return "came back";
    case PowerCycleEnd::TimedOut: return "timed out";
    case PowerCycleEnd::Stopped: return "stopped";
    }
    return "?";
}

const char* FoundName(Verification::Found found)
{
    switch (found) {
    case Verification::Found::Instrument: return "instrument";
    case Verification::Found::Nothing: return "nothing";
    case Verification::Found::WrongMode: return "wrong mode";
    case Verification::Found::Silent: return "silent";
    }
    return "?";
}

const char* SaysName(Says says)
{
    switch (says) {
    case Says::Attached: return "attached";
    case Says::Absent: return "absent";
    case Says::Unknown: return "unknown";
    }
    return "?";
}

struct ScriptCase {
    const char* name;
    std::vector<Says> looks;  // one per search; the last one repeats
    PowerCycleEnd end;
    int departures;  // calls of `left`
};

TEST(PowerCycleWaitTest, OnlyASearchThatWorkedAndMissedItCountsAsGone)
{
    const Says A = Says::Attached;
    const Says X = Says::Absent;
    const Says U = Says::Unknown;
    const ScriptCase cases[] = {
        {"off and on", {A, A, X, X, A}, PowerCycleEnd::CameBack, 1},
        {"already off when the wait began", {X, A}, PowerCycleEnd::CameBack, 1},
        {"never switched", {A}, PowerCycleEnd::TimedOut, 0},
        {"one failed search, then found again: never switched", {A, U, A}, PowerCycleEnd::TimedOut, 0},
        {"searches failing all along", {U}, PowerCycleEnd::TimedOut, 0},
        {"failed searches while it is off change nothing", {A, X, U, U, A}, PowerCycleEnd::CameBack, 1},
        {"off and never back", {A, X}, PowerCycleEnd::TimedOut, 1},
    };
    for (const ScriptCase& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock clock;
        std::size_t searches = 0;
        const auto look = [&] { return c.looks[std::min(searches++, c.looks.size() - 1)]; };
        int departures = 0;
        PowerCycleWatch watch;
        watch.left = [&departures] { ++departures; };
        const PowerCycleEnd end = AwaitPowerCycle(clock, look, seconds(10), watch);
        EXPECT_STREQ(EndName(end), EndName(c.end));
        EXPECT_EQ(departures, c.departures);
        EXPECT_GE(searches, c.looks.size()) << "stopped searching before the script ended";
    }
}

TEST(PowerCycleWaitTest, BackOnTheBusItIsLeftToSettleAndAStopEndsTheWait)
{
    VirtualClock clock;
    std::size_t searches = 0;
    std::chrono::microseconds foundAt{0};
    const std::vector<Says> looks = {Says::Attached, Says::Absent, Says::Attached};
    const auto look = [&] {
        const Says says = looks[std::min(searches++, looks.size() - 1)];
        if (searches == looks.size()) {
            foundAt = clock.Now();
        }
        return says;
    };
    EXPECT_EQ(AwaitPowerCycle(clock, look, seconds(10), PowerCycleWatch{}), PowerCycleEnd::CameBack);
    EXPECT_EQ(clock.Now() - foundAt, kPowerCycleSettle);

    searches = 0;
    PowerCycleWatch watch;
    watch.stop = [&searches] { return searches >= 2; };
    EXPECT_EQ(AwaitPowerCycle(clock, look, seconds(10), watch), PowerCycleEnd::Stopped);
}

// Through the real binding: whatever keeps the library from searching is no
// news of the instrument.
TEST(PowerCycleWaitTest, ASearchSaysAbsentOnlyWhenTheLibrarySearched)
{
    struct Case {
        const char* name;
        const char* config;
        const char* variant;  // a library lacking this function, or none
        Says says;
    };
    const Case cases[] = {
        {"attached", "serials=ABC123\n", nullptr, Says::Attached},
        {"another one attached", "serials=DEF456\n", nullptr, Says::Absent},
        {"none attached", "serials=\n", nullptr, Says::Absent},
        {"no resource manager", "serials=\nno_rm=1\n", nullptr, Says::Unknown},
        {"a library that cannot search", "serials=\n", "viFindRsrc", Says::Unknown},
    };
    VirtualClock clock;
    SimInstrument sim;
    sim.UseClock(clock);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sim.Configure(c.config));
        const std::string library = c.variant != nullptr ? SimVariantPath(c.variant) : sim.LibraryPath();
        EXPECT_STREQ(SaysName(LookFor(clock, library, false, "ABC123")), SaysName(c.says));
    }
}

// An operator at the simulated meter's power switch, acting when the virtual
// clock reaches each time; asked between the steps of every wait.
class PowerCycleVerifyTest : public ::testing::Test {
protected:
    PowerCycleVerifyTest() { sim.UseClock(clock); }

    void Configure(const std::string& more)
    {
        ASSERT_TRUE(
            sim.Configure("serials=ABC123\nversions=02.06-11-07\npower_switches=" + sim.Directory() + "\n" + more));
    }
    void Switch(const char* position) const { std::ofstream(sim.Directory() + "/ABC123") << position << "\n"; }

    // Off 2 s after the start, on again 2 s later, the wait then left to run.
    PowerCycleWatch Operator()
    {
        const auto start = clock.Now();
        PowerCycleWatch watch;
        watch.stop = [this, start] {
            const auto since = clock.Now() - start;
            Switch(since >= seconds(2) && since < seconds(4) ? "off" : "on");
            return false;
        };
        watch.silent = [this] { ++silences; };
        return watch;
    }

    // Waits for the power cycle, then asks until it answers, as install --verify does.
    Verification PowerCycleAndVerify(seconds timeout)
    {
        const auto deadline = clock.Now() + timeout;
        const PowerCycleWatch watch = Operator();
        const PowerCycleEnd end = AwaitPowerCycle(clock, sim.LibraryPath(), false, "ABC123", timeout, watch);
        EXPECT_EQ(end, PowerCycleEnd::CameBack);
        UpdateContext context{dialog, clock, sim.LibraryPath(), "ABC123"};
        return VerifyOnceItAnswers(context, Header(), deadline, watch);
    }
    static ImageHeader Header()
    {
        ImageSpec spec;
        spec.version = "02.06";
        const Bytes stored = ImageHeaderBytes(spec);
        return DecodeImageHeader(stored.data(), stored.size());
    }
    std::size_t Identifications() const
    {
        const auto writes = sim.Writes();
        return static_cast<std::size_t>(std::count(writes.begin(), writes.end(), BytesOf("*idn?\n")));
    }

    RecordingDialog dialog;
    VirtualClock clock;
    SimInstrument sim;
    int silences = 0;
};

TEST_F(PowerCycleVerifyTest, AMeterThatBootsAfterItEnumeratesIsAskedUntilItAnswers)
{
    Configure("boot_ms=12000\n");
    const Verification verification = PowerCycleAndVerify(seconds(60));
    EXPECT_STREQ(FoundName(verification.found), FoundName(Verification::Found::Instrument))
        << VerificationText(verification, 0);
    EXPECT_TRUE(verification.check == VersionCheck::Verified) << VerificationText(verification, 0);
    EXPECT_EQ(verification.firmwareVersionField, "02.06-11-07\n");
    EXPECT_GT(Identifications(), 1u) << "answered the first time it was asked";
    EXPECT_EQ(silences, 1) << "the operator hears once that it does not answer yet";
}

TEST_F(PowerCycleVerifyTest, AMeterThatNeverAnswersIsNotCalledWrongMode)
{
    Configure("boot_ms=1000000\n");
    const auto start = clock.Now();
    const Verification verification = PowerCycleAndVerify(seconds(60));
    EXPECT_STREQ(FoundName(verification.found), FoundName(Verification::Found::Silent));
    EXPECT_EQ(VerificationText(verification, 0), "does not answer");
    EXPECT_GT(Identifications(), 1u);
    // The last identification may begin just before the deadline and wait
    // its read's whole timeout.
    EXPECT_LT(clock.Now() - start, seconds(60) + seconds(11)) << "asked on after the deadline";
}

TEST_F(PowerCycleVerifyTest, AMeterGoneAgainWhenFirstAskedIsAskedUntilItIsBack)
{
    Configure("");
    const auto deadline = clock.Now() + seconds(60);
    PowerCycleWatch watch = Operator();
    ASSERT_EQ(AwaitPowerCycle(clock, sim.LibraryPath(), false, "ABC123", seconds(60), watch), PowerCycleEnd::CameBack);
    // Its switch bounces: off as it is first asked, on again 3 s later.
    Switch("off");
    const auto backAt = clock.Now() + seconds(3);
    watch.stop = [this, backAt] {
        if (clock.Now() >= backAt) {
            Switch("on");
        }
        return false;
    };
    UpdateContext context{dialog, clock, sim.LibraryPath(), "ABC123"};
    const Verification verification = VerifyOnceItAnswers(context, Header(), deadline, watch);
    EXPECT_STREQ(FoundName(verification.found), FoundName(Verification::Found::Instrument))
        << VerificationText(verification, 0);
    EXPECT_TRUE(verification.check == VersionCheck::Verified) << VerificationText(verification, 0);
    EXPECT_EQ(silences, 0) << "not found is not silent";
}

TEST_F(PowerCycleVerifyTest, ItsLoaderStillAnsweringRightAfterItIsBackIsWaitedOut)
{
    // For its first 0.8 s on the bus the meter's loader answers as in update
    // mode; the settle after it is found again lets its firmware start.
    Configure("boot_ms=800\nboot_answer=update\n");
    const Verification verification = PowerCycleAndVerify(seconds(60));
    EXPECT_STREQ(FoundName(verification.found), FoundName(Verification::Found::Instrument))
        << VerificationText(verification, 0);
    EXPECT_TRUE(verification.check == VersionCheck::Verified) << VerificationText(verification, 0);
}

TEST_F(PowerCycleVerifyTest, AMeterInItsLoaderAfterTheCycleIsInTheWrongModeAtOnce)
{
    Configure("mode=update\n");
    const Verification verification = PowerCycleAndVerify(seconds(60));
    EXPECT_STREQ(FoundName(verification.found), FoundName(Verification::Found::WrongMode));
    EXPECT_EQ(Identifications(), 1u) << "an answer in update mode is an answer: not asked again";
    EXPECT_EQ(silences, 0);
}

}  // namespace
}  // namespace meterload::testing
