// Verifications in the history: their own records, readable beside records
// written before verifications existed, and each shown with the install it
// checked.
#include "tests/update/history_fixture.h"

#include <filesystem>
#include <fstream>
#include <tuple>

namespace meterload::testing {
namespace {

// Starts from Sample(serial, 1), so every field except these five is the sample's: a short reason,
// size 1050, duration 1. The cases vary only these five.
UpdateRecord At(const std::string& time, const std::string& serial, const std::string& sha, bool verification,
                const std::string& result)
{
    UpdateRecord r = Sample(serial, 1);
    r.time = time;
    r.sha256 = sha;
    r.verification = verification;
    r.result = result;
    return r;
}

TEST_F(HistoryTest, ALineWrittenBeforeVerificationsIsStillAnUpdate)
{
    // The fixture creates only dir_, not the deep/er folders beneath it; without this the ofstream
    // below could not open the file and nothing would be written.
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
    {
        // As the previous version wrote it, byte for byte.
        std::ofstream out(path_, std::ios::binary);
        // This line has no "record" key, a "package" kind with an entry_count, and a firmware
        // field ending in an escaped newline; the reader must still take it as an update with its
        // package flag set.
        out << R"({"time":"2026-12-10T14:02:11.204Z","serial":"DEF456","firmware_version_field":"02.05-11-07\n",)"
               R"("file":"fw.pak","path":"/x/fw.pak","size":1612,"sha256":")"
            << std::string(64, 'b') << R"(","kind":"package","entry_count":2,"result":"done","duration_ms":7300})"
            << "\n";
    }
    std::string error;
    // Appended after the hand-written line, this verification of the same serial and digest
    // becomes the newer record.
    ASSERT_TRUE(
        AppendRecord(path_, At("2026-12-10T14:05:00.000Z", "DEF456", std::string(64, 'b'), true, "verified"), error))
        << error;
    // ReadHistory returns records newest first, so index 0 is the verification just appended and
    // index 1 is the hand-written line.
    const History history = ReadHistory(path_);
    EXPECT_TRUE(history.warnings.empty()) << history.warnings.front();
    ASSERT_EQ(history.records.size(), 2u);
    EXPECT_TRUE(history.records[0].verification);
    EXPECT_FALSE(history.records[1].verification);
    EXPECT_TRUE(history.records[1].package);

    // The verification line carries every key an update has, so that a reader
    // that knows only updates takes it whole.
    const std::string line = RecordLine(history.records[0]);
    // A substring search for each quoted key name; it checks that the key is present, not what its
    // value is.
    for (const char* key : {"\"time\"", "\"serial\"", "\"firmware_version_field\"", "\"file\"", "\"size\"",
                            "\"sha256\"", "\"kind\"", "\"result\"", "\"duration_ms\""}) {
        EXPECT_NE(line.find(key), std::string::npos) << key << " missing from " << line;
    }
    // This key, absent from the hand-written line, is what marks the appended record as a
    // verification.
    EXPECT_NE(line.find("\"record\":\"verification\""), std::string::npos) << line;
}

// Each listed entry is one that survives pairing, newest first; a verification that pairs with an
// install is not listed on its own but appears as that install's verdict.
struct PairCase {
    const char* name;
    std::vector<UpdateRecord> records;  // newest first
    // Per entry: its serial, whether it is a verification, and the verdict shown beside it ("" for none).
    std::vector<std::tuple<std::string, bool, std::string>> entries;
};

