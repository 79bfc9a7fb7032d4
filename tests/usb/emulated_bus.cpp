/*
 * Emulates a bus of USB test-and-measurement meters for tests by answering usbdevfs ioctls through
 * umockdev, so a host's USB library talks to a simulated instrument model as it would to real
 * devices. The constructor loads the configuration and builds the model. Under umockdev's preload
 * it also gives each meter a device node and a sysfs record. Each ioctl reaches Handle, which
 * hands submits, reaps and discards to per-meter URB queues guarded by mutex_. A URB waits in
 * pendingIn, pendingControl or delayedOut until its outcome is settled, then in completed until
 * the same client reaps it. Power switching retires a meter and re-adds it at a new address, and
 * every event goes into a timestamped transcript that tests read back by serial.
 */
#include "tests/usb/emulated_bus.h"

#include "tests/usb/uevent_sender.h"
#include "usbtmc_device/usb_descriptors.h"

#include <umockdev.h>

#include <dlfcn.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace {

// LeakSanitizer's options for every process on the bus: libusb's own leak
// set aside (libusb_leaks.supp).
constexpr const char* kLeakOptions = "print_suppressions=0:suppressions=" LIBUSB_LEAKS_SUPPRESSIONS;

}  // namespace

// The test programs that load the USB library themselves.
extern "C" const char* __lsan_default_options()
{
    // LeakSanitizer asks this hook for its default options at start-up, so test programs that load
    // the USB library get the suppressions without setting LSAN_OPTIONS.
    return kLeakOptions;
}

namespace meterload::testing {
namespace {

// Writes two lowercase hex digits per byte with no separator, so {0x1d, 0x47} gives 1d47; pair has
// room for two digits and the terminator.
std::string Hex(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    char pair[3];
    for (const std::uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

std::string NodeAt(unsigned address)
{
    char node[32];
    // %03u pads to three digits, so address 3 gives /dev/bus/usb/001/003.
    std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03u", address);
    return node;
}

// Meter `index` (from 0) sits on port `index` + 1 of bus 1's root hub.
std::string SysPathOf(std::size_t index)
{
    return "/sys/devices/pci0000:00/usb1/1-" + std::to_string(index + 1);
}

// The sysfs entry, udev properties and node of meter `index` at `address` on bus 1.
std::string DeviceRecord(std::size_t index, unsigned address, const std::string& serial, std::uint16_t bulkInPacket)
{
    // substr(5) drops the five characters of /dev/, so address 3 leaves bus/usb/001/003, whose
    // last three characters become DEVNUM below.
    const std::string node = NodeAt(address).substr(5);  // without /dev/
    std::vector<std::uint8_t> descriptors = DeviceDescriptor();
    const std::vector<std::uint8_t> configuration = ConfigurationDescriptor(bulkInPacket);
    // The descriptors attribute holds the device descriptor followed by the configuration
    // descriptor, whose bulk-IN packet size comes from the meter's faults.
    descriptors.insert(descriptors.end(), configuration.begin(), configuration.end());
    // P: takes the sysfs path without its leading /sys, dropped by substr(4); each A: value
    // carries an escaped newline after it.
    return "P: " + SysPathOf(index).substr(4) + "\n" + "N: " + node + "\n" +
           "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n" + "E: DEVNAME=/dev/" + node + "\n" +
           "E: BUSNUM=001\nE: DEVNUM=" + node.substr(node.size() - 3) + "\n" +
           "A: busnum=1\\n\nA: devnum=" + std::to_string(address) + "\\n\n" +
           "A: speed=12\\n\nA: bConfigurationValue=1\\n\nA: idVendor=1d47\\n\nA: idProduct=0b62\\n\n" +
           "A: serial=" + serial + "\\n\n" + "H: descriptors=" + Hex(descriptors) + "\n";
}

// libusb stays loaded for the rest of the process, as in a host that links
// it: once the USB library is closed, a leak found at exit still names
// libusb's functions (libusb_leaks.supp).
void KeepLibusbLoaded()
{
    // As a function-local static, dlopen runs once per process, and the handle is never closed.
    static void* const handle = dlopen("libusb-1.0.so.0", RTLD_NOW);
    static_cast<void>(handle);
}

}  // namespace

EmulatedBus::EmulatedBus(const std::string& instruments, const std::map<std::string, UsbFaults>& faults)
{
    KeepLibusbLoaded();
    std::vector<std::string> errors;
    // A configuration that does not load is thrown to the caller, carrying the loader's first
    // message when there is one.
    if (!zqsim::LoadConfig(&instruments, config_, errors)) {
        throw std::invalid_argument("bad instrument configuration: " + (errors.empty() ? "" : errors.front()));
    }
    zqsim::InstrumentModel::Listener listener;
    // The model reports mode changes and finished images through these listeners, which turn them
    // into transcript lines under the meter's serial.
    listener.modeChanged = [this](const zqsim::InstrumentState& state) {
        Record(visa_surface::EventLine("mode")
                   .Add("serial", state.serial)
                   .Add("mode", state.updateMode ? "update" : "normal"));
    };
    listener.imageEnded = [this](const zqsim::InstrumentState& state, std::uint64_t size, std::uint32_t crc) {
        char crcText[12];
        // Eight upper-case hex digits: a CRC of 0x1A2B is written 00001A2B.
        std::snprintf(crcText, sizeof crcText, "%08" PRIX32, crc);
        Record(visa_surface::EventLine("image")
                   .Add("serial", state.serial)
                   .Add("index", state.imagesDone)
                   .Add("size", size)
                   .Add("crc32", crcText));
    };
    // The model's clock counts microseconds since start_, the same base Record uses for transcript
    // times.
    model_ = std::make_unique<zqsim::InstrumentModel>(config_, listener, [this] {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_).count());
    });

