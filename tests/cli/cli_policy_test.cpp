// The approved-firmware policy through the command line, with a list and key
// given as options (this machine's own folder holds none): every refusal
// exits 4, leaves its reason in the output and the history, and sends the
// simulated instrument no byte of the file; the policy command shows the
// list and judges a file without touching an instrument.
#include "tests/cli/cli_fixture.h"
#include "tests/cli/policy_files.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>

#include <unistd.h>

namespace meterload::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

constexpr const char* kLater = "2099-01-01T00:00:00Z";
constexpr const char* kPast = "2020-01-01T00:00:00Z";

class PolicyTest : public CliTest {
public:
    using CliTest::PathOf;

    // Skips before anything is written, so a skipped test leaves nothing behind; the firmware
    // files are written only after all three checks pass, and Line needs them.
    void SetUp() override
    {
        if (WouldWriteEtc(PathOf("probe"))) {
            GTEST_SKIP() << "as root without a private view of /etc, the program would write this machine's own";
        }
        if (MachineHasPolicy()) {
            GTEST_SKIP() << "this machine has a policy of its own, which sets the options aside";
        }
        if (!CanSign()) {
            GTEST_SKIP() << "openssl is not installed, so no list can be signed";
        }
        WriteFirmwareFiles();
    }

    // Runs the program with its own view of /etc (machine(): its /etc/meterload).
    CliRun Run(const std::vector<std::string>& args, const std::string& config = "serials=ABC123\n") const
    {
        // Every run is wrapped by WithPrivateEtc rooted at PathOf("root"); the environment
        // defaults to one instrument, ABC123.
        return RunCli(WithPrivateEtc(Command(args), PathOf("root")), Env(config));
    }
    // Path of /etc/meterload inside that private root, which only
    // TheMachinesPolicySetsTheOptionsAside fills.
    std::string Machine() const { return PathOf("root") + "/etc/meterload"; }

    // A signed list of `serial` approving `lines`, as approved.list here.
    void SignList(const std::string& lines, unsigned long long serial = 3, const std::string& expires = kLater) const
    {
        // Serial defaults to 3 and expiry to kLater, so a plain call gives a list that is in date
        // and has not been rolled back; the refusal cases alter or remove approved.list.sig after
        // this call.
        WriteSignedList(PathOf("approved.list"), ListText(serial, expires, lines));
    }
    // FileLine of a file under the test folder; cases append fields after it to make
    // header-mismatch and malformed lists.
    std::string Line(const std::string& name) const { return FileLine(PathOf(name)); }

    // The key defaults to TestPublicKey; the AnotherKey and KeyUnreadable cases pass their own key
    // path instead.
    std::vector<std::string> Options(const std::string& key = TestPublicKey()) const
    {
        return {"--approved-list", PathOf("approved.list"), "--trusted-key", key};
    }

