/*
 * Gathers what a firmware file holds without touching an instrument. ReadFileFacts opens the file
 * and decides from its name alone whether it is a package or a single image. It then fills a
 * FileFacts with the size, the decoded image header and, for a package, the validation verdict,
 * the entry table and the send plan. FileProblem and JudgeVersion turn those facts into a refusal
 * with its exit code or into a version-gate verdict. FactsJson and FactsText render the same facts
 * for --json or for people. An unreadable file leaves the header, zq6140 and the table at their
 * defaults.
 */
#include "cli/file_facts.h"

#include "cli/console.h"
#include "firmware/package_validation.h"
#include "firmware/refusal_texts.h"
#include "firmware/update_package.h"
#include "firmware/version_gate.h"
#include "platform/file.h"
#include "platform/joined_text.h"
#include "update/exit_codes.h"
#include "update/package_name.h"
#include "update/split_path.h"

#include <algorithm>

namespace meterload::cli {
namespace {

// A damaged table may claim any number of entries; a listing stops here.
constexpr std::int32_t kMaxListedEntries = 1000;

// A message box's text as its lines.
std::vector<std::string> SplitBox(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The loop runs while start <= size, so a trailing '\n' yields a final empty line and empty
    // text yields one empty line; "a\nb" gives "a","b", and "a\n" gives "a","".
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

void ReadPackage(File& file, FileFacts& facts)
{
    facts.damage = ValidatePackage(file);
    // This is how many whole entries fit after the header, by integer division: a file of header
    // size plus two entry sizes plus 5 bytes gives 2. A file shorter than the header gives zero or
    // a negative value, which the clamp below raises to 0.
    const std::int64_t fits =
        (facts.size - static_cast<std::int64_t>(kPackageHeaderSize)) / static_cast<std::int64_t>(kPackageEntrySize);
    const PackageTable table =
        ReadPackageTable(file, static_cast<std::int32_t>(std::clamp<std::int64_t>(fits, 0, kMaxListedEntries)));
    facts.entryCount = table.entryCount;
    facts.rows = table.rows;
    // With no rows there is no entry 1 to decode and no plan, so header stays default and
    // headerRead and zq6140 stay false.
    if (facts.rows.empty()) {
        return;
    }
    const PackageRow& lead = facts.rows.front();
    // Entry 1's header is decoded only if its offset lies inside the file and the seek succeeds;
    // otherwise zq6140 stays false and the identity check refuses the file.
    if (lead.offset >= 0 && lead.offset < facts.size && file.Seek(lead.offset)) {
        facts.header = DecodeImageHeader(file);
        facts.headerRead = true;
        facts.zq6140 = IdentityMatches(facts.header);
    }
    // The order is told only for a table that the file holds whole.
    facts.plan = PlanPackage(table);
}

}  // namespace

std::uint64_t FileFacts::BytesToSend() const
{
    // A single image sends its body, which is the file minus its header; a package takes its count
    // from the plan.
    if (!package) {
        return bodySize;
    }
    return plan.BytesToSend();
}

std::vector<std::int32_t> FileFacts::SendOrder() const
{
    // These are the image numbers in the plan's order, which is empty when the plan is empty.
    std::vector<std::int32_t> order;
    for (const PlannedImage& image : plan.images) {
        order.push_back(image.number);
    }
    return order;
}

FileFacts ReadFileFacts(const std::string& path)
{
    FileFacts facts;
    facts.path = path;
    // The package decision comes from the name alone, before opening, so even an unopenable file
    // is labelled package or image and FileProblem can word its message to match.
    facts.fileName = SplitPath(path).fileName;
    facts.package = IsPackageName(facts.fileName);
    const auto file = File::Open(path);
    // A file that cannot be opened comes back with readable false and size 0.
    if (!file) {
        return facts;
    }
    facts.size = file->Size();
    // A negative Size() is treated like an unopenable file.
    facts.readable = facts.size >= 0;
    if (!facts.readable) {
        return facts;
    }
    if (facts.package) {
        ReadPackage(*file, facts);
    } else {
        facts.header = DecodeImageHeader(*file);
        facts.headerRead = true;
        facts.zq6140 = IdentityMatches(facts.header);
        // A file no longer than the header gets a body of 0 rather than a subtraction that would
        // wrap in the unsigned field.
        facts.bodySize = facts.size > static_cast<std::int64_t>(kImageHeaderSize)
                             ? static_cast<std::uint64_t>(facts.size) - kImageHeaderSize
                             : 0;
    }
    return facts;
}

Problem FileProblem(const FileFacts& facts)
{
    const std::string next = "Nothing was sent to any instrument; choose another file.";
    // The checks run in the order unreadable, damaged package, identity mismatch, and the first
    // that applies wins; a damaged package whose entry 1 also fails the identity check reports the
    // damage.
    if (!facts.readable) {
        return {kFileRefused, facts.package ? "The first bin file not found." : "Couldn't open source file.",
                "Check the file's name and permissions: " + Printable(facts.path)};
    }
    if (facts.package && facts.damage) {
        std::string text = *facts.damage;
        // Each newline becomes a space, which turns the multi-line dialog text into one line.
        std::replace(text.begin(), text.end(), '\n', ' ');
        return {kFileRefused, text, next};
    }
    if (!facts.zq6140) {
        std::string text = IdentityMismatchBoxText();
        std::replace(text.begin(), text.end(), '\n', ' ');
        return {kFileRefused, text, next};
    }
    // A default Problem means there is no objection to the file.
    return {};
}

GateVerdict JudgeVersion(const FileFacts& facts, const std::string& firmwareVersionField, RefusalForm form)
{
    // A package always takes the box form; a single image takes it only when Box is asked for, and
    // otherwise takes the log lines.
    const bool box = facts.package || form == RefusalForm::Box;
    GateVerdict verdict;
    // Identity is judged before the version, so a foreign image is refused as a mismatch whatever
    // its version field says.
    if (!facts.zq6140) {
        verdict.refusal = box ? SplitBox(IdentityMismatchBoxText()) : IdentityMismatchLogLines();
    } else if (!VersionGate(firmwareVersionField, facts.header)) {
        verdict.refusal =
            box ? SplitBox(GateRefusalBoxText(facts.header.targetKind)) : GateRefusalLogLines(facts.header.targetKind);
    } else {
        verdict.accepted = true;
    }
    // The dialog's blank separator line says nothing here.
    verdict.refusal.erase(std::remove(verdict.refusal.begin(), verdict.refusal.end(), "\n"), verdict.refusal.end());
    return verdict;
}

namespace {

nlohmann::json HeaderJson(const FileFacts& facts)
{
    // identity and version are read up to their first NUL through data(); target carries the name,
    // while target_kind keeps the raw number.
    return {{"identity", std::string(facts.header.identity.data())},
            {"zq6140", facts.zq6140},
            {"target_kind", facts.header.targetKind},
            {"target", TargetKindName(facts.header.targetKind)},
            {"version", std::string(facts.header.version.data())}};
}

std::string HeaderText(const FileFacts& facts)
{
    // Both text fields pass through Printable here, unlike HeaderJson, which keeps them as
    // decoded.
    return "identity \"" + Printable(facts.header.identity.data()) + "\" (" +
           (facts.zq6140 ? "a ZQ6140 image" : "not a ZQ6140 image") + "), target " +
           TargetKindName(facts.header.targetKind) + " (" + std::to_string(facts.header.targetKind) + "), version \"" +
           Printable(facts.header.version.data()) + "\"";
}

}  // namespace

nlohmann::json FactsJson(const FileFacts& facts)
{
    nlohmann::json json = {{"path", facts.path},
                           {"kind", facts.package ? "package" : "image"},
                           {"readable", facts.readable}};
    // An unreadable file gets only path, kind and readable, so a reader must check readable before
    // expecting size or a header.
    if (!facts.readable) {
        return json;
    }
    json["size"] = facts.size;
    if (!facts.package) {
        json["header"] = HeaderJson(facts);
        json["body_size"] = facts.bodySize;
        return json;
    }
    // damage and entry1_header are written as JSON null rather than left out, so every readable
    // package document carries the same keys.
    json["valid"] = !facts.damage.has_value();
    json["damage"] = facts.damage ? nlohmann::json(*facts.damage) : nlohmann::json();
    json["entry_count"] = facts.entryCount;
    json["entries"] = nlohmann::json::array();
    for (const PackageRow& row : facts.rows) {
        json["entries"].push_back(
            {{"number", row.number}, {"offset", row.offset}, {"size", row.size}, {"name", row.name}});
    }
    json["entry1_header"] = facts.headerRead ? HeaderJson(facts) : nlohmann::json();
    json["send_order"] = facts.SendOrder();
    json["bytes_to_send"] = facts.BytesToSend();
    return json;
}

std::vector<std::string> FactsText(const FileFacts& facts)
{
    std::vector<std::string> out;
    out.push_back("File:        " + Printable(facts.path));
    if (!facts.readable) {
        out.push_back("             cannot be read");
        return out;
    }
    out.push_back("Size:        " + std::to_string(facts.size) + " bytes");
    if (!facts.package) {
        out.push_back("Kind:        single image");
        out.push_back("Header:      " + HeaderText(facts));
        out.push_back("Body:        " + std::to_string(facts.bodySize) + " bytes to send");
        return out;
    }
    out.push_back("Kind:        package of " + std::to_string(facts.entryCount) + " entries");
    if (facts.damage) {
        std::string text = *facts.damage;
        std::replace(text.begin(), text.end(), '\n', ' ');
        out.push_back("Validation:  damaged: " + text);
    } else {
        out.push_back("Validation:  sound");
    }
    for (const PackageRow& row : facts.rows) {
        out.push_back("  entry " + std::to_string(row.number) + ": offset " + std::to_string(row.offset) + ", size " +
                      std::to_string(row.size) + ", name \"" + Printable(row.name) + "\"");
    }
    // rows can be fewer than entryCount when the table runs past the file's end or past
    // kMaxListedEntries; the difference is counted, not listed.
    if (static_cast<std::int32_t>(facts.rows.size()) < facts.entryCount) {
        out.push_back("  (" + std::to_string(facts.entryCount - static_cast<std::int32_t>(facts.rows.size())) +
                      " more entries not in the file or not listed)");
    }
    if (facts.headerRead) {
        out.push_back("Entry 1:     " + HeaderText(facts));
    }
    // Without a plan, the send order and byte count are left out rather than printed as empty.
    if (facts.plan.images.empty()) {
        return out;
    }
    out.push_back("Send order:  " + Joined(facts.SendOrder(), [](std::int32_t n) { return std::to_string(n); }));
    out.push_back("To send:     " + std::to_string(facts.BytesToSend()) + " bytes");
    return out;
}

}  // namespace meterload::cli
