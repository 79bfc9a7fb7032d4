/*
 * Lists a libusb context's devices and keeps those with the meter's ids that have a USBTMC
 * interface with bulk in and out endpoints. Each kept device is opened just long enough to read
 * its serial string. Every matching interface becomes an InterfaceLocation with bus, address,
 * endpoints, serial and node. Devices that deny access, or whose serial cannot be read, are listed
 * apart, so callers can tell an incomplete search.
 */
#include "usb/usb_search.h"

#include <libusb.h>

#include <algorithm>
#include <cstdio>
#include <tuple>

#include <unistd.h>

namespace usbtmc {
namespace {

constexpr std::uint8_t kClassApplication = 0xFE;
constexpr std::uint8_t kSubclassUsbtmc = 0x03;

std::string NodeOf(libusb_device* device)
{
    char node[32];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", libusb_get_bus_number(device),
                  libusb_get_device_address(device));
    return node;
}

// The bulk endpoints of a USBTMC interface; false when it lacks one.
bool TakeEndpoints(const libusb_interface_descriptor& setting, InterfaceLocation& location)
{
    location.bulkIn = 0;
    location.bulkOut = 0;
    // If several bulk endpoints point the same way, the last one listed wins.
    for (std::uint8_t e = 0; e < setting.bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
        if ((endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK) {
            continue;
        }
        if ((endpoint.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0) {
            location.bulkIn = endpoint.bEndpointAddress;
            // The low 11 bits of wMaxPacketSize are the packet size; the bits above count extra
            // high-speed transactions and are dropped.
            location.packetSize = static_cast<std::uint16_t>(endpoint.wMaxPacketSize & 0x7FF);
        } else {
            location.bulkOut = endpoint.bEndpointAddress;
        }
    }
    return location.bulkIn != 0 && location.bulkOut != 0 && location.packetSize != 0;
}

std::vector<InterfaceLocation> UsbtmcInterfaces(libusb_device* device)
{
    std::vector<InterfaceLocation> found;
    libusb_config_descriptor* config = nullptr;
    // The active configuration is preferred; if it cannot be read, the first configuration (index
    // 0) is tried.
    if (libusb_get_active_config_descriptor(device, &config) != LIBUSB_SUCCESS &&
        libusb_get_config_descriptor(device, 0, &config) != LIBUSB_SUCCESS) {
        return found;
    }
    for (std::uint8_t i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& interface = config->interface[i];
        for (int a = 0; a < interface.num_altsetting; ++a) {
            const libusb_interface_descriptor& setting = interface.altsetting[a];
            InterfaceLocation location;
            if (setting.bInterfaceClass == kClassApplication && setting.bInterfaceSubClass == kSubclassUsbtmc &&
                TakeEndpoints(setting, location)) {
                location.interfaceNumber = setting.bInterfaceNumber;
                found.push_back(location);
                // Only the first matching alternate setting of each interface is kept, so one
                // interface number yields at most one location.
                break;
            }
        }
    }
    libusb_free_config_descriptor(config);
    return found;
}

}  // namespace

SearchResult FindInstruments(libusb_context* context)
{
    SearchResult result;
    libusb_device** list = nullptr;
    // A negative count is a libusb error, so listed stays false and Complete reports the search as
    // incomplete.
    const ssize_t count = libusb_get_device_list(context, &list);
    if (count < 0) {
        return result;
    }
    result.listed = true;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device* device = list[i];
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS ||
            descriptor.idVendor != meterload::kZq6140VendorId || descriptor.idProduct != meterload::kZq6140ProductId) {
            continue;
        }
        std::vector<InterfaceLocation> interfaces = UsbtmcInterfaces(device);
        if (interfaces.empty()) {
            continue;
        }
        // The serial number is a string descriptor: the device must be opened.
        libusb_device_handle* handle = nullptr;
        const int opened = libusb_open(device, &handle);
        // A denial goes to deniedNodes, not unnamedNodes, so on its own it does not make Complete
        // false.
        if (opened == LIBUSB_ERROR_ACCESS) {
            result.deniedNodes.push_back(NodeOf(device));
            continue;
        }
        if (opened == LIBUSB_ERROR_NO_DEVICE || opened == LIBUSB_ERROR_NOT_FOUND) {
            continue;  // it left the bus meanwhile
        }
        if (opened != LIBUSB_SUCCESS) {
            result.unnamedNodes.push_back(NodeOf(device));
            continue;
        }
        unsigned char serial[256] = {};
        // One byte is held back from the buffer, keeping the array's final zero. A device with
        // iSerialNumber 0 has no serial string and gives length 0.
        const int length =
            descriptor.iSerialNumber == 0
                ? 0
                : libusb_get_string_descriptor_ascii(handle, descriptor.iSerialNumber, serial, sizeof serial - 1);
        libusb_close(handle);
        // A read that failed for any reason other than the device leaving marks it unnamed.
        // LIBUSB_ERROR_NO_DEVICE falls through and is skipped like a missing serial.
        if (length < 0 && length != LIBUSB_ERROR_NO_DEVICE) {
            result.unnamedNodes.push_back(NodeOf(device));
            continue;
        }
        if (length <= 0) {
            continue;  // gone, or without a serial: it has no resource name
        }
        // All USBTMC interfaces of one device share its serial, so one device can add several
        // locations.
        for (InterfaceLocation& location : interfaces) {
            location.bus = libusb_get_bus_number(device);
            location.address = libusb_get_device_address(device);
            location.serial.assign(reinterpret_cast<const char*>(serial), static_cast<std::size_t>(length));
            location.node = NodeOf(device);
            result.instruments.push_back(location);
        }
    }
    libusb_free_device_list(list, 1);
    // Sorting by bus, address and interface number makes the order independent of libusb's listing
    // order.
    std::sort(result.instruments.begin(), result.instruments.end(),
              [](const InterfaceLocation& a, const InterfaceLocation& b) {
                  return std::tie(a.bus, a.address, a.interfaceNumber) < std::tie(b.bus, b.address, b.interfaceNumber);
              });
    return result;
}

bool DeviceEventsArrive()
{
    // The daemon's control socket, as udev's own tools tell whether it runs.
    return access("/run/udev/control", F_OK) == 0;
}

SearchResult FindInstrumentsAfresh()
{
    libusb_context* context = nullptr;
    if (libusb_init(&context) != LIBUSB_SUCCESS) {
        return {};
    }
    SearchResult result = FindInstruments(context);
    libusb_exit(context);
    return result;
}

std::string ResourceNameOf(const InterfaceLocation& location, unsigned board)
{
    char ids[24];
    std::snprintf(ids, sizeof ids, "::0x%04X::0x%04X::", static_cast<unsigned>(meterload::kZq6140VendorId),
                  static_cast<unsigned>(meterload::kZq6140ProductId));
    // Board 0 and serial S give "USB0::<vendor>::<product>::S::INSTR", the ids as four-digit
    // upper-case hex.
    return "USB" + std::to_string(board) + ids + location.serial + "::INSTR";
}

}  // namespace usbtmc
