// Opening a meter, and its messages: writes, and replies read as far as
// their headers announce.
#include "usb/usbtmc_device.h"

#include <libusb.h>

#include <algorithm>
#include <cstring>

namespace usbtmc {
namespace {

// Stray packets before a reply's header are skipped, but not for ever; so
// are the replies to earlier requests that an interrupted exchange left.
constexpr int kStrayTransfers = 64;
constexpr int kStaleReplies = 8;
// What one bulk-in transfer takes at most, whatever a header announces.
constexpr std::size_t kLargestTransfer = 1024 * 1024;

std::size_t Aligned(std::size_t size)
{
    return (size + 3) / 4 * 4;
}

}  // namespace

std::unique_ptr<UsbtmcDevice> UsbtmcDevice::Open(const InterfaceLocation& location, int& error)
{
    // A libusb context of its own: a thread waiting on this meter handles
    // this meter's events only, and never waits for another meter's thread
    // to hand over libusb's event handling.
    libusb_context* context = nullptr;
    error = libusb_init(&context);
    if (error != LIBUSB_SUCCESS) {
        return nullptr;
    }
    error = LIBUSB_ERROR_NO_DEVICE;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    libusb_device_handle* handle = nullptr;
    for (ssize_t i = 0; i < count; ++i) {
        if (libusb_get_bus_number(list[i]) == location.bus && libusb_get_device_address(list[i]) == location.address) {
            error = libusb_open(list[i], &handle);
            break;
        }
    }
    if (count >= 0) {
        libusb_free_device_list(list, 1);
    }
    if (handle == nullptr) {
        libusb_exit(context);
        return nullptr;
    }
    // The kernel's usbtmc driver lets go of the interface while we hold it
    // and takes it back when we release it.
    libusb_set_auto_detach_kernel_driver(handle, 1);
    int configuration = 0;
    if (libusb_get_configuration(handle, &configuration) == LIBUSB_SUCCESS && configuration == 0) {
        libusb_set_configuration(handle, 1);  // unconfigured: the instrument's only configuration
    }
    error = libusb_claim_interface(handle, location.interfaceNumber);
    if (error != LIBUSB_SUCCESS) {
        libusb_close(handle);
        libusb_exit(context);
        return nullptr;
    }
    std::unique_ptr<UsbtmcDevice> device(new UsbtmcDevice(context, handle, location));
    device->Prepare();
    return device;
}

UsbtmcDevice::UsbtmcDevice(libusb_context* context, libusb_device_handle* handle, const InterfaceLocation& location)
    : context_(context), handle_(handle), location_(location)
{
}

UsbtmcDevice::~UsbtmcDevice()
{
    libusb_release_interface(handle_, location_.interfaceNumber);
    libusb_close(handle_);
    libusb_exit(context_);
}

void UsbtmcDevice::Prepare()
{
    std::uint8_t reply[0x18];
    Outcome outcome = Outcome::Done;
    ControlIn(kGetCapabilities, 0, location_.interfaceNumber, reply, sizeof reply, false, outcome);
    capabilities_ = ParseCapabilities(reply, outcome == Outcome::Done ? sizeof reply : 0);
    if (capabilities_.renControl) {
        ControlIn(kRenControl, 1, location_.interfaceNumber, reply, 1, false, outcome);
    }
    // A reply an interrupted earlier session left queued, or half a message
    // it sent, would otherwise meet this session's first exchange.
    if (Clear() != Outcome::Done) {
        DrainBulkIn();
    }
}
Outcome UsbtmcDevice::Bulk(std::uint8_t endpoint, std::uint8_t* data, std::size_t size, int& transferred,
                           unsigned timeoutMs)
{
    transferred = 0;
    const int result = libusb_bulk_transfer(handle_, endpoint, data, static_cast<int>(size), &transferred, timeoutMs);
    const Outcome outcome = FailureOf(result);
    if (outcome == Outcome::Halted) {
        libusb_clear_halt(handle_, endpoint);
    }
    return outcome;
}
TransferResult UsbtmcDevice::Write(const std::uint8_t* data, std::uint32_t count, unsigned timeoutMs)
{
    const std::uint8_t tag = tags_.Next();
    std::vector<std::uint8_t> message = MessageOut(tag, data, count);
    int transferred = 0;
    TransferResult result;
    result.outcome = Bulk(location_.bulkOut, message.data(), message.size(), transferred, timeoutMs);
    const auto delivered = static_cast<std::uint32_t>(std::max(transferred - static_cast<int>(kHeaderSize), 0));
    result.count = std::min(delivered, count);
    result.outcome = AbortOutAfterTimeout(result.outcome, tag);
    return result;
}

Outcome UsbtmcDevice::AbortOutAfterTimeout(Outcome outcome, std::uint8_t tag)
{
    return outcome == Outcome::TimedOut && AbortBulkOut(tag) == Outcome::Lost ? Outcome::Lost : outcome;
}

Outcome UsbtmcDevice::AbortReply(Outcome outcome, std::uint8_t tag)
{
    // Whatever is left of the reply goes, so that the next exchange starts clean.
    return AbortBulkIn(tag) == Outcome::Lost ? Outcome::Lost : outcome;
}

UsbtmcDevice::Reply UsbtmcDevice::ReadReply(std::uint32_t count, unsigned timeoutMs,
                                            std::optional<std::uint8_t> termChar)
{
    Reply reply;
    const std::uint8_t tag = tags_.Next();
    reply.outcome = RequestReply(tag, count, termChar, timeoutMs);
    if (reply.outcome != Outcome::Done) {
        return reply;
    }
    std::vector<std::uint8_t> transfer;
    const HeaderRead read = ReadHeader(tag, count, timeoutMs, transfer);
    reply.outcome = read.outcome;
    if (read.header) {
        reply.outcome = ReadBody(*read.header, read.outcome, transfer, timeoutMs);
        TakeMessage(*read.header, transfer, reply);
    }
    if (read.protocolError || reply.outcome == Outcome::TimedOut) {
        reply.outcome = AbortReply(reply.outcome, tag);
    }
    return reply;
}

Outcome UsbtmcDevice::RequestReply(std::uint8_t tag, std::uint32_t count, std::optional<std::uint8_t> termChar,
                                   unsigned timeoutMs)
{
    std::vector<std::uint8_t> request = RequestIn(tag, count, capabilities_.termChar ? termChar : std::nullopt);
    int transferred = 0;
    const Outcome outcome = Bulk(location_.bulkOut, request.data(), request.size(), transferred, timeoutMs);
    return AbortOutAfterTimeout(outcome, tag);
}

Outcome UsbtmcDevice::ReadFirstTransfer(std::vector<std::uint8_t>& transfer, unsigned timeoutMs)
{
    // Whole packets that hold a header (one packet, unless the endpoint's
    // are smaller than a header): such a transfer completes whether or not
    // the device ends the reply with a short packet.
    transfer.assign(WholePackets(kHeaderSize, location_.packetSize), 0);
    int transferred = 0;
    const Outcome outcome = Bulk(location_.bulkIn, transfer.data(), transfer.size(), transferred, timeoutMs);
    transfer.resize(static_cast<std::size_t>(transferred));
    return outcome;
}

UsbtmcDevice::HeaderRead UsbtmcDevice::ReadHeader(std::uint8_t tag, std::uint32_t count, unsigned timeoutMs,
                                                  std::vector<std::uint8_t>& transfer)
{
    const HeaderRead protocolError{Outcome::BadReply, std::nullopt, true};
    int strays = 0;
    int stale = 0;
    for (;;) {
        const Outcome outcome = ReadFirstTransfer(transfer, timeoutMs);
        if (transfer.size() < kHeaderSize) {
            if (outcome != Outcome::Done) {
                // Nothing, or a header cut short: the timeout or the failure is what happened.
                return {outcome, std::nullopt, false};
            }
            if (++strays > kStrayTransfers) {
                return protocolError;
            }
            continue;  // a zero-length packet or padding left by an earlier reply
        }
        const std::optional<ReplyHeader> header = ParseReply(transfer.data(), transfer.size());
        const ReplyKind kind = KindOfReply(header, tag, count);
        if (kind == ReplyKind::Answer) {
            return {outcome, header, false};
        }
        if (kind == ReplyKind::Invalid || ++stale > kStaleReplies) {
            return protocolError;
        }
        // The answer to an earlier request: read to its end, keep nothing of it.
        const Outcome skipped =
            outcome == Outcome::Done
                ? ReadRest(transfer, kHeaderSize + std::size_t{header->transferSize}, timeoutMs, false)
                : outcome;
        if (skipped != Outcome::Done) {
            return {skipped, std::nullopt, false};
        }
    }
}

Outcome UsbtmcDevice::ReadBody(const ReplyHeader& header, Outcome headerOutcome, std::vector<std::uint8_t>& transfer,
                               unsigned timeoutMs)
{
    const std::size_t total = kHeaderSize + header.transferSize;
    if (transfer.size() >= total) {
        return Outcome::Done;  // everything announced is here, whatever ended the transfer
    }
    if (headerOutcome != Outcome::Done) {
        return headerOutcome;
    }
    return ReadRest(transfer, total, timeoutMs, true);
}

void UsbtmcDevice::TakeMessage(const ReplyHeader& header, const std::vector<std::uint8_t>& transfer, Reply& reply)
{
    const std::size_t total = kHeaderSize + header.transferSize;
    const std::size_t arrived = std::min(transfer.size(), total) - kHeaderSize;
    reply.data.assign(transfer.begin() + static_cast<std::ptrdiff_t>(kHeaderSize),
                      transfer.begin() + static_cast<std::ptrdiff_t>(kHeaderSize + arrived));
    // The end of the message counts only once every announced byte is here.
    reply.endOfMessage = header.endOfMessage && arrived == header.transferSize;
}

Outcome UsbtmcDevice::ReadRest(std::vector<std::uint8_t>& transfer, std::size_t total, unsigned timeoutMs, bool keep)
{
    // Sized to end exactly where the announced bytes (and their alignment
    // padding) end: a device that sends neither a short packet nor a
    // zero-length packet after whole packets still completes the transfer.
    const std::size_t packet = location_.packetSize;
    std::size_t have = transfer.size();
    std::vector<std::uint8_t> in;
    int strays = 0;
    while (have < total) {
        in.assign(std::min(WholePackets(Aligned(total) - have, packet), kLargestTransfer), 0);
        int transferred = 0;
        const Outcome outcome = Bulk(location_.bulkIn, in.data(), in.size(), transferred, timeoutMs);
        have += static_cast<std::size_t>(transferred);
        if (keep) {
            transfer.insert(transfer.end(), in.begin(), in.begin() + transferred);
        }
        if (outcome != Outcome::Done) {
            return have >= total ? Outcome::Done : outcome;
        }
        if (transferred == 0 && ++strays > kStrayTransfers) {
            return Outcome::BadReply;  // it keeps ending the transfer short of what it announced
        }
    }
    return Outcome::Done;
}

TransferResult UsbtmcDevice::Read(std::uint8_t* buffer, std::uint32_t count, unsigned timeoutMs,
                                  std::optional<std::uint8_t> termChar)
{
    TransferResult total;
    if (count == 0) {
        return total;
    }
    while (total.count < count) {
        const std::uint32_t wanted = count - total.count;
        Reply reply = ReadReply(wanted, timeoutMs, termChar);
        // Never more than asked for: ReadReply refuses a larger reply.
        std::copy(reply.data.begin(), reply.data.end(), buffer + total.count);
        total.count += static_cast<std::uint32_t>(reply.data.size());
        if (reply.outcome != Outcome::Done) {
            total.outcome = reply.outcome;
            return total;
        }
        if (reply.endOfMessage) {
            return total;
        }
        if (reply.data.empty()) {
            // An empty reply without its end would be asked for again for ever.
            total.outcome = Outcome::BadReply;
            return total;
        }
    }
    total.outcome = Outcome::CountFull;
    return total;
}
}  // namespace usbtmc
