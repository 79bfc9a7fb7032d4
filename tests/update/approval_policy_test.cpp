// The approved-firmware policy apart from the procedures: which keys and list
// the loader takes from the machine's folder and the command line, and what
// the check makes of keys, serial files, expiry and header facts.
#include "firmware/approved_list.h"
#include "tests/firmware/scratch_dir.h"
#include "tests/update/approval_folder.h"
#include "update/approval_check.h"
#include "update/approval_texts.h"
#include "update/stop_reasons.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace meterload::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Every test starts from this fixed clock, so its verdicts never depend on the real time. The
// dereference assumes the text parses.
const std::int64_t kNow = *ParseUtcTime("2026-12-12T12:00:00Z");
// The expiry that the warning text below reports for procedure-list.txt; the expiry test counts
// whole days back from it.
const std::int64_t kProcedureListExpires = *ParseUtcTime("2099-12-31T23:59:59Z");

// The key id of a committed PEM vector, worked out by the same parser the policy uses, so that
// expectations on keyId and triedKeys compare like with like.
std::string KeyId(const std::string& pem)
{
    const std::vector<std::uint8_t> bytes = VectorBytes(pem);
    return ParsePublicKeyPem(std::string(bytes.begin(), bytes.end())).keyId;
}

// The whole file as bytes. A missing file gives an empty string, because the failed stream makes
// both iterators equal at once.
std::string ReadText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

HeaderFacts ImageFacts(const std::vector<std::uint8_t>& bytes)
{
    // At most kImageHeaderSize leading bytes are decoded. The min keeps a file shorter than a
    // header, such as list.txt checked as an image below, from being read past its end.
    return HeaderFactsOf(DecodeImageHeader(bytes.data(), std::min(bytes.size(), kImageHeaderSize)));
}

class ApprovalPolicyTest : public ::testing::Test {
protected:
    ApprovalPolicy Load(const std::optional<std::string>& folder, const PolicyAdditions& additions = {})
    {
        // The user's serial file lives in the scratch folder. The clock lambda captures this, so
        // changing now after Load still moves the clock of a policy that is already loaded.
        ApprovalPolicy policy = LoadApprovalPolicy(folder, additions, scratch.File("user-serial"));
        policy.now = [this] { return now; };
        return policy;
    }
    ApprovalVerdict CheckImage(const ApprovalPolicy& policy, const std::string& vector = "approved-image.bin")
    {
        const std::vector<std::uint8_t> bytes = VectorBytes(vector);
        // The vector is checked against the header facts decoded from its own bytes, as the
        // procedures do before update mode.
        return CheckApproval(policy, bytes, ImageFacts(bytes));
    }
    // Each call wraps the same scratch path, so files written through one folder object are still
    // there for the next.
    PolicyFolder Machine() { return PolicyFolder(scratch.File("machine")); }

    ScratchDir scratch;
    std::int64_t now = kNow;
};

TEST_F(ApprovalPolicyTest, WithoutAnyKeyOrAdditionThePolicyIsOff)
{
    // With no folder and no additions, the policy stays off.
    EXPECT_FALSE(Load(std::nullopt).on);
    // A list alone on the machine is no policy: only a key turns it on.
    EXPECT_FALSE(Load(Machine().List("procedure-list.txt", "procedure-list.txt.sig").Path()).on);
    // A folder that does not exist counts as no folder at all.
    EXPECT_FALSE(Load(scratch.File("no-such-folder")).on);
}

TEST_F(ApprovalPolicyTest, TheMachinesKeySetsTheCommandLinesAdditionsAside)
{
    // The machine trusts only other-public.pem, and its list is list.txt, while the command line
    // offers public.pem and procedure-list.txt.
    PolicyFolder machine = Machine().Key("other-public.pem", "floor.pem").List("list.txt", "list.txt.sig");
    PolicyAdditions additions;
    additions.list = VectorPath("procedure-list.txt");
    additions.keys = {VectorPath("public.pem")};
    const ApprovalPolicy policy = Load(machine.Path(), additions);
    ASSERT_TRUE(policy.on);
    EXPECT_TRUE(policy.additionsIgnored);
    ASSERT_EQ(policy.keys.size(), 1u);
    // The only key loaded is the machine's: the command-line key is dropped, not merged.
    EXPECT_EQ(policy.keys[0].keyId, KeyId("other-public.pem"));
    // The machine's list, signed by a key it does not trust, refuses even the
    // file that the command line's list and key would approve.
    const ApprovalVerdict verdict = CheckImage(policy);
    EXPECT_EQ(verdict.refusal, ApprovalRefusal::BadSignature);
    // Only the machine's key was tried, which shows the command-line key was never consulted.
    EXPECT_THAT(verdict.triedKeys, ElementsAre(KeyId("other-public.pem")));
}

