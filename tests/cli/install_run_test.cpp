// One instrument's install run in process: whatever throws during it is
// reported by where the instrument was left, so that one left in update mode
// is told to be power-cycled (exit code 1) and one untouched is not; and
// whatever throws during the verification after it leaves it installed.
#include "cli/console.h"
#include "cli/install_run.h"
#include "cli/install_verification.h"
#include "cli/interrupt.h"
#include "tests/support/package_builder.h"
#include "tests/support/sim_instrument.h"
#include "update/exit_codes.h"
#include "update/update_history.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace meterload::testing {
namespace {

using namespace meterload::cli;

struct ThrowCase {
    const char* name;
    bool inPlan;  // throws while the say before update mode is made; else once update mode was entered
    int code;
    bool entered;
};

std::ostream& operator<<(std::ostream& out, const ThrowCase& c)
{
    return out << c.name;
}

// The simulated ABC123 and an image for it, main.bin.
class InstallFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.Loaded());
        ASSERT_TRUE(sim.Configure("serials=ABC123\n"));
        ImageSpec image;
        image.bodySize = 1000;
        path = sim.Directory() + "/main.bin";
        const Bytes bytes = ImageBytes(image);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    SimInstrument sim;
    std::string path;
};

class InstallThrowTest : public InstallFileTest, public ::testing::WithParamInterface<ThrowCase> {};

TEST_P(InstallThrowTest, TheExitCodeFollowsWhereTheInstrumentWasLeft)
{
    const ThrowCase& c = GetParam();
    const FileFacts facts = ReadFileFacts(path);
    const InstallSettings settings{facts, false, true, sim.LibraryPath(), sim.Directory() + "/history.jsonl"};
    const auto fail = [](const std::string&) { throw std::runtime_error("the console went away"); };
    const auto quiet = [](const std::string&) {};
    const auto say = [&](const std::string& line) {
        if (!c.inPlan && line.find("is in update mode") != std::string::npos) {
            fail(line);
        }
    };
    const InstallHooks hooks{say, c.inPlan ? std::function<void(const std::string&)>(fail) : quiet,
                             [] { return true; }};
    Progress progress(TheConsole(), false, SentSizes(facts));

    const InstallOutcome outcome =
        InstallOn(FoundInstrument{"USB0::0x1D47::0x0B62::ABC123::INSTR", "ABC123"}, settings, hooks, progress);
    EXPECT_EQ(outcome.result, InstallResult::Failed);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.updateModeEntered, c.entered);
    EXPECT_EQ(outcome.message, "the console went away");
    EXPECT_EQ(outcome.reasonKey, "exception");
}

// A Ctrl+C that the procedure did not stop for changes nothing of its verdict:
// one pressed while the instrument is looked for and not found leaves "not
// found". In a child process: a press stays counted for the rest of the run.
TEST_F(InstallFileTest, ACtrlCTheProcedureDidNotStopForLeavesItsVerdict)
{
    ASSERT_TRUE(sim.Configure("serials=\n"));
    const FileFacts facts = ReadFileFacts(path);
    const InstallSettings settings{facts, false, true, sim.LibraryPath(), sim.Directory() + "/history.jsonl"};
    const auto quiet = [](const std::string&) {};
    const InstallHooks hooks{quiet, quiet, [] { return true; }};
    EXPECT_EXIT(
        {
            OnInterrupt();
            Progress progress(TheConsole(), false, SentSizes(facts));
            const InstallOutcome outcome =
                InstallOn(FoundInstrument{"USB0::0x1D47::0x0B62::ABC123::INSTR", "ABC123"}, settings, hooks, progress);
            std::_Exit(outcome.result == InstallResult::NotFound && outcome.reasonKey == "not_found" ? outcome.code
                                                                                                     : 99);
        },
        ::testing::ExitedWithCode(kNoInstrument), "");
}

INSTANTIATE_TEST_SUITE_P(Points, InstallThrowTest,
                         ::testing::Values(ThrowCase{"BeforeUpdateMode", true, kInstrumentFault, false},
                                           ThrowCase{"AfterUpdateMode", false, kUpdateFailed, true}),
                         [](const auto& param) { return std::string(param.param.name); });

// After a finished install, whatever throws while the verification waits or
// asks leaves the install standing, not verified, and the history says why.
TEST_F(InstallFileTest, AVerificationThatThrowsLeavesTheInstallStandingUnverified)
{
    const FileFacts facts = ReadFileFacts(path);
    InstallSettings settings{facts, false, true, sim.LibraryPath(), sim.Directory() + "/history.jsonl"};
    settings.verify = true;
    const auto say = [](const std::string& line) {
        if (line.find("Switch the ZQ6140 off and on") != std::string::npos) {
            throw std::runtime_error("the console went away");
        }
    };
    const InstallHooks hooks{say, say, [] { return true; }};
    Progress progress(TheConsole(), false, SentSizes(facts));
    InstallOutcome outcome;
    outcome.updateModeEntered = true;

    const VerifyOutcome verification =
        VerifyAfterPowerCycleGuarded(FoundInstrument{"USB0::0x1D47::0x0B62::ABC123::INSTR", "ABC123"}, settings, hooks,
                                     progress);
    EXPECT_EQ(verification.result, VerifyResult::NotVerified);
    EXPECT_EQ(verification.detail, "could not be asked: the console went away");
    ApplyVerification(outcome, verification);
    EXPECT_EQ(outcome.result, InstallResult::Installed);
    EXPECT_EQ(outcome.code, kNotVerified);

    const History history = ReadHistory(settings.historyPath);
    ASSERT_EQ(history.records.size(), 1u);
    EXPECT_TRUE(history.records[0].verification);
    EXPECT_EQ(history.records[0].result, "not verified");
    EXPECT_EQ(history.records[0].reason, "could not be asked: the console went away");
}

}  // namespace
}  // namespace meterload::testing
