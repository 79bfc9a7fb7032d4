// The history file: appends from many threads at once come
// back whole, damaged lines are skipped with a warning, newest first.
#include "tests/update/history_fixture.h"

#include "platform/sha256.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

namespace meterload::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Four threads append at once, each under its own tag from T0 to T3; ExpectAllWhole is given that
// number of writers.
TEST_F(HistoryTest, ConcurrentAppendsFromThreadsNeitherMixNorLose)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] { WriteSome("T" + std::to_string(t)); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    ExpectAllWhole(4);
}

TEST_F(HistoryTest, DamagedLinesAreSkippedWithTheirNumbers)
{
    std::string error;
    ASSERT_TRUE(AppendRecord(path_, Sample("A", 1), error)) << error;
    {
        std::ofstream out(path_, std::ios::app | std::ios::binary);
        // The line ends inside the serial's string, so it is no whole JSON object.
        out << "{\"time\":\"2026-12-10T11:00:00.000Z\",\"serial\":\"CUT\n";  // cut short
        out << "not json at all\n";
        out << "{\"time\":\"2026-12-10T11:00:00.000Z\"}\n";  // keys missing
        out << "\n";
        out << "\xff\xfe\x01\n";
    }
    ASSERT_TRUE(AppendRecord(path_, Sample("B", 2), error)) << error;

    const History history = ReadHistory(path_);
    ASSERT_EQ(history.records.size(), 2u);
    EXPECT_EQ(history.records[0].serial, "B");  // newest first
    EXPECT_EQ(history.records[1].serial, "A");
    ASSERT_EQ(history.warnings.size(), 4u);
    EXPECT_THAT(history.warnings[0], HasSubstr("history.jsonl:2: damaged record skipped"));
    EXPECT_THAT(history.warnings[3], HasSubstr(":6:"));
}