    testbed_ = umockdev_testbed_new();
    // Asked only after the testbed exists: the answer is kept from the first call.
    if (!umockdev_in_mock_environment()) {
        whyNot_ = "umockdev's preload library is not active in this process";
        return;
    }
    // The root directory string is copied into root_, and the GLib string is freed at once.
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    root_ = root;
    g_free(root);
    handler_ = umockdev_ioctl_base_new();
    // Every ioctl on an attached node reaches HandleIoctl with this bus as its user data.
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(HandleIoctl), this);

    // meters_ follows config_.serials index for index; a serial with no faults entry gets default
    // faults.
    meters_.resize(config_.serials.size());
    for (std::size_t i = 0; i < meters_.size(); ++i) {
        const auto found = faults.find(config_.serials[i]);
        meters_[i].faults = found != faults.end() ? found->second : UsbFaults{};
        // Addresses only count up from nextAddress_, so each power-up, later switch-ons included,
        // gets a node address no earlier meter took.
        PowerUp(i, nextAddress_++);
        if (!Attach(i)) {  // nobody listens yet: umockdev's own add uevent finds no socket
            return;
        }
    }
    // started_ is set only once every meter is attached; each earlier return leaves it false, with
    // whyNot_ saying why.
    started_ = true;
}

EmulatedBus::~EmulatedBus()
{
    {
        // Delayed OUT transfers are moved to completed first, so the loop below releases the
        // umockdev data of every URB still held, on current and retired meters alike.
        const std::lock_guard<std::mutex> lock(mutex_);
        for (auto* meters : {&meters_, &retired_}) {
            for (Meter& meter : *meters) {
                for (auto& delayed : meter.delayedOut) {
                    meter.completed.push_back(delayed.first);
                }
                meter.delayedOut.clear();
                for (auto* list : {&meter.pendingIn, &meter.pendingControl, &meter.completed}) {
                    for (Urb& urb : *list) {
                        umockdev_ioctl_data_unref(urb.buffer);
                        umockdev_ioctl_data_unref(urb.data);
                    }
                    list->clear();
                }
            }
        }
    }
    if (handler_ != nullptr) {
        // The handler is disconnected from this bus before the objects are released, so no
        // callback keeps this bus as its data.
        g_signal_handlers_disconnect_by_data(handler_, this);
    }
    g_clear_object(&testbed_);
    g_clear_object(&handler_);
}

