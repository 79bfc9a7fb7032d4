// The cases every one of our VISA libraries answers alike, written once
// against the VISA C interface (visa_surface/visa_backend.h says what each
// operation may return). Each status is printed as "[ returned ]" so that a
// run shows the libraries' answers side by side.
#include "tests/contract/visa_contract.h"
#include "visa_surface/visa_constants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace meterload::testing {
namespace {

using namespace visa_surface;  // NOLINT: the VISA names read best unqualified

// The ABC123 meter's identity reply: 35 bytes including the line feed, which the read-size cases
// below divide up.
const std::string kIdentity = "KORVALEN,ZQ6140,ABC123,02.05-11-07\n";
// "?*" matches any run of characters, so this finds every board and every serial with these two
// ids.
constexpr const char* kAll = "USB?*::0x1D47::0x0B62::?*INSTR";
constexpr const char* kAbc = "USB0::0x1D47::0x0B62::ABC123::INSTR";
constexpr const char* kDef = "USB0::0x1D47::0x0B62::DEF456::INSTR";
// Used where a case expects a timeout, so that the wait stays short.
constexpr ViUInt32 kShortTimeoutMs = 300;
// A handle that no call has opened.
constexpr ViSession kBogus = 0x7777;

TEST_P(VisaContract, SessionsOpenAndCloseAndClosingTheManagerClosesWhatBelongsToIt)
{
    START_OR_SKIP(MeterSetup{{"ABC123", "DEF456"}});
    ViSession rm = VI_NULL;
    ASSERT_EQ(Note("viOpenDefaultRM", api_->openDefaultRM(&rm)), VI_SUCCESS);
    ViSession other = VI_NULL;
    ASSERT_EQ(api_->openDefaultRM(&other), VI_SUCCESS);
    // Both managers stay open: `other` is used at the end, after rm has closed.
    EXPECT_NE(rm, other) << "each resource manager is a session of its own";

    struct Case {
        const char* name;
        const char* resource;
        ViStatus status;
    };
    // 7495 and 2914 are 0x1D47 and 0x0B62 in decimal.
    const Case cases[] = {
        {"by its name", kAbc, VI_SUCCESS},
        {"in lower case", "usb0::0x1d47::0x0b62::abc123::instr", VI_SUCCESS},
        {"identifiers in decimal", "USB0::7495::2914::DEF456::INSTR", VI_SUCCESS},
        {"unknown serial", "USB0::0x1D47::0x0B62::ZZZ999::INSTR", VI_ERROR_RSRC_NFOUND},
        {"another model", "USB0::0x1D47::0x0B63::ABC123::INSTR", VI_ERROR_RSRC_NFOUND},
        {"not a resource name", "ABC123", VI_ERROR_INV_RSRC_NAME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Preset to 99, so a failed open that leaves the handle untouched shows up against
        // VI_NULL.
        ViSession vi = 99;
        EXPECT_EQ(Note(std::string("viOpen ") + c.name, api_->open(rm, c.resource, 0, 0, &vi)), c.status);
        if (c.status == VI_SUCCESS) {
            EXPECT_EQ(Note("viClose", api_->close(vi)), VI_SUCCESS);
            // A second close of the same handle must be refused, not taken again.
            EXPECT_EQ(Note("viClose again", api_->close(vi)), VI_ERROR_INV_OBJECT);
        } else {
            EXPECT_EQ(vi, VI_NULL);
        }
    }
    // The board is VISA's number for the interface: the simulated library
    // has board 0 only, the USB library reaches a meter under any (see
    // visa_backend.h).
    ViSession onBoard3 = VI_NULL;
    const ViStatus board3 =
        Note("viOpen on board 3", api_->open(rm, "USB3::0x1D47::0x0B62::ABC123::INSTR", 0, 0, &onBoard3));
    // Either answer is accepted, but a board that opens must report the board it was opened with.
    EXPECT_TRUE(board3 == VI_SUCCESS || board3 == VI_ERROR_RSRC_NFOUND) << std::hex << board3;
    if (board3 == VI_SUCCESS) {
        ViUInt16 board = 0;
        EXPECT_EQ(api_->getAttribute(onBoard3, VI_ATTR_INTF_NUM, &board), VI_SUCCESS);
        EXPECT_EQ(board, 3) << "the board the session was opened with";
        EXPECT_EQ(api_->close(onBoard3), VI_SUCCESS);
    }

    ViSession vi = VI_NULL;
    ASSERT_EQ(api_->open(rm, kAbc, 0, 0, &vi), VI_SUCCESS);
    char name[VI_FIND_BUFLEN] = {};
    ViUInt32 count = 0;
    ViFindList list = VI_NULL;
    ASSERT_EQ(api_->findRsrc(rm, kAll, &list, &count, name), VI_SUCCESS);
    // Closing the manager also ends the session and the find list made from it, as the calls below
    // check.
    EXPECT_EQ(Note("viClose of the resource manager", api_->close(rm)), VI_SUCCESS);
    EXPECT_EQ(Note("viWrite on a session of a closed manager", api_->WriteText(vi, "*idn?\n")), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(Note("viFindNext on a list of a closed manager", api_->findNext(list, name)), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(api_->close(vi), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(Note("viOpen on a closed manager", api_->open(rm, kAbc, 0, 0, &vi)), VI_ERROR_INV_OBJECT);
    // A refused open still writes VI_NULL to its output.
    EXPECT_EQ(vi, VI_NULL);
    EXPECT_EQ(Note("viClose(VI_NULL)", api_->close(VI_NULL)), VI_WARN_NULL_OBJECT);

    // The meter was let go with the manager: another manager opens it.
    ASSERT_EQ(api_->open(other, kAbc, 0, 0, &vi), VI_SUCCESS);
    // Only possible because closing rm also let go of the meter.
    EXPECT_EQ(api_->Ask(vi, "*idn?\n"), kIdentity);
    EXPECT_EQ(api_->close(other), VI_SUCCESS);
}

TEST_P(VisaContract, FindListsGiveEachNameOnceAndCloseOnTheirOwn)
{
    START_OR_SKIP(MeterSetup{{"ABC123", "DEF456"}});
    ASSERT_EQ(api_->openDefaultRM(&api_->rm), VI_SUCCESS);
    const ViSession rm = api_->rm;
    char name[VI_FIND_BUFLEN] = {};
    ViUInt32 count = 0;
    ViFindList list = VI_NULL;
    ASSERT_EQ(Note("viFindRsrc of both", api_->findRsrc(rm, kAll, &list, &count, name)), VI_SUCCESS);
    // The first match comes back in `name` and the count covers every match, so the order found is
    // ABC123, then DEF456.
    EXPECT_EQ(count, 2U);
    EXPECT_STREQ(name, kAbc);
    EXPECT_EQ(Note("viFindNext", api_->findNext(list, name)), VI_SUCCESS);
    EXPECT_STREQ(name, kDef);
    EXPECT_EQ(Note("viFindNext past the end", api_->findNext(list, name)), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(Note("viClose of the list", api_->close(list)), VI_SUCCESS);
    EXPECT_EQ(Note("viFindNext on a closed list", api_->findNext(list, name)), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(api_->close(list), VI_ERROR_INV_OBJECT);

    struct Case {
        const char* expression;
        ViStatus status;
        ViUInt32 count;
    };
    const Case cases[] = {
        {"USB?*::0x1D47::0x0B62::DEF?*", VI_SUCCESS, 1},
        {"USB?*::0x1D47::0x0B62::XYZ?*", VI_ERROR_RSRC_NFOUND, 0},
        {"GPIB?*INSTR", VI_ERROR_RSRC_NFOUND, 0},
        {"USB[", VI_ERROR_INV_EXPR, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        // Preset to 99 so that each failing search must itself set the count to 0 and the list to
        // VI_NULL.
        count = 99;
        list = 99;
        EXPECT_EQ(Note(std::string("viFindRsrc ") + c.expression,
                       api_->findRsrc(rm, c.expression, &list, &count, name)),
                  c.status);
        EXPECT_EQ(count, c.count);
        if (c.status == VI_SUCCESS) {
            EXPECT_EQ(api_->close(list), VI_SUCCESS);
        } else {
            EXPECT_EQ(list, VI_NULL);
        }
    }
    EXPECT_EQ(Note("viFindRsrc with no expression", api_->findRsrc(rm, nullptr, &list, &count, name)),
              VI_ERROR_INV_EXPR);
    EXPECT_EQ(Note("viFindRsrc on no manager", api_->findRsrc(kBogus, kAll, &list, &count, name)), VI_ERROR_INV_OBJECT);
}

TEST_P(VisaContract, AReadShorterThanTheReplyGivesItInPiecesUpToItsEnd)
{
    START_OR_SKIP();
    const ViSession vi = Open("ABC123", 2000);
    // 34 is one byte short of the reply, 35 is exact, and 1, 10 and 200 are small and large. The
    // write is repeated for each count.
    for (const ViUInt32 count : {1U, 10U, 34U, 35U, 200U}) {
        SCOPED_TRACE(count);
        ASSERT_EQ(api_->WriteText(vi, "*idn?\n"), VI_SUCCESS);
        std::string whole;
        std::vector<ViStatus> statuses;
        // 50 reads is more than the 35 that one-byte reads need, and stops a read that never ends.
        for (int guard = 0; guard < 50; ++guard) {
            std::string piece;
            statuses.push_back(api_->ReadText(vi, piece, count));
            whole += piece;
            if (statuses.back() != VI_SUCCESS_MAX_CNT) {
                EXPECT_LE(piece.size(), count);
                break;
            }
            EXPECT_EQ(piece.size(), count) << "a read that gives VI_SUCCESS_MAX_CNT fills its count";
        }
        EXPECT_EQ(whole, kIdentity);
        // Reads needed, rounded up: 10 bytes gives 4 reads (10, 10, 10, 5) and 34 gives 2. 35
        // gives one read, which ends the message and so returns VI_SUCCESS, not
        // VI_SUCCESS_MAX_CNT.
        const std::size_t reads = (kIdentity.size() + count - 1) / count;
        std::vector<ViStatus> expected(reads, VI_SUCCESS_MAX_CNT);
        expected.back() = VI_SUCCESS;
        EXPECT_EQ(statuses, expected);
        Note("viRead of " + std::to_string(count) + " bytes, first", statuses.front());
        Note("viRead of " + std::to_string(count) + " bytes, last", statuses.back());
    }
}

TEST_P(VisaContract, AReadWithNoReplyTimesOutAndTheNextQueryWorks)
{
    START_OR_SKIP();
    const ViSession vi = Open("ABC123", kShortTimeoutMs);
    std::string reply = "unchanged";
    // With no query sent there is nothing to read; the reply must be emptied, not left as it was.
    EXPECT_EQ(Note("viRead with nothing asked", api_->ReadText(vi, reply, 100)), VI_ERROR_TMO);
    EXPECT_EQ(reply, "");
    EXPECT_EQ(api_->Ask(vi, "*idn?\n"), kIdentity);
    // A zero timeout must still give VI_ERROR_TMO, not a different status.
    ASSERT_EQ(api_->setAttribute(vi, VI_ATTR_TMO_VALUE, 0), VI_SUCCESS);
    EXPECT_EQ(Note("viRead with timeout 0 and nothing asked", api_->ReadText(vi, reply, 100)), VI_ERROR_TMO);
    EXPECT_EQ(reply, "");
}

TEST_P(VisaContract, TheTerminationCharacterIsKeptButNeitherMeterEndsAReplyAtIt)
{
    START_OR_SKIP();
    const ViSession vi = Open("ABC123", 2000);
    unsigned char termChar = 0;
    ViUInt16 enabled = 99;
    EXPECT_EQ(Note("viGetAttribute VI_ATTR_TERMCHAR", api_->getAttribute(vi, VI_ATTR_TERMCHAR, &termChar)), VI_SUCCESS);
    EXPECT_EQ(termChar, '\n');
    EXPECT_EQ(Note("viGetAttribute VI_ATTR_TERMCHAR_EN", api_->getAttribute(vi, VI_ATTR_TERMCHAR_EN, &enabled)),
              VI_SUCCESS);
    // The defaults: line feed as the character, and not enabled.
    EXPECT_EQ(enabled, 0);
    EXPECT_EQ(Note("viSetAttribute VI_ATTR_TERMCHAR ','", api_->setAttribute(vi, VI_ATTR_TERMCHAR, ',')), VI_SUCCESS);
    EXPECT_EQ(Note("viSetAttribute VI_ATTR_TERMCHAR_EN 1", api_->setAttribute(vi, VI_ATTR_TERMCHAR_EN, 1)), VI_SUCCESS);
    EXPECT_EQ(api_->getAttribute(vi, VI_ATTR_TERMCHAR, &termChar), VI_SUCCESS);
    EXPECT_EQ(termChar, ',');
    EXPECT_EQ(api_->getAttribute(vi, VI_ATTR_TERMCHAR_EN, &enabled), VI_SUCCESS);
    EXPECT_EQ(enabled, 1);
    // Neither meter declares that it takes a termination character: the
    // reply ends at its end of message, commas and all.
    ASSERT_EQ(api_->WriteText(vi, "*idn?\n"), VI_SUCCESS);
    std::string reply;
    EXPECT_EQ(Note("viRead with VI_ATTR_TERMCHAR_EN", api_->ReadText(vi, reply, 200)), VI_SUCCESS);
    EXPECT_EQ(reply, kIdentity);
}

TEST_P(VisaContract, ADeviceClearDropsTheReplyNotRead)
{
    START_OR_SKIP();
    const ViSession vi = Open("ABC123", kShortTimeoutMs);
    ASSERT_EQ(api_->WriteText(vi, "*idn?\n"), VI_SUCCESS);
    // viClear drops the reply that is waiting, so the read below times out.
    EXPECT_EQ(Note("viClear", Clear(vi)), VI_SUCCESS);
    std::string reply;
    EXPECT_EQ(Note("viRead after viClear", api_->ReadText(vi, reply, 100)), VI_ERROR_TMO);
    EXPECT_EQ(reply, "");
    // The session is still usable after the clear.
    EXPECT_EQ(api_->Ask(vi, "*idn?\n"), kIdentity);
}

TEST_P(VisaContract, ASessionClosedDuringItsReadEndsThatReadAsItWouldHaveEnded)
{
    START_OR_SKIP();
    // 3000 ms is long enough for the close below to happen while the read is still waiting.
    const ViSession vi = Open("ABC123", 3000);
    const std::size_t readsBefore = meters_->Events("ABC123", "viRead");
    ViStatus readStatus = VI_SUCCESS;
    std::string reply = "unchanged";
    std::atomic<bool> readEnded{false};
    std::thread reader([&] {
        readStatus = api_->ReadText(vi, reply, 100);
        readEnded = true;
    });
    // Waits until the meter has seen the read's request, so the close falls inside the read.
    ASSERT_TRUE(AwaitEvents("ABC123", "viRead", readsBefore + 1)) << "the read never reached the meter";
    EXPECT_EQ(Note("viClose during another thread's viRead", api_->close(vi)), VI_SUCCESS);
    // The read is still waiting, so the close has returned without waiting for its timeout.
    EXPECT_FALSE(readEnded) << "the close waited for the read";
    reader.join();
    // No query was sent, so the read ends with the timeout it would have had without the close.
    EXPECT_EQ(Note("that viRead", readStatus), VI_ERROR_TMO);
    EXPECT_EQ(reply, "");
    EXPECT_EQ(Note("viWrite after the close", api_->WriteText(vi, "*idn?\n")), VI_ERROR_INV_OBJECT);
    const ViSession again = Open("ABC123", 2000);
    EXPECT_EQ(api_->Ask(again, "*idn?\n"), kIdentity) << "the meter opens again once the read has ended";
}

TEST_P(VisaContract, AMeterSwitchedOffIsLostToItsSessionsAndTheOthersCarryOn)
{
    START_OR_SKIP(MeterSetup{{"ABC123", "DEF456"}});
    const ViSession vi = Open("ABC123", kShortTimeoutMs);
    const ViSession other = Open("DEF456", 2000);
    ASSERT_EQ(api_->Ask(vi, "*idn?\n"), kIdentity);
    meters_->SwitchOff("ABC123");
    std::string reply;
    ViUInt32 sent = 99;
    // Preset to 99 so the refused write must report 0 bytes sent.
    EXPECT_EQ(Note("viWrite to a meter switched off", api_->WriteText(vi, "*idn?\n", &sent)), VI_ERROR_CONN_LOST);
    EXPECT_EQ(sent, 0U);
    EXPECT_EQ(Note("viRead from it", api_->ReadText(vi, reply, 100)), VI_ERROR_CONN_LOST);
    EXPECT_EQ(Note("viClear of it", Clear(vi)), VI_ERROR_CONN_LOST);
    ViUInt32 timeout = 0;
    // Attributes are kept on the session and are still answered after the meter is lost.
    EXPECT_EQ(Note("viGetAttribute on its session", api_->getAttribute(vi, VI_ATTR_TMO_VALUE, &timeout)), VI_SUCCESS);
    EXPECT_EQ(api_->FindNames(kAll), std::vector<std::string>{kDef});
    ViSession none = 99;
    // The manager no longer sees the meter, so opening it fails.
    EXPECT_EQ(Note("viOpen of it", api_->open(api_->rm, kAbc, 0, 0, &none)), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(api_->Ask(other, "*idn?\n"), "KORVALEN,ZQ6140,DEF456,02.05-11-07\n");

    meters_->SwitchOn("ABC123");
    std::vector<std::string> back = api_->FindNames(kAll);
    std::sort(back.begin(), back.end());  // the USB library finds it at a new address, after DEF456
    EXPECT_EQ(back, (std::vector<std::string>{kAbc, kDef}));
    // The meter being back does not restore the old session; only a new session reaches it.
    EXPECT_EQ(Note("viWrite on the old session once it is back", api_->WriteText(vi, "*idn?\n")), VI_ERROR_CONN_LOST);
    EXPECT_EQ(Note("viClose of the lost session", api_->close(vi)), VI_SUCCESS);
    EXPECT_EQ(api_->Ask(Open("ABC123", 2000), "*idn?\n"), kIdentity) << "a new session reaches it";
}

TEST_P(VisaContract, AMeterLostDuringAWriteFailsThatWriteAndEveryLaterCall)
{
    // The meters' setups unplug the first meter after 100 bulk-out bytes, so the 240-byte write
    // below is cut off partway.
    START_OR_SKIP(MeterSetup{{"ABC123"}, Loss::MidWrite});
    const ViSession vi = Open("ABC123", kShortTimeoutMs);
    ASSERT_EQ(api_->WriteText(vi, "system:update\n"), VI_SUCCESS);
    ViUInt32 sent = 0;
    EXPECT_EQ(Note("viWrite that meets the unplug", api_->WriteText(vi, std::string(240, 'd'), &sent)),
              VI_ERROR_CONN_LOST);
    // Part of the write may have gone out, but never all of it.
    EXPECT_LT(sent, 240U);
    std::printf("[ returned ] bytes that write gave: %u\n", static_cast<unsigned>(sent));
    std::string reply;
    EXPECT_EQ(Note("viRead after it", api_->ReadText(vi, reply, 100)), VI_ERROR_CONN_LOST);
    EXPECT_EQ(Note("viWrite after it", api_->WriteText(vi, "*idn?\n")), VI_ERROR_CONN_LOST);
    EXPECT_EQ(Note("viClear after it", Clear(vi)), VI_ERROR_CONN_LOST);
    // A meter lost this way is off the bus, so the search finds nothing.
    EXPECT_TRUE(api_->FindNames(kAll).empty());
}

TEST_P(VisaContract, AMeterLostWhileAReadWaitsFailsThatRead)
{
    START_OR_SKIP(MeterSetup{{"ABC123"}, Loss::MidRead});
    // The 5000 ms timeout outlasts the loss, so the read must end with VI_ERROR_CONN_LOST rather
    // than VI_ERROR_TMO.
    const ViSession vi = Open("ABC123", 5000);
    ASSERT_EQ(api_->WriteText(vi, "system:update\n"), VI_SUCCESS);
    const std::size_t readsBefore = meters_->Events("ABC123", "viRead");
    ViStatus readStatus = VI_SUCCESS;
    std::string reply = "unchanged";
    std::thread reader([&] { readStatus = api_->ReadText(vi, reply, 100); });
    ASSERT_TRUE(AwaitEvents("ABC123", "viRead", readsBefore + 1)) << "the read never reached the meter";
    // For the simulated meters this does nothing: their timed unplug ends the wait.
    meters_->LoseMidRead("ABC123");
    reader.join();
    EXPECT_EQ(Note("viRead waiting as the meter leaves", readStatus), VI_ERROR_CONN_LOST);
    EXPECT_EQ(reply, "");
    EXPECT_EQ(api_->WriteText(vi, "*idn?\n"), VI_ERROR_CONN_LOST);
}

TEST_P(VisaContract, AttributesAnswerTheirValuesAndRefuseWhatCannotBeSet)
{
    START_OR_SKIP();
    // OpenSerial's session has a timeout of 2000 ms, as the first row below expects.
    const ViSession vi = api_->OpenSerial("ABC123");
    ASSERT_NE(vi, VI_NULL);
    enum class Type { U8, U16, U32, Text };
    struct Get {
        const char* name;
        ViAttr attribute;
        Type type;
        ViUInt32 number;
        const char* text;
    };
    const Get gets[] = {
        {"VI_ATTR_TMO_VALUE", VI_ATTR_TMO_VALUE, Type::U32, 2000, nullptr},
        {"VI_ATTR_RSRC_NAME", VI_ATTR_RSRC_NAME, Type::Text, 0, kAbc},
        {"VI_ATTR_RSRC_CLASS", VI_ATTR_RSRC_CLASS, Type::Text, 0, "INSTR"},
        {"VI_ATTR_INTF_TYPE", VI_ATTR_INTF_TYPE, Type::U16, VI_INTF_USB, nullptr},
        {"VI_ATTR_INTF_NUM", VI_ATTR_INTF_NUM, Type::U16, 0, nullptr},
        {"VI_ATTR_MANF_ID", VI_ATTR_MANF_ID, Type::U16, 0x1D47, nullptr},
        {"VI_ATTR_MODEL_CODE", VI_ATTR_MODEL_CODE, Type::U16, 0x0B62, nullptr},
        {"VI_ATTR_USB_SERIAL_NUM", VI_ATTR_USB_SERIAL_NUM, Type::Text, 0, "ABC123"},
        {"VI_ATTR_TERMCHAR", VI_ATTR_TERMCHAR, Type::U8, '\n', nullptr},
        {"VI_ATTR_TERMCHAR_EN", VI_ATTR_TERMCHAR_EN, Type::U16, 0, nullptr},
        {"VI_ATTR_SEND_END_EN", VI_ATTR_SEND_END_EN, Type::U16, 1, nullptr},
    };
    for (const Get& g : gets) {
        SCOPED_TRACE(g.name);
        // Each value is read into a zeroed buffer big enough for the text attributes and then
        // taken as its type. memcpy avoids reading a misaligned integer; U8 rows compare only the
        // first byte.
        unsigned char value[VI_FIND_BUFLEN];
        std::memset(value, 0, sizeof value);
        ASSERT_EQ(Note(std::string("viGetAttribute ") + g.name, api_->getAttribute(vi, g.attribute, value)),
                  VI_SUCCESS);
        switch (g.type) {
        case Type::U8: EXPECT_EQ(value[0], g.number); break;
        case Type::U16: {
            ViUInt16 number = 0;
            std::memcpy(&number, value, sizeof number);
            EXPECT_EQ(number, g.number);
            break;
        }
        case Type::U32: {
            ViUInt32 number = 0;
            std::memcpy(&number, value, sizeof number);
            EXPECT_EQ(number, g.number);
            break;
        }
        case Type::Text: EXPECT_STREQ(reinterpret_cast<const char*>(value), g.text); break;
        }
    }
    char maker[VI_FIND_BUFLEN] = {};
    EXPECT_EQ(Note("viGetAttribute VI_ATTR_RSRC_MANF_NAME", api_->getAttribute(vi, VI_ATTR_RSRC_MANF_NAME, maker)),
              VI_SUCCESS);
    // Only checked for being non-empty: the libraries may name the manufacturer differently.
    EXPECT_STRNE(maker, "");
    ViUInt32 unknown = 0;
    EXPECT_EQ(Note("viGetAttribute of an unknown attribute", api_->getAttribute(vi, 0x3FFF7777UL, &unknown)),
              VI_ERROR_NSUP_ATTR);

    struct Set {
        const char* name;
        ViAttr attribute;
        ViAttrState value;
        ViStatus status;
    };
    // Read-only attributes and out-of-range values must be refused, with different statuses for an
    // unknown attribute and a bad value.
    const Set sets[] = {
        {"VI_ATTR_TMO_VALUE 1234", VI_ATTR_TMO_VALUE, 1234, VI_SUCCESS},
        {"VI_ATTR_TMO_VALUE infinite", VI_ATTR_TMO_VALUE, VI_TMO_INFINITE, VI_SUCCESS},
        {"VI_ATTR_SEND_END_EN 0", VI_ATTR_SEND_END_EN, 0, VI_SUCCESS},
        {"VI_ATTR_RSRC_NAME", VI_ATTR_RSRC_NAME, 0, VI_ERROR_ATTR_READONLY},
        {"VI_ATTR_USB_SERIAL_NUM", VI_ATTR_USB_SERIAL_NUM, 0, VI_ERROR_ATTR_READONLY},
        {"VI_ATTR_MODEL_NAME", VI_ATTR_MODEL_NAME, 0, VI_ERROR_ATTR_READONLY},
        {"VI_ATTR_RSRC_MANF_NAME", VI_ATTR_RSRC_MANF_NAME, 0, VI_ERROR_ATTR_READONLY},
        {"an unknown attribute", 0x3FFF7777UL, 1, VI_ERROR_NSUP_ATTR},
        {"VI_ATTR_TERMCHAR 0x100", VI_ATTR_TERMCHAR, 0x100, VI_ERROR_NSUP_ATTR_STATE},
        {"VI_ATTR_TERMCHAR_EN 2", VI_ATTR_TERMCHAR_EN, 2, VI_ERROR_NSUP_ATTR_STATE},
    };
    for (const Set& s : sets) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(Note(std::string("viSetAttribute ") + s.name, api_->setAttribute(vi, s.attribute, s.value)),
                  s.status);
    }
    ViUInt32 timeout = 0;
    EXPECT_EQ(api_->getAttribute(vi, VI_ATTR_TMO_VALUE, &timeout), VI_SUCCESS);
    // The last accepted timeout, infinite, is the one kept.
    EXPECT_EQ(timeout, VI_TMO_INFINITE);
    ViUInt16 sendEnd = 99;
    EXPECT_EQ(api_->getAttribute(vi, VI_ATTR_SEND_END_EN, &sendEnd), VI_SUCCESS);
    EXPECT_EQ(sendEnd, 0);
    unsigned char termChar = 0;
    EXPECT_EQ(api_->getAttribute(vi, VI_ATTR_TERMCHAR, &termChar), VI_SUCCESS);
    EXPECT_EQ(termChar, '\n') << "a refused value leaves the attribute as it was";
    EXPECT_EQ(api_->getAttribute(vi, 0x3FFF7777UL, &unknown), VI_ERROR_NSUP_ATTR) << "nor is an unknown one kept";
}

TEST_P(VisaContract, EveryCallOnAnInvalidOrClosedSessionIsRefused)
{
    START_OR_SKIP();
    const ViSession closed = api_->OpenSerial("ABC123");
    ASSERT_EQ(api_->close(closed), VI_SUCCESS);
    // The same calls are checked on a handle never opened and on one already closed.
    for (const ViSession vi : {kBogus, closed}) {
        SCOPED_TRACE(vi == kBogus ? "never opened" : "closed");
        const std::string which = vi == kBogus ? " on a session never opened" : " on a closed session";
        std::string reply;
        ViUInt32 timeout = 0;
        char name[VI_FIND_BUFLEN] = {};
        ViFindList list = VI_NULL;
        ViUInt32 count = 0;
        ViSession opened = VI_NULL;
        EXPECT_EQ(Note("viWrite" + which, api_->WriteText(vi, "*idn?\n")), VI_ERROR_INV_OBJECT);
        EXPECT_EQ(Note("viRead" + which, api_->ReadText(vi, reply, 100)), VI_ERROR_INV_OBJECT);
        EXPECT_EQ(Note("viClear" + which, Clear(vi)), VI_ERROR_INV_OBJECT);
        EXPECT_EQ(Note("viGetAttribute" + which, api_->getAttribute(vi, VI_ATTR_TMO_VALUE, &timeout)),
                  VI_ERROR_INV_OBJECT);
        EXPECT_EQ(Note("viSetAttribute" + which, api_->setAttribute(vi, VI_ATTR_TMO_VALUE, 10)), VI_ERROR_INV_OBJECT);
        // Session handles are passed where a find list or manager is expected, and must be refused
        // there as well.
        EXPECT_EQ(Note("viFindNext" + which, api_->findNext(vi, name)), VI_ERROR_INV_OBJECT);
        EXPECT_EQ(Note("viFindRsrc" + which, api_->findRsrc(vi, kAll, &list, &count, name)), VI_ERROR_INV_OBJECT);
        EXPECT_EQ(Note("viOpen" + which, api_->open(vi, kAbc, 0, 0, &opened)), VI_ERROR_INV_OBJECT);
        EXPECT_EQ(Note("viClose" + which, api_->close(vi)), VI_ERROR_INV_OBJECT);
    }
    // An instrument's session is no resource manager.
    const ViSession vi = api_->OpenSerial("ABC123");
    ViSession opened = VI_NULL;
    // Opening through an instrument's session must be refused as an invalid object.
    EXPECT_EQ(Note("viOpen on an instrument's session", api_->open(vi, kAbc, 0, 0, &opened)), VI_ERROR_INV_OBJECT);
}

}  // namespace
}  // namespace meterload::testing