// What a crash, a power loss or a full disk leaves: the last line without its
// end. The next append starts a line of its own, so only the torn record is lost.
TEST_F(HistoryTest, ATornLastLineTakesNoRecordWithIt)
{
    struct Case {
        const char* name;
        std::uintmax_t cut;  // bytes cut off the end after the first record
        std::vector<std::string> serials;
        std::size_t warnings;
    };
    const Case cases[] = {
        {"whole", 0, {"B", "A"}, 0},
        {"only its line feed lost", 1, {"B", "A"}, 0},
        {"cut inside the record", 40, {"B"}, 1},
        {"only its start left", Sample("A", 1).reason.size() + 200, {"B"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path_);
        std::string error;
        ASSERT_TRUE(AppendRecord(path_, Sample("A", 1), error)) << error;
        const auto size = std::filesystem::file_size(path_);
        // The cut is unsigned, so a cut as large as the file would wrap the new size around
        // instead of emptying the file.
        ASSERT_LT(c.cut, size);
        std::filesystem::resize_file(path_, size - c.cut);
        ASSERT_TRUE(AppendRecord(path_, Sample("B", 2), error)) << error;

        const History history = ReadHistory(path_);
        EXPECT_EQ(Serials(history), c.serials);
        ASSERT_EQ(history.warnings.size(), c.warnings);
        if (c.warnings > 0) {
            EXPECT_THAT(history.warnings[0], HasSubstr("history.jsonl:1: damaged record skipped"));
        }
    }
}

// A newer version's record kinds are skipped, said once, never taken for
// installs; its extra keys on the kinds this version knows are kept.
TEST_F(HistoryTest, ANewerVersionsRecordsAreNeitherMisreadNorCut)
{
    // The stream below creates no folders, so the history's folder is made first.
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
    const std::string keys = R"("time":"2026-12-10T10:00:00.000Z","serial":"S1","firmware_version_field":"f",)"
                             R"("file":"a.bin","size":10,"sha256":"","result":"done","duration_ms":5)";
    {
        std::ofstream out(path_, std::ios::binary);
        out << "{" << keys << R"(,"kind":"image","record":"rollback"})" << '\n';
        out << "{" << keys << R"(,"kind":"image","operator":"kim","station":{"bench":4}})" << '\n';
        out << R"({"record":"calibration","serial":"S1"})" << '\n';  // none of an update's keys
        out << "{" << keys << R"(,"kind":"bundle"})" << '\n';
        out << "{" << keys << R"(,"kind":"image","record":"rollback"})" << '\n';
        out << "{" << keys << R"(,"kind":"image","record":"verification","result":"verified"})" << '\n';
    }
    const History history = ReadHistory(path_);
    ASSERT_EQ(history.records.size(), 2u);
    EXPECT_TRUE(history.records[0].verification);
    EXPECT_FALSE(history.records[1].verification);
    ASSERT_EQ(history.warnings.size(), 1u) << history.warnings[1];
    EXPECT_THAT(history.warnings[0], HasSubstr("4 record(s) of a kind this version does not know skipped"));
    // Four lines were skipped but only three kinds are listed, because the repeated rollback is
    // named once.
    EXPECT_THAT(history.warnings[0],
                HasSubstr(R"({"record":"rollback"}, {"record":"calibration"}, {"kind":"bundle"})"));

    // Writing records[1] back keeps the keys this version does not know, the nested object
    // included.
    const std::string line = RecordLine(history.records[1]);
    EXPECT_THAT(line, HasSubstr(R"("operator":"kim")"));
    EXPECT_THAT(line, HasSubstr(R"("station":{"bench":4})"));
    EXPECT_THAT(RecordLine(history.records[0]), Not(HasSubstr("operator")));
}

TEST_F(HistoryTest, RecordsComeBackAsWritten)
{
    // A serial with a non-ASCII letter and a control byte, and a reason with CR LF and quotes,
    // must survive the JSON escaping both ways.
    UpdateRecord r = Sample("ÄBC\x01", 7);
    r.package = true;
    r.entryCount = 3;
    r.result = "refused";
    r.reason = "line one\r\nline \"two\"";
    r.reasonKey = "version_gate";
    r.file = "fw\xE4.pak";  // an ANSI name
    std::string error;
    ASSERT_TRUE(AppendRecord(path_, r, error)) << error;
    const History history = ReadHistory(path_);
    ASSERT_EQ(history.records.size(), 1u);
    const UpdateRecord& back = history.records[0];
    EXPECT_EQ(back.serial, r.serial);
    EXPECT_EQ(back.reason, r.reason);
    EXPECT_EQ(back.reasonKey, "version_gate");
    EXPECT_TRUE(back.package);
    EXPECT_EQ(back.entryCount, 3);
    EXPECT_EQ(back.file, "fw\xEF\xBF\xBD.pak");  // not UTF-8: replaced, never refused
}

// A record of an earlier version has no reason key; one of this version has
// nothing an earlier reader needs beyond the keys it always read.
TEST_F(HistoryTest, RecordsWithAndWithoutAReasonKeyReadAlike)
{
    // A record of this version with a reason key is written first; then a line in the earlier
    // shape, without reason_key, is appended by hand.
    UpdateRecord r = Sample("NEW", 1);
    r.result = "failed";
    r.reasonKey = "reply_missing";
    std::string error;
    ASSERT_TRUE(AppendRecord(path_, r, error)) << error;
    {
        std::ofstream out(path_, std::ios::app | std::ios::binary);
        out << R"({"time":"2026-12-01T10:00:00.000Z","serial":"OLD","firmware_version_field":"02.05-11-07\n",)"
            << R"("file":"a.bin","size":10,"sha256":"","kind":"image","result":"refused","reason":"r",)"
            << R"("duration_ms":5})"
            << "\n";
    }

    const History history = ReadHistory(path_);
    ASSERT_EQ(history.records.size(), 2u);
    // A missing reason_key counts as no damage. records[0] is the record written first, so the
    // order here does not follow line order.
    EXPECT_TRUE(history.warnings.empty());
    EXPECT_EQ(history.records[0].reasonKey, "reply_missing");
    EXPECT_EQ(history.records[1].reasonKey, "");
    EXPECT_EQ(history.records[1].result, "refused");
    const std::string line = RecordLine(r);
    EXPECT_THAT(line, HasSubstr(R"("result":"failed")"));
    EXPECT_THAT(line, HasSubstr(R"("reason_key":"reply_missing")"));
}

TEST_F(HistoryTest, AnAppendThatCannotBeWrittenSaysWhy)
{
    // A plain file at dir_/file cannot hold history.jsonl, so the append fails, and its error must
    // name that path.
    std::ofstream(dir_ + "/file") << "x";
    std::string error;
    EXPECT_FALSE(AppendRecord(dir_ + "/file/history.jsonl", Sample("A", 1), error));
    EXPECT_THAT(error, HasSubstr(dir_ + "/file"));
    // An empty path gets an error naming METERLOAD_HISTORY, the variable that sets the path.
    EXPECT_FALSE(AppendRecord("", Sample("A", 1), error));
    EXPECT_THAT(error, HasSubstr("METERLOAD_HISTORY"));
    EXPECT_FALSE(ReadHistory(dir_ + "/none.jsonl").found);
}

TEST_F(HistoryTest, FileDigestsAreTheStandardOnes)
{
    struct Case {
        std::string content;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // Longer than one read of the file.
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        const std::string path = dir_ + "/data";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
        // value_or turns an unreadable file into text that matches no digest, so a failed read
        // shows up as a mismatch.
        EXPECT_EQ(FileSha256(path).value_or("unreadable"), c.digest) << c.content.size() << " bytes";
    }
    // A missing file gives no digest at all, unlike the empty file above, which has one.
    EXPECT_FALSE(FileSha256(dir_ + "/none").has_value());
}

TEST(UtcNowTest, IsoShapeAndToday)
{
    // The pattern fixes the shape: date, T, a time with three digits of milliseconds, then Z.
    const std::string now = UtcNow();
    // std::regex: the Windows build's gtest knows only simple expressions.
    EXPECT_TRUE(
        std::regex_match(now,
                         std::regex("20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-5][0-9]\\.[0-9]{3}Z")))
        << now;
    char expected[16];
    const std::time_t t = std::time(nullptr);
    std::strftime(expected, sizeof expected, "%Y-%m-%d", std::gmtime(&t));
    // The date part must match today's date from the system clock, read in UTC through gmtime.
    EXPECT_EQ(now.substr(0, 10), expected);
}

}  // namespace
}  // namespace meterload::testing