void EmulatedBus::Record(const visa_surface::EventLine& line)
{
    // Times are microseconds since start_. Record takes no lock of its own, and the calls from
    // Handle, SwitchOff and SwitchOn make it while holding mutex_.
    const auto now = std::chrono::steady_clock::now() - start_;
    transcript_.Record(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count()),
                       line);
}

std::string EmulatedBus::TranscriptText() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return transcript_.Text();
}

std::vector<WireEvent> EmulatedBus::Transcript(const std::string& serial) const
{
    std::vector<WireEvent> selected;
    // Each call parses the whole transcript text and keeps the events whose serial field matches;
    // the text is copied under the lock, and the parsing runs outside it.
    for (WireEvent& event : ParseTranscript(TranscriptText())) {
        if (event.Field("serial") == serial) {
            selected.push_back(std::move(event));
        }
    }
    return selected;
}

std::vector<std::vector<std::uint8_t>> EmulatedBus::Writes(const std::string& serial) const
{
    std::vector<std::vector<std::uint8_t>> writes;
    for (const WireEvent& event : Transcript(serial)) {
        // Only viWrite events count, and their bytes are kept in transcript order.
        if (event.name == "viWrite") {
            writes.push_back(event.bytes);
        }
    }
    return writes;
}

std::vector<std::size_t> EmulatedBus::OutPackets(const std::string& serial) const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return MeterOf(serial).function->OutPackets();
}

const zqsim::InstrumentState& EmulatedBus::Instrument(const std::string& serial) const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    // The meter's place in meters_, found by pointer difference, is its index among the model's
    // instruments. MeterOf searches only meters_, so the difference stays in range.
    return model_->Instruments().at(static_cast<std::size_t>(&MeterOf(serial) - meters_.data()));
}

const EmulatedBus::Meter& EmulatedBus::MeterOf(const std::string& serial) const
{
    for (const Meter& meter : meters_) {
        // Only current meters are searched by serial. Retired ones are reached only by node,
        // through MeterAt.
        if (meter.function->Serial() == serial) {
            return meter;
        }
    }
    throw std::invalid_argument("no emulated meter " + serial);
}

std::map<std::string, std::string> EmulatedBus::ProcessEnvironment() const
{
    // A process started with these variables loads umockdev's preload library and libusb, gets the
    // leak suppressions, and uses this testbed's root.
    return {{"LD_PRELOAD", std::string(UMOCKDEV_PRELOAD_PATH) + ":libusb-1.0.so.0"},
            {"LSAN_OPTIONS", kLeakOptions},
            {"UMOCKDEV_DIR", root_}};
}

std::string EmulatedBus::NodeOf(const std::string& serial) const
{
    return MeterOf(serial).node;
}

std::string EmulatedBus::NodeFileOf(const std::string& serial) const
{
    return root_ + NodeOf(serial);
}

void EmulatedBus::Unplug(const std::string& serial)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    // MeterOf returns a const reference, but the meter lives in meters_, which this non-const
    // method may change.
    Meter& meter = const_cast<Meter&>(MeterOf(serial));
    meter.function->Unplug();
    // Every waiting IN and control transfer ends at once, so a host waiting on one sees it fail at
    // its next reap.
    EndAll(meter);
}

void EmulatedBus::PowerCycle()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    model_->PowerCycle();
}

