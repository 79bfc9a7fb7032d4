// The uevents of the emulated bus, as udev passes them on to its listeners:
// one datagram to each listening socket in the testbed, where umockdev's
// preload puts every uevent socket a process binds ("event<fd>").
//
// umockdev's own sender aborts the whole process when a socket it found is
// gone by the time it connects. That happens whenever a process binds a new
// socket under the name of one it closed: umockdev's preload removes the old
// file first, then binds. A program that unloads and loads libusb again, or a
// program that starts after another one exited, does exactly that, and does
// it while the test sends uevents. This sender passes over such a socket, as
// the kernel passes over a listener that has gone.
#pragma once

#include <functional>
#include <string>

namespace meterload::testing {

// Sends `action` ("add", "remove") for the device at `sysPath`
// ("/sys/devices/..."), with the properties of its uevent file in the
// testbed at `root`; listeners that have gone are skipped. False, with the
// reason, when the device's uevent file cannot be read.
bool SendUevent(const std::string& root, const std::string& sysPath, const std::string& action, std::string& whyNot);

// Moves the testbed's listening sockets aside while `step` runs, so that
// umockdev's own sender (which `step` may call) finds none to send to, and
// puts them back after. A socket bound under the same name meanwhile stays,
// as its bind would have replaced the old one anyway.
void WithListenersAside(const std::string& root, const std::function<void()>& step);

}  // namespace meterload::testing