TEST_F(ApprovalPolicyTest, OnAMachineWithoutKeysTheAdditionsAreThePolicy)
{
    PolicyAdditions additions;
    // The folder is empty, so the command-line key and list carry the whole policy.
    additions.list = VectorPath("procedure-list.txt");  // its .sig stands beside it
    additions.keys = {VectorPath("public.pem")};
    const ApprovalPolicy policy = Load(Machine().Path(), additions);
    ASSERT_TRUE(policy.on);
    EXPECT_FALSE(policy.additionsIgnored);
    EXPECT_EQ(CheckImage(policy).refusal, ApprovalRefusal::None);
}

TEST_F(ApprovalPolicyTest, AListWithoutAnyKeyRefusesRatherThanCheckingNothing)
{
    PolicyAdditions additions;
    additions.list = VectorPath("procedure-list.txt");
    const ApprovalPolicy policy = Load(std::nullopt, additions);
    // Unlike a list left alone on the machine, a list given as an addition turns the policy on,
    // and the check then refuses.
    ASSERT_TRUE(policy.on);
    EXPECT_EQ(CheckImage(policy).refusal, ApprovalRefusal::NoTrustedKey);
}

TEST_F(ApprovalPolicyTest, AKeyFileThatDoesNotParseRefusesEvenBesideAGoodKey)
{
    // a.pem is valid, but b.pem beside it does not parse; the bad file refuses the check instead
    // of being skipped.
    PolicyFolder machine = Machine().Key("public.pem", "a.pem").KeyText("b.pem", "not a key\n");
    machine.List("procedure-list.txt", "procedure-list.txt.sig");
    const ApprovalVerdict verdict = CheckImage(Load(machine.Path()));
    EXPECT_EQ(verdict.refusal, ApprovalRefusal::NoTrustedKey);
    // Both the verdict and its text name the file that failed, so the user can find it.
    EXPECT_THAT(verdict.path, HasSubstr("b.pem"));
    EXPECT_THAT(ApprovalRefusalText(verdict), HasSubstr("b.pem"));
}

TEST_F(ApprovalPolicyTest, AKeysFolderThatCannotBeListedRefusesRatherThanTurningThePolicyOff)
{
    PolicyFolder machine = Machine().List("procedure-list.txt", "procedure-list.txt.sig");
    // keys is written as a plain file, so the keys folder cannot be listed.
    WriteText(scratch.File("machine") + "/keys", "not a folder\n");
    const ApprovalPolicy policy = Load(machine.Path());
    ASSERT_TRUE(policy.on);
    EXPECT_EQ(CheckImage(policy).refusal, ApprovalRefusal::NoTrustedKey);
}

TEST_F(ApprovalPolicyTest, TheSignaturesFormComesFromItsFileName)
{
    // list.txt.rs holds r then s: read as raw under .sig.raw, and refused as
    // DER under .sig.
    PolicyFolder raw = PolicyFolder(scratch.File("raw")).Key("public.pem", "k.pem");
    // The raw form is read from the .sig.raw name. The signature verifies, but list.txt does not
    // name approved-image.bin, which gives NotListed, not BadSignature.
    raw.List("list.txt", "list.txt.rs", "approved.list.sig.raw");
    const ApprovalPolicy rawPolicy = Load(raw.Path());
    EXPECT_EQ(rawPolicy.form, SignatureForm::Raw);
    EXPECT_EQ(CheckImage(rawPolicy).refusal, ApprovalRefusal::NotListed);

    PolicyFolder der = PolicyFolder(scratch.File("der")).Key("public.pem", "k.pem");
    der.List("list.txt", "list.txt.rs", "approved.list.sig");
    // The same r-then-s bytes read as DER do not parse, so the check stops at the signature.
    EXPECT_EQ(CheckImage(Load(der.Path())).refusal, ApprovalRefusal::BadSignature);

    // Both beside one list: which one was meant is not clear.
    raw.List("list.txt", "list.txt.sig", "approved.list.sig");
    // The raw folder still holds approved.list.sig.raw, and approved.list.sig is now added beside
    // it; having both counts as ListMissing, not as a choice between them.
    EXPECT_EQ(CheckImage(Load(raw.Path())).refusal, ApprovalRefusal::ListMissing);
}

