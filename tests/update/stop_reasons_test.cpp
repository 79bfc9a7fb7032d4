// The table that turns a reason into every result: each reason has a row of
// its own, keys that files and scripts can keep, and results whose words and
// exit codes never disagree from one row to another.
#include "update/stop_reasons.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace meterload {
namespace {

// Every enumerator, in order; the count below breaks when one is added.
std::vector<StopReason> AllReasons()
{
    std::vector<StopReason> reasons;
    for (int i = 0; i <= static_cast<int>(StopReason::ReplyMissing); ++i) {
        reasons.push_back(static_cast<StopReason>(i));
    }
    return reasons;
}

TEST(StopReasonTable, EveryReasonHasItsOwnNameAndKey)
{
    const std::vector<StopReason> reasons = AllReasons();
    ASSERT_EQ(reasons.size(), 18u) << "a new reason needs a row and a test that drives an update into it";
    std::set<std::string> names;
    std::set<std::string> keys;
    for (const StopReason reason : reasons) {
        const StopReasonFacts& facts = StopReasonFactsOf(reason);
        std::ostringstream printed;
        printed << reason;
        EXPECT_EQ(printed.str(), facts.name);
        EXPECT_TRUE(names.insert(facts.name).second) << facts.name;
        EXPECT_TRUE(keys.insert(facts.key).second) << facts.key;
        EXPECT_TRUE(std::regex_match(std::string(facts.key), std::regex("[a-z0-9]+(_[a-z0-9]+)*"))) << facts.key;
        EXPECT_NE(std::string(facts.key), "unknown");
    }
}

// One word means one exit code, whichever reason led to it; and only a
// finished update is "done" in the history.
TEST(StopReasonTable, AResultMeansTheSameWhereverItComesFrom)
{
    std::map<InstallResult, ExitCode> codes;
    for (const StopReason reason : AllReasons()) {
        const StopReasonFacts& facts = StopReasonFactsOf(reason);
        for (const Verdict& verdict : {facts.beforeUpdateMode, facts.inUpdateMode}) {
            const auto [kept, added] = codes.emplace(verdict.result, verdict.code);
            EXPECT_EQ(kept->second, verdict.code) << facts.name << ": " << InstallResultText(verdict.result);
            EXPECT_EQ(verdict.history == HistoryResult::Done, reason == StopReason::None) << facts.name;
            EXPECT_EQ(verdict.code == kDone, reason == StopReason::None) << facts.name;
        }
    }
}

// The history reads back the results it wrote, files of earlier versions
// included, and tells them from a verification's words.
TEST(StopReasonTable, StoredHistoryResultsReadBack)
{
    for (const HistoryResult result : {HistoryResult::Done, HistoryResult::Refused, HistoryResult::Failed}) {
        EXPECT_EQ(HistoryResultOf(HistoryResultText(result)), result) << HistoryResultText(result);
    }
    EXPECT_EQ(HistoryResultOf("done"), HistoryResult::Done);
    for (const char* other : {"", "verified", "not verified", "Done", "installed"}) {
        EXPECT_EQ(HistoryResultOf(other), std::nullopt) << other;
    }
}

// Only an update that never ran is left out of the history: the front end
// said no to update mode without refusing the file.
TEST(StopReasonTable, OnlyAnUpdateThatNeverRanIsNotKept)
{
    for (const StopReason reason : AllReasons()) {
        const StopReasonFacts& facts = StopReasonFactsOf(reason);
        EXPECT_EQ(facts.beforeUpdateMode.history == HistoryResult::NotKept, reason == StopReason::Declined)
            << facts.name;
        EXPECT_NE(facts.inUpdateMode.history, HistoryResult::NotKept) << facts.name;
    }
}

// The front end's own ends: a dry run is no failure and names no reason;
// Ctrl+C before update mode keeps the procedure's reason (it said no to update
// mode); what threw has a key no procedure's reason has.
TEST(StopReasonTable, TheFrontEndsOwnEnds)
{
    const StopReasonFacts& dryRun = FrontEndStopFactsOf(FrontEndStop::DryRun);
    EXPECT_EQ(dryRun.beforeUpdateMode.result, InstallResult::Checked);
    EXPECT_EQ(dryRun.beforeUpdateMode.code, kDone);
    EXPECT_STREQ(dryRun.key, "");

    const StopReasonFacts& interrupted = FrontEndStopFactsOf(FrontEndStop::Interrupted);
    EXPECT_EQ(interrupted.beforeUpdateMode.result, InstallResult::Interrupted);
    EXPECT_EQ(interrupted.beforeUpdateMode.code, kInterrupted);
    EXPECT_STREQ(interrupted.key, StopReasonFactsOf(StopReason::Declined).key);

    const StopReasonFacts& exception = FrontEndStopFactsOf(FrontEndStop::Exception);
    EXPECT_EQ(exception.beforeUpdateMode.code, kInstrumentFault);
    EXPECT_EQ(exception.inUpdateMode.code, kUpdateFailed);
    for (const StopReason reason : AllReasons()) {
        EXPECT_STRNE(exception.key, StopReasonFactsOf(reason).key);
    }
}

}  // namespace
}  // namespace meterload