EmulatedBus::Meter* EmulatedBus::MeterAt(const std::string& node)
{
    // Retired meters are searched too. A host still holding a node from before a switch-on reaches
    // the old meter, whose function was unplugged at switch-off.
    for (auto* meters : {&meters_, &retired_}) {
        for (Meter& meter : *meters) {
            if (meter.node == node) {
                return &meter;
            }
        }
    }
    return nullptr;
}

void EmulatedBus::PowerUp(std::size_t index, unsigned address)
{
    Meter& meter = meters_.at(index);
    // Each power-up makes a new function for the same model index, which logs through Record.
    meter.function = std::make_unique<UsbtmcFunction>(*model_, index, meter.faults,
                                                      [this](const visa_surface::EventLine& line) { Record(line); });
    meter.node = NodeAt(address);
    meter.address = address;
    meter.sysPath = SysPathOf(index);
}

bool EmulatedBus::Attach(std::size_t index)
{
    const std::string node = meters_.at(index).node;
    GError* error = nullptr;
    // The handler first, so that the node answers as soon as it appears.
    if (!umockdev_testbed_attach_ioctl(testbed_, node.c_str(), handler_, &error)) {
        whyNot_ = "umockdev cannot emulate " + node + ": " + (error ? error->message : "?");
        g_clear_error(&error);
        return false;
    }
    // The sysfs and udev record goes in after the handler is attached; if either step fails,
    // whyNot_ is set and false is returned.
    const std::string record = DeviceRecord(index, meters_.at(index).address, config_.serials.at(index),
                                            meters_.at(index).faults.bulkInPacket);
    if (!umockdev_testbed_add_from_string(testbed_, record.c_str(), &error)) {
        whyNot_ = "umockdev cannot add " + node + ": " + (error ? error->message : "?");
        g_clear_error(&error);
        return false;
    }
    return true;
}

void EmulatedBus::SwitchOff(const std::string& serial)
{
    std::string sysPath;
    std::string node;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        Meter& meter = const_cast<Meter&>(MeterOf(serial));
        const auto index = static_cast<std::size_t>(&meter - meters_.data());
        // Switching off a meter that is already off does nothing and records nothing.
        if (model_->Instruments().at(index).switchedOff) {
            return;
        }
        Record(visa_surface::EventLine("power").Add("serial", serial).Add("switch", "off"));
        model_->SwitchOff(index);
        // The function may already have been unplugged by Unplug, so it is unplugged only once.
        if (!meter.function->Unplugged()) {
            meter.function->Unplug();
        }
        EndAll(meter);
        // The paths are copied out so that the uevent and the removal below run without mutex_.
        sysPath = meter.sysPath;
        node = meter.node;
    }
    // As the kernel tells udev, before the entry goes; umockdev's own
    // removal sends nothing.
    SendUevent(root_, sysPath, "remove", whyNot_);
    // The device entry goes first, then the node file under the testbed root.
    umockdev_testbed_remove_device(testbed_, sysPath.c_str());
    std::remove((root_ + node).c_str());
}

void EmulatedBus::SwitchOn(const std::string& serial)
{
    std::size_t index = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        Meter& meter = const_cast<Meter&>(MeterOf(serial));
        index = static_cast<std::size_t>(&meter - meters_.data());
        if (!model_->Instruments().at(index).switchedOff) {
            return;
        }
        Record(visa_surface::EventLine("power").Add("serial", serial).Add("switch", "on"));
        model_->SwitchOn(index);
        // Whoever still holds the old node finds the device gone.
        Meter fresh;
        // The fresh meter keeps the faults. The old one, with its queues and its unplugged
        // function, moves to retired_, and PowerUp gives the slot a new address and node.
        fresh.faults = meter.faults;
        retired_.push_back(std::move(meter));
        meter = std::move(fresh);
        PowerUp(index, nextAddress_++);
    }
    // Listeners come and go while a program runs: umockdev's own add uevent
    // must not meet them (see uevent_sender.h); this bus sends the add itself.
    bool attached = false;
    WithListenersAside(root_, [&] { attached = Attach(index); });
    // The add uevent for the new sysfs path is sent only after the attach succeeds; if either step
    // fails, the call throws with whyNot_.
    if (!attached || !SendUevent(root_, meters_.at(index).sysPath, "add", whyNot_)) {
        throw std::runtime_error(whyNot_);
    }
}

