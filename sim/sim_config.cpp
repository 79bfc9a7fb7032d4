/*
 * Builds a SimConfig from key=value lines, taken either from the given text or from the file named
 * by ZQSIM_CONFIG, and then from ZQSIM_ environment variables, which override them. Plain
 * instrument keys set the defaults, bus keys set the bus, and SERIAL.key entries are checked
 * against a scratch InstrumentConfig and stored raw, then ResolveInstruments copies the defaults
 * to every serial and replays those settings in order. With given text any bad line or unattached
 * setting fails the load and leaves the caller's config untouched; from the file and environment,
 * errors are collected and loading goes on. Fingerprint renders an InstrumentConfig as unambiguous
 * length-prefixed text.
 */
#include "sim/sim_config.h"

#include "platform/hex_text.h"
#include "sim/process_environment.h"
#include "visa_surface/resource_name.h"

#include <cctype>
#include <fstream>
#include <sstream>

namespace zqsim {

using namespace visa_surface;  // NOLINT: VISA codes and names read best unqualified

namespace {

// Keys that describe one instrument: each also has the form SERIAL.key.
const char* const kInstrumentKeys[] = {"versions",
                                       "received_versions",
                                       "received_mode",
                                       "idn",
                                       "mode",
                                       "replies",
                                       "fail_write_after",
                                       "short_write_after",
                                       "fail_endframe",
                                       "fail_endframe_at",
                                       "unplug_after_bytes",
                                       "unplug_after_images",
                                       "unplug_after_ms",
                                       "boot_ms",
                                       "boot_answer"};
// Keys of the whole simulated bus.
const char* const kBusKeys[] = {"serials",    "enumerate", "no_rm",          "state",
                                "transcript", "record",    "power_switches", "write_gates"};

// So that "USB0::0x1D47::0x0B62::<serial>::INSTR" fits the 256 bytes that
// VISA gives a resource descriptor, zero byte included.
constexpr std::size_t kLongestSerial = 255 - 29;

std::string Trim(const std::string& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    // isspace also strips newlines, vertical tabs and form feeds, more than TrimLine does for
    // command lines.
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])) != 0) {
        ++begin;
    }
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])) != 0) {
        --end;
    }
    return text.substr(begin, end - begin);
}

std::vector<std::string> SplitList(const std::string& text)
{
    std::vector<std::string> items;
    // An empty or whitespace-only value gives no items at all, unlike "," which gives two empty
    // ones.
    if (Trim(text).empty()) {
        return items;
    }
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ',')) {
        items.push_back(Trim(item));
    }
    // getline drops a trailing empty field, so "a,b," yields "a", "b" and "" here, letting callers
    // reject the empty item.
    if (!text.empty() && text.back() == ',') {
        items.emplace_back();
    }
    return items;
}

bool ParseReply(const std::string& item, ScriptedReply& reply)
{
    // A silent item makes Read time out instead of answering.
    if (item == "none") {
        reply.silent = true;
        return true;
    }
    if (item.rfind("hex:", 0) == 0) {
        const auto bytes = meterload::FromHexText(item.substr(4));
        // An empty hex string is rejected, so a byte reply always has at least one byte.
        if (!bytes || bytes->empty()) {
            return false;
        }
        reply.bytes = *bytes;
        return true;
    }
    // "ab" in either case plus one character gives 0xAB followed by it; "ab0" is the two-byte
    // reply whose status ReplyStatus reads as '0'.
    if (item.size() == 3 && (item[0] == 'a' || item[0] == 'A') && (item[1] == 'b' || item[1] == 'B')) {
        reply.bytes = std::string(1, static_cast<char>(0xAB)) + item[2];
        return true;
    }
    // Otherwise only one printable, non-space character is a reply; "00" or "ok" are rejected.
    if (item.size() == 1 && std::isgraph(static_cast<unsigned char>(item[0])) != 0) {
        reply.bytes = item;
        return true;
    }
    return false;
}

