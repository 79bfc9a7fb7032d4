/*
 * Implements the VISA backend over libusb. A search finds matching USBTMC interfaces, and opening
 * a resource name binds the session to a UsbtmcDevice stored in devices_ under a new instrument
 * number. Reads, writes and clears then reach that device through Run. Searches, opens and
 * transfers all wait on the bus inside an UnlockedTransfer, while each device's own mutex keeps
 * its transfers one at a time. Each call is recorded as an EventLine in the transcript and, when
 * tracing, on standard error.
 */
#include "usb/usb_backend.h"

#include <libusb.h>

#include <cstdio>
#include <cstdlib>

namespace usbtmc {
namespace {

// libusb waits for ever on 0; VISA's immediate timeout still gives the
// device its millisecond.
unsigned LibusbTimeout(ViUInt32 timeoutMs)
{
    if (timeoutMs == VI_TMO_INFINITE) {
        return 0;
    }
    return timeoutMs == 0 ? 1U : static_cast<unsigned>(timeoutMs);
}

// VISA's board number, not a bus: any board reaches the meter with the serial.
bool Addresses(const ResourceName& name, const InterfaceLocation& location)
{
    // Serials compare case-insensitively, and a name with usbInterface -1 matches any interface of
    // the meter, so the first in search order is taken.
    return EqualsIgnoringCase(name.serial, location.serial) &&
           (name.usbInterface == -1 || name.usbInterface == location.interfaceNumber);
}

std::uint64_t MicrosecondsSince(std::chrono::steady_clock::time_point start)
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

UsbBackend::UsbBackend()
{
    const char* path = std::getenv("METERLOAD_USBTMC_TRANSCRIPT");
    transcript_.SetFile(path != nullptr ? path : "", false);
    const char* debug = std::getenv("METERLOAD_USBTMC_DEBUG");
    // Tracing is on for any non-empty value other than "0".
    trace_ = debug != nullptr && *debug != 0 && std::string(debug) != "0";
    Record(EventLine("load").Add("library", kLibraryFileName));
}

UsbBackend::~UsbBackend()
{
    devices_.clear();
    if (context_ != nullptr) {
        libusb_exit(context_);
    }
    Record(EventLine("unload"));
}

void UsbBackend::Record(const EventLine& line)
{
    // Times are microseconds since this backend was constructed, not wall-clock time.
    const std::uint64_t now = MicrosecondsSince(loaded_);
    transcript_.Record(now, line);
    transcript_.ClearMemory();  // only the file keeps it: a long update must not grow the host
    if (trace_) {
        std::fprintf(stderr, "usbtmc %llu %s\n", static_cast<unsigned long long>(now), line.Text().c_str());
    }
}

const char* UsbBackend::MakerName() const
{
    return "MeterLoad USB transport";
}

ViStatus UsbBackend::ResourceManagerStatus()
{
    // libusb_init runs lazily on first use; on failure context_ is reset to null so the next call
    // tries again.
    if (context_ == nullptr && libusb_init(&context_) != LIBUSB_SUCCESS) {
        context_ = nullptr;
        return VI_ERROR_SYSTEM_ERROR;
    }
    return VI_SUCCESS;
}

SearchResult UsbBackend::Search()
{
    SearchResult result;
    {
        const UnlockedTransfer unlocked;
        // Without udev the shared context's list is the buses as they were
        // when it started: a meter switched off and on would never be seen
        // to leave or come back.
        result = DeviceEventsArrive() ? FindInstruments(context_) : FindInstrumentsAfresh();
    }
    ReportDenied(result.deniedNodes);
    return result;
}

void UsbBackend::ReportDenied(const std::vector<std::string>& nodes)
{
    // The host program decides what its user is told; the transcript and the
    // trace keep it.
    for (const std::string& node : nodes) {
        // insert(...).second is true only the first time a node is seen, so each denied node is
        // recorded once for this backend's life, however often searches repeat.
        if (reportedNodes_.insert(node).second) {
            Record(EventLine("denied").Add("node", node));
        }
    }
}

std::vector<std::string> UsbBackend::ResourceNames()
{
    std::vector<std::string> names;
    FindResources(names);
    return names;
}

ViStatus UsbBackend::FindResources(std::vector<std::string>& names)
{
    const SearchResult found = Search();
    // names is cleared only after the search and is filled even when the result is incomplete.
    names.clear();
    for (const InterfaceLocation& location : found.instruments) {
        names.push_back(ResourceNameOf(location));
    }
    for (const std::string& node : found.unnamedNodes) {
        Record(EventLine("unnamed").Add("node", node));
    }
    // A meter that could not be named may be the one the caller looks for.
    return found.Complete() ? VI_SUCCESS : VI_ERROR_RSRC_BUSY;
}

ViStatus UsbBackend::OpenInstrument(const ResourceName& name, Session& session)
{
    // Names with other vendor or product ids are refused before any bus search.
    if (name.manufacturer != meterload::kZq6140VendorId || name.model != meterload::kZq6140ProductId) {
        return VI_ERROR_RSRC_NFOUND;
    }
    const SearchResult found = Search();
    for (const InterfaceLocation& location : found.instruments) {
        if (!Addresses(name, location)) {
            continue;
        }
        int error = LIBUSB_SUCCESS;
        auto opened = std::make_shared<OpenDevice>();
        {
            // Asking a busy meter its capabilities and clearing it takes
            // seconds; the handle is this session's alone until it is listed.
            const UnlockedTransfer unlocked;
            opened->device = UsbtmcDevice::Open(location, error);
        }
        // The call lock was let go during the open, so the owning resource manager is looked up
        // again before anything is stored.
        if (sessions_.Find(session.owner, Session::Kind::ResourceManager) == nullptr) {
            return VI_ERROR_INV_OBJECT;  // its resource manager closed meanwhile: the device goes with `opened`
        }
        if (!opened->device) {
            if (error == LIBUSB_ERROR_ACCESS) {
                ReportDenied({location.node});
            }
            // Only a busy device gives VI_ERROR_RSRC_BUSY. Access denial and every other failure
            // read as not found, and a denial is also recorded through ReportDenied.
            return error == LIBUSB_ERROR_BUSY ? VI_ERROR_RSRC_BUSY : VI_ERROR_RSRC_NFOUND;
        }
        // Instrument numbers come from a counter that only grows, so a number freed by
        // CloseInstrument is not given to a later open.
        session.instrument = nextDevice_++;
        session.board = name.board;
        // The stored name keeps the board the caller asked for, although matching ignored it.
        session.name = ResourceNameOf(location, name.board);
        devices_[session.instrument] = opened;
        return VI_SUCCESS;
    }
    // A meter whose serial could not be read may be this one.
    return found.Complete() ? VI_ERROR_RSRC_NFOUND : VI_ERROR_RSRC_BUSY;
}

void UsbBackend::CloseInstrument(const Session& session)
{
    // A transfer still running on another thread keeps the device until it ends.
    devices_.erase(session.instrument);
}

std::string UsbBackend::SerialOf(const Session& session) const
{
    const auto it = devices_.find(session.instrument);
    // An unknown instrument number gives an empty serial.
    return it == devices_.end() ? std::string() : it->second->device->Location().serial;
}

std::shared_ptr<UsbBackend::OpenDevice> UsbBackend::DeviceOf(ViSession vi, ViStatus& status)
{
    // Checked in this order: not an instrument session, a session marked lost, then a session
    // whose device was already closed.
    const Session* session = sessions_.Find(vi, Session::Kind::Instrument);
    if (session == nullptr) {
        status = VI_ERROR_INV_OBJECT;
        return nullptr;
    }
    if (session->lost) {
        status = VI_ERROR_CONN_LOST;
        return nullptr;
    }
    const auto found = devices_.find(session->instrument);
    if (found == devices_.end()) {
        status = VI_ERROR_INV_OBJECT;
        return nullptr;
    }
    status = VI_SUCCESS;
    return found->second;
}

ViStatus UsbBackend::StatusOf(Outcome outcome, std::size_t instrument)
{
    switch (outcome) {
    case Outcome::Done: return VI_SUCCESS;
    case Outcome::CountFull: return VI_SUCCESS_MAX_CNT;
    case Outcome::TimedOut: return VI_ERROR_TMO;
    // LoseInstrument marks the instrument's sessions, and DeviceOf then refuses a marked session
    // with VI_ERROR_CONN_LOST before any transfer.
    case Outcome::Lost: sessions_.LoseInstrument(instrument); return VI_ERROR_CONN_LOST;
    // Halted, BadReply, Refused and Failed all give VI_ERROR_IO.
    case Outcome::Halted:
    case Outcome::BadReply:
    case Outcome::Refused:
    case Outcome::Failed: return VI_ERROR_IO;
    }
    return VI_ERROR_IO;
}

TransferResult UsbBackend::Run(ViSession vi, const std::function<TransferResult(UsbtmcDevice&, unsigned)>& io,
                               ViStatus& status)
{
    std::shared_ptr<OpenDevice> opened = DeviceOf(vi, status);
    TransferResult transfer;
    if (!opened) {
        return transfer;
    }
    // The session and its timeout are read while the call lock is still held; only the copied
    // instrument number is used after the lock is let go.
    const Session& session = *sessions_.Find(vi);
    const std::size_t instrument = session.instrument;
    const unsigned timeout = LibusbTimeout(session.timeoutMs);
    const auto started = std::chrono::steady_clock::now();
    {
        const UnlockedTransfer unlocked;
        // The device mutex is taken after the call lock is released, so a slow transfer holds up
        // only other calls on the same device.
        const std::lock_guard<std::mutex> lock(opened->io);
        transfer = io(*opened->device, timeout);
    }
    // busUs covers the wait for the device mutex as well as the transfer itself.
    transfer.busUs = MicrosecondsSince(started);
    status = StatusOf(transfer.outcome, instrument);
    return transfer;
}

ViStatus UsbBackend::Write(ViSession vi, const ViByte* buffer, ViUInt32 count, ViUInt32* returned, const char* via)
{
    const auto called = std::chrono::steady_clock::now();
    EventLine line = IoEvent("viWrite", vi, count, via);
    // This status is kept only when buffer is null with a non-zero count, because Run is then
    // never called.
    ViStatus status = VI_ERROR_USER_BUF;
    TransferResult transfer;
    if (buffer != nullptr || count == 0) {
        transfer = Run(
            vi, [&](UsbtmcDevice& device, unsigned timeout) { return device.Write(buffer, count, timeout); }, status);
    }
    if (returned != nullptr) {
        *returned = transfer.count;
    }
    line.AddStatus(status).Add("returned", transfer.count).Add("bus_us", transfer.busUs);
    if (buffer != nullptr) {
        // The logged data is the request as given, all count bytes, whatever was actually sent.
        line.AddHex("data", buffer, count);
    }
    Record(line.Add("call_us", MicrosecondsSince(called)));
    return status;
}

ViStatus UsbBackend::Read(ViSession vi, ViByte* buffer, ViUInt32 count, ViUInt32* returned, const char* via)
{
    const auto called = std::chrono::steady_clock::now();
    EventLine line = IoEvent("viRead", vi, count, via);
    ViStatus status = VI_ERROR_USER_BUF;
    TransferResult transfer;
    const std::optional<std::uint8_t> termChar = TermCharOf(vi);
    if (buffer != nullptr) {
        transfer = Run(
            vi, [&](UsbtmcDevice& device, unsigned timeout) { return device.Read(buffer, count, timeout, termChar); },
            status);
    }
    if (returned != nullptr) {
        *returned = transfer.count;
    }
    line.AddStatus(status).Add("returned", transfer.count).Add("bus_us", transfer.busUs);
    // Only bytes actually received are logged, so a read that got nothing logs no data.
    if (transfer.count > 0) {
        line.AddHex("data", buffer, transfer.count);
    }
    Record(line.Add("call_us", MicrosecondsSince(called)));
    return status;
}

std::optional<std::uint8_t> UsbBackend::TermCharOf(ViSession vi)
{
    const Session* session = sessions_.Find(vi, Session::Kind::Instrument);
    if (session == nullptr) {
        return std::nullopt;
    }
    const auto enabled = session->attributes.find(VI_ATTR_TERMCHAR_EN);
    if (enabled == session->attributes.end() || enabled->second == 0) {
        return std::nullopt;
    }
    const auto termChar = session->attributes.find(VI_ATTR_TERMCHAR);
    // With the term char enabled but no VI_ATTR_TERMCHAR set, a line feed ends reads.
    return static_cast<std::uint8_t>(termChar != session->attributes.end() ? termChar->second : '\n');
}

ViStatus UsbBackend::Clear(ViSession vi)
{
    ViStatus status = VI_SUCCESS;
    // The status comes only from Run: the device's Clear outcome goes through StatusOf like any
    // transfer, and the timeout handed in is ignored.
    Run(
        vi,
        [](UsbtmcDevice& device, unsigned) {
            TransferResult cleared;
            cleared.outcome = device.Clear();
            return cleared;
        },
        status);
    EventLine line("viClear");
    line.Add("vi", vi);
    Record(AddSerial(line, vi).AddStatus(status));
    return status;
}

}  // namespace usbtmc