    std::vector<std::string> HistoryLines() const
    {
        // If history.jsonl was never written, the stream fails, the loop never runs and the result
        // is empty.
        std::ifstream in(PathOf("history.jsonl"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    // The file never reached the instrument: not a byte of it, nor update mode.
    void ExpectNothingSent() const
    {
        // Four independent checks: no write equal to kSystemUpdateBytes, no entry into update
        // mode, zero data writes, and no transcript event named "image".
        const auto writes = Writes();
        EXPECT_EQ(std::count(writes.begin(), writes.end(), kSystemUpdateBytes), 0);
        EXPECT_FALSE(EnteredUpdateMode());
        EXPECT_EQ(DataWrites(), 0u);
        for (const WireEvent& event : Transcript()) {
            EXPECT_NE(event.name, "image") << "an image reached the instrument";
        }
    }

    // Flips the lowest bit of one byte in place without truncating, so the size is unchanged; for
    // example 0x41 at offset 30 becomes 0x40, and the offset must lie inside the file.
    void Flip(const std::string& name, std::size_t offset) const
    {
        std::fstream file(PathOf(name), std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(static_cast<std::streamoff>(offset));
        const char byte = static_cast<char>(file.get() ^ 1);
        file.seekp(static_cast<std::streamoff>(offset));
        file.put(byte);
    }
};

// One refusal case: name gives the test name and its printed form, reason must match both the JSON
// "reason" and the history's reason_key, and file is the argument to install.
struct Refusal {
    const char* name;
    // Writes what the case needs; the options that follow `install FILE`.
    std::function<std::vector<std::string>(PolicyTest&)> prepare;
    const char* reason;
    const char* file = "main.bin";
};

// Gives gtest the case name to print instead of the raw bytes of the struct.
void PrintTo(const Refusal& refusal, std::ostream* os)
{
    *os << refusal.name;
}

class PolicyRefusal : public PolicyTest, public ::testing::WithParamInterface<Refusal> {};

// A good list of main.bin, then `change`; the options that name it.
std::vector<std::string> GoodListThen(PolicyTest& t, const std::function<void(PolicyTest&)>& change)
{
    // Signs a list approving main.bin as it is now, then applies one change, so each case differs
    // from an accepted setup by one step only.
    t.SignList(t.Line("main.bin") + "\n");
    change(t);
    return t.Options();
}

// The unchanged good list; PackageNotListed uses it to install fw.pak, which this list does not
// name.
std::vector<std::string> GoodList(PolicyTest& t)
{
    return GoodListThen(t, [](PolicyTest&) {});
}

TEST_P(PolicyRefusal, ExitsFourWithItsReasonAndSendsNothing)
{
    const Refusal& c = GetParam();
    // The fixed arguments come first; prepare runs after SetUp has written the firmware files, and
    // its options are appended after them.
    std::vector<std::string> args{"install", "{" + std::string(c.file) + "}", "--yes", "--json"};
    for (const std::string& option : c.prepare(*this)) {
        args.push_back(option);
    }
    const CliRun run = Run(args);
    EXPECT_EQ(run.code, 4) << run.err;
    EXPECT_THAT(run.err, HasSubstr("nothing was sent"));
    // Parsing without exceptions turns malformed output into a discarded value, so is_object fails
    // with the raw output instead of aborting the test.
    const json out = json::parse(run.out, nullptr, false);
    ASSERT_TRUE(out.is_object()) << run.out;
    EXPECT_EQ(out.value("result", ""), "refused") << run.out;
    EXPECT_EQ(out.value("reason", ""), c.reason) << run.out;
    ExpectNothingSent();

    const std::vector<std::string> history = HistoryLines();
    // A refusal leaves exactly one history record, and it carries the same reason as the JSON.
    ASSERT_EQ(history.size(), 1u) << "one record of the refusal";
    EXPECT_THAT(history[0], HasSubstr("\"result\":\"refused\""));
    EXPECT_THAT(history[0], HasSubstr(std::string("\"reason_key\":\"") + c.reason + "\""));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PolicyRefusal,
    ::testing::Values(
        Refusal{"ListChangedAfterSigning",
                [](PolicyTest& test) { return GoodListThen(test, [](PolicyTest& p) { p.Flip("approved.list", 30); }); },
                "approved_list_bad_signature"},
        Refusal{"SignatureByteChanged",
                [](PolicyTest& test) {
                    // A changed signature byte is reported the same way as a changed list byte.
                    return GoodListThen(test, [](PolicyTest& p) { p.Flip("approved.list.sig", 40); });
                },
                "approved_list_bad_signature"},
        Refusal{"SignatureCutShort",
                [](PolicyTest& test) {
                    return GoodListThen(test, [](PolicyTest& p) {
                        // A signature cut to 20 bytes is still a bad signature, not a missing one.
                        std::filesystem::resize_file(p.PathOf("approved.list.sig"), 20);
                    });
                },
                "approved_list_bad_signature"},
        Refusal{"AnotherKey",
                [](PolicyTest& test) {
                    // The list is signed with the test key but checked against OtherPublicKey.
                    GoodList(test);
                    return test.Options(OtherPublicKey());
                },
                "approved_list_bad_signature"},
        Refusal{"FileChangedAfterListing",
                [](PolicyTest& test) { return GoodListThen(test, [](PolicyTest& p) { p.Flip("main.bin", 600); }); },
                "not_approved"},
        Refusal{"FileNotListed",
                [](PolicyTest& test) {
                    // The list names only fw.pak, so main.bin is refused as not approved.
                    auto& p = test;
                    p.SignList(p.Line("fw.pak") + "\n");
                    return p.Options();
                },
                "not_approved"},
        Refusal{"PackageNotListed", GoodList, "not_approved", "fw.pak"},
        Refusal{"HeaderNotWhatTheListSays",
                [](PolicyTest& test) {
                    auto& p = test;
                    // The extra model and version are checked against the file's header, and this
                    // pair does not match it.
                    p.SignList(p.Line("main.bin") + " model=ZQ6140 version=02.07\n");
                    return p.Options();
                },
                "approved_header_mismatch"},
        Refusal{"ListExpired",
                [](PolicyTest& test) {
                    auto& p = test;
                    // Serial 3 with kPast as the expiry: the signature verifies, but the list has
                    // expired.
                    p.SignList(p.Line("main.bin") + "\n", 3, kPast);
                    return p.Options();
                },
                "approved_list_expired"},
        Refusal{"ListOlderThanOneAccepted",
                [](PolicyTest& test) {
                    auto& p = test;
                    // A recorded serial of 4 is above the list's 3, so the list counts as rolled
                    // back.
                    std::ofstream(p.PathOf("approved-serial")) << "4\n";
                    return GoodList(test);
                },
                "approved_list_rolled_back"},
        Refusal{"ListMalformed",
                [](PolicyTest& test) {
                    auto& p = test;
                    // An unknown field on the line makes the whole list malformed.
                    p.SignList(p.Line("main.bin") + " colour=blue\n");
                    return p.Options();
                },
                "approved_list_malformed"},
        Refusal{"ListMissing", [](PolicyTest& test) { return test.Options(); }, "approved_list_missing"},
        Refusal{"SignatureMissing",
                [](PolicyTest& test) {
                    // A list without its signature file is reported as missing, just like no list
                    // at all.
                    return GoodListThen(test,
                                        [](PolicyTest& p) { std::filesystem::remove(p.PathOf("approved.list.sig")); });
                },
                "approved_list_missing"},
        Refusal{"KeyUnreadable",
                [](PolicyTest& test) {
                    auto& p = test;
                    GoodList(test);
                    // A PEM header with a short body and no end line, so the key cannot be read.
                    std::ofstream(p.PathOf("broken.pem")) << "-----BEGIN PUBLIC KEY-----\nAAAA\n";
                    return p.Options(p.PathOf("broken.pem"));
                },
                "approval_no_trusted_key"}),
    [](const ::testing::TestParamInfo<Refusal>& param) { return std::string(param.param.name); });

// Every way install checks a file applies the policy: a dry run, and several
// instruments at once, each refused on its own.
TEST_F(PolicyTest, DryRunAndSeveralInstrumentsAreRefusedToo)
{
    // Only fw.pak is approved, so main.bin is refused by both the dry run and the --all run.
    SignList(Line("fw.pak") + "\n");
    std::vector<std::string> dryRun{"install", "{main.bin}", "--dry-run", "--json"};
    std::vector<std::string> all{"install", "{main.bin}", "--all", "--yes", "--json"};
    for (const std::string& option : Options()) {
        dryRun.push_back(option);
        all.push_back(option);
    }
    const CliRun checked = Run(dryRun);
    EXPECT_EQ(checked.code, 4) << checked.err;
    EXPECT_EQ(json::parse(checked.out, nullptr, false).value("reason", ""), "not_approved") << checked.out;

    // Two serials: each entry under "instruments" must carry its own not_approved reason.
    const CliRun several = Run(all, "serials=ABC123,DEF456\n");
    EXPECT_EQ(several.code, 4) << several.err;
    const json out = json::parse(several.out, nullptr, false);
    ASSERT_TRUE(out.contains("instruments")) << several.out;
    ASSERT_EQ(out["instruments"].size(), 2u);
    for (const json& instrument : out["instruments"]) {
        EXPECT_EQ(instrument.value("reason", ""), "not_approved") << instrument.dump();
    }
    ExpectNothingSent();
}

// A machine with a key of its own applies its own list; the options never
// replace it, and say so.
TEST_F(PolicyTest, TheMachinesPolicySetsTheOptionsAside)
{
    // The private /etc/meterload view is only available to root.
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root can give the program a private /etc/meterload";
    }
    // The machine's key is a copy of the test key, and its serial 9 list approves only fw.pak.
    std::filesystem::create_directories(Machine() + "/keys");
    std::filesystem::copy_file(TestPublicKey(), Machine() + "/keys/floor.pem");
    WriteSignedList(Machine() + "/approved.list", ListText(9, kLater, Line("fw.pak") + "\n"));
    // The options' list approves main.bin, so the not_approved verdict below shows the machine's
    // list won.
    SignList(Line("main.bin") + "\n");
    std::vector<std::string> args{"install", "{main.bin}", "--yes", "--json"};
    for (const std::string& option : Options()) {
        args.push_back(option);
    }
    const CliRun run = Run(args);
    EXPECT_EQ(run.code, 4) << run.err;
    EXPECT_THAT(run.err, HasSubstr("--approved-list, --list-signature and --trusted-key are ignored"));
    const json out = json::parse(run.out, nullptr, false);
    EXPECT_EQ(out["policy"]["source"], "machine") << run.out;
    EXPECT_EQ(out.value("reason", ""), "not_approved") << run.out;
    ExpectNothingSent();

    // Without options, policy reports the machine's list and its serial 9.
    const CliRun shown = Run({"policy", "{fw.pak}"});
    EXPECT_EQ(shown.code, 0) << shown.err;
    EXPECT_THAT(shown.out, HasSubstr("Policy:      on, this machine's, from /etc/meterload"));
    EXPECT_THAT(shown.out, HasSubstr("List:        /etc/meterload/approved.list, serial 9"));
}

TEST_F(PolicyTest, PolicyCommandWithoutAPolicySaysOffAndExitsZero)
{
    // With no serials and no options the policy is off, and approved is null rather than false.
    const CliRun run = Run({"policy", "{main.bin}", "--json"}, "serials=\n");
    EXPECT_EQ(run.code, 0) << run.err;
    const json out = json::parse(run.out, nullptr, false);
    EXPECT_EQ(out["policy"]["on"], false) << run.out;
    EXPECT_TRUE(out["file"]["approved"].is_null()) << run.out;
    // An empty transcript shows the policy command never reached the instrument library.
    EXPECT_TRUE(Transcript().empty()) << "the policy command touched the VISA library";
}

TEST_F(PolicyTest, PolicyCommandShowsTheListAndJudgesAFile)
{
    SignList(Line("main.bin") + "\n", 12);
    std::vector<std::string> approved{"policy", "{main.bin}"};
    std::vector<std::string> refused{"policy", "{fw.pak}", "--json"};
    for (const std::string& option : Options()) {
        approved.push_back(option);
        refused.push_back(option);
    }
    // The expected key id is read from the vectors folder and compared with the id the program
    // shows.
    std::ifstream idFile(std::string(METERLOAD_APPROVAL_VECTORS) + "/key-id.txt");
    std::string keyId;
    idFile >> keyId;

    const CliRun yes = Run(approved, "serials=\n");
    EXPECT_EQ(yes.code, 0) << yes.err;
    EXPECT_THAT(yes.out, HasSubstr("Key:         " + keyId));
    EXPECT_THAT(yes.out, HasSubstr("serial 12, expires 2099-01-01T00:00:00Z"));
    EXPECT_THAT(yes.out, HasSubstr(": approved ("));

    const CliRun no = Run(refused, "serials=\n");
    // A refused file makes the policy command exit 4, as install does.
    EXPECT_EQ(no.code, 4) << no.err;
    const json out = json::parse(no.out, nullptr, false);
    EXPECT_EQ(out["policy"]["source"], "options") << no.out;
    EXPECT_EQ(out["policy"]["keys"][0]["id"], keyId) << no.out;
    EXPECT_EQ(out["policy"]["list"]["serial"], 12) << no.out;
    EXPECT_EQ(out["file"]["approved"], false) << no.out;
    EXPECT_EQ(out["file"]["reason"], "not_approved") << no.out;
    EXPECT_TRUE(Transcript().empty()) << "the policy command touched the VISA library";
}

// Without a file: the list alone, refused when it would refuse every file,
// and a warning when it expires within two weeks.
TEST_F(PolicyTest, PolicyCommandJudgesTheListAlone)
{
    // No file is named: the expired list alone sets the verdict and exit 4.
    SignList(Line("main.bin") + "\n", 3, kPast);
    const CliRun expired =
        Run({"policy", "--json", "--approved-list", "{approved.list}", "--trusted-key", TestPublicKey()});
    EXPECT_EQ(expired.code, 4) << expired.err;
    EXPECT_EQ(json::parse(expired.out, nullptr, false)["policy"]["verdict"], "approved_list_expired") << expired.out;

    // Three days ahead is 259200 seconds, not yet past yet inside the two-week window, so the
    // verdict is approved with expires_soon; the format matches kLater's UTC form.
    const std::time_t soon = std::time(nullptr) + 3 * 24 * 3600;
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&soon));
    SignList(Line("main.bin") + "\n", 3, text);
    const CliRun warned =
        Run({"policy", "--json", "--approved-list", "{approved.list}", "--trusted-key", TestPublicKey()});
    EXPECT_EQ(warned.code, 0) << warned.err;
    const json out = json::parse(warned.out, nullptr, false);
    EXPECT_EQ(out["policy"]["verdict"], "approved") << warned.out;
    EXPECT_EQ(out["policy"]["list"]["expires_soon"], true) << warned.out;
    // The soon-to-expire warning goes to stderr while the exit code stays 0.
    EXPECT_FALSE(warned.err.empty()) << "no warning that the list expires soon";
}

}  // namespace
}  // namespace meterload::testing