int EmulatedBus::HandleIoctl(UMockdevIoctlBase* /*handler*/, UMockdevIoctlClient* client, void* self)
{
    // GLib's handled flag: TRUE tells the ioctl handler that this bus answered.
    return static_cast<EmulatedBus*>(self)->Handle(client) ? TRUE : FALSE;
}

EmulatedBus::Load EmulatedBus::HandlerLoad() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    // A copy of the counters is taken under the lock. threadCpu is filled in only when a handler
    // thread is known and its CPU clock can be read; otherwise it stays as load_ holds it.
    Load load = load_;
    clockid_t clock{};
    timespec cpu{};
    if (handlerThread_ && pthread_getcpuclockid(*handlerThread_, &clock) == 0 && clock_gettime(clock, &cpu) == 0) {
        load.threadCpu = std::chrono::seconds(cpu.tv_sec) + std::chrono::nanoseconds(cpu.tv_nsec);
    }
    return load;
}

bool EmulatedBus::Handle(UMockdevIoctlClient* client)
{
    const auto started = std::chrono::steady_clock::now();
    const std::lock_guard<std::mutex> lock(mutex_);
    // The destructor counts the call and its time, wait for the lock included, on every return
    // path below.
    struct Counted {
        Load& load;
        std::chrono::steady_clock::time_point started;
        ~Counted()
        {
            ++load.calls;
            load.busy += std::chrono::steady_clock::now() - started;
        }
    } counted{load_, started};
    if (!handlerThread_) {
        // The first ioctl fixes the thread whose CPU time HandlerLoad reports.
        handlerThread_ = pthread_self();
    }
    Meter* meter = MeterAt(umockdev_ioctl_client_get_devnode(client));
    if (meter == nullptr) {
        // An ioctl on a node this bus does not know is reported as not handled.
        return false;
    }
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* argument = umockdev_ioctl_client_get_arg(client);
    // Once a meter is unplugged, only reaps still work, so the host can collect what EndAll ended.
    // Any other request fails with ENODEV, except a submit when the function still has a protocol
    // error to give.
    if (meter->function->Unplugged() && request != USBDEVFS_REAPURBNDELAY && request != USBDEVFS_REAPURB) {
        if (request == USBDEVFS_SUBMITURB && meter->function->TakeProtocolError()) {
            // The host controller has not noticed yet: the transfer fails on the wire.
            const Urb urb = Resolve(client, argument);
            auto* failed = reinterpret_cast<usbdevfs_urb*>(urb.data->data);
            failed->status = -EPROTO;
            failed->actual_length = 0;
            // The submit itself succeeds, and the URB waits completed with -EPROTO, to be reaped
            // like any other.
            meter->completed.push_back(urb);
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        }
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return true;
    }
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(argument, 0, sizeof(std::uint32_t), nullptr);
        // One URB per transfer, whatever its size.
        *reinterpret_cast<std::uint32_t*>(caps->data) =
            USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
        umockdev_ioctl_data_unref(caps);
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    }
    case USBDEVFS_CLEAR_HALT: {
        UMockdevIoctlData* endpoint = umockdev_ioctl_data_resolve(argument, 0, sizeof(unsigned), nullptr);
        // The argument is the endpoint address as an unsigned int; only its low byte goes to the
        // function.
        meter->function->ClearHalt(static_cast<std::uint8_t>(*reinterpret_cast<unsigned*>(endpoint->data)));
        umockdev_ioctl_data_unref(endpoint);
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_DISCONNECT_CLAIM:
    case USBDEVFS_RELEASEINTERFACE: {
        UMockdevIoctlData* data = umockdev_ioctl_data_resolve(argument, 0, sizeof(unsigned), nullptr);
        // The interface number leads usbdevfs_disconnect_claim too.
        const unsigned interface = *reinterpret_cast<unsigned*>(data->data);
        umockdev_ioctl_data_unref(data);
        // Claim, claim with detach and release are logged, with detach set to 1 only for
        // USBDEVFS_DISCONNECT_CLAIM.
        Record(visa_surface::EventLine(request == USBDEVFS_RELEASEINTERFACE ? "release" : "claim")
                   .Add("serial", meter->function->Serial())
                   .Add("interface", interface)
                   .Add("detach", request == USBDEVFS_DISCONNECT_CLAIM ? "1" : "0"));
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    }
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_RESET:
    // These requests succeed with no effect on the emulated meter.
    case USBDEVFS_RESETEP: umockdev_ioctl_client_complete(client, 0, 0); return true;
    case USBDEVFS_IOCTL: {
        UMockdevIoctlData* data = umockdev_ioctl_data_resolve(argument, 0, sizeof(usbdevfs_ioctl), nullptr);
        // The wrapped request is copied before its data is released; only USBDEVFS_CONNECT is
        // accepted, and any other code fails with ENODATA.
        const usbdevfs_ioctl command = *reinterpret_cast<usbdevfs_ioctl*>(data->data);
        umockdev_ioctl_data_unref(data);
        if (command.ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
            // The kernel's driver takes the interface back.
            Record(visa_surface::EventLine("attach")
                       .Add("serial", meter->function->Serial())
                       .Add("interface", static_cast<std::uint64_t>(command.ifno)));
            umockdev_ioctl_client_complete(client, 0, 0);
        } else {
            umockdev_ioctl_client_complete(client, -1, ENODATA);
        }
        return true;
    }
    case USBDEVFS_GETDRIVER:
        // No kernel driver is bound while the emulated interface is claimed.
        umockdev_ioctl_client_complete(client, -1, ENODATA);
        return true;
    case USBDEVFS_SUBMITURB: Submit(*meter, client, argument); return true;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY: Reap(*meter, client, argument); return true;
    case USBDEVFS_DISCARDURB: Discard(*meter, client, argument); return true;
    default: return false;
    }
}

