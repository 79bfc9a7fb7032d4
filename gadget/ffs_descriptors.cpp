/*
 * Produces the two byte blobs written to a FunctionFS ep0. FunctionDescriptors lays out a v2
 * header, two descriptor counts and then a full-speed and a high-speed set, each holding one
 * USBTMC/USB488 interface and three endpoints. FunctionStrings gives one language with the single
 * interface string. Both fill packed structs and copy them byte for byte into a vector, with every
 * multi-byte field converted to little-endian, so the bytes match what the kernel parses.
 */
#include "gadget/ffs_descriptors.h"

#include <endian.h>
#include <linux/usb/functionfs.h>

#include <cstring>

namespace meterload::gadget {
namespace {

// Packed so the interface and endpoint descriptors lie back to back with no padding, as they do on
// the wire.
struct __attribute__((packed)) SpeedDescriptors {
    usb_interface_descriptor interface;
    usb_endpoint_descriptor_no_audio bulkOut;
    usb_endpoint_descriptor_no_audio bulkIn;
    usb_endpoint_descriptor_no_audio interruptIn;
};

// The two counts follow the header in the order of the flags they belong to (full speed, then high
// speed), and each count is followed by its own descriptor set.
struct __attribute__((packed)) Descriptors {
    usb_functionfs_descs_head_v2 header;
    std::uint32_t fsCount;
    std::uint32_t hsCount;
    SpeedDescriptors fs;
    SpeedDescriptors hs;
};

usb_endpoint_descriptor_no_audio Endpoint(std::uint8_t address, std::uint8_t type, std::uint16_t packet,
                                          std::uint8_t interval)
{
    usb_endpoint_descriptor_no_audio endpoint{};
    // The no-audio endpoint descriptor is 7 bytes, which is what bLength must say.
    endpoint.bLength = sizeof endpoint;
    endpoint.bDescriptorType = USB_DT_ENDPOINT;
    endpoint.bEndpointAddress = address;
    endpoint.bmAttributes = type;
    endpoint.wMaxPacketSize = htole16(packet);
    endpoint.bInterval = interval;
    return endpoint;
}

SpeedDescriptors Speed(std::uint16_t bulkPacket, std::uint8_t interval)
{
    SpeedDescriptors speed{};
    speed.interface.bLength = sizeof speed.interface;
    speed.interface.bDescriptorType = USB_DT_INTERFACE;
    // Matches the three endpoint descriptors that follow in SpeedDescriptors.
    speed.interface.bNumEndpoints = 3;
    speed.interface.bInterfaceClass = 0xFE;     // application specific
    speed.interface.bInterfaceSubClass = 0x03;  // USBTMC
    speed.interface.bInterfaceProtocol = 0x01;  // USB488
    // String index 1 is the first and only string FunctionStrings supplies, "USBTMC".
    speed.interface.iInterface = 1;
    speed.bulkOut = Endpoint(1 | USB_DIR_OUT, USB_ENDPOINT_XFER_BULK, bulkPacket, 0);
    speed.bulkIn = Endpoint(2 | USB_DIR_IN, USB_ENDPOINT_XFER_BULK, bulkPacket, 0);
    // The interrupt endpoint has 8-byte packets at both speeds; only its polling interval differs.
    speed.interruptIn = Endpoint(3 | USB_DIR_IN, USB_ENDPOINT_XFER_INT, 8, interval);
    return speed;
}

}  // namespace

std::vector<std::uint8_t> FunctionDescriptors()
{
    Descriptors descriptors{};
    descriptors.header.magic = htole32(FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    // Not FUNCTIONFS_VIRTUAL_ADDR: with it, the kernel of Debian 12 fails to
    // enable the bulk-out endpoint when the host configures the device. The
    // controller chooses the addresses; endpoint requests then carry the
    // endpoint file's number, which the class requests here need not know.
    descriptors.header.flags = htole32(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
    // The length covers the whole blob: header, counts and both speed sets.
    descriptors.header.length = htole32(sizeof descriptors);
    // Four descriptors per speed: the interface and its three endpoints.
    descriptors.fsCount = htole32(4);
    descriptors.hsCount = htole32(4);
    // Full speed uses 64-byte bulk packets and polls every 10 frames (10 ms). High speed uses
    // 512-byte packets, and its interval of 7 means 2^(7-1) = 64 microframes, i.e. 8 ms.
    descriptors.fs = Speed(64, 10);
    descriptors.hs = Speed(512, 7);
    std::vector<std::uint8_t> bytes(sizeof descriptors);
    std::memcpy(bytes.data(), &descriptors, sizeof descriptors);
    return bytes;
}

std::vector<std::uint8_t> FunctionStrings()
{
    static const char kInterface[] = "USBTMC";
    usb_functionfs_strings_head head{};
    head.magic = htole32(FUNCTIONFS_STRINGS_MAGIC);
    // Header, then the 2-byte language id, then the string with its terminator: sizeof "USBTMC" is
    // 7, so the length is sizeof head + 9.
    head.length = htole32(sizeof head + 2 + sizeof kInterface);
    head.str_count = htole32(1);
    head.lang_count = htole32(1);
    std::vector<std::uint8_t> bytes(sizeof head);
    std::memcpy(bytes.data(), &head, sizeof head);
    bytes.push_back(0x09);  // English (US), little-endian
    bytes.push_back(0x04);
    // sizeof includes the terminating zero, which FunctionFS uses to end each string.
    bytes.insert(bytes.end(), kInterface, kInterface + sizeof kInterface);
    return bytes;
}

}  // namespace meterload::gadget
