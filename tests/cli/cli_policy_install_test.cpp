// An install that the approved-firmware policy lets through, in real time:
// exactly the file's bytes reach the instrument, and the list's serial is
// kept as the lowest this user's installs take from now on.
#include "tests/cli/cli_fixture.h"
#include "tests/cli/policy_files.h"

#include <fstream>

namespace meterload::testing {
namespace {

using ::testing::HasSubstr;

TEST_F(CliTest, AnApprovedFileInstallsAndItsListSerialIsKept)
{
    if (MachineHasPolicy() || !CanSign() || WouldWriteEtc(PathOf("probe"))) {
        GTEST_SKIP() << "this machine has a policy of its own, no openssl to sign a list, or no private /etc";
    }
    WriteFirmwareFiles();
    WriteSignedList(PathOf("approved.list"), ListText(5, "2099-01-01T00:00:00Z",
                                                      FileLine(PathOf("main.bin")) + " model=ZQ6140 version=02.06\n"));
    const CliRun run = RunCli(WithPrivateEtc(Command({"install", "{main.bin}", "--yes", "--approved-list",
                                                      "{approved.list}", "--trusted-key", TestPublicKey()}),
                                             PathOf("root")),
                              Env());
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("\"main.bin\" update completed."));

    std::size_t images = 0;
    for (const WireEvent& event : Transcript()) {
        if (event.name == "image") {
            ++images;
            EXPECT_EQ(event.Field("size"), "1000");
        }
    }
    EXPECT_EQ(images, 1u);
    std::ifstream serial(PathOf("approved-serial"));
    std::string kept;
    std::getline(serial, kept);
    EXPECT_EQ(kept, "5");
}

}  // namespace
}  // namespace meterload::testing