EmulatedBus::Urb EmulatedBus::Resolve(UMockdevIoctlClient* client, UMockdevIoctlData* argument)
{
    Urb urb;
    urb.client = client;
    // The URB header is resolved from the caller's pointer, then its buffer through the buffer
    // field, at buffer_length bytes. Both references stay held until the URB is reaped or the bus
    // is destroyed.
    urb.data = umockdev_ioctl_data_resolve(argument, 0, sizeof(usbdevfs_urb), nullptr);
    const auto* request = reinterpret_cast<usbdevfs_urb*>(urb.data->data);
    urb.buffer = umockdev_ioctl_data_resolve(urb.data, offsetof(usbdevfs_urb, buffer),
                                             static_cast<gsize>(request->buffer_length), nullptr);
    return urb;
}

void EmulatedBus::Submit(Meter& meter, UMockdevIoctlClient* client, UMockdevIoctlData* argument)
{
    const Urb urb = Resolve(client, argument);
    auto* request = reinterpret_cast<usbdevfs_urb*>(urb.data->data);
    // Status and length start at zero; the host reads them only when it reaps.
    request->status = 0;
    request->actual_length = 0;
    auto* bytes = urb.buffer->data;
    const auto length = static_cast<std::size_t>(request->buffer_length);
    // Bit 0x80 of the first setup byte marks a device-to-host request; an IN request the function
    // will not answer never completes on its own.
    if (request->type == USBDEVFS_URB_TYPE_CONTROL && (bytes[0] & 0x80) != 0 && meter.function->Unanswered(bytes)) {
        meter.pendingControl.push_back(urb);  // until the host gives up on it
    } else if (request->type == USBDEVFS_URB_TYPE_CONTROL) {
        // A control OUT request counts as answered with no data. A missing reply stalls with
        // -EPIPE; reply data goes after the 8-byte setup packet that leads a usbdevfs control
        // buffer.
        const auto reply = (bytes[0] & 0x80) != 0 ? meter.function->Control(bytes) : std::vector<std::uint8_t>();
        if (!reply) {
            request->status = -EPIPE;
        } else {
            std::copy(reply->begin(), reply->end(), bytes + 8);
            request->actual_length = static_cast<int>(reply->size());
        }
        meter.completed.push_back(urb);
    } else if (request->type == USBDEVFS_URB_TYPE_BULK && request->endpoint == UsbtmcFunction::kBulkOut) {
        std::size_t accepted = 0;
        const OutResult result = meter.function->BulkOut(bytes, length, accepted);
        request->actual_length = static_cast<int>(accepted);
        // Halted gives -EPIPE and any result other than Unplugged gives 0. Unplugged gives -EPROTO
        // when the function has a protocol error to give, else -ENODEV; actual_length holds the
        // bytes accepted in every case.
        request->status = result == OutResult::Halted           ? -EPIPE
                          : result != OutResult::Unplugged      ? 0
                          : meter.function->TakeProtocolError() ? -EPROTO
                                                                : -ENODEV;
        // With a delay fault, a finished OUT transfer waits until now plus the delay before Reap
        // may complete it; any other result completes at once.
        if (meter.faults.bulkOutDelay.count() > 0 && result == OutResult::Done) {
            meter.delayedOut.emplace_back(urb, std::chrono::steady_clock::now() + meter.faults.bulkOutDelay);
        } else {
            meter.completed.push_back(urb);
        }
    } else if (request->type == USBDEVFS_URB_TYPE_BULK && request->endpoint == UsbtmcFunction::kBulkIn) {
        // IN transfers wait for the function's data, and FillIn answers them.
        meter.pendingIn.push_back(urb);
    } else {
        // Any other type or endpoint fails with EINVAL, and its resolved data is released because
        // no queue keeps it.
        umockdev_ioctl_data_unref(urb.buffer);
        umockdev_ioctl_data_unref(urb.data);
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    // The submit ioctl itself succeeds for every URB that was kept; the outcome comes with the
    // reap.
    umockdev_ioctl_client_complete(client, 0, 0);
    // If this transfer unplugged the function, everything waiting ends; otherwise waiting IN
    // transfers get any data the submit just produced.
    if (meter.function->Unplugged()) {
        EndAll(meter);
    } else {
        FillIn(meter);
    }
}

void EmulatedBus::FillIn(Meter& meter)
{
    // IN transfers are answered in submit order. The first one with no data ready stops the loop,
    // leaving it and every later one waiting.
    while (!meter.pendingIn.empty()) {
        Urb& urb = meter.pendingIn.front();
        auto* request = reinterpret_cast<usbdevfs_urb*>(urb.data->data);
        const auto data = meter.function->BulkIn(static_cast<std::size_t>(request->buffer_length));
        if (!data) {
            return;
        }
        std::copy(data->begin(), data->end(), urb.buffer->data);
        request->actual_length = static_cast<int>(data->size());
        request->status = 0;
        meter.completed.push_back(urb);
        meter.pendingIn.erase(meter.pendingIn.begin());
    }
}

void EmulatedBus::EndAll(Meter& meter)
{
    // Each waiting IN and control URB completes with -ESHUTDOWN, or with -EPROTO when
    // TakeProtocolError gives one; it is asked once per URB.
    for (auto* pending : {&meter.pendingIn, &meter.pendingControl}) {
        for (Urb& urb : *pending) {
            reinterpret_cast<usbdevfs_urb*>(urb.data->data)->status =
                meter.function->TakeProtocolError() ? -EPROTO : -ESHUTDOWN;
            meter.completed.push_back(urb);
        }
        pending->clear();
    }
}

void EmulatedBus::Reap(Meter& meter, UMockdevIoctlClient* client, UMockdevIoctlData* argument)
{
    // The host keeps reaping while it waits: delayed transfers complete in turn.
    const auto now = std::chrono::steady_clock::now();
    // Only the front is checked, so delayed transfers are released in submit order, each once its
    // time has come, or every one once the function is unplugged.
    while (!meter.delayedOut.empty() && (meter.delayedOut.front().second <= now || meter.function->Unplugged())) {
        meter.completed.push_back(meter.delayedOut.front().first);
        meter.delayedOut.erase(meter.delayedOut.begin());
    }
    // The first completed URB of this client is handed back, in completion order; URBs of other
    // clients stay for them.
    for (auto it = meter.completed.begin(); it != meter.completed.end(); ++it) {
        if (it->client != client) {
            continue;
        }
        UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(argument, 0, sizeof(void*), nullptr);
        // The caller's pointer argument is set to the URB's address in the caller's memory, which
        // is how usbdevfs returns a reaped URB; the bus then drops its references.
        umockdev_ioctl_data_set_ptr(pointer, 0, it->data);
        umockdev_ioctl_data_unref(pointer);
        umockdev_ioctl_data_unref(it->buffer);
        umockdev_ioctl_data_unref(it->data);
        meter.completed.erase(it);
        umockdev_ioctl_client_complete(client, 0, 0);
        return;
    }
    // With nothing ready the reap fails with EAGAIN, or ENODEV once unplugged, for the blocking
    // and the non-blocking reap alike.
    umockdev_ioctl_client_complete(client, -1, meter.function->Unplugged() ? ENODEV : EAGAIN);
}

void EmulatedBus::Discard(Meter& meter, UMockdevIoctlClient* client, UMockdevIoctlData* argument)
{
    // The argument is the caller's URB pointer itself, compared below with the client address that
    // each resolved URB keeps.
    const auto address = reinterpret_cast<gulong>(*reinterpret_cast<void**>(argument->data));
    for (auto it = meter.pendingIn.begin(); it != meter.pendingIn.end(); ++it) {
        if (it->client == client && it->data->client_addr == address) {
            auto* request = reinterpret_cast<usbdevfs_urb*>(it->data->data);
            // What arrived before the host gave up stays in the buffer.
            const auto data = meter.function->BulkIn(static_cast<std::size_t>(request->buffer_length), true);
            if (data) {
                std::copy(data->begin(), data->end(), it->buffer->data);
                request->actual_length = static_cast<int>(data->size());
            }
            // -ENOENT marks the URB as discarded; it still has to be reaped.
            request->status = -ENOENT;
            meter.completed.push_back(*it);
            meter.pendingIn.erase(it);
            // A transfer the host gave up on: its timeout passed.
            Record(visa_surface::EventLine("discard").Add("serial", meter.function->Serial()).Add("endpoint", "in"));
            umockdev_ioctl_client_complete(client, 0, 0);
            return;
        }
    }
    // A control URB the function never answered is discarded the same way, without data.
    for (auto it = meter.pendingControl.begin(); it != meter.pendingControl.end(); ++it) {
        if (it->client == client && it->data->client_addr == address) {
            reinterpret_cast<usbdevfs_urb*>(it->data->data)->status = -ENOENT;
            meter.completed.push_back(*it);
            meter.pendingControl.erase(it);
            Record(
                visa_surface::EventLine("discard").Add("serial", meter.function->Serial()).Add("endpoint", "control"));
            umockdev_ioctl_client_complete(client, 0, 0);
            return;
        }
    }
    // A URB not found waiting, whether already completed or unknown, cannot be discarded and fails
    // with EINVAL.
    umockdev_ioctl_client_complete(client, -1, EINVAL);
}

}  // namespace meterload::testing
