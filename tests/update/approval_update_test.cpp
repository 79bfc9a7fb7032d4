// Both update procedures under an approved-firmware policy, against the
// simulated ZQ6140: every refusal leaves the instrument in its normal mode
// with no byte of the file sent, an approved file goes out exactly as it was
// checked, and without a policy nothing changes.
#include "firmware/approved_list.h"
#include "tests/update/approval_folder.h"
#include "tests/update/update_flow_fixture.h"
#include "update/approval_check.h"
#include "update/stop_reasons.h"

#include <algorithm>
#include <cctype>
#include <functional>

namespace meterload::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// A fixed clock for Load, so expiry depends only on the fixture's now.
const std::int64_t kNow = *ParseUtcTime("2026-12-12T12:00:00Z");

// Keeps each record the driver reports, in order, so a test can read the last run's record with
// back().
class KeptRecords final : public UpdateRecorder {
public:
    void Record(const UpdateRecord& record) override { records.push_back(record); }
    std::vector<UpdateRecord> records;
};

// Writes the file on disk anew just before update mode, after the check.
class RewriteBeforeUpdateMode final : public UpdateObserver {
public:
    RewriteBeforeUpdateMode(std::string path, Bytes bytes) : path_(std::move(path)), bytes_(std::move(bytes)) {}
    // Called after the check and just before update mode. Returning true lets the update go on
    // while the file on disk no longer matches what was checked.
    bool MayEnterUpdateMode(std::string_view) override
    {
        WriteFileBytes(path_, bytes_);
        return true;
    }

private:
    std::string path_;
    Bytes bytes_;
};

std::string KeyId(const std::string& pem)
{
    const std::vector<std::uint8_t> bytes = VectorBytes(pem);
    return ParsePublicKeyPem(std::string(bytes.begin(), bytes.end())).keyId;
}

// `bytes` with the byte at `at` changed.
Bytes Flipped(Bytes bytes, std::size_t at)
{
    // at() throws if the offset lies past the end. XOR with 0x01 always changes the byte, so the
    // copy is always different.
    bytes.at(at) ^= 0x01;
    return bytes;
}

class ApprovalUpdateTest : public UpdateFlowTest {
protected:
    // The machine's policy folder sits under the fixture's own path and starts empty until a test
    // or case fills it.
    ApprovalUpdateTest() : machine(PathOf("policy")) {}

    ApprovalPolicy Load()
    {
        // No command-line additions: only the machine folder counts, and the user's serial file is
        // kept beside it.
        ApprovalPolicy policy = LoadApprovalPolicy(machine.Path(), {}, PathOf("user-serial"));
        policy.now = [this] { return now; };
        return policy;
    }
    // One update of `path` on a freshly configured instrument.
    UpdateOutcome Run(const ApprovalPolicy* policy, const std::string& path, UpdateObserver* observer = nullptr)
    {
        // Runs against the fixture's own dialog; RunWith takes a separate dialog when two runs
        // must be compared.
        return RunWith(dialog, policy, path, observer);
    }
    UpdateOutcome RunWith(RecordingDialog& shown, const ApprovalPolicy* policy, const std::string& path,
                          UpdateObserver* observer = nullptr)
    {
        Configure();
        // A fresh driver for each run, carrying the given policy; a null policy is the path with
        // no policy at all. Its records go to kept.
        UpdateDriver approving(
            UpdateContext{shown, clock, sim.LibraryPath(), std::string(), observer, &kept, false, policy});
        // The file choice is queued before Update, ready for when the driver asks the dialog for a
        // file.
        shown.QueueFileChoice(path);
        return approving.Update();
    }
    // Writes the committed vector into the test's folder and returns the path it was written to.
    std::string Copy(const std::string& vector) { return WriteFile(vector, VectorBytes(vector)); }
    // Sets up the trusted public.pem and the signed procedure-list.txt that the approval tests
    // use, under serial 42.
    void Trust() { machine.Key("public.pem", "floor.pem").List("procedure-list.txt", "procedure-list.txt.sig"); }

    PolicyFolder machine;
    KeptRecords kept;
    std::int64_t now = kNow;
};

// Nothing of the file went out: the identification's commands at most, and
// never the switch to update mode.
void ExpectNothingSent(const std::vector<Bytes>& writes, const std::vector<std::string>& images)
{
    // Each write allowed before a refusal must be the local or identify command; the switch to
    // update mode and any chunk of the body both fail this.
    for (const Bytes& write : writes) {
        EXPECT_TRUE(write == kLocal || write == kIdentify) << HexList(writes);
    }
    // The simulator must have seen no image at all.
    EXPECT_TRUE(images.empty());
}

