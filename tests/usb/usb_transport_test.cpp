// The USB library through the real libusb against emulated ZQ6140s: the
// search and names, USBTMC framing with the packet boundaries the device
// sees, and recovery from the faults a real device or bus shows.
#include "tests/sim/visa_api.h"
#include "tests/usb/emulated_bus.h"
#include "visa_surface/visa_constants.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace meterload::testing {
namespace {

using visa::ViByte;

constexpr const char* kAll = "USB?*::0x1D47::0x0B62::?*INSTR";

// Each test builds its own emulated bus with Start and loads the library over it; the two live as
// members so that helpers and TearDown reach them. The helpers read the bus's transcript as
// WireEvents: by name and one optional key=value in Events and AwaitEvent, or as bulk-out packet
// sizes in PacketsSince.
class UsbTransportTest : public ::testing::Test {
protected:
    // False when umockdev cannot start here; the test is then skipped.
    bool Start(const std::string& instruments, const std::map<std::string, UsbFaults>& faults = {})
    {
        // The bus is made before it is checked, so that a failed start still leaves bus_ set and
        // START_OR_SKIP can ask it WhyNotStarted.
        bus_ = std::make_unique<EmulatedBus>(instruments, faults);
        if (!bus_->Started()) {
            return false;
        }
        // The library is loaded only once the emulated bus is up; when the start fails, api_ stays
        // null and the test is skipped before any helper uses it.
        api_ = std::make_unique<VisaApi>(USBTMC_LIBRARY_PATH);
        return true;
    }

    void TearDown() override
    {
        api_.reset();  // the library lets go of the devices before the bus goes
        bus_.reset();
    }

    // Failures are EXPECTs, not ASSERTs: a session that did not open comes back as VI_NULL and the
    // test goes on, so the later checks on that session report the failure too.
    ViSession Open(const std::string& serial, ViUInt32 timeoutMs = 300)
    {
        const ViSession vi = api_->OpenSerial(serial);
        EXPECT_NE(vi, visa::VI_NULL) << "cannot open " << serial;
        EXPECT_EQ(api_->setAttribute(vi, visa::VI_ATTR_TMO_VALUE, timeoutMs), visa::VI_SUCCESS);
        return vi;
    }

    // Names come back in the order the library gives them: the first from viFindRsrc, the rest
    // from viFindNext until `count` names are held or a call fails. Any failing search, not-found
    // included, gives an empty list; SearchStatus is for telling those apart.
    std::vector<std::string> Search(const char* expression)
    {
        std::vector<std::string> names;
        ViSession rm = visa::VI_NULL;
        EXPECT_EQ(api_->openDefaultRM(&rm), visa::VI_SUCCESS);
        char name[visa::VI_FIND_BUFLEN] = {};
        ViUInt32 count = 0;
        visa::ViFindList list = 0;
        if (api_->findRsrc(rm, expression, &list, &count, name) == visa::VI_SUCCESS) {
            names.push_back(name);
            while (names.size() < count && api_->findNext(list, name) == visa::VI_SUCCESS) {
                names.push_back(name);
            }
        }
        api_->close(rm);
        return names;
    }

    // viFindRsrc's status for `expression`, on a resource manager of its own.
    ViStatus SearchStatus(const char* expression)
    {
        // A resource manager of its own, closed again before the status is returned, so no search
        // state outlives the call.
        ViSession rm = visa::VI_NULL;
        EXPECT_EQ(api_->openDefaultRM(&rm), visa::VI_SUCCESS);
        char name[visa::VI_FIND_BUFLEN] = {};
        ViUInt32 count = 0;
        visa::ViFindList list = 0;
        const ViStatus status = api_->findRsrc(rm, expression, &list, &count, name);
        api_->close(rm);
        return status;
    }

    // The bus's events of `serial` named `name`, with `key`=`value` when given.
    std::size_t Events(const std::string& serial, const std::string& name, const std::string& key = "",
                       const std::string& value = "") const
    {
        // With `key` empty, only the name is compared; otherwise the event must also carry
        // key=value exactly, and an event without that key does not match unless `value` is what
        // Field returns for it.
        std::size_t count = 0;
        for (const WireEvent& event : bus_->Transcript(serial)) {
            count += event.name == name && (key.empty() || event.Field(key) == value) ? 1U : 0U;
        }
        return count;
    }