TEST(PairVerificationsTest, EachVerificationGoesWithTheInstallItChecked)
{
    const std::string a(64, 'a');
    const std::string b(64, 'b');
    // Taken together, the rows give the rules. A verification goes to the nearest older install of
    // the same serial and digest, and only if that install's result is done. The newest such
    // verification wins, and an empty digest never pairs. Of the unpaired verifications of one
    // digest, only the newest stays. For example, take a verification of a at T3 and installs of a
    // at T2 and T1: T2 takes "not verified", T1 gets none, so there are two entries.
    const PairCase cases[] = {
        {"install, then its verification",
         {At("T2", "S1", a, true, "verified"), At("T1", "S1", a, false, "done")},
         {{"S1", false, "verified"}}},
        {"the newest of two verifications of one install",
         {At("T3", "S1", a, true, "verified"), At("T2", "S1", a, true, "not verified"),
          At("T1", "S1", a, false, "done")},
         {{"S1", false, "verified"}}},
        {"another instrument's verification is not this one's",
         {At("T2", "S2", a, true, "verified"), At("T1", "S1", a, false, "done")},
         {{"S2", true, ""}, {"S1", false, ""}}},
        {"another file's verification stands alone",
         {At("T2", "S1", b, true, "verified"), At("T1", "S1", a, false, "done")},
         {{"S1", true, ""}, {"S1", false, ""}}},
        {"a later install takes the verification, the earlier one has none",
         {At("T3", "S1", a, true, "not verified"), At("T2", "S1", a, false, "done"), At("T1", "S1", a, false, "done")},
         {{"S1", false, "not verified"}, {"S1", false, ""}}},
        {"a failed install is not verified",
         {At("T2", "S1", a, true, "verified"), At("T1", "S1", a, false, "failed")},
         {{"S1", true, ""}, {"S1", false, ""}}},
        {"a verification before any install",
         {At("T2", "S1", a, false, "done"), At("T1", "S1", a, true, "verified")},
         {{"S1", false, ""}, {"S1", true, ""}}},
        {"another file's newer verification does not hide the install's own",
         {At("T3", "S1", b, true, "verified"), At("T2", "S1", a, true, "not verified"),
          At("T1", "S1", a, false, "done")},
         {{"S1", true, ""}, {"S1", false, "not verified"}}},
        {"the install's own verification before and after another file's",
         {At("T4", "S1", a, true, "verified"), At("T3", "S1", b, true, "verified"),
          At("T2", "S1", a, true, "not verified"), At("T1", "S1", a, false, "done")},
         {{"S1", true, ""}, {"S1", false, "verified"}}},
        {"a failed install in between keeps its verification from the one before",
         {At("T3", "S1", a, true, "verified"), At("T2", "S1", a, false, "failed"), At("T1", "S1", a, false, "done")},
         {{"S1", true, ""}, {"S1", false, ""}, {"S1", false, ""}}},
        {"two instruments, their verifications interleaved",
         {At("T4", "S2", a, true, "verified"), At("T3", "S1", a, true, "not verified"),
          At("T2", "S2", a, false, "done"), At("T1", "S1", a, false, "done")},
         {{"S2", false, "verified"}, {"S1", false, "not verified"}}},
        {"of verifications no install takes, each file's newest stays",
         {At("T4", "S1", a, true, "verified"), At("T3", "S1", b, true, "verified"),
          At("T2", "S1", a, true, "not verified"), At("T1", "S1", b, false, "failed")},
         {{"S1", true, ""}, {"S1", true, ""}, {"S1", false, ""}}},
        {"verifications of a file that could not be read stay apart",
         {At("T3", "S1", "", true, "not checked"), At("T2", "S1", "", true, "not checked"),
          At("T1", "S1", "", false, "done")},
         {{"S1", true, ""}, {"S1", true, ""}, {"S1", false, ""}}},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<HistoryEntry> entries = PairVerifications(c.records);
        // ASSERT_EQ returns from the whole test, so a count mismatch also skips every case after
        // this one.
        ASSERT_EQ(entries.size(), c.entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto& [serial, verification, verdict] = c.entries[i];
            EXPECT_EQ(entries[i].record.serial, serial) << "entry " << i;
            EXPECT_EQ(entries[i].record.verification, verification) << "entry " << i;
            // A missing verification compares as "", the value the table uses for none.
            EXPECT_EQ(entries[i].verification ? entries[i].verification->result : "", verdict) << "entry " << i;
        }
    }
}

