#include "update/update_history.h"

#include "platform/environment.h"
#include "platform/file.h"
#include "platform/locked_append.h"
#include "update/stop_reasons.h"
#include "update/utc_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace meterload {

namespace {

using nlohmann::json;

json ToJson(const UpdateRecord& r)
{
    // A verification carries every key of an update too, so that a reader
    // that knows only updates still takes the line whole.
    // Keys a newer version wrote go out again beside this version's own.
    json j = r.otherKeys.empty() ? json::object() : json::parse(r.otherKeys, nullptr, false);
    if (!j.is_object()) {
        j = json::object();
    }
    j["time"] = r.time;
    j["serial"] = r.serial;
    j["firmware_version_field"] = r.firmwareVersionField;
    j["file"] = r.file;
    j["path"] = r.path;
    j["size"] = r.size;
    j["sha256"] = r.sha256;
    j["kind"] = r.package ? "package" : "image";
    if (r.package) {
        j["entry_count"] = r.entryCount;
    }
    j["result"] = r.result;
    if (!r.reason.empty()) {
        j["reason"] = r.reason;
    }
    if (!r.reasonKey.empty()) {
        j["reason_key"] = r.reasonKey;
    }
    j["duration_ms"] = r.durationMs;
    if (r.verification) {
        j["record"] = "verification";
    }
    return j;
}

// Every key this version reads or writes; any other is a newer version's.
const char* const kKnownKeys[] = {"time",        "serial", "firmware_version_field",
                                  "file",        "path",   "size",
                                  "sha256",      "kind",   "entry_count",
                                  "result",      "reason", "reason_key",
                                  "duration_ms", "record"};

// The record kind a newer version wrote, as `"record":"rollback"`, or empty
// for an update or a verification (and for a line that is no record at all).
std::string UnknownKind(const json& j)
{
    if (!j.is_object()) {
        return std::string();
    }
    const auto kindOf = [&j](const char* key, std::initializer_list<const char*> known) {
        const auto found = j.find(key);
        if (found == j.end() || !found->is_string()) {
            return std::string();
        }
        const std::string& value = found->get_ref<const std::string&>();
        for (const char* one : known) {
            if (value == one) {
                return std::string();
            }
        }
        // Escaped, so that a control character in the file reaches no terminal.
        return json{{key, value}}.dump(-1, ' ', true, json::error_handler_t::replace);
    };
    const std::string record = kindOf("record", {"update", "verification"});
    return record.empty() ? kindOf("kind", {"image", "package"}) : record;
}

// Throws on a line that is not a whole record.
UpdateRecord FromJson(const json& j)
{
    UpdateRecord r;
    r.time = j.at("time").get<std::string>();
    r.serial = j.at("serial").get<std::string>();
    r.firmwareVersionField = j.at("firmware_version_field").get<std::string>();
    r.file = j.at("file").get<std::string>();
    r.path = j.value("path", std::string());
    r.size = j.at("size").get<std::int64_t>();
    r.sha256 = j.at("sha256").get<std::string>();
    r.package = j.at("kind").get<std::string>() == "package";
    r.entryCount = j.value("entry_count", 0);
    r.result = j.at("result").get<std::string>();
    r.reason = j.value("reason", std::string());
    // Records written before the keys existed have none.
    r.reasonKey = j.value("reason_key", std::string());
    r.durationMs = j.at("duration_ms").get<std::int64_t>();
    // Records written before verifications existed have no "record" key.
    r.verification = j.value("record", std::string("update")) == "verification";
    json others = json::object();
    for (const auto& [key, value] : j.items()) {
        if (std::find(std::begin(kKnownKeys), std::end(kKnownKeys), key) == std::end(kKnownKeys)) {
            others[key] = value;
        }
    }
    if (!others.empty()) {
        r.otherKeys = others.dump();
    }
    return r;
}

}  // namespace

std::string HistoryPath()
{
    if (std::optional<std::string> chosen = NonEmptyEnvironmentText("METERLOAD_HISTORY")) {
        return *chosen;
    }
    const std::string folder = UserStateFolder();
    if (folder.empty()) {
        return folder;
    }
    const char separator = folder.find('\\') != std::string::npos ? '\\' : '/';
    return folder + separator + "history.jsonl";
}

std::string RecordLine(const UpdateRecord& record)
{
    // Bytes that are not UTF-8 (ANSI file names) are replaced, never refused.
    return ToJson(record).dump(-1, ' ', false, json::error_handler_t::replace);
}

