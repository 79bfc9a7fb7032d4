// The history as the command line writes and shows it: installs leave their
// records, two processes updating at once lose none, a damaged line is
// skipped with a warning, and a history that cannot be written changes no
// update's outcome.
#include "tests/cli/cli_fixture.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>

namespace meterload::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// Runs the command line against the fixture's shared history file.
class CliHistoryTest : public CliTest {
protected:
    // Runs "history --json" with `extra` appended, expects exit code 0 and returns the "records"
    // array; at() throws if the key is missing, which fails the test.
    json Records(const std::vector<std::string>& extra = {}) const
    {
        std::vector<std::string> args{"history", "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        const CliRun run = Run(args);
        EXPECT_EQ(run.code, 0) << run.err;
        return json::parse(run.out).at("records");
    }
};

TEST_F(CliHistoryTest, InstallsLeaveRecordsThatHistoryShowsNewestFirst)
{
    // Exit code 4 is the install refused by the version gate; it still leaves a "refused" record.
    WriteFirmwareFiles();
    // Refused by the version gate before update mode: still an update tried.
    ASSERT_EQ(Run({"install", "{old.bin}", "--yes"}).code, 4);
    // Dry runs are not updates.
    ASSERT_EQ(Run({"install", "{main.bin}", "--dry-run"}).code, 0);
    ASSERT_EQ(Run({"install", "{main.bin}", "--yes"}).code, 0);

    // Two records: the refused one and the real install, with no record for the dry run. Index 0
    // is the newest.
    const json records = Records();
    ASSERT_EQ(records.size(), 2u) << records.dump(1);
    EXPECT_EQ(records[1]["file"], "old.bin");
    EXPECT_EQ(records[1]["result"], "refused");
    EXPECT_EQ(records[1]["reason_key"], "version_gate");
    EXPECT_THAT(records[1]["reason"].get<std::string>(), HasSubstr("version"));
    EXPECT_EQ(records[0]["file"], "main.bin");
    EXPECT_EQ(records[0]["result"], "done");
    EXPECT_EQ(records[0]["reason_key"], "installed");
    EXPECT_EQ(records[0]["serial"], "ABC123");
    // The default instrument reports "02.05-11-07" and is serial ABC123 when the configuration
    // names neither.
    EXPECT_EQ(records[0]["firmware_version_field"].get<std::string>().substr(0, 11), "02.05-11-07");
    EXPECT_EQ(records[0]["kind"], "image");
    EXPECT_EQ(records[0]["size"], 1050);
    EXPECT_EQ(records[0]["sha256"].get<std::string>().size(), 64u);
    EXPECT_GT(records[0]["duration_ms"].get<int>(), 4000);

    // The plain table is ordered newest first too, so main.bin comes before old.bin.
    const CliRun table = Run({"history"});
    EXPECT_EQ(table.code, 0);
    EXPECT_THAT(table.out, HasSubstr("ABC123"));
    EXPECT_LT(table.out.find("main.bin"), table.out.find("old.bin"));

    // --serial and --since only filter the same two records. A --since value that is not a date
    // fails with usage code 2.
    EXPECT_EQ(Records({"--serial", "ABC123"}).size(), 2u);
    EXPECT_EQ(Records({"--serial", "DEF456"}).size(), 0u);
    EXPECT_EQ(Records({"--since", "2000-01-01"}).size(), 2u);
    EXPECT_EQ(Records({"--since", "2999-01-01"}).size(), 0u);
    EXPECT_EQ(Run({"history", "--since", "yesterday"}).code, 2);
}

TEST_F(CliHistoryTest, TwoProcessesUpdatingAtOnceLoseNoRecord)
{
    WriteFirmwareFiles();
    // Each install gets its own simulator configuration, state and transcript files under its own
    // serial. The fixture's history path is shared, so both processes append to one file.
    const auto install = [this](const std::string& serial) {
        Environment env = Env("serials=" + serial + "\n");
        // Each its own simulated instrument; one history.
        env["ZQSIM_CONFIG"] = PathOf(serial + ".conf");
        std::ofstream(PathOf(serial + ".conf")) << "serials=" << serial << "\n";
        env["ZQSIM_STATE"] = PathOf(serial + ".state");
        env["ZQSIM_TRANSCRIPT"] = PathOf(serial + ".txt");
        return RunCli(Command({"install", "{fw.pak}", "--yes"}), env);
    };
    // Both installs run at once in separate CLI processes. Either record lost to an overlapping
    // write would leave fewer than two.
    auto first = std::async(std::launch::async, install, "ABC123");
    auto second = std::async(std::launch::async, install, "DEF456");
    EXPECT_EQ(first.get().code, 0);
    EXPECT_EQ(second.get().code, 0);

    const json records = Records();
    ASSERT_EQ(records.size(), 2u);
    std::set<std::string> serials{records[0]["serial"], records[1]["serial"]};
    EXPECT_EQ(serials, (std::set<std::string>{"ABC123", "DEF456"}));
    for (const json& record : records) {
        EXPECT_EQ(record["kind"], "package");
        // fw.pak is a package whose record counts two entries.
        EXPECT_EQ(record["entry_count"], 2);
        EXPECT_EQ(record["result"], "done");
    }
}

TEST_F(CliHistoryTest, ADamagedLineIsSkippedWithAWarning)
{
    std::ofstream(PathOf("history.jsonl"))
        << R"({"time":"2026-01-02T03:04:05.000Z","serial":"ABC123","firmware_version_field":"02.05-11-07",)"
        << R"("file":"a.bin","size":10,"sha256":"","kind":"image","result":"done","duration_ms":5})"
        << "\n"
        << R"({"time":"2026-01-02T03:04)"
        << "\n"
        << R"({"time":"2026-02-02T03:04:05.000Z","serial":"DEF456","firmware_version_field":"02.05-11-07",)"
        << R"("file":"b.pak","size":10,"sha256":"","kind":"package","entry_count":2,"result":"failed",)"
        << R"("reason":"the 3nd error -- Checksum error.","duration_ms":5})"
        << "\n";
    const CliRun run = Run({"history"});
    EXPECT_EQ(run.code, 0);
    // The damaged line is named by file and line number on stderr, and the exit code stays 0.
    EXPECT_THAT(run.err, HasSubstr("history.jsonl:2: damaged record skipped"));
    EXPECT_THAT(run.out, HasSubstr("b.pak (package of 2 entries"));
    // A failed record's reason is printed beneath it, indented by four spaces.
    EXPECT_THAT(run.out, HasSubstr("    the 3nd error -- Checksum error."));
    // The February record is listed before the January one.
    EXPECT_LT(run.out.find("b.pak"), run.out.find("a.bin"));
    EXPECT_EQ(Records({"--since", "2026-02-01"}).size(), 1u);
}

