/*
 * Builds udev monitor datagrams from a device's uevent file in the testbed and sends one copy to
 * each "event<digits>" socket in the testbed root. SendUevent reads the file, builds a
 * NUL-separated body (ACTION, DEVPATH, SUBSYSTEM, SEQNUM, then every non-empty property line) and
 * puts a MonitorHeader in front, with the magic and filter hashes in network byte order. SendTo
 * then delivers it to each listener. WithListenersAside renames those sockets into a side folder
 * while a step runs, then links them back.
 */
#include "tests/usb/uevent_sender.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace meterload::testing {
namespace {

constexpr std::uint32_t kUdevMonitorMagic = 0xFEEDCAFE;
// Its name does not start with "event", so Listeners never counts this folder as a socket.
constexpr const char* kAsideFolder = "/listeners-aside";

// What udev puts before a device's properties; its listeners' socket filters
// read the magic and the hashes at these offsets.
struct MonitorHeader {
    char prefix[8];
    std::uint32_t magic;
    std::uint32_t headerSize;
    std::uint32_t propertiesOffset;
    std::uint32_t propertiesLength;
    std::uint32_t subsystemHash;
    std::uint32_t devtypeHash;
    std::uint32_t tagBloomHigh;
    std::uint32_t tagBloomLow;
};

// MurmurHash2 with seed 0, the hash udev's filters compare.
std::uint32_t FilterHash(const std::string& text)
{
    constexpr std::uint32_t m = 0x5BD1E995;
    // With seed 0 the start value is just the length, for example 3 for "usb".
    std::uint32_t h = static_cast<std::uint32_t>(text.size());
    std::size_t left = text.size();
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    // memcpy reads each whole 4-byte block in host byte order and needs no aligned pointer.
    while (left >= 4) {
        std::uint32_t k = 0;
        std::memcpy(&k, data, 4);
        k *= m;
        k ^= k >> 24;
        k *= m;
        h = h * m ^ k;
        data += 4;
        left -= 4;
    }
    // The tail tests fall through: 3 bytes left mixes bytes 2, 1 and 0, as for "usb"; 2 left mixes
    // 1 and 0; 1 left mixes byte 0. The multiply runs once in each of these cases.
    if (left == 3) {
        h ^= static_cast<std::uint32_t>(data[2]) << 16;
    }
    if (left >= 2) {
        h ^= static_cast<std::uint32_t>(data[1]) << 8;
    }
    if (left >= 1) {
        h ^= data[0];
        h *= m;
    }
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

// The value of `key` in a uevent file's KEY=value lines.
std::string PropertyOf(const std::string& properties, const std::string& key)
{
    std::istringstream lines(properties);
    for (std::string line; std::getline(lines, line);) {
        // Matching at position 0 with the "=" tests a prefix, so "DEVTYPEX=" does not match
        // "DEVTYPE". The first match wins, and a missing key gives an empty string.
        if (line.rfind(key + "=", 0) == 0) {
            return line.substr(key.size() + 1);
        }
    }
    return std::string();
}

std::vector<std::string> Listeners(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    // With the error_code overload, a missing folder yields an empty list rather than an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        // Length above 5 demands at least one digit after "event": "event12" is kept, while
        // "event" and "event1a" are not.
        if (name.size() > 5 && name.rfind("event", 0) == 0 &&
            name.find_first_not_of("0123456789", 5) == std::string::npos) {
            names.push_back(name);
        }
    }
    return names;
}

// One datagram to the socket at `path`; a socket that has gone, or that
// nobody listens on any more, is passed over.
void SendTo(const std::string& path, const std::vector<char>& message)
{
    // Non-blocking, so a full receive queue gives EAGAIN instead of stalling the caller.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path longer than sun_path is cut short to fit.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    // At most five tries, with sleeps of 1 to 5 ms after each EAGAIN, so up to 15 ms before the
    // datagram is dropped.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const ssize_t sent =
            ::sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
        if (sent >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            break;  // delivered, or the listener is gone (ENOENT, ECONNREFUSED)
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(attempt + 1));  // its queue is full for a moment
    }
    ::close(fd);
}

}  // namespace

bool SendUevent(const std::string& root, const std::string& sysPath, const std::string& action, std::string& whyNot)
{
    std::ifstream file(root + sysPath + "/uevent");
    if (!file) {
        whyNot = "no uevent file for " + sysPath;
        return false;
    }
    std::stringstream read;
    read << file.rdbuf();
    const std::string properties = read.str();
    // Static, so it keeps counting across every call in the process.
    static std::uint64_t sequence = 1000000;  // apart from umockdev's own numbers
    const std::string subsystem = "usb";
    const std::string devtype = PropertyOf(properties, "DEVTYPE");

    // substr(4) drops the leading "/sys", so DEVPATH reads "/devices/...". Each pair ends in its
    // own NUL.
    std::string body = "ACTION=" + action + '\0' + "DEVPATH=" + sysPath.substr(4) + '\0' + "SUBSYSTEM=" + subsystem +
                       '\0' + "SEQNUM=" + std::to_string(sequence++) + '\0';
    std::istringstream lines(properties);
    for (std::string line; std::getline(lines, line);) {
        // Empty lines are skipped, so the file's final newline adds nothing.
        if (!line.empty()) {
            body += line + '\0';
        }
    }
    MonitorHeader header{};
    // The 8 bytes include the NUL that ends "libudev".
    std::memcpy(header.prefix, "libudev", 8);
    header.magic = htonl(kUdevMonitorMagic);
    // The sizes stay in host order, while the magic and hashes are network order. The properties
    // start right after the header.
    header.headerSize = sizeof header;
    header.propertiesOffset = sizeof header;
    header.propertiesLength = static_cast<std::uint32_t>(body.size());
    header.subsystemHash = htonl(FilterHash(subsystem));
    // Without DEVTYPE the hash stays 0, as do the tag bloom fields from value-initialisation.
    header.devtypeHash = devtype.empty() ? 0 : htonl(FilterHash(devtype));
    std::vector<char> message(sizeof header + body.size());
    std::memcpy(message.data(), &header, sizeof header);
    std::memcpy(message.data() + sizeof header, body.data(), body.size());

    // The listeners are scanned on every call, so sockets bound since the last uevent are
    // included.
    for (const std::string& name : Listeners(root)) {
        SendTo(root + "/" + name, message);
    }
    // True even when no listener exists or every send was dropped.
    return true;
}

void WithListenersAside(const std::string& root, const std::function<void()>& step)
{
    const std::string aside = root + kAsideFolder;
    ::mkdir(aside.c_str(), 0700);
    // Only sockets present before `step` are moved and later put back.
    const std::vector<std::string> moved = Listeners(root);
    for (const std::string& name : moved) {
        ::rename((root + "/" + name).c_str(), (aside + "/" + name).c_str());
    }
    step();
    for (const std::string& name : moved) {
        // A link never replaces: a socket bound under the name meanwhile stays.
        ::link((aside + "/" + name).c_str(), (root + "/" + name).c_str());
        ::unlink((aside + "/" + name).c_str());
    }
}

}  // namespace meterload::testing
