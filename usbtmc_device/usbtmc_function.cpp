/*
 * Emulates the device side of a USBTMC interface on top of a simulated instrument model. BulkOut
 * cuts a host transfer into 64-byte packets, and Packet gathers them into messages by their
 * 12-byte header. Message then passes MsgID 1 payloads to the model's Write and sends MsgID 2
 * requests to Answer, which reads the model and queues the reply as bulk-in packets that BulkIn
 * hands to the host. Control answers the standard requests and the USBTMC class requests; abort
 * and clear empty the partial message, the queued packets and the outstanding tag. The copied
 * UsbFaults act as countdowns that are consumed as each fault fires, halted_ and unplugged_ gate
 * later transfers, and every notable step goes to record_.
 */
#include "usbtmc_device/usbtmc_function.h"

#include "usbtmc_device/usb_descriptors.h"
#include "visa_surface/transcript.h"
#include "visa_surface/visa_constants.h"

#include <algorithm>

namespace meterload::testing {
namespace {

// Every USBTMC bulk message starts with this header, and its payload begins at this offset.
constexpr std::size_t kHeader = 12;
constexpr std::uint8_t kStatusSuccess = 0x01;
constexpr std::uint8_t kStatusPending = 0x02;
constexpr std::uint8_t kStatusFailed = 0x80;
constexpr std::uint8_t kStatusNotInProgress = 0x81;

// Rounds up to a multiple of 4, as bulk messages are padded: 13 gives 16, 12 stays 12 and 0 stays
// 0.
std::size_t Aligned(std::size_t size)
{
    return (size + 3) / 4 * 4;
}

// Reads a little-endian 32-bit field; {0x05, 0x01, 0, 0} gives 261.
std::uint32_t Little32(const std::uint8_t* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

}  // namespace

// inPacket_ takes the same size that ConfigurationDescriptor announces, so Queue, QueueCut and
// BulkIn cut and end transfers at the packet size the host was told.
UsbtmcFunction::UsbtmcFunction(zqsim::InstrumentModel& model, std::size_t instrument, UsbFaults faults,
                               std::function<void(const visa_surface::EventLine&)> record)
    : model_(model),
      instrument_(instrument),
      faults_(faults),
      inPacket_(faults.bulkInPacket),
      record_(std::move(record))
{
    // The leftover bytes are queued raw with no header, so the host's first bulk-in reads bytes
    // that are not a valid reply.
    if (!faults_.leftoverAtPowerOn.empty()) {
        Queue(std::vector<std::uint8_t>(faults_.leftoverAtPowerOn.begin(), faults_.leftoverAtPowerOn.end()));
    }
}

const std::string& UsbtmcFunction::Serial() const
{
    return model_.Instruments().at(instrument_).serial;
}

void UsbtmcFunction::Unplug()
{
    unplugged_ = true;
    // Queued replies are dropped, and BulkIn returns nothing from now on.
    inPackets_.clear();
    record_(visa_surface::EventLine("unplug").Add("serial", Serial()));
}

void UsbtmcFunction::ClearHalt(std::uint8_t endpoint)
{
    // Only the bulk-out endpoint is ever halted here, so clearing any other endpoint does nothing.
    if (endpoint == kBulkOut) {
        halted_ = false;
    }
}

OutResult UsbtmcFunction::BulkOut(const std::uint8_t* data, std::size_t size, std::size_t& accepted)
{
    accepted = 0;
    // Each pending haltedBulkOuts count stalls one whole transfer and accepts nothing. halted_
    // stays set after the count runs out, so later transfers keep stalling until ClearHalt.
    if (halted_ || faults_.haltedBulkOuts > 0) {
        if (faults_.haltedBulkOuts > 0) {
            --faults_.haltedBulkOuts;
        }
        halted_ = true;
        record_(visa_surface::EventLine("stall").Add("serial", Serial()));
        return OutResult::Halted;
    }
    // Packets of a transfer: full ones, then the short one that ends it (a
    // transfer of whole packets carries no zero-length packet of its own).
    for (std::size_t offset = 0; offset < size || size == 0; offset += kPacket) {
        // The loop also runs once when size is 0, sending a zero-length packet that Packet treats
        // as short, which ends the transfer. A 150-byte transfer gives packets of 64, 64 and 22.
        std::size_t packet = std::min(kPacket, size - offset);
        // The packet that crosses the limit is only partly counted. With a limit of 100, 64 bytes
        // already taken and a 64-byte packet, accepted grows by 36 and the packet never reaches
        // Packet.
        if (faults_.unplugAfterBytes && outBytes_ + packet > *faults_.unplugAfterBytes) {
            accepted += static_cast<std::size_t>(*faults_.unplugAfterBytes - outBytes_);
            Unplug();
            return OutResult::Unplugged;
        }
        outBytes_ += packet;
        accepted += packet;
        outPackets_.push_back(packet);
        Packet(data + offset, packet);
        // Packet may have run Message, whose model outcome can unplug or halt the device. The rest
        // of the transfer is then refused, but this packet stays counted in accepted.
        if (unplugged_) {
            return OutResult::Unplugged;
        }
        if (halted_) {
            return OutResult::Halted;
        }
        if (size == 0) {
            break;
        }
    }
    return OutResult::Done;
}

std::optional<std::uint64_t> UsbtmcFunction::BytesBeforeUnplug() const
{
    if (!faults_.unplugAfterBytes) {
        return std::nullopt;
    }
    // Clamped at zero. A limit of 100 with 64 bytes taken leaves 36.
    return *faults_.unplugAfterBytes > outBytes_ ? *faults_.unplugAfterBytes - outBytes_ : 0;
}

void UsbtmcFunction::Packet(const std::uint8_t* data, std::size_t size)
{
    message_.insert(message_.end(), data, data + size);
    // The header is parsed once, as soon as 12 bytes have gathered. A MsgID 1 message spans 12 +
    // Aligned(TransferSize) bytes, so a TransferSize of 5 gives 20. Any other MsgID is a bare
    // header.
    if (message_.size() >= kHeader && messageSize_ == 0) {
        const std::uint32_t transferSize = message_[0] == 1 ? Little32(&message_[4]) : 0;
        messageSize_ = message_[0] == 1 ? kHeader + Aligned(transferSize) : kHeader;
    }
    const bool complete = messageSize_ != 0 && message_.size() >= messageSize_;
    // A full packet with an incomplete message keeps gathering; only a complete message or a short
    // packet resets the state.
    if (complete || size < kPacket) {
        if (complete) {
            Message(message_);
        }
        // A short packet ends the transfer: a message cut short is dropped.
        message_.clear();
        messageSize_ = 0;
    }
}

void UsbtmcFunction::Message(const std::vector<std::uint8_t>& message)
{
    const std::uint8_t id = message[0];
    const std::uint8_t tag = message[1];
    // A zero bTag, or a byte 2 that is not its complement, drops the whole message.
    if (tag == 0 || message[2] != static_cast<std::uint8_t>(~tag)) {
        record_(visa_surface::EventLine("bad_header").Add("serial", Serial()));
        return;
    }
    if (id == 2) {
        Answer(tag, Little32(&message[4]));
        return;
    }
    if (id != 1) {
        return;
    }
    // Packet sized the message from this same TransferSize, so at least count bytes follow the
    // header.
    const std::uint32_t count = Little32(&message[4]);
    const zqsim::WriteOutcome outcome = model_.Write(instrument_, message.data() + kHeader, count);
    visa_surface::EventLine line("viWrite");
    line.Add("serial", Serial()).Add("count", count).AddStatus(outcome.status).Add("returned", outcome.returned);
    line.Add("kind", zqsim::WriteKindName(outcome.kind)).AddHex("data", message.data() + kHeader, count);
    record_(line);
    // BulkOut checks halted_ and unplugged_ right after Packet returns, so this outcome ends the
    // bulk-out transfer that carried the message.
    if (outcome.status == visa::VI_ERROR_IO) {
        halted_ = true;  // the device refuses the data by stalling
    } else if (outcome.status == visa_surface::VI_ERROR_CONN_LOST || model_.Instruments().at(instrument_).unplugged) {
        Unplug();
    }
}

std::vector<std::uint8_t> UsbtmcFunction::ReplyTransfer(std::uint8_t tag, const std::string& data,
                                                        bool endOfMessage) const
{
    // TransferSize holds the unpadded data size, while the buffer is zero-padded to 4. Five data
    // bytes give 17, padded to 20, and byte 8 carries the EOM bit.
    const auto size = static_cast<std::uint32_t>(data.size());
    std::vector<std::uint8_t> transfer(Aligned(kHeader + size), 0);
    std::copy(data.begin(), data.end(), transfer.begin() + kHeader);
    transfer[0] = 2;
    transfer[1] = tag;
    transfer[2] = static_cast<std::uint8_t>(~tag);
    for (std::size_t i = 0; i < 4; ++i) {
        transfer[4 + i] = static_cast<std::uint8_t>((size >> (8 * i)) & 0xFFu);
    }
    transfer[8] = endOfMessage ? 1 : 0;
    return transfer;
}

void UsbtmcFunction::Answer(std::uint8_t tag, std::uint32_t maxCount)
{
    visa_surface::EventLine line("viRead");
    line.Add("serial", Serial()).Add("count", maxCount);
    // A silent request reads nothing from the model. It keeps its tag outstanding so that a later
    // INITIATE_ABORT_BULK_IN with that tag finds a transfer in progress.
    if (faults_.silentRequests > 0) {
        --faults_.silentRequests;
        outstandingTag_ = tag;
        record_(line.Add("silent", "1"));
        return;
    }
    // With ignoreMaxCount the model is asked for everything, so the reply can be longer than the
    // host requested.
    const zqsim::ReadOutcome outcome = model_.Read(instrument_, faults_.ignoreMaxCount ? UINT32_MAX : maxCount);
    if (outcome.status == visa_surface::VI_ERROR_CONN_LOST) {
        Unplug();
        return;
    }
    if (outcome.timedOut) {
        outstandingTag_ = tag;
        record_(line.Add("silent", "1"));
        return;
    }
    outstandingTag_ = 0;
    const auto size = static_cast<std::uint32_t>(outcome.bytes.size());
    std::vector<std::uint8_t> transfer =
        ReplyTransfer(tag, std::string(outcome.bytes.begin(), outcome.bytes.end()),
                      outcome.status == visa::VI_SUCCESS && !faults_.neverEndOfMessage);
    // At most one corruption is applied per reply, and a wrong MsgID wins over a wrong tag. The
    // event line records the model's data, not the corrupted header.
    if (faults_.wrongMsgIds > 0) {
        --faults_.wrongMsgIds;
        transfer[0] = 0x7F;
    } else if (faults_.wrongTags > 0) {
        --faults_.wrongTags;
        // The tag moves up by one but skips 0, which Message treats as invalid: 255 becomes 1. The
        // complement is recomputed so that only the tag is wrong.
        transfer[1] = static_cast<std::uint8_t>(tag == 255 ? 1 : tag + 1);
        transfer[2] = static_cast<std::uint8_t>(~transfer[1]);
    }
    line.AddStatus(outcome.status).Add("returned", size);
    line.AddHex("data", reinterpret_cast<const unsigned char*>(outcome.bytes.data()), size);
    record_(line);
    for (int i = 0; i < faults_.stalePerReply && faults_.staleReplies > 0; ++i) {
        // What an interrupted exchange left: the answer to a request before this one.
        --faults_.staleReplies;
        // The stale tag is three earlier and never 0: tag 4 gives 1, and tag 1 gives 253. Stale
        // transfers are queued before the real reply, so the host reads them first.
        const auto old = static_cast<std::uint8_t>(tag > 3 ? tag - 3 : tag + 252);
        Queue(ReplyTransfer(old, "stale reply\n", true));
        record_(visa_surface::EventLine("stale").Add("serial", Serial()).Add("tag", old));
    }
    if (faults_.strayZeroLengthPackets > 0) {
        --faults_.strayZeroLengthPackets;
        // The empty packet counts as short, so it ends a host bulk-in transfer with no bytes
        // before the reply arrives.
        inPackets_.emplace_back();
        record_(visa_surface::EventLine("stray_zlp").Add("serial", Serial()));
    }
    if (faults_.firstReplyStopsAfter) {
        // The cut counts header bytes too and applies to the first reply only. It is queued with
        // no ending packet, so the host's transfer ends only when its buffer fills or it cancels.
        QueueCut(transfer, *faults_.firstReplyStopsAfter);
        faults_.firstReplyStopsAfter.reset();
    } else if (faults_.splitReplyAfter && *faults_.splitReplyAfter < size) {
        // splitReplyAfter 3 on a 10-byte reply cuts the 24-byte transfer at 15. Each part goes
        // through Queue, so each ends by its own short packet or full-packet rule.
        const auto cut = static_cast<std::ptrdiff_t>(kHeader + *faults_.splitReplyAfter);
        Queue(std::vector<std::uint8_t>(transfer.begin(), transfer.begin() + cut));
        Queue(std::vector<std::uint8_t>(transfer.begin() + cut, transfer.end()));
    } else {
        Queue(transfer);
    }
}

void UsbtmcFunction::QueueCut(const std::vector<std::uint8_t>& transfer, std::size_t size)
{
    // The first size bytes become packets of inPacket_ bytes, with a shorter last packet. A size
    // of 0 queues nothing.
    size = std::min(size, transfer.size());
    for (std::size_t offset = 0; offset < size; offset += inPacket_) {
        const auto begin = transfer.begin() + static_cast<std::ptrdiff_t>(offset);
        const auto end = transfer.begin() + static_cast<std::ptrdiff_t>(std::min(size, offset + inPacket_));
        inPackets_.emplace_back(begin, end);
    }
}

void UsbtmcFunction::Queue(const std::vector<std::uint8_t>& transfer)
{
    QueueCut(transfer, transfer.size());
    // A transfer that fills its last packet, an empty one included, would not end on a short
    // packet, so fullPacketEnd decides what follows it. A 64-byte reply with 64-byte packets
    // becomes one full packet followed by a zero-length packet.
    if (transfer.size() % inPacket_ == 0) {
        switch (faults_.fullPacketEnd) {
        case FullPacketEnd::ZeroLengthPacket: inPackets_.emplace_back(); break;
        case FullPacketEnd::Padding: inPackets_.emplace_back(4, 0); break;
        case FullPacketEnd::Nothing: break;
        }
    }
}

std::optional<std::vector<std::uint8_t>> UsbtmcFunction::BulkIn(std::size_t capacity, bool cancelled)
{
    if (inPackets_.empty() || unplugged_) {
        return std::nullopt;
    }
    // A transfer completes at a short packet or a full buffer, as on a
    // real host controller; packets alone do not end it.
    std::size_t size = 0;
    std::size_t packets = 0;
    bool complete = false;
    // A transfer completes before a packet that would overflow the capacity, at a short packet, or
    // exactly at capacity. With capacity 100 and packets of 64 and 64, it takes the first packet
    // and leaves the second queued.
    for (const std::vector<std::uint8_t>& packet : inPackets_) {
        if (size + packet.size() > capacity) {
            complete = true;
            break;
        }
        size += packet.size();
        ++packets;
        if (packet.size() < inPacket_ || size == capacity) {
            complete = true;
            break;
        }
    }
    // An incomplete transfer leaves its packets queued for a later call; a cancelled one takes
    // what it has.
    if (!complete && !cancelled) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> data;
    for (std::size_t i = 0; i < packets; ++i) {
        data.insert(data.end(), inPackets_.front().begin(), inPackets_.front().end());
        inPackets_.pop_front();
    }
    return data;
}

bool UsbtmcFunction::TakeProtocolError()
{
    // The error is counted only after an unplug, and each count is used once.
    if (!unplugged_ || faults_.protocolErrorsAtUnplug <= 0) {
        return false;
    }
    --faults_.protocolErrorsAtUnplug;
    record_(visa_surface::EventLine("eproto").Add("serial", Serial()));
    return true;
}

void UsbtmcFunction::StartPending()
{
    // Both limits start at once. StatusCheck answers PENDING while checks remain, then until the
    // deadline; pendingChecks 2 with no duration gives PENDING, PENDING, SUCCESS.
    pendingLeft_ = faults_.pendingChecks;
    pendingUntil_ = std::chrono::steady_clock::now() + faults_.pendingFor;
}

std::vector<std::uint8_t> UsbtmcFunction::StatusCheck(std::size_t size)
{
    // The abort checks ask for 8 bytes and the clear check for 2; all bytes after the status stay
    // 0.
    std::vector<std::uint8_t> reply(size, 0);
    reply[0] = kStatusSuccess;
    if (pendingLeft_ > 0) {
        --pendingLeft_;
        reply[0] = kStatusPending;
    } else if (std::chrono::steady_clock::now() < pendingUntil_) {
        reply[0] = kStatusPending;
    }
    return reply;
}

bool UsbtmcFunction::Unanswered(const std::uint8_t setup[8])
{
    // GET_DESCRIPTOR of a string other than the language list: the serial's.
    const bool serial = setup[0] == 0x80 && setup[1] == 6 && setup[3] == 3 && setup[2] == 3;
    if (!serial || !faults_.serialUnanswered) {
        return false;
    }
    record_(visa_surface::EventLine("unanswered").Add("serial", Serial()).Add("request", "serial"));
    return true;
}

std::optional<std::vector<std::uint8_t>> UsbtmcFunction::Control(const std::uint8_t setup[8])
{
    const std::uint8_t requestType = setup[0];
    const std::uint8_t request = setup[1];
    // wValue and wLength are little-endian. For class requests, the low byte of wValue (setup[2])
    // is the bTag that the replies echo.
    const auto value = static_cast<std::uint16_t>(setup[2] | setup[3] << 8);
    const auto length = static_cast<std::size_t>(setup[6] | setup[7] << 8);
    std::optional<std::vector<std::uint8_t>> reply;
    if (requestType == 0x80 && request == 0) {
        reply = std::vector<std::uint8_t>{0, 0};  // GET_STATUS: bus powered, no remote wakeup
    } else if (requestType == 0x80 && request == 6) {
        switch (value >> 8) {
        case 1: reply = DeviceDescriptor(); break;
        case 2: reply = ConfigurationDescriptor(faults_.bulkInPacket); break;
        case 3: reply = StringDescriptor(static_cast<std::uint8_t>(value & 0xFF), Serial()); break;
        // Unknown descriptor types and unknown requests leave reply empty, which the caller takes
        // as a stall.
        default: break;
        }
    } else if (requestType == 0xA2 || requestType == 0xA1) {
        visa_surface::EventLine line("control");
        line.Add("serial", Serial()).Add("request", request);
        switch (request) {
        case 1:  // INITIATE_ABORT_BULK_OUT
            message_.clear();
            messageSize_ = 0;
            StartPending();
            reply = std::vector<std::uint8_t>{kStatusSuccess, setup[2]};
            break;
        case 3:  // INITIATE_ABORT_BULK_IN
            // The model's queued reply is dropped even when no transfer is found. Success needs
            // queued packets or a matching outstanding tag; any queued packet is enough, whatever
            // the tag.
            model_.Instruments().at(instrument_).queuedReply.clear();
            if (inPackets_.empty() && outstandingTag_ != setup[2]) {
                reply = std::vector<std::uint8_t>{kStatusNotInProgress, 0};
            } else {
                inPackets_.clear();
                outstandingTag_ = 0;
                inPackets_.emplace_back();  // the short packet that ends the aborted transfer
                StartPending();
                reply = std::vector<std::uint8_t>{kStatusSuccess, setup[2]};
            }
            break;
        case 2:  // CHECK_ABORT_BULK_OUT_STATUS
        case 4:  // CHECK_ABORT_BULK_IN_STATUS
            reply = StatusCheck(8);
            break;
        case 5:  // INITIATE_CLEAR
            // A refused clear keeps every buffer and starts no PENDING period.
            if (faults_.refuseClear) {
                reply = std::vector<std::uint8_t>{kStatusFailed};
                break;
            }
            message_.clear();
            messageSize_ = 0;
            inPackets_.clear();
            outstandingTag_ = 0;
            model_.Instruments().at(instrument_).queuedReply.clear();
            StartPending();
            reply = std::vector<std::uint8_t>{kStatusSuccess};
            break;
        case 6:  // CHECK_CLEAR_STATUS
            reply = StatusCheck(2);
            break;
        case 7: {  // GET_CAPABILITIES
            std::vector<std::uint8_t> capabilities(0x18, 0);
            capabilities[0] = kStatusSuccess;
            capabilities[2] = 0x00;  // bcdUSBTMC 1.00
            capabilities[3] = 0x01;
            capabilities[12] = 0x00;  // bcdUSB488 1.00
            capabilities[13] = 0x01;
            // The 0x02 bit, REN_CONTROL, is set only when renControl is on, which matches whether
            // request 160 is answered below.
            capabilities[14] = static_cast<std::uint8_t>(0x04 | (faults_.renControl ? 0x02 : 0x00));
            reply = capabilities;
            break;
        }
        case 160:  // REN_CONTROL
            // With renControl off, the request gets no reply and is stalled.
            if (faults_.renControl) {
                line.Add("value", value);
                reply = std::vector<std::uint8_t>{kStatusSuccess};
            }
            break;
        default: break;
        }
        // A stalled class request is logged with answer 0.
        record_(line.Add("answer", reply ? (*reply)[0] : 0));
    }
    // A reply is cut to the host's wLength. Asked for 9 bytes, the configuration descriptor
    // returns only its first 9, whose total length of 39 tells the host how much to ask for next.
    if (reply && reply->size() > length) {
        reply->resize(length);
    }
    return reply;
}

}  // namespace meterload::testing