struct RefusalCase {
    // Describes the case in the test output and, with its non-alphanumeric characters replaced, in
    // the test name.
    const char* what;
    // Fills the machine's folder before the files are copied.
    std::function<void(PolicyFolder&)> setUp;
    StopReason reason;
    std::string shown;  // part of the text
    // The files tried under the case's policy. The last three cases replace them with files that
    // the list leaves out, that mismatch, or that are missing.
    const char* image = "approved-image.bin";
    const char* package = "approved-package.pak";
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& c)
{
    // Lets gtest print a case by its description, not by its bytes.
    return out << c.what;
}

std::function<void(PolicyFolder&)> Signed(const char* list, const char* signature,
                                          const char* signatureName = "approved.list.sig")
{
    // Trusts public.pem and places the list and its signature under the given name; the raw form
    // needs approved.list.sig.raw.
    return [=](PolicyFolder& folder) { folder.Key("public.pem", "floor.pem").List(list, signature, signatureName); };
}

// The text shared by every signature that cannot be parsed, whatever the cause.
const std::string kUnreadableSignature = "signature cannot be read";

std::vector<RefusalCase> RefusalCases()
{
    return {
        {"the list signed by a key the machine does not trust",
         [](PolicyFolder& f) {
             // A valid list and signature, but checked only against a key that did not sign them;
             // the text names the key id that was tried.
             f.Key("other-public.pem", "k.pem").List("procedure-list.txt", "procedure-list.txt.sig");
         },
         StopReason::ApprovalBadSignature, "tried " + KeyId("other-public.pem")},
        {"one byte of the list changed", Signed("changed-list.txt", "list.txt.sig"), StopReason::ApprovalBadSignature,
         "not valid for any trusted key"},
        {"one byte of the signature changed", Signed("list.txt", "changed-byte.sig"), StopReason::ApprovalBadSignature,
         "not valid for any trusted key"},
        {"DER cut short", Signed("list.txt", "der-cut-short.sig"), StopReason::ApprovalBadSignature,
         kUnreadableSignature},
        {"DER with a byte after it", Signed("list.txt", "der-extra-byte.sig"), StopReason::ApprovalBadSignature,
         kUnreadableSignature},
        {"r zero", Signed("list.txt", "r-zero.sig"), StopReason::ApprovalBadSignature, kUnreadableSignature},
        {"s zero", Signed("list.txt", "s-zero.sig"), StopReason::ApprovalBadSignature, kUnreadableSignature},
        {"r too long", Signed("list.txt", "r-too-long.sig"), StopReason::ApprovalBadSignature, kUnreadableSignature},
        {"raw signature cut short", Signed("list.txt", "raw-cut-short.rs", "approved.list.sig.raw"),
         StopReason::ApprovalBadSignature, kUnreadableSignature},
        {"an expired list", Signed("expired-list.txt", "expired-list.txt.sig"), StopReason::ApprovalListExpired,
         "expired at 2020-01-01T00:00:00Z"},
        {"a signed list this program cannot read", Signed("malformed-list.txt", "malformed-list.txt.sig"),
         StopReason::ApprovalListMalformed, "line 6"},
        {"a list older than one accepted before",
         [](PolicyFolder& f) {
             // The list's serial is 42, so an accepted serial of 43 marks it as a rollback.
             Signed("procedure-list.txt", "procedure-list.txt.sig")(f);
             f.Serial("43\n");
         },
         StopReason::ApprovalListRolledBack, "(serial 43)"},
        {"a damaged serial file",
         [](PolicyFolder& f) {
             Signed("procedure-list.txt", "procedure-list.txt.sig")(f);
             // Not a decimal number, so the serial is damaged, not a rollback.
             f.Serial("4x\n");
         },
         StopReason::ApprovalSerialDamaged, "accepted-serial"},
        {"a key file that does not parse",
         [](PolicyFolder& f) { f.KeyText("floor.pem", "-----BEGIN PUBLIC KEY-----\n"); },
         StopReason::ApprovalNoTrustedKey, "floor.pem"},
        {"no list beside the key", [](PolicyFolder& f) { f.Key("public.pem", "floor.pem"); },
         StopReason::ApprovalListMissing, "approved.list"},
        {"a file not on the list", Signed("procedure-list.txt", "procedure-list.txt.sig"), StopReason::NotApproved,
         "This file is not on the approved list (serial 42)", "changed-image.bin", "changed-package.pak"},
        {"a header that contradicts its line", Signed("procedure-list.txt", "procedure-list.txt.sig"),
         StopReason::ApprovalHeaderMismatch, "but its header carries", "mismatch-image.bin", "mismatch-package.pak"},
        {"a file that cannot be read", Signed("procedure-list.txt", "procedure-list.txt.sig"),
         StopReason::FileUnreadable, "could not be read", "missing.bin", "missing.pak"},
    };
}