TEST_F(ApprovalPolicyTest, AMissingListOrSignatureRefuses)
{
    PolicyFolder machine = Machine().Key("public.pem", "k.pem");
    // A key with no list at all refuses.
    EXPECT_EQ(CheckImage(Load(machine.Path())).refusal, ApprovalRefusal::ListMissing);
    // An empty signature name copies the list without any signature; the empty signature vector
    // name is never used.
    machine.List("procedure-list.txt", "", "");
    EXPECT_EQ(CheckImage(Load(machine.Path())).refusal, ApprovalRefusal::ListMissing);
}

TEST_F(ApprovalPolicyTest, AnyTrustedKeyThatSignedTheListApprovesIt)
{
    // A new key rolled in beside the old one: either may have signed.
    PolicyFolder machine = Machine().Key("other-public.pem", "1-new.pem").Key("public.pem", "2-old.pem");
    machine.List("procedure-list.txt", "procedure-list.txt.sig");
    const ApprovalVerdict verdict = CheckImage(Load(machine.Path()));
    EXPECT_EQ(verdict.refusal, ApprovalRefusal::None);
    // The verdict reports the key that verified, the list's serial, and no expiry warning.
    EXPECT_EQ(verdict.keyId, KeyId("public.pem"));
    EXPECT_EQ(verdict.serial, 42u);
    EXPECT_FALSE(verdict.expiresSoon);
}

TEST_F(ApprovalPolicyTest, TheHighestSerialOfEveryFileCountsAndIsRaisedOnlyByAnApproval)
{
    PolicyFolder machine = Machine().Key("public.pem", "k.pem").List("procedure-list.txt", "procedure-list.txt.sig");
    // Two serial files, the machine's at 40 and the user's at 41; the highest, 41, is below the
    // list's 42, so the list is accepted.
    machine.Serial("40\n");
    WriteText(scratch.File("user-serial"), "41\n");
    const ApprovalPolicy policy = Load(machine.Path());

    // Refused: neither file changes.
    EXPECT_EQ(CheckImage(policy, "mismatch-image.bin").refusal, ApprovalRefusal::HeaderMismatch);
    // A refusal must not record the list's serial in either file.
    EXPECT_EQ(ReadText(machine.Path() + "/accepted-serial"), "40\n");
    EXPECT_EQ(ReadText(scratch.File("user-serial")), "41\n");

    EXPECT_EQ(CheckImage(policy).refusal, ApprovalRefusal::None);
    // The approval writes 42 to both files, not only to the one that held the highest value.
    EXPECT_EQ(ReadText(machine.Path() + "/accepted-serial"), "42\n");
    EXPECT_EQ(ReadText(scratch.File("user-serial")), "42\n");

    // A serial above the list's in either file makes the list a rollback.
    WriteText(scratch.File("user-serial"), "43\n");
    // The same policy object sees the new 43, so serial files are read at each check, not at Load;
    // 43 > 42 makes the list a rollback.
    const ApprovalVerdict verdict = CheckImage(policy);
    EXPECT_EQ(verdict.refusal, ApprovalRefusal::ListRolledBack);
    EXPECT_EQ(verdict.highestSeen, 43u);
    EXPECT_EQ(ApprovalRefusalText(verdict), "The approved list (serial 42) is older than one this computer already "
                                            "accepted (serial 43); nothing was sent to the ZQ6140.");
}

TEST_F(ApprovalPolicyTest, ADamagedSerialFileRefuses)
{
    PolicyFolder machine = Machine().Key("public.pem", "k.pem").List("procedure-list.txt", "procedure-list.txt.sig");
    // The damaged texts are empty, a bare line end, trailing junk, a leading zero, an inner space,
    // a sign, one more than the largest 64-bit unsigned value, and an extra blank line. Each must
    // refuse as damaged, not be read as zero.
    for (const char* damaged : {"", "\n", "42x\n", "042\n", "4 2\n", "-1\n", "18446744073709551616\n", "42\n\n"}) {
        machine.Serial(damaged);
        EXPECT_EQ(CheckImage(Load(machine.Path())).refusal, ApprovalRefusal::SerialDamaged) << '"' << damaged << '"';
    }
    machine.Serial("18446744073709551615");  // the largest, without a line end
    // The largest value parses even without a line end, and since it is above 42 the list is a
    // rollback.
    EXPECT_EQ(CheckImage(Load(machine.Path())).refusal, ApprovalRefusal::ListRolledBack);
}

