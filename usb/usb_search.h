// The ZQ6140s on the USB buses: every USBTMC interface (class 0xFE, subclass
// 0x03) of a device with the instrument's vendor and product ids, with the
// serial number its string descriptor gives.
#pragma once

#include "link/zq6140_usb_ids.h"
#include "usb/usbtmc_device.h"

#include <string>
#include <vector>

namespace usbtmc {

struct SearchResult {
    std::vector<InterfaceLocation> instruments;  // in bus and address order
    std::vector<std::string> deniedNodes;        // matching devices this user may not open
    // Matching devices still on the bus whose serial could not be read (a
    // meter busy writing its flash may not answer): the search is incomplete.
    std::vector<std::string> unnamedNodes;
    bool listed = false;  // false: the buses could not be read at all

    // Whether every ZQ6140 on the buses is in `instruments`.
    bool Complete() const { return listed && unnamedNodes.empty(); }
};

SearchResult FindInstruments(libusb_context* context);

// Whether libusb learns of devices that arrive and leave after its context
// started: only through the udev daemon (Debian's libusb is built with udev),
// which does not run in most containers and minimal systems.
bool DeviceEventsArrive();

// Searches in a context of its own, which reads the buses as they are now.
SearchResult FindInstrumentsAfresh();

// USB<board>::0x1D47::0x0B62::<serial>::INSTR (the ids in hex): the board is VISA's, 0 unless
// the name a session was opened with gives another, never the USB bus.
std::string ResourceNameOf(const InterfaceLocation& location, unsigned board = 0);

}  // namespace usbtmc