// Runs each refusal case through both procedures.
class ApprovalRefusals : public ApprovalUpdateTest, public ::testing::WithParamInterface<RefusalCase> {
protected:
    void SetUp() override
    {
        // The folder comes first, because the policy is read only when the test calls Load.
        GetParam().setUp(machine);
        Copy("approved-image.bin");
        Copy("approved-package.pak");
        Copy("mismatch-image.bin");
        Copy("mismatch-package.pak");
        // One byte of the image's body, and of the package's last entry.
        WriteFile("changed-image.bin", Flipped(VectorBytes("approved-image.bin"), 400));
        const Bytes package = VectorBytes("approved-package.pak");
        // missing.bin and missing.pak are never written, which is what the unreadable-file case
        // relies on.
        WriteFile("changed-package.pak", Flipped(package, package.size() - 10));
    }

    void ExpectRefused(const UpdateOutcome& outcome, const std::string& file)
    {
        const RefusalCase& c = GetParam();
        SCOPED_TRACE(file);
        EXPECT_EQ(outcome.reason, c.reason);
        EXPECT_FALSE(outcome.updateModeEntered);
        ExpectNothingSent(Writes(), ImageEvents());
        // Even an unreadable or unlisted file gets the file-refused code, the same as signature
        // and list faults.
        EXPECT_EQ(VerdictOf(outcome).code, kFileRefused);
        EXPECT_THAT(outcome.texts, Contains(HasSubstr(c.shown))) << dialog.EventLog();
        EXPECT_THAT(outcome.texts, Contains(HasSubstr("; nothing was sent to the ZQ6140."))) << dialog.EventLog();
        // Each run appends a record, so back() belongs to the run just checked.
        ASSERT_FALSE(kept.records.empty());
        EXPECT_EQ(kept.records.back().result, "refused");
        EXPECT_EQ(kept.records.back().reasonKey, StopReasonFactsOf(c.reason).key);
        // The record names the file as it was given, without its folder.
        EXPECT_EQ(kept.records.back().file, file);
    }
};

TEST_P(ApprovalRefusals, NothingOfTheFileReachesTheInstrument)
{
    // One policy serves both runs; no refusal may raise the serial, so the second run sees the
    // same state.
    const ApprovalPolicy policy = Load();
    const RefusalCase& c = GetParam();

    // The single image: refused in a message box before update mode, the
    // button left to choose another file.
    const UpdateOutcome image = Run(&policy, PathOf(c.image));
    ExpectRefused(image, c.image);
    ASSERT_FALSE(dialog.MessageBoxes().empty());
    EXPECT_THAT(dialog.MessageBoxes().back().text, HasSubstr(c.shown));
    // After a refusal, the select button stays enabled so another file can be chosen.
    EXPECT_TRUE(dialog.Enabled(kSelectButton));

    // The package: refused in its message box.
    const UpdateOutcome package = Run(&policy, PathOf(c.package));
    ExpectRefused(package, c.package);
    ASSERT_FALSE(dialog.MessageBoxes().empty());
    EXPECT_THAT(dialog.MessageBoxes().back().text, HasSubstr(c.shown));
}

INSTANTIATE_TEST_SUITE_P(Cases, ApprovalRefusals, ::testing::ValuesIn(RefusalCases()),
                         [](const ::testing::TestParamInfo<RefusalCase>& param) {
                             std::string name;
                             for (const char* c = param.param.what; *c != '\0'; ++c) {
                                 // Turns each non-alphanumeric character into '_', so "r zero"
                                 // becomes r_zero; the descriptions are distinct, so the names are
                                 // too.
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             }
                             return name;
                         });

// The writes that carry the image's body, from the first after the switch to
// update mode.
std::vector<Bytes> BodyWrites(const std::vector<Bytes>& writes, std::size_t count)
{
    // Example: with the switch at index 3 of 10 writes and count 6, end - update is 7, so indices
    // 4 to 9 are returned. With a count of 7 or more, too few writes follow and the result is
    // empty.
    const auto update = std::find(writes.begin(), writes.end(), kSystemUpdate);
    if (update == writes.end() || static_cast<std::size_t>(writes.end() - update) <= count) {
        return {};
    }
    return std::vector<Bytes>(update + 1, update + 1 + static_cast<std::ptrdiff_t>(count));
}