bool ParseCount(const std::string& value, std::optional<std::uint64_t>& count)
{
    // "off" and an empty value both clear the setting, so its fault or timer is disabled.
    if (value.empty() || value == "off") {
        count.reset();
        return true;
    }
    std::uint64_t number = 0;
    for (const char c : value) {
        // Only plain digits are taken, no sign or spaces; the bound keeps number * 10 + 9 within
        // 64 bits before the multiplication.
        if (std::isdigit(static_cast<unsigned char>(c)) == 0 || number > (UINT64_MAX - 9) / 10) {
            return false;
        }
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    count = number;
    return true;
}

bool ParseFlag(const std::string& value, bool& flag)
{
    if (value == "1" || value == "yes" || value == "true") {
        flag = true;
        return true;
    }
    // An empty value counts as false.
    if (value.empty() || value == "0" || value == "no" || value == "false") {
        flag = false;
        return true;
    }
    return false;
}

bool IsInstrumentKey(const std::string& key)
{
    for (const char* name : kInstrumentKeys) {
        if (key == name) {
            return true;
        }
    }
    return false;
}

// `key` is one of kInstrumentKeys.
bool ApplyInstrumentEntry(const std::string& key, const std::string& value, InstrumentConfig& config)
{
    if (key == "versions") {
        config.versions = value;
        return true;
    }
    if (key == "received_versions") {
        config.receivedVersions = value;
        // The value is stored first and cleared for the empty or "off" forms.
        if (value.empty() || value == "off") {
            config.receivedVersions.reset();
        }
        return true;
    }
    if (key == "received_mode") {
        if (value.empty() || value == "off") {
            config.receivedInUpdateMode.reset();
            return true;
        }
        if (value != "normal" && value != "update") {
            return false;
        }
        config.receivedInUpdateMode = value == "update";
        return true;
    }
    if (key == "idn") {
        std::string decoded;
        // Escapes are decoded here, so "\n" in the value becomes a real newline in the reply; a
        // bad escape rejects the entry.
        if (!DecodeEscapes(value, decoded)) {
            return false;
        }
        config.idn = decoded;
        return true;
    }
    if (key == "mode") {
        // mode has no "off" form, so an empty value is rejected.
        if (value != "normal" && value != "update") {
            return false;
        }
        config.startInUpdateMode = value == "update";
        return true;
    }
    if (key == "replies") {
        std::vector<ScriptedReply> replies;
        // The list replaces the previous replies only when every item parses; one bad item leaves
        // them as they were.
        for (const std::string& item : SplitList(value)) {
            ScriptedReply reply;
            if (!ParseReply(item, reply)) {
                return false;
            }
            replies.push_back(reply);
        }
        config.replies = replies;
        return true;
    }
    if (key == "fail_write_after") {
        return ParseCount(value, config.failWriteAfter);
    }
    if (key == "short_write_after") {
        return ParseCount(value, config.shortWriteAfter);
    }
    if (key == "fail_endframe") {
        return ParseFlag(value, config.failEndFrame);
    }
    if (key == "fail_endframe_at") {
        return ParseCount(value, config.failEndFrameAt);
    }
    if (key == "unplug_after_bytes") {
        return ParseCount(value, config.unplugAfterBytes);
    }
    if (key == "unplug_after_images") {
        return ParseCount(value, config.unplugAfterImages);
    }
    if (key == "unplug_after_ms") {
        return ParseCount(value, config.unplugAfterMs);
    }
    if (key == "boot_ms") {
        return ParseCount(value, config.bootMs);
    }
    if (key == "boot_answer") {
        // Only "none" or "update"; an empty value is rejected.
        if (value != "none" && value != "update") {
            return false;
        }
        config.bootAnswersInUpdateMode = value == "update";
        return true;
    }
    return false;
}

// A per-serial setting is checked now and applied once the serials are known.
bool AddSerialSetting(const std::string& serial, const std::string& key, const std::string& value,
                      const std::string& line, SimConfig& config)
{
    InstrumentConfig scratch;
    // The scratch copy only validates; the raw value is kept and applied once the serials and
    // defaults are final.
    if (serial.empty() || !IsInstrumentKey(key) || !ApplyInstrumentEntry(key, value, scratch)) {
        return false;
    }
    config.serialSettings.push_back(SerialSetting{serial, key, value, line});
    return true;
}

bool ParseSerials(const std::string& value, std::vector<std::string>& serials)
{
    serials = SplitList(value);
    // The count is checked before the serials themselves.
    if (serials.size() > kMostInstruments) {
        return false;
    }
    for (std::size_t i = 0; i < serials.size(); ++i) {
        const std::string& serial = serials[i];
        // Serials become part of a "::"-separated resource name, so colons and blanks are refused
        // along with empty and over-long ones.
        if (serial.empty() || serial.size() > kLongestSerial || serial.find(':') != std::string::npos ||
            serial.find_first_of(" \t") != std::string::npos) {
            return false;
        }
        // Resource names ignore case, so these would be one instrument twice.
        for (std::size_t j = 0; j < i; ++j) {
            if (EqualsIgnoringCase(serials[j], serial)) {
                return false;
            }
        }
    }
    return true;
}

bool ApplyEntry(const std::string& key, const std::string& value, const std::string& line, SimConfig& config)
{
    // The key names have no dot, so a serial may.
    if (const std::size_t dot = key.rfind('.'); dot != std::string::npos) {
        // Example: "SN1.boot_ms" gives serial "SN1" and key "boot_ms"; a key after the dot that is
        // not an instrument key fails the entry.
        return AddSerialSetting(Trim(key.substr(0, dot)), Trim(key.substr(dot + 1)), value, line, config);
    }
    if (IsInstrumentKey(key)) {
        // Plain instrument keys set the defaults every instrument starts from.
        return ApplyInstrumentEntry(key, value, config.defaults);
    }
    if (key == "serials") {
        std::vector<std::string> serials;
        if (!ParseSerials(value, serials)) {
            return false;
        }
        // The list is replaced whole, and only when every serial is valid.
        config.serials = serials;
        return true;
    }
    if (key == "enumerate") {
        if (value == "hex") {
            config.enumerate = Enumeration::Hex;
        } else if (value == "decimal") {
            config.enumerate = Enumeration::Decimal;
        } else if (value == "both") {
            config.enumerate = Enumeration::Both;
        } else {
            return false;
        }
        return true;
    }
    if (key == "no_rm") {
        return ParseFlag(value, config.noResourceManager);
    }
    if (key == "state") {
        // Paths are taken as given, an empty one included.
        config.statePath = value;
        return true;
    }
    if (key == "transcript") {
        config.transcriptPath = value;
        return true;
    }
    if (key == "power_switches") {
        config.powerSwitchesPath = value;
        return true;
    }
    if (key == "write_gates") {
        config.writeGatesPath = value;
        return true;
    }
    if (key == "record") {
        if (value == "full") {
            config.record = RecordLevel::Full;
        } else if (value == "counts") {
            config.record = RecordLevel::Counts;
        } else if (value == "off") {
            config.record = RecordLevel::Off;
        } else {
            return false;
        }
        return true;
    }
    return false;
}

std::string Upper(const std::string& text)
{
    std::string upper;
    for (const char c : text) {
        upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    return upper;
}

// ZQSIM_<KEY> for the plain keys, ZQSIM_<SERIAL>_<KEY> for one instrument's.
void ApplyEnvironment(SimConfig& config, std::vector<std::string>& errors)
{
    const auto applyPlain = [&](const char* key) {
        // Example: "boot_ms" is read from ZQSIM_BOOT_MS; its value is trimmed while the error
        // keeps it as found.
        const std::string name = "ZQSIM_" + Upper(key);
        if (const auto value = GetEnvironmentText(name.c_str())) {
            if (!ApplyEntry(key, Trim(*value), name + "=" + *value, config)) {
                errors.push_back(name + "=" + *value);
            }
        }
    };
    // Bus keys come first, so ZQSIM_SERIALS decides which serials the per-serial lookup below
    // tries.
    for (const char* key : kBusKeys) {
        applyPlain(key);
    }
    for (const char* key : kInstrumentKeys) {
        applyPlain(key);
    }
    // Looked up by the serials attached, since a name cannot be split back
    // into serial and key.
    for (const std::string& serial : config.serials) {
        for (const char* key : kInstrumentKeys) {
            // Example: serial "sn1" with key "boot_ms" is read from ZQSIM_SN1_BOOT_MS; these
            // settings come after the file's and so win when replayed.
            const std::string name = "ZQSIM_" + Upper(serial) + "_" + Upper(key);
            if (const auto value = GetEnvironmentText(name.c_str())) {
                if (!AddSerialSetting(serial, key, Trim(*value), name + "=" + *value, config)) {
                    errors.push_back(name + "=" + *value);
                }
            }
        }
    }
}

// Each instrument's settings: the plain keys, then its serial's settings in
// the order they were read. Lists the settings whose serial is not attached.
void ResolveInstruments(SimConfig& config, std::vector<std::string>& unattached)
{
    // Every instrument starts as a copy of the defaults, so a serial's own setting beats a plain
    // key wherever each was read.
    config.instruments.assign(config.serials.size(), config.defaults);
    for (const SerialSetting& setting : config.serialSettings) {
        std::size_t index = 0;
        // Matching ignores case, as ParseSerials does when refusing duplicates.
        while (index < config.serials.size() && !EqualsIgnoringCase(config.serials[index], setting.serial)) {
            ++index;
        }
        if (index == config.serials.size()) {
            unattached.push_back(setting.line);
            continue;
        }
        // The result is not checked, since AddSerialSetting already validated the same key and
        // value.
        ApplyInstrumentEntry(setting.key, setting.value, config.instruments[index]);
    }
}

}  // namespace

bool DecodeEscapes(const std::string& text, std::string& decoded)
{
    // Cleared first, so a failed decode leaves only a partial result.
    decoded.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            decoded.push_back(text[i]);
            continue;
        }
        // A backslash at the very end has nothing to escape and fails.
        if (++i == text.size()) {
            return false;
        }
        switch (text[i]) {
        case 'n': decoded.push_back('\n'); break;
        case 'r': decoded.push_back('\r'); break;
        case 't': decoded.push_back('\t'); break;
        case '\\': decoded.push_back('\\'); break;
        case '"': decoded.push_back('"'); break;
        case 'x': {
            int value = 0;
            int digits = 0;
            // One or two hex digits are taken: "\x4" and "\x41" give one byte each, and "\x411"
            // gives byte 0x41 followed by '1'.
            while (digits < 2 && i + 1 < text.size() && meterload::HexDigitValue(text[i + 1]) >= 0) {
                value = value * 16 + meterload::HexDigitValue(text[++i]);
                ++digits;
            }
            if (digits == 0) {
                return false;
            }
            decoded.push_back(static_cast<char>(value));
            break;
        }
        // Any other escaped character fails the whole text.
        default: return false;
        }
    }
    return true;
}