// What a crash or a power loss leaves mid-record: the next install's record
// is kept whole, only the torn one is skipped.
TEST_F(CliHistoryTest, AnInstallAfterATornRecordIsKept)
{
    WriteFirmwareFiles();
    ASSERT_EQ(Run({"install", "{main.bin}", "--yes"}).code, 0);
    std::filesystem::resize_file(PathOf("history.jsonl"), std::filesystem::file_size(PathOf("history.jsonl")) - 40);
    std::filesystem::remove(PathOf("sim.state"));  // the instrument switched off and on
    // The next install's record has to begin on a line of its own, or it would be merged into the
    // torn one and lost with it.
    ASSERT_EQ(Run({"install", "{fw.pak}", "--yes"}).code, 0);

    const CliRun run = Run({"history", "--json"});
    EXPECT_EQ(run.code, 0) << run.err;
    const json out = json::parse(run.out);
    ASSERT_EQ(out["records"].size(), 1u) << out.dump(1);
    EXPECT_EQ(out["records"][0]["file"], "fw.pak");
    EXPECT_EQ(out["records"][0]["result"], "done");
    ASSERT_EQ(out["warnings"].size(), 1u);
    // The JSON output carries the skip warning in its own "warnings" array.
    EXPECT_THAT(out["warnings"][0].get<std::string>(), HasSubstr("history.jsonl:1: damaged record skipped"));
}

// A newer version's history: its record kinds skipped with one warning, its
// extra keys printed with the records this version shows.
TEST_F(CliHistoryTest, ANewerVersionsRecordsAreSkippedOrShownWhole)
{
    // These fields make a record this version can show. Each line below adds one more key to them.
    const std::string keys = R"("time":"2026-01-02T03:04:05.000Z","serial":"ABC123","firmware_version_field":"f",)"
                             R"("file":"a.bin","size":10,"sha256":"","kind":"image","result":"done","duration_ms":5)";
    {
        std::ofstream out(PathOf("history.jsonl"), std::ios::binary);
        // An unknown extra key on an otherwise known record is kept and printed with it.
        out << "{" << keys << R"(,"operator":"kim"})"
            << "\n";
        // The two "rollback" records are of a kind this version does not know.
        out << "{" << keys << R"(,"record":"rollback"})"
            << "\n";
        out << "{" << keys << R"(,"record":"rollback"})"
            << "\n";
    }
    const CliRun table = Run({"history"});
    EXPECT_EQ(table.code, 0);
    EXPECT_THAT(table.err, HasSubstr("2 record(s) of a kind this version does not know skipped"));
    // Only one "Warning:" appears: both skipped records share a single counted message.
    EXPECT_EQ(table.err.find("Warning:"), table.err.rfind("Warning:")) << table.err;
    // a.bin appears once, so neither rollback record reached the table.
    EXPECT_EQ(table.out.find("a.bin"), table.out.rfind("a.bin")) << table.out;

    const json records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["operator"], "kim");
    EXPECT_FALSE(records[0].contains("record"));
}

TEST_F(CliHistoryTest, AHistoryThatCannotBeWrittenChangesNoOutcome)
{
    WriteFirmwareFiles();
    // A regular file in the folder's place means the history file can never be created below it.
    std::ofstream(PathOf("blocker")) << "a file where a folder should be";
    Environment env = Env();
    env["METERLOAD_HISTORY"] = PathOf("blocker") + "/history.jsonl";
    const CliRun run = RunCli(Command({"install", "{main.bin}", "--yes", "--json"}), env);
    EXPECT_EQ(run.code, 0) << run.err;
    // The install still reports "installed" with exit code 0; the lost record shows only as a
    // warning on stderr.
    EXPECT_EQ(json::parse(run.out)["result"], "installed");
    EXPECT_THAT(run.err, HasSubstr("Warning: this update is not in the history: cannot"));
}

}  // namespace
}  // namespace meterload::testing