// Lines exactly as earlier versions wrote them: before verifications (no
// "record"), before reason keys, and now. Each reads and pairs as it did.
TEST_F(HistoryTest, HistoriesOfEarlierVersionsReadAndPairAsBefore)
{
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
    const std::string a(64, 'a');
    const std::string b(64, 'b');
    // The line ends after "result" and is left open, so each caller closes it either with or
    // without a reason_key.
    const auto install = [](const std::string& time, const std::string& sha) {
        return R"({"time":")" + time + R"(","serial":"S1","firmware_version_field":"02.05-11-07\n","file":"x.bin",)" +
               R"("path":"/x/x.bin","size":1050,"sha256":")" + sha + R"(","kind":"image","result":"done",)";
    };
    // Builds a complete line carrying "record":"verification" and a firmware field newer than the
    // installs' one.
    const auto verification = [](const std::string& time, const std::string& sha, const std::string& result) {
        return R"({"time":")" + time + R"(","serial":"S1","firmware_version_field":"02.06-11-07\n","file":"x.bin",)" +
               R"("path":"/x/x.bin","size":1050,"sha256":")" + sha + R"(","kind":"image","result":")" + result +
               R"(","duration_ms":9000,"record":"verification"})";
    };
    {
        std::ofstream out(path_, std::ios::binary);
        // The lines are written oldest first, as appends would leave them: install a, install b,
        // b's verification, install a with a reason_key, then two verifications of a.
        out << install("2026-12-01T10:00:00.000Z", a) << R"("duration_ms":6100})"
            << "\n";
        out << install("2026-12-02T10:00:00.000Z", b) << R"("duration_ms":6100})"
            << "\n";
        out << verification("2026-12-02T10:01:00.000Z", b, "verified") << "\n";
        out << install("2026-12-03T10:00:00.000Z", a) << R"("reason_key":"installed","duration_ms":6100})"
            << "\n";
        out << verification("2026-12-03T10:01:00.000Z", a, "not verified") << "\n";
        out << verification("2026-12-03T10:02:00.000Z", a, "verified") << "\n";
    }
    const History history = ReadHistory(path_);
    EXPECT_TRUE(history.warnings.empty()) << history.warnings.front();
    // ReadHistory keeps verifications as records of their own; they are folded into installs by
    // the PairVerifications call below.
    ASSERT_EQ(history.records.size(), 6u);
    for (const UpdateRecord& r : history.records) {
        EXPECT_EQ(r.otherKeys, "") << r.time;
    }
    const std::vector<HistoryEntry> entries = PairVerifications(history.records);
    // All three verifications pair. Both of a's go to the 12-03 install, where the newer
    // "verified" at 10:02 wins. b's goes to the 12-02 install. The 12-01 install of a gets none,
    // because a's verifications came after the later install of a. That leaves three entries.
    ASSERT_EQ(entries.size(), 3u);
    const std::tuple<std::string, std::string, std::string> expected[] = {
        {"2026-12-03T10:00:00.000Z", "installed", "2026-12-03T10:02:00.000Z"},
        {"2026-12-02T10:00:00.000Z", "", "2026-12-02T10:01:00.000Z"},
        {"2026-12-01T10:00:00.000Z", "", ""},
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& [time, reasonKey, verified] = expected[i];
        EXPECT_EQ(entries[i].record.time, time);
        EXPECT_FALSE(entries[i].record.verification) << time;
        // reasonKey comes from reason_key and stays empty for lines written before that key
        // existed.
        EXPECT_EQ(entries[i].record.reasonKey, reasonKey) << time;
        EXPECT_EQ(entries[i].verification ? entries[i].verification->time : "", verified) << time;
    }
}

}  // namespace
}  // namespace meterload::testing