bool ApplyConfigText(const std::string& text, SimConfig& config, std::string& badLine)
{
    std::stringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) {
        const std::string trimmed = Trim(line);
        // A '#' marks a comment only at the start of the trimmed line.
        if (trimmed.empty() || trimmed[0] == '#') {
            continue;
        }
        // Split at the first '=', so a value may itself contain '='.
        const std::size_t equals = trimmed.find('=');
        if (equals == std::string::npos ||
            !ApplyEntry(Trim(trimmed.substr(0, equals)), Trim(trimmed.substr(equals + 1)), trimmed, config)) {
            badLine = trimmed;
            // Stops at the first bad line; the entries before it stay applied to config.
            return false;
        }
    }
    return true;
}

bool LoadConfig(const std::string* text, SimConfig& config, std::vector<std::string>& errors)
{
    // A fresh SimConfig, so nothing from an earlier load leaks into this one.
    SimConfig loaded;
    if (text != nullptr) {
        std::string badLine;
        if (!ApplyConfigText(*text, loaded, badLine)) {
            errors.push_back(badLine);
            return false;
        }
    } else if (const auto path = GetEnvironmentText("ZQSIM_CONFIG"); path && !path->empty()) {
        std::ifstream file(*path, std::ios::binary);
        // An unreadable file is reported, and the loop below then reads nothing.
        if (!file) {
            errors.push_back("ZQSIM_CONFIG=" + *path + " (cannot be read)");
        }
        std::string line;
        while (std::getline(file, line)) {
            std::string badLine;
            // Each file line is applied on its own, so a bad line is reported and the lines after
            // it still load.
            if (!ApplyConfigText(line, loaded, badLine)) {
                errors.push_back(badLine);
            }
        }
    }
    // The environment is applied after either source, so its values override them.
    ApplyEnvironment(loaded, errors);
    std::vector<std::string> unattached;
    ResolveInstruments(loaded, unattached);
    // With given text, the first unattached setting becomes the leading error and fails the load;
    // otherwise such lines are only reported.
    if (text != nullptr && !unattached.empty()) {
        errors.insert(errors.begin(), unattached.front());
        return false;
    }
    errors.insert(errors.end(), unattached.begin(), unattached.end());
    config = loaded;
    return true;
}