TEST_F(ApprovalUpdateTest, AnApprovedImageGoesOutWholeAndRaisesTheSerial)
{
    Trust();
    const ApprovalPolicy policy = Load();
    const Bytes file = VectorBytes("approved-image.bin");
    const UpdateOutcome outcome = Run(&policy, Copy("approved-image.bin"));
    EXPECT_TRUE(outcome.Complete()) << dialog.EventLog();
    // The body is the file after its first 50 bytes, cut by Chunks into the writes expected after
    // the switch.
    const std::vector<Bytes> body = Chunks(Bytes(file.begin() + 50, file.end()));
    // Every body write is compared in full with the file's own bytes.
    EXPECT_EQ(BodyWrites(Writes(), body.size()), body) << HexList(Writes());
    EXPECT_EQ(ImageEvents(), std::vector<std::string>{"size=700"});
    EXPECT_EQ(kept.records.back().result, "done");

    // After an approval, the user's serial file holds the list's serial, 42.
    std::ifstream serial(PathOf("user-serial"));
    std::string highest;
    std::getline(serial, highest);
    EXPECT_EQ(highest, "42");
}

TEST_F(ApprovalUpdateTest, AnApprovedPackageGoesOutWhole)
{
    Trust();
    const ApprovalPolicy policy = Load();
    const UpdateOutcome outcome = Run(&policy, Copy("approved-package.pak"));
    EXPECT_TRUE(outcome.Complete()) << dialog.EventLog();
    // Both of the package's images reached the simulator.
    EXPECT_EQ(ImageEvents(), (std::vector<std::string>{"size=300", "size=292"}));
}

// The file on disk changes between the check and update mode: what goes out
// is what was checked, write for write.
TEST_F(ApprovalUpdateTest, TheCheckedBytesAreSentWhateverTheFileBecomesAfterTheCheck)
{
    Trust();
    const ApprovalPolicy policy = Load();
    for (const std::string name : {"approved-image.bin", "approved-package.pak"}) {
        SCOPED_TRACE(name);
        const std::string path = Copy(name);
        // The first run, on an unchanged file, records the writes that serve as the reference.
        ASSERT_TRUE(Run(&policy, path).Complete()) << dialog.EventLog();
        const std::vector<Bytes> checkedWrites = Writes();

        const Bytes original = VectorBytes(name);
        // The rewrite flips a byte near the end of the file only after the check. Identical writes
        // show that the procedure sends the bytes it checked, not what is on disk at send time.
        RewriteBeforeUpdateMode rewrite(path, Flipped(original, original.size() - 100));
        const UpdateOutcome outcome = Run(&policy, path, &rewrite);
        EXPECT_TRUE(outcome.Complete()) << dialog.EventLog();
        EXPECT_EQ(Writes(), checkedWrites) << HexList(Writes());
    }
}

TEST_F(ApprovalUpdateTest, AListAboutToExpireWarnsAndStillInstalls)
{
    Trust();
    // A moment inside the 14-day window before the list expires.
    now = *ParseUtcTime("2099-12-30T00:00:00Z");
    const ApprovalPolicy policy = Load();
    const UpdateOutcome image = Run(&policy, Copy("approved-image.bin"));
    EXPECT_TRUE(image.Complete());
    EXPECT_THAT(image.texts, Contains(HasSubstr("expires at 2099-12-31T23:59:59Z, within 14 days")));
    const UpdateOutcome package = Run(&policy, Copy("approved-package.pak"));
    EXPECT_TRUE(package.Complete());
    // The package procedure shows the warning as well as the image procedure.
    EXPECT_THAT(package.texts, Contains(HasSubstr("within 14 days")));
}

// Off (no key on the machine, though a list stands there): the same writes,
// texts and outcome as without any policy, for files no list names.
TEST_F(ApprovalUpdateTest, WithoutAKeyNothingChanges)
{
    // A signed list with no key leaves the policy off.
    machine.List("procedure-list.txt", "procedure-list.txt.sig");
    const ApprovalPolicy off = Load();
    ASSERT_FALSE(off.on);
    WriteSampleFiles();
    // Covers the sample files' cases, absent.bin included, each under both kinds of run.
    for (const std::string name : {"new.bin", "old.bin", "foreign.bin", "fw.pak", "old.pak", "absent.bin"}) {
        SCOPED_TRACE(name);
        // A fresh dialog for each run, so their event logs can be compared whole.
        RecordingDialog plain;
        const UpdateOutcome without = RunWith(plain, nullptr, PathOf(name));
        const std::vector<Bytes> writesWithout = Writes();
        RecordingDialog underOff;
        const UpdateOutcome with = RunWith(underOff, &off, PathOf(name));
        // The run under the off policy must match the run with no policy in writes, stop reason,
        // update-mode entry, texts and dialog events.
        EXPECT_EQ(Writes(), writesWithout) << HexList(Writes());
        EXPECT_EQ(with.reason, without.reason);
        EXPECT_EQ(with.updateModeEntered, without.updateModeEntered);
        EXPECT_EQ(with.texts, without.texts);
        EXPECT_EQ(underOff.EventLog(), plain.EventLog());
    }
}

}  // namespace
}  // namespace meterload::testing