bool AppendRecord(const std::string& path, const UpdateRecord& record, std::string& error)
{
    if (path.empty()) {
        error = "no history file: neither METERLOAD_HISTORY nor the user's state folder is set";
        return false;
    }
    return AppendLocked(path, RecordLine(record) + "\n", error);
}

History ReadHistory(const std::string& path)
{
    History history;
    // Opened through the platform, which takes the path as UTF-8 everywhere:
    // a profile folder named outside the code page still has its history.
    const auto file = File::Open(path);
    if (!file) {
        return history;
    }
    history.found = true;
    std::string text;
    char block[64 * 1024];
    for (std::int64_t n; (n = file->Read(block, sizeof block)) > 0;) {
        text.append(block, static_cast<std::size_t>(n));
    }
    std::istringstream in(text);
    std::string line;
    std::size_t unknownCount = 0;
    std::vector<std::string> unknownKinds;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        try {
            const json j = json::parse(line);
            const std::string unknown = UnknownKind(j);
            if (unknown.empty()) {
                history.records.push_back(FromJson(j));
                continue;
            }
            ++unknownCount;
            if (std::find(unknownKinds.begin(), unknownKinds.end(), unknown) == unknownKinds.end()) {
                unknownKinds.push_back(unknown);
            }
        } catch (const std::exception& error) {
            history.warnings.push_back(path + ":" + std::to_string(number) + ": damaged record skipped (" +
                                       error.what() + ")");
        }
    }
    if (unknownCount > 0) {
        // Another version's records, not damage: said once for the whole file.
        std::string kinds;
        for (const std::string& kind : unknownKinds) {
            kinds += (kinds.empty() ? "" : ", ") + kind;
        }
        history.warnings.push_back(path + ": " + std::to_string(unknownCount) +
                                   " record(s) of a kind this version does not know skipped (" + kinds + ")");
    }
    // Appends land in the order updates end; the newest start comes first.
    std::reverse(history.records.begin(), history.records.end());
    std::stable_sort(history.records.begin(), history.records.end(),
                     [](const UpdateRecord& a, const UpdateRecord& b) { return a.time > b.time; });
    return history;
}

std::vector<HistoryEntry> PairVerifications(const std::vector<UpdateRecord>& records)
{
    std::vector<HistoryEntry> entries;
    std::vector<bool> dropped;
    // Per instrument and file (serial number, SHA-256): the entry of the
    // newest verification not yet given to an update, while walking from the
    // newest record back. Another file's verification never hides this one's.
    using Key = std::pair<std::string, std::string>;
    std::map<Key, std::size_t> pending;
    for (const UpdateRecord& record : records) {
        entries.push_back({record, std::nullopt});
        dropped.push_back(false);
        const auto waiting = pending.find({record.serial, record.sha256});
        if (record.verification) {
            // A file that could not be read tells no verification apart from another.
            if (record.sha256.empty()) {
                continue;
            }
            if (waiting == pending.end()) {
                pending[{record.serial, record.sha256}] = entries.size() - 1;
            } else {
                dropped.back() = true;  // the newer one checked the same
            }
            continue;
        }
        if (waiting != pending.end() && HistoryResultOf(record.result) == HistoryResult::Done &&
            !record.sha256.empty()) {
            entries.back().verification = entries[waiting->second].record;
            dropped[waiting->second] = true;
        }
        // Whatever they verified, this instrument's waiting verifications came
        // after this update: an earlier one takes none of them.
        for (auto it = pending.lower_bound({record.serial, std::string()});
             it != pending.end() && it->first.first == record.serial;) {
            it = pending.erase(it);
        }
    }
    std::vector<HistoryEntry> kept;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!dropped[i]) {
            kept.push_back(std::move(entries[i]));
        }
    }
    return kept;
}

void HistoryFile::Record(const UpdateRecord& record)
{
    std::string error;
    try {
        if (AppendRecord(path_, record, error)) {
            return;
        }
    } catch (const std::exception& failure) {
        error = failure.what();
    }
    if (warn_) {
        warn_(error);
    }
}

std::string UtcNow()
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const std::int64_t seconds = (ms >= 0 ? ms : ms - 999) / 1000;
    std::string text = UtcSecondsText(seconds);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03dZ", static_cast<int>(ms - seconds * 1000));
    text.pop_back();  // the Z, which follows the milliseconds
    return text + fraction;
}

}  // namespace meterload