    // Waits until the bus shows such an event; false if it never comes (a
    // guard against hanging, not a measure).
    bool AwaitEvent(const std::string& serial, const std::string& name, const std::string& key = "",
                    const std::string& value = "") const
    {
        // Polls every 5 ms for up to 60 s.
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (Events(serial, name, key, value) == 0) {
            if (std::chrono::steady_clock::now() > guard) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // The packets of the bulk-out transfers since `from`.
    std::vector<std::size_t> PacketsSince(const std::string& serial, std::size_t from) const
    {
        // `from` must be a packet count taken earlier from the same serial; a larger one would
        // start the copy past the end.
        const std::vector<std::size_t> all = bus_->OutPackets(serial);
        return std::vector<std::size_t>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
    }

    std::unique_ptr<EmulatedBus> bus_;
    std::unique_ptr<VisaApi> api_;
};

// An unbraced if, so it must stand alone as a statement; GTEST_SKIP returns from the test body,
// and in a loop it skips every case still to come.
#define START_OR_SKIP(...)                                                       \
    if (!Start(__VA_ARGS__)) {                                                   \
        GTEST_SKIP() << "umockdev cannot start here: " << bus_->WhyNotStarted(); \
    }

TEST_F(UsbTransportTest, FindsEveryMeterUnderBoardZeroAndOpensItUnderAnyBoard)
{
    START_OR_SKIP("serials=AAA111,BBB222,CCC333");
    // The board is VISA's number, not the USB bus (1 here).
    EXPECT_EQ(Search(kAll),
              (std::vector<std::string>{"USB0::0x1D47::0x0B62::AAA111::INSTR", "USB0::0x1D47::0x0B62::BBB222::INSTR",
                                        "USB0::0x1D47::0x0B62::CCC333::INSTR"}));
    EXPECT_EQ(Search("USB[0-9]*::0x1D47::0x0B62::BBB?*INSTR"),
              std::vector<std::string>{"USB0::0x1D47::0x0B62::BBB222::INSTR"});
    EXPECT_TRUE(Search("USB1::?*").empty()) << "the bus number is not the board";
    EXPECT_TRUE(Search("USB[0-9]*::7495::2914::?*INSTR").empty()) << "names are in hex";

    // Opened by a lower-case serial, yet the attribute reads back the meter's own upper-case
    // serial.
    const ViSession vi = Open("ccc333");
    char serial[visa::VI_FIND_BUFLEN] = {};
    ASSERT_EQ(api_->getAttribute(vi, 0xBFFF01A0UL, serial), visa::VI_SUCCESS);
    EXPECT_STREQ(serial, "CCC333");
    // Set to 99 first, so that a call that left it untouched cannot pass as board 0.
    visa::ViUInt16 board = 99;
    ASSERT_EQ(api_->getAttribute(vi, 0x3FFF0176UL, &board), visa::VI_SUCCESS);
    EXPECT_EQ(board, 0);

    ViSession other = visa::VI_NULL;
    // A name given with board 3 opens the meter that the search listed under board 0.
    ASSERT_EQ(api_->open(api_->rm, "USB3::0x1D47::0x0B62::AAA111::INSTR", 0, 0, &other), visa::VI_SUCCESS);
    ASSERT_EQ(api_->getAttribute(other, 0x3FFF0176UL, &board), visa::VI_SUCCESS);
    EXPECT_EQ(board, 3) << "the board the session was opened with";
    EXPECT_EQ(api_->Ask(other, "*idn?\n"), "KORVALEN,ZQ6140,AAA111,02.05-11-07\n");
}

TEST_F(UsbTransportTest, OpeningClaimsTheInterfaceAndClosingGivesItBack)
{
    START_OR_SKIP("serials=ABC123");
    // Each claim, release or attach event becomes "name interface", with " detach=value" only
    // where the event carries a detach field.
    const auto claims = [&] {
        std::vector<std::string> seen;
        for (const WireEvent& event : bus_->Transcript("ABC123")) {
            if (event.name == "claim" || event.name == "release" || event.name == "attach") {
                seen.push_back(event.name + " " + event.Field("interface") +
                               (event.Has("detach") ? " detach=" + event.Field("detach") : ""));
            }
        }
        return seen;
    };
    const ViSession vi = Open("ABC123");
    // The kernel's driver is detached as the interface is claimed.
    EXPECT_EQ(claims(), std::vector<std::string>{"claim 0 detach=1"});
    EXPECT_EQ(api_->close(vi), visa::VI_SUCCESS);
    EXPECT_EQ(claims(), (std::vector<std::string>{"claim 0 detach=1", "release 0 detach=0", "attach 0"}))
        << "the kernel's driver gets the interface back";
    // A fresh session on the same meter works, so the release and the reattach really freed the
    // interface.
    EXPECT_EQ(api_->Ask(Open("ABC123"), "*idn?\n"), "KORVALEN,ZQ6140,ABC123,02.05-11-07\n") << "opened again";
}

TEST_F(UsbTransportTest, QueryGoesOutAsOneMessageAndOneRequest)
{
    START_OR_SKIP("serials=ABC123");
    const ViSession vi = Open("ABC123");
    EXPECT_EQ(api_->Ask(vi, "*idn?\n"), "KORVALEN,ZQ6140,ABC123,02.05-11-07\n");
    // 12 + 6 bytes, aligned to 20; then the 12-byte request for the reply.
    EXPECT_EQ(bus_->OutPackets("ABC123"), (std::vector<std::size_t>{20, 12}));
    const auto writes = bus_->Writes("ABC123");
    ASSERT_EQ(writes.size(), 1U);
    EXPECT_EQ(HexBytes(writes[0]), HexBytes(BytesOf("*idn?\n")));
}

TEST_F(UsbTransportTest, EachWriteIsOneMessageWithNoZeroLengthPacketAdded)
{
    // Worked through the 12-byte header: 52+12 = 64 is one full packet; 53+12 = 65 is 64 and 1,
    // the 1 aligned to 4; 240+12 = 252 is three packets and 60; 3+12 = 15 is aligned to 16.
    struct Case {
        ViUInt32 size;
        std::vector<std::size_t> packets;
    };
    // Header and data fill whole packets for 52, 116 and 180 bytes: the
    // pad command that follows them is the update link's own answer.
    const Case cases[] = {
        {52, {64}}, {116, {64, 64}}, {180, {64, 64, 64}}, {53, {64, 4}}, {240, {64, 64, 64, 60}}, {3, {16}},
    };
    START_OR_SKIP("serials=ABC123");
    const ViSession vi = Open("ABC123");
    ASSERT_EQ(api_->WriteText(vi, "system:update\n"), visa::VI_SUCCESS);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // The packet count before the write, so that only this write's packets are compared.
        const std::size_t before = bus_->OutPackets("ABC123").size();
        ViUInt32 sent = 0;
        EXPECT_EQ(api_->WriteText(vi, std::string(c.size, 'd'), &sent), visa::VI_SUCCESS);
        EXPECT_EQ(sent, c.size);
        EXPECT_EQ(PacketsSince("ABC123", before), c.packets);
    }
    // The sum of every case's size, 644 bytes: nothing was lost, doubled or added between the
    // writes.
    EXPECT_EQ(bus_->Instrument("ABC123").updateBytes, 52U + 116 + 180 + 53 + 240 + 3);
}

TEST_F(UsbTransportTest, RepliesThatFillTheirPacketsDoNotSpillIntoTheNextRead)
{
    struct Case {
        const char* name;
        FullPacketEnd end;
        std::size_t replySize;  // with the 12-byte header: 64, 128, or a short packet
        ViUInt32 readSize;
    };
    const Case cases[] = {
        {"zero-length packet, one packet", FullPacketEnd::ZeroLengthPacket, 52, 52},
        {"padding, one packet", FullPacketEnd::Padding, 52, 52},
        {"nothing after it, one packet", FullPacketEnd::Nothing, 52, 52},
        {"zero-length packet, two packets", FullPacketEnd::ZeroLengthPacket, 116, 116},
        {"padding, two packets", FullPacketEnd::Padding, 116, 116},
        {"nothing after it, two packets", FullPacketEnd::Nothing, 116, 116},
        // A read for more than the reply: the transfer must end at the
        // announced size, not wait for a short packet that never comes.
        {"nothing after it, larger read", FullPacketEnd::Nothing, 116, 1000},
        {"zero-length packet, larger read", FullPacketEnd::ZeroLengthPacket, 52, 1000},
        {"short packet", FullPacketEnd::Padding, 30, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // replySize bytes ending in a newline, so that with the header 52 fills one 64-byte
        // packet, 116 fills two, and 30 makes a short 42-byte packet.
        const std::string reply = std::string(c.replySize - 1, 'r') + "\n";
        UsbFaults faults;
        faults.fullPacketEnd = c.end;
        // The reply's own newline is written as backslash and n in the config, since a raw newline
        // there would end the idn line.
        if (!Start("serials=ABC123\nidn=" + reply.substr(0, reply.size() - 1) + "\\n", {{"ABC123", faults}})) {
            GTEST_SKIP() << "umockdev cannot start here: " << bus_->WhyNotStarted();
        }
        const ViSession vi = Open("ABC123");
        // Two rounds, so that a zero-length packet or padding left over from the first reply would
        // show up as the start of the second.
        for (const char* which : {"first", "second"}) {
            std::string got;
            ASSERT_EQ(api_->WriteText(vi, "*idn?\n"), visa::VI_SUCCESS);
            EXPECT_EQ(api_->ReadText(vi, got, c.readSize), visa::VI_SUCCESS) << which;
            // A transfer that waits out its timeout is given up: the host discards it.
            EXPECT_EQ(Events("ABC123", "discard"), 0U) << which << " read waited out its timeout";
            EXPECT_EQ(got, reply) << which << " read";
        }
        // Called by hand so that the library lets go before the next case's Start replaces the
        // bus; the fixture's own TearDown still runs at the end, on members already reset.
        TearDown();
    }
}

TEST_F(UsbTransportTest, AReplyOverSeveralTransfersIsReadWhole)
{
    UsbFaults faults;
    // The device sends its reply in parts, split after 5; the library must join the transfers into
    // one reply.
    faults.splitReplyAfter = 5;
    START_OR_SKIP("serials=ABC123", {{"ABC123", faults}});
    const ViSession vi = Open("ABC123");
    EXPECT_EQ(api_->Ask(vi, "*idn?\n"), "KORVALEN,ZQ6140,ABC123,02.05-11-07\n");
}

TEST_F(UsbTransportTest, AReadLongerThanItsCountEndsOnTheNextRead)
{
    START_OR_SKIP("serials=ABC123");
    const ViSession vi = Open("ABC123");
    ASSERT_EQ(api_->WriteText(vi, "*idn?\n"), visa::VI_SUCCESS);
    std::string first;
    std::string rest;
    // A 10-byte read of a longer reply ends with VI_SUCCESS_MAX_CNT, and the rest stays for the
    // next read instead of being dropped.
    EXPECT_EQ(api_->ReadText(vi, first, 10), visa::VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(api_->ReadText(vi, rest, 100), visa::VI_SUCCESS);
    EXPECT_EQ(first + rest, "KORVALEN,ZQ6140,ABC123,02.05-11-07\n");
}

TEST_F(UsbTransportTest, AfterAFaultyReplyTheNextQueryWorks)
{
    struct Case {
        const char* name;
        UsbFaults faults;
        ViStatus status;
        const char* firstReply;
        ViUInt32 readSize = 200;
    };
    UsbFaults silent;
    silent.silentRequests = 1;
    UsbFaults wrongTag;
    wrongTag.wrongTags = 1;
    UsbFaults wrongId;
    wrongId.wrongMsgIds = 1;
    UsbFaults noEnd;
    noEnd.neverEndOfMessage = true;
    // A copy of `silent`, so that the request still goes unanswered and, on top of it, the abort
    // that follows answers PENDING to five checks.
    UsbFaults busy = silent;
    busy.pendingChecks = 5;
    UsbFaults larger;
    larger.ignoreMaxCount = true;
    // Forty stale replies, and the per-reply setting at 40 as well, against three of each in
    // fewStale; only the case with three succeeds.
    UsbFaults manyStale;
    manyStale.staleReplies = 40;
    manyStale.stalePerReply = 40;
    UsbFaults fewStale;
    fewStale.staleReplies = 3;
    fewStale.stalePerReply = 3;
    UsbFaults packet8;
    packet8.bulkInPacket = 8;
    UsbFaults packet16;
    packet16.bulkInPacket = 16;
    // Packets of 8 bytes, and the first reply stops after one of them: only 8 of the 12 header
    // bytes arrive before the timeout.
    UsbFaults cutHeader = packet8;
    cutHeader.firstReplyStopsAfter = 8;
    const std::string identity = "KORVALEN,ZQ6140,ABC123,02.05-11-07\n";
    const Case cases[] = {
        {"no reply", silent, visa::VI_ERROR_TMO, ""},
        // The abort is asked after for 250 ms before the device finishes it.
        {"no reply, abort pending a while", busy, visa::VI_ERROR_TMO, ""},
        {"wrong bTag", wrongTag, visa::VI_ERROR_IO, ""},
        {"wrong MsgID", wrongId, visa::VI_ERROR_IO, ""},
        // The reply arrives; the request for its end waits out the timeout.
        {"end of message never set", noEnd, visa::VI_ERROR_TMO, identity.c_str()},
        // Never more than the request: the rest of such a reply is not kept for later.
        {"reply larger than requested", larger, visa::VI_ERROR_IO, "", 10},
        {"reply that fits the request", larger, visa::VI_SUCCESS, identity.c_str()},
        {"stale replies without end", manyStale, visa::VI_ERROR_IO, ""},
        {"a few stale replies", fewStale, visa::VI_SUCCESS, identity.c_str()},
        // A header needs two packets of 8 bytes, one of 16.
        {"8-byte bulk-in packets", packet8, visa::VI_SUCCESS, identity.c_str()},
        {"16-byte bulk-in packets", packet16, visa::VI_SUCCESS, identity.c_str()},
        {"header cut short by the timeout", cutHeader, visa::VI_ERROR_TMO, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!Start("serials=ABC123", {{"ABC123", c.faults}})) {
            GTEST_SKIP() << "umockdev cannot start here: " << bus_->WhyNotStarted();
        }
        const ViSession vi = Open("ABC123", 300);
        std::string reply;
        ASSERT_EQ(api_->WriteText(vi, "*idn?\n"), visa::VI_SUCCESS);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(api_->ReadText(vi, reply, c.readSize), c.status);
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(reply, c.firstReply);
        // Only the timeout cases are timed: such a failure must have waited at least the session's
        // timeout, not given up at once.
        if (c.status == visa::VI_ERROR_TMO) {
            EXPECT_GE(took, std::chrono::milliseconds(300)) << "the session's timeout was not waited";
        }
        // Whatever the first exchange left behind, a second query on the same session must still
        // get the whole identity.
        ASSERT_EQ(api_->WriteText(vi, "*idn?\n"), visa::VI_SUCCESS);
        const ViStatus next = api_->ReadText(vi, reply, 200);
        EXPECT_EQ(reply, identity);
        // A meter that never sets end of message delivers the whole reply and still times out on
        // every read; every other case must end cleanly.
        EXPECT_EQ(next, c.faults.neverEndOfMessage ? visa::VI_ERROR_TMO : visa::VI_SUCCESS);
        TearDown();
    }
}

TEST_F(UsbTransportTest, AnIncompleteSearchIsAnErrorNotAnEmptyOne)
{
    UsbFaults busy;
    busy.serialUnanswered = true;  // writing its flash, it does not give its serial
    // With one meter and with a healthy second one: one meter that cannot be named makes the whole
    // search busy.
    for (const char* serials : {"serials=AAA111", "serials=AAA111,BBB222"}) {
        SCOPED_TRACE(serials);
        if (!Start(serials, {{"AAA111", busy}})) {
            GTEST_SKIP() << "umockdev cannot start here: " << bus_->WhyNotStarted();
        }
        // The busy status comes from visa_surface, not visa, unlike the other statuses in this
        // file.
        EXPECT_EQ(SearchStatus(kAll), visa_surface::VI_ERROR_RSRC_BUSY)
            << "a meter that cannot be named may be the one sought";
        EXPECT_EQ(SearchStatus("USB?*::0x1D47::0x0B62::CCC333::INSTR"), visa_surface::VI_ERROR_RSRC_BUSY);
        ASSERT_EQ(api_->openDefaultRM(&api_->rm), visa::VI_SUCCESS);
        ViSession vi = visa::VI_NULL;
        EXPECT_EQ(api_->open(api_->rm, "USB0::0x1D47::0x0B62::CCC333::INSTR", 0, 0, &vi),
                  visa_surface::VI_ERROR_RSRC_BUSY)
            << "an open by name searches too";
        TearDown();
    }
    // Without the unanswered serial, the same search for CCC333 is complete, and not finding it is
    // reported as such.
    START_OR_SKIP("serials=AAA111");
    EXPECT_EQ(SearchStatus("USB?*::0x1D47::0x0B62::CCC333::INSTR"), visa::VI_ERROR_RSRC_NFOUND)
        << "a complete search that found nothing";
}

TEST_F(UsbTransportTest, AMeterBeingSearchedOrOpenedDoesNotStallAnotherMetersExchange)
{
    struct Case {
        const char* name;
        UsbFaults faults;  // of AAA111, which takes seconds
        bool opens;        // viOpen of AAA111, or a search
        const char* waitsOn;
        const char* key;
        const char* value;
    };
    UsbFaults unnamed;
    unnamed.serialUnanswered = true;  // the search waits a second for its serial
    UsbFaults slowClear;
    slowClear.pendingChecks = 60;  // the open's clear is asked after for 3 s
    const Case cases[] = {
        {"search", unnamed, false, "unanswered", "request", "serial"},
        {"open", slowClear, true, "control", "answer", "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!Start("serials=AAA111,BBB222", {{"AAA111", c.faults}})) {
            GTEST_SKIP() << "umockdev cannot start here: " << bus_->WhyNotStarted();
        }
        const ViSession other = Open("BBB222");
        // Atomic, because the slow thread writes it while the main thread reads it.
        std::atomic<bool> slowEnded{false};
        std::thread slow([&] {
            if (c.opens) {
                EXPECT_NE(api_->OpenSerial("AAA111"), visa::VI_NULL);
            } else {
                EXPECT_EQ(SearchStatus(kAll), visa_surface::VI_ERROR_RSRC_BUSY);
            }
            slowEnded = true;
        });
        // The check only means something once AAA111's slow step is under way; without this wait,
        // BBB222's query could finish before it even began.
        ASSERT_TRUE(AwaitEvent("AAA111", c.waitsOn, c.key, c.value)) << "AAA111 was never waited on";
        EXPECT_EQ(api_->Ask(other, "*idn?\n"), "KORVALEN,ZQ6140,BBB222,02.05-11-07\n");
        // BBB222's whole exchange must end while AAA111's search or open is still waiting.
        EXPECT_FALSE(slowEnded) << "BBB222's exchange waited for AAA111's " << c.name;
        slow.join();
        TearDown();
    }
}

TEST_F(UsbTransportTest, AMeterSwitchedOffAndOnIsAnnouncedWhateverListenersCameAndWent)
{
    START_OR_SKIP("serials=AAA111,BBB222");
    const std::vector<std::string> both{"USB0::0x1D47::0x0B62::AAA111::INSTR", "USB0::0x1D47::0x0B62::BBB222::INSTR"};
    ASSERT_EQ(Search(kAll), both);  // this process's libusb now listens for uevents
    // A listener whose socket went between the sender's listing and its
    // send, as when a program binds a new socket under the name of one it
    // closed (or of an exited program's).
    ASSERT_EQ(::symlink("/nonexistent/socket", (bus_->RootDirectory() + "/event999").c_str()), 0);
    bus_->SwitchOff("AAA111");
    // The search after the switch-off lists only BBB222, so the removal reached this process's
    // libusb.
    EXPECT_EQ(Search(kAll), std::vector<std::string>{both[1]}) << "the remove uevent reached this process";
    bus_->SwitchOn("AAA111");
    // AAA111 comes back listed after BBB222, because it enumerates under a new, higher address.
    EXPECT_EQ(Search(kAll), (std::vector<std::string>{both[1], both[0]}))
        << "the add uevent reached this process (a new address: after BBB222's)";
}

TEST_F(UsbTransportTest, AHaltedBulkOutIsClearedForTheNextWrite)
{
    UsbFaults faults;
    faults.haltedBulkOuts = 1;
    START_OR_SKIP("serials=ABC123", {{"ABC123", faults}});
    const ViSession vi = Open("ABC123");
    ViUInt32 sent = 99;
    // The write that met the halt reports an I/O error, and `sent` is reset to 0 from 99; the
    // query after it proves that the halt was cleared.
    EXPECT_EQ(api_->WriteText(vi, "L0\n", &sent), visa::VI_ERROR_IO);
    EXPECT_EQ(sent, 0U);
    EXPECT_EQ(api_->Ask(vi, "*idn?\n"), "KORVALEN,ZQ6140,ABC123,02.05-11-07\n");
}

TEST_F(UsbTransportTest, AMeterUnpluggedMidWriteIsLostFromThenOn)
{
    // However the host controller reports the unplug first: "no device", or
    // protocol errors for a while before the node goes.
    for (const int protocolErrors : {0, 3}) {
        SCOPED_TRACE(protocolErrors);
        UsbFaults faults;
        // The unplug comes 100 bytes into the bulk-out stream, part-way into the second write.
        faults.unplugAfterBytes = 100;  // 28 bytes of system:update, then 72 of the data write
        faults.protocolErrorsAtUnplug = protocolErrors;
        if (!Start("serials=ABC123,DEF456", {{"ABC123", faults}})) {
            GTEST_SKIP() << "umockdev cannot start here: " << bus_->WhyNotStarted();
        }
        const ViSession vi = Open("ABC123");
        ASSERT_EQ(api_->WriteText(vi, "system:update\n"), visa::VI_SUCCESS);
        ViUInt32 sent = 0;
        EXPECT_EQ(api_->WriteText(vi, std::string(240, 'd'), &sent), visa_surface::VI_ERROR_CONN_LOST)
            << "on the very call that met the unplug";
        if (protocolErrors == 0) {
            // 72 bytes of the data write got out, and 72 − 12 = 60 of them are data; this is
            // checked only without protocol errors, where the first report of the unplug is "no
            // device".
            EXPECT_EQ(sent, 60U) << "what arrived after the 12-byte header";
        }
        std::string reply;
        // The session stays lost: reads and writes after the unplug report the lost connection
        // rather than a timeout.
        EXPECT_EQ(api_->ReadText(vi, reply), visa_surface::VI_ERROR_CONN_LOST);
        EXPECT_EQ(api_->WriteText(vi, "*idn?\n"), visa_surface::VI_ERROR_CONN_LOST);
        // The lost meter is gone from the search; only DEF456 is listed.
        EXPECT_EQ(Search(kAll), std::vector<std::string>{"USB0::0x1D47::0x0B62::DEF456::INSTR"});
        const ViSession other = Open("DEF456");
        EXPECT_EQ(api_->Ask(other, "*idn?\n"), "KORVALEN,ZQ6140,DEF456,02.05-11-07\n") << "the other meter carries on";
        TearDown();
    }
}

TEST_F(UsbTransportTest, ADeviceClearDropsTheReplyNotReadOrSaysItFailed)
{
    struct Case {
        const char* name;
        UsbFaults faults;
        ViStatus status;
    };
    UsbFaults pending;
    pending.pendingChecks = 8;
    UsbFaults refused;
    refused.refuseClear = true;
    const Case cases[] = {
        {"finished at once", UsbFaults{}, visa::VI_SUCCESS},
        {"pending a while", pending, visa::VI_SUCCESS},
        {"refused", refused, visa::VI_ERROR_IO},
    };
    using ViClearFn = ViStatus(METERLOAD_VI_FUNC*)(ViSession);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!Start("serials=ABC123", {{"ABC123", c.faults}})) {
            GTEST_SKIP() << "umockdev cannot start here: " << bus_->WhyNotStarted();
        }
        const ViSession vi = Open("ABC123");
        ASSERT_EQ(api_->WriteText(vi, "*idn?\n"), visa::VI_SUCCESS);
        // viClear is looked up in the library by its symbol and called on the session, with the
        // query's reply still unread.
        EXPECT_EQ(api_->Get<ViClearFn>("viClear")(vi), c.status);
        if (c.status == visa::VI_SUCCESS) {
            std::string reply;
            // After a successful clear the reply is gone, so the read waits out its timeout; after
            // a refused clear, the query below must still get a clean reply.
            EXPECT_EQ(api_->ReadText(vi, reply), visa::VI_ERROR_TMO) << "the reply was dropped";
        }
        EXPECT_EQ(api_->Ask(vi, "*idn?\n"), "KORVALEN,ZQ6140,ABC123,02.05-11-07\n");
        TearDown();
    }
}

TEST_F(UsbTransportTest, LeftoversOfAnEarlierSessionOrReplyAreSkipped)
{
    struct Case {
        const char* name;
        UsbFaults faults;
    };
    UsbFaults stale;
    stale.staleReplies = 2;
    UsbFaults stray;
    stray.strayZeroLengthPackets = 2;
    for (const Case& c : {Case{"stale reply with an earlier bTag", stale}, Case{"stray zero-length packet", stray},
                          Case{"query left unread by the session before", UsbFaults{}}}) {
        SCOPED_TRACE(c.name);
        if (!Start("serials=ABC123", {{"ABC123", c.faults}})) {
            GTEST_SKIP() << "umockdev cannot start here: " << bus_->WhyNotStarted();
        }
        // A session that asks and goes without reading, as an interrupted run does.
        const ViSession before = Open("ABC123");
        // Written and never read, so the reply to this query is left for the next session to skip.
        ASSERT_EQ(api_->WriteText(before, "*idn?\n"), visa::VI_SUCCESS);
        ASSERT_EQ(api_->close(before), visa::VI_SUCCESS);
        const ViSession vi = Open("ABC123");
        // Three queries in a row, so that no leftover is taken as the answer to a later query
        // either.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(api_->Ask(vi, "*idn?\n"), "KORVALEN,ZQ6140,ABC123,02.05-11-07\n") << "query " << i;
        }
        TearDown();
    }
}

TEST_F(UsbTransportTest, RenIsAssertedWhereTheInterfaceDeclaresIt)
{
    for (const bool ren : {true, false}) {
        SCOPED_TRACE(ren);
        UsbFaults faults;
        faults.renControl = ren;
        if (!Start("serials=ABC123", {{"ABC123", faults}})) {
            GTEST_SKIP() << "umockdev cannot start here: " << bus_->WhyNotStarted();
        }
        Open("ABC123");
        // The request numbers of all control transfers from the open, in the order they happened.
        std::vector<std::string> requests;
        for (const WireEvent& event : bus_->Transcript("ABC123")) {
            if (event.name == "control") {
                requests.push_back(event.Field("request"));
            }
        }
        // GET_CAPABILITIES, REN_CONTROL where declared, then the clear.
        EXPECT_EQ(requests,
                  ren ? (std::vector<std::string>{"7", "160", "5", "6"}) : (std::vector<std::string>{"7", "5", "6"}));
        TearDown();
    }
}

}  // namespace
}  // namespace meterload::testing
