// The meters in sysfs, each checked against its device node's permissions.
#include "cli/usb_access.h"

#include "link/zq6140_usb_ids.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace meterload::cli {
namespace {

// An id as sysfs writes it: four lower-case hex digits.
std::string SysfsId(std::uint16_t id)
{
    // A 16-bit id never needs more than four hex digits, so eight bytes hold it with its NUL.
    char text[8];
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(id));
    return text;
}

std::string Attribute(const std::filesystem::path& device, const char* name)
{
    // A missing or unreadable attribute yields an empty string. It then matches no id, and the
    // entry is skipped.
    std::ifstream in(device / name);
    std::string value;
    std::getline(in, value);
    return value;
}

}  // namespace

std::vector<std::string> UnreachableMeterNodes()
{
    std::vector<std::string> nodes;
    const std::string vendor = SysfsId(kZq6140VendorId);
    const std::string product = SysfsId(kZq6140ProductId);
    std::error_code error;
    // The error_code overload does not throw. If /sys/bus/usb/devices cannot be opened, the loop
    // runs zero times and the result is empty.
    for (const auto& entry : std::filesystem::directory_iterator("/sys/bus/usb/devices", error)) {
        const std::filesystem::path device = entry.path();
        if (Attribute(device, "idVendor") != vendor || Attribute(device, "idProduct") != product) {
            continue;
        }
        // strtoul gives 0 for an empty or non-numeric attribute.
        const unsigned long bus = std::strtoul(Attribute(device, "busnum").c_str(), nullptr, 10);
        const unsigned long address = std::strtoul(Attribute(device, "devnum").c_str(), nullptr, 10);
        char node[48];
        // For example, bus 1 and device 7 give /dev/bus/usb/001/007.
        std::snprintf(node, sizeof node, "/dev/bus/usb/%03lu/%03lu", bus, address);
        // Only a refusal for permission (EACCES) lists the node. A node that does not exist or
        // fails for another reason is left out.
        if (::access(node, R_OK | W_OK) != 0 && errno == EACCES) {
            nodes.push_back(node);
        }
    }
    // The nodes are sorted so they are reported in a fixed order whatever order sysfs lists
    // devices in.
    std::sort(nodes.begin(), nodes.end());
    return nodes;
}

}  // namespace meterload::cli
