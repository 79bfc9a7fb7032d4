#include "gadget/gadget_options.h"

#include <cstdlib>
#include <functional>
#include <map>

namespace meterload::gadget {

const char* const kUsage =
    "usage: zq6140-gadget [--high-speed] [--mount-base DIR] [--transcript DIR] [--quirk NAME[=N][@SERIAL]]...\n"
    "quirks: no-zlp (no closing short packet), padding-packet, stale-tag=N, pending=N (abort or clear\n"
    "  checks answered PENDING N times), refuse-clear, halted-bulk-out=N, unplug-after=BYTES,\n"
    "  silent-requests=N, wrong-tag=N\n";

namespace {

bool Number(const std::string& text, long& value)
{
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && value >= 0;
}

bool ApplyQuirk(const std::string& quirk, testing::UsbFaults& faults)
{
    const std::size_t equals = quirk.find('=');
    const std::string name = quirk.substr(0, equals);
    long n = 1;
    if (equals != std::string::npos && !Number(quirk.substr(equals + 1), n)) {
        return false;
    }
    const std::map<std::string, std::function<void()>> quirks{
        {"no-zlp", [&] { faults.fullPacketEnd = testing::FullPacketEnd::Nothing; }},
        {"padding-packet", [&] { faults.fullPacketEnd = testing::FullPacketEnd::Padding; }},
        {"stale-tag", [&] { faults.staleReplies = static_cast<int>(n); }},
        {"pending", [&] { faults.pendingChecks = static_cast<int>(n); }},
        {"refuse-clear", [&] { faults.refuseClear = true; }},
        {"halted-bulk-out", [&] { faults.haltedBulkOuts = static_cast<int>(n); }},
        {"unplug-after", [&] { faults.unplugAfterBytes = static_cast<std::uint64_t>(n); }},
        {"silent-requests", [&] { faults.silentRequests = static_cast<int>(n); }},
        {"wrong-tag", [&] { faults.wrongTags = static_cast<int>(n); }},
    };
    const auto found = quirks.find(name);
    if (found == quirks.end()) {
        return false;
    }
    found->second();
    return true;
}

}  // namespace

bool ParseOptions(int argc, char** argv, GadgetOptions& options, std::string& error)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--high-speed") {
            options.highSpeed = true;
        } else if (arg == "--transcript" && i + 1 < argc) {
            options.transcriptDir = argv[++i];
        } else if ((arg == "--mount-base" || arg == "--quirk") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (arg == "--mount-base") {
                options.mountBase = value;
            } else {
                // NAME=N@SERIAL: that meter only (on top of the quirks of every meter given before).
                const std::size_t at = value.find('@');
                testing::UsbFaults& faults =
                    at == std::string::npos
                        ? options.faults
                        : options.serialFaults.try_emplace(value.substr(at + 1), options.faults).first->second;
                if (!ApplyQuirk(value.substr(0, at), faults)) {
                    error = "unknown quirk or bad value: " + value;
                    return false;
                }
            }
        } else {
            error = "unknown argument: " + arg;
            return false;
        }
    }
    return true;
}

}  // namespace meterload::gadget