namespace {

// Length-prefixed, so that no two different configurations read the same.
void AddField(std::ostringstream& out, const std::string& text)
{
    // Example: "abc" is written as "3:abc|", so a field that holds '|' cannot be mistaken for two.
    out << text.size() << ':' << text << '|';
}

std::string CountText(const std::optional<std::uint64_t>& count)
{
    // An unset count is written as "-", which no number can be.
    return count ? std::to_string(*count) : "-";
}

}  // namespace

std::string InstrumentConfig::Fingerprint() const
{
    std::ostringstream out;
    AddField(out, versions);
    // The "1" or "0" prefix tells an unset value from one set to an empty string.
    AddField(out, receivedVersions ? "1" + *receivedVersions : "0");
    AddField(out, receivedInUpdateMode ? (*receivedInUpdateMode ? "update" : "normal") : "-");
    AddField(out, idn ? "1" + *idn : "0");
    AddField(out, startInUpdateMode ? "update" : "normal");
    // The number of replies first, so lists of different lengths cannot read alike.
    out << replies.size() << '|';
    for (const ScriptedReply& reply : replies) {
        // The "=" prefix keeps a silent item apart from any byte reply.
        AddField(out, reply.silent ? "none" : "=" + reply.bytes);
    }
    for (const auto& count :
         {failWriteAfter, shortWriteAfter, failEndFrameAt, unplugAfterBytes, unplugAfterImages, unplugAfterMs}) {
        AddField(out, CountText(count));
    }
    AddField(out, failEndFrame ? "1" : "0");
    // Only when set, so that the states saved before the boot delay existed still fit.
    if (bootMs || bootAnswersInUpdateMode) {
        AddField(out, CountText(bootMs));
        AddField(out, bootAnswersInUpdateMode ? "update" : "none");
    }
    return out.str();
}

}  // namespace zqsim