TEST_F(ApprovalPolicyTest, AnApprovalThatNoFileCanKeepRefuses)
{
    PolicyFolder machine = Machine().Key("public.pem", "k.pem").List("procedure-list.txt", "procedure-list.txt.sig");
    ApprovalPolicy policy = Load(machine.Path());
    WriteText(scratch.File("plain-file"), "");
    // The path runs through a regular file, so the serial can never be written there.
    policy.serialFiles = {scratch.File("plain-file") + "/serial"};
    // An approval whose serial cannot be recorded refuses, as does one with no serial file at all.
    EXPECT_EQ(CheckImage(policy).refusal, ApprovalRefusal::SerialDamaged);
    policy.serialFiles.clear();
    EXPECT_EQ(CheckImage(policy).refusal, ApprovalRefusal::SerialDamaged);
}

TEST_F(ApprovalPolicyTest, AListThatExpiresWithinFourteenDaysWarns)
{
    PolicyFolder machine = Machine().Key("public.pem", "k.pem").List("procedure-list.txt", "procedure-list.txt.sig");
    // The number of seconds in a day, as now and the expiry are counted in seconds.
    const std::int64_t day = 24 * 60 * 60;
    // Fifteen days before expiry is outside the 14-day window, so there is no warning text.
    now = kProcedureListExpires - 15 * day;
    EXPECT_EQ(ApprovalWarningText(CheckImage(Load(machine.Path()))), "");
    // Thirteen days before expiry is inside the window: the list still approves, but with a
    // warning.
    now = kProcedureListExpires - 13 * day;
    const ApprovalVerdict soon = CheckImage(Load(machine.Path()));
    EXPECT_TRUE(soon.Approved());
    EXPECT_EQ(ApprovalWarningText(soon), "Warning: the approved list (serial 42, key " + KeyId("public.pem") +
                                             ") expires at 2099-12-31T23:59:59Z, within 14 days.");
    // The exact moment of expiry already counts as expired.
    now = kProcedureListExpires;
    EXPECT_EQ(CheckImage(Load(machine.Path())).refusal, ApprovalRefusal::ListExpired);
}

TEST_F(ApprovalPolicyTest, TheTextsNameTheCauseAndSayNothingWasSent)
{
    PolicyFolder machine = Machine().Key("public.pem", "k.pem").List("procedure-list.txt", "procedure-list.txt.sig");
    const ApprovalPolicy policy = Load(machine.Path());
    // list.txt is not an image on the list, so the check refuses it as not listed.
    EXPECT_EQ(ApprovalRefusalText(CheckImage(policy, "list.txt")),
              "This file is not on the approved list (serial 42); nothing was sent to the ZQ6140.");
    // The text gives the version on the list next to the version in the header.
    EXPECT_EQ(ApprovalRefusalText(CheckImage(policy, "mismatch-image.bin")),
              "This file is on the approved list (serial 42) with version 02.07, but its header carries version "
              "02.06; nothing was sent to the ZQ6140.");
}

TEST(ApprovalStopReasons, EachRefusalHasItsOwnReasonRefusingTheFileBeforeUpdateMode)
{
    std::set<StopReason> reasons;
    std::set<std::string> keys;
    // The loop assumes the refusals from NoTrustedKey to HeaderMismatch have contiguous enum
    // values. Each must map to its own StopReason, with its own key that is not "unknown".
    for (int r = static_cast<int>(ApprovalRefusal::NoTrustedKey);
         r <= static_cast<int>(ApprovalRefusal::HeaderMismatch); ++r) {
        const StopReason reason = StopReasonOf(static_cast<ApprovalRefusal>(r));
        EXPECT_TRUE(reasons.insert(reason).second) << reason;
        EXPECT_TRUE(RefusedByApproval(reason)) << reason;
        const StopReasonFacts& facts = StopReasonFactsOf(reason);
        EXPECT_TRUE(keys.insert(facts.key).second) << facts.key;
        EXPECT_NE(std::string(facts.key), "unknown") << reason;
        // Every approval refusal is recorded before update mode as Refused, with the file-refused
        // code and history.
        EXPECT_EQ(facts.beforeUpdateMode.result, InstallResult::Refused) << reason;
        EXPECT_EQ(facts.beforeUpdateMode.code, kFileRefused) << reason;
        EXPECT_EQ(facts.beforeUpdateMode.history, HistoryResult::Refused) << reason;
    }
    // An approval maps to no stop reason.
    EXPECT_EQ(StopReasonOf(ApprovalRefusal::None), StopReason::None);
    // A stop that is not about approval must not be classed as one.
    EXPECT_FALSE(RefusedByApproval(StopReason::VersionGate));
}

}  // namespace
}  // namespace meterload::testing
