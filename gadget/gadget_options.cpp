/*
 * Turns the zq6140-gadget command line into GadgetOptions. The speed, mount base and transcript
 * folder are plain settings. Each --quirk either sets a UsbFaults field through a name table, or,
 * for boot-ms, goes into a separate map of boot delays. A quirk with @SERIAL applies to that meter
 * only, starting from a copy of the every-meter faults given so far. ApplyBootTimes later writes
 * the boot delays into the loaded simulator configuration, a serial's own value winning over the
 * every-meter one.
 */
#include "gadget/gadget_options.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>

namespace meterload::gadget {

const char* const kUsage =
    "usage: zq6140-gadget [--high-speed] [--mount-base DIR] [--transcript DIR] [--quirk NAME[=N][@SERIAL]]...\n"
    "quirks: no-zlp (no closing short packet), padding-packet, stale-tag=N, pending=N (abort or clear\n"
    "  checks answered PENDING N times), pending-ms=N (answered PENDING for N ms after each abort or\n"
    "  clear begins), refuse-clear, halted-bulk-out=N, unplug-after=BYTES, silent-requests=N,\n"
    "  wrong-tag=N, boot-ms=N (switched on, the meter answers only N ms later)\n";

namespace {

bool Number(const std::string& text, long& value)
{
    // Accepts only a non-empty decimal number that fills the whole text and is not negative: "12"
    // passes, while "12x", "" and "-3" fail.
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && value >= 0;
}

bool ApplyQuirk(const std::string& quirk, testing::UsbFaults& faults)
{
    const std::size_t equals = quirk.find('=');
    const std::string name = quirk.substr(0, equals);
    // Without "=N" a counted quirk applies once, e.g. "pending" means one PENDING answer. A value
    // given to a quirk that takes none, such as "no-zlp=5", is parsed but ignored.
    long n = 1;
    if (equals != std::string::npos && !Number(quirk.substr(equals + 1), n)) {
        return false;
    }
    // Each entry captures `faults` and `n` by reference; only the entry whose name matches runs,
    // and the rest are discarded unused.
    const std::map<std::string, std::function<void()>> quirks{
        {"no-zlp", [&] { faults.fullPacketEnd = testing::FullPacketEnd::Nothing; }},
        {"padding-packet", [&] { faults.fullPacketEnd = testing::FullPacketEnd::Padding; }},
        {"stale-tag", [&] { faults.staleReplies = static_cast<int>(n); }},
        {"pending", [&] { faults.pendingChecks = static_cast<int>(n); }},
        {"pending-ms", [&] { faults.pendingFor = std::chrono::milliseconds(n); }},
        {"refuse-clear", [&] { faults.refuseClear = true; }},
        {"halted-bulk-out", [&] { faults.haltedBulkOuts = static_cast<int>(n); }},
        {"unplug-after", [&] { faults.unplugAfterBytes = static_cast<std::uint64_t>(n); }},
        {"silent-requests", [&] { faults.silentRequests = static_cast<int>(n); }},
        {"wrong-tag", [&] { faults.wrongTags = static_cast<int>(n); }},
    };
    const auto found = quirks.find(name);
    // An unknown name leaves `faults` untouched and makes the whole parse fail.
    if (found == quirks.end()) {
        return false;
    }
    found->second();
    return true;
}

}  // namespace

bool ParseOptions(int argc, char** argv, GadgetOptions& options, std::string& error)
{
    // Any argument not matched below fails the parse, including an option that needs a value but
    // is the last argument.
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
                // Without '@' the serial is "", which stands for every meter in bootMs.
                const std::string serial = at == std::string::npos ? "" : value.substr(at + 1);
                long ms = 0;
                if (value.compare(0, 8, "boot-ms=") == 0) {
                    // The number lies between "boot-ms=" and '@'. For "boot-ms=250@A1", '@' is at
                    // 11, so the substring starts at 8 with length 3 and gives "250".
                    if (!Number(value.substr(8, at == std::string::npos ? std::string::npos : at - 8), ms)) {
                        error = "bad value: " + value;
                        return false;
                    }
                    options.bootMs[serial] = static_cast<std::uint64_t>(ms);
                    continue;
                }
                // try_emplace copies the every-meter faults only the first time a serial appears.
                // Later quirks for that serial add to its own copy, and later every-meter quirks
                // no longer reach it.
                testing::UsbFaults& faults =
                    at == std::string::npos ? options.faults
                                            : options.serialFaults.try_emplace(serial, options.faults).first->second;
                // With no '@', substr(0, npos) is the whole value.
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

void ApplyBootTimes(const GadgetOptions& options, zqsim::SimConfig& config)
{
    // Pairs serials and instruments by index, stopping at the shorter of the two lists.
    for (std::size_t i = 0; i < config.serials.size() && i < config.instruments.size(); ++i) {
        const auto own = options.bootMs.find(config.serials[i]);
        const auto every = options.bootMs.find("");
        if (own != options.bootMs.end()) {
            // A serial's own boot time wins; otherwise the every-meter value applies; with
            // neither, the configured bootMs stays.
            config.instruments[i].bootMs = own->second;
        } else if (every != options.bootMs.end()) {
            config.instruments[i].bootMs = every->second;
        }
    }
}

}  // namespace meterload::gadget
