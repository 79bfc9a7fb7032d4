/*
 * Parses the text of an approved-firmware list. The text is a fixed format line followed by at
 * most one serial line, one expires line, file lines, blank lines and '#' comments, each checked
 * strictly. Reader walks the text line by line, stops at the first fault and keeps that fault's
 * reason and line number; a list is returned only when both serial and expires were seen.
 * ApprovedList::Find then matches a file by digest and length together, and ParseUtcTime turns the
 * expires text into seconds since 1970.
 */
#include "firmware/approved_list.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace meterload {

namespace {

constexpr std::string_view kFormatLine = "meterload-approved-list 1";
constexpr std::string_view kFormatWord = "meterload-approved-list";
// kMaxValueLength caps model= and version= values at 32 characters.
constexpr std::size_t kMaxValueLength = 32;

// Whether `text` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF.
bool IsUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t low = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // Lead bytes C0 and C1 are never accepted, because they could only start overlong two-byte
        // forms. `low` is the smallest code point each length may encode, which catches overlong
        // three- and four-byte forms.
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            low = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            low = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            low = 0x10000;
        } else {
            return false;
        }
        // This fails when fewer than `extra` bytes follow the lead byte.
        if (text.size() - i <= extra) {
            return false;
        }
        // The mask keeps the payload bits of the lead: 0x1F, 0x0F or 0x07 for 1, 2 or 3 extra
        // bytes. For example, E2 82 AC gives 0x2, then 0x82, then 0x20AC, which is at least 0x800
        // and so valid.
        std::uint32_t point = lead & (0x3FU >> extra);
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            point = point << 6 | (next & 0x3FU);
        }
        if (point < low || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

// The words of a line split at single spaces; empty words mark a doubled,
// leading or trailing space.
std::vector<std::string_view> Words(std::string_view line)
{
    std::vector<std::string_view> words;
    for (;;) {
        const std::size_t space = line.find(' ');
        // At least one word is always pushed, so words[0] exists even for an empty line. For
        // example, "a  b" gives "a", "" and "b".
        words.push_back(line.substr(0, space));
        if (space == std::string_view::npos) {
            return words;
        }
        line.remove_prefix(space + 1);
    }
}

// A decimal unsigned 64-bit number without sign or leading zeros.
std::optional<std::uint64_t> ParseDecimal(std::string_view text)
{
    // "0" alone is accepted. "00" and "07" are rejected as leading zeros.
    if (text.empty() || (text.size() > 1 && text[0] == '0')) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // This refuses before value*10+digit could pass the maximum. For example,
        // 1844674407370955161 followed by 6 is refused, and followed by 5 reaches exactly
        // 18446744073709551615.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

bool IsLowerHexDigest(std::string_view text)
{
    return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool IsValueText(std::string_view text)
{
    return !text.empty() && text.size() <= kMaxValueLength && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

// Digits at `text[at..at+count)` as a number; -1 when any is not a digit.
int Digits(std::string_view text, std::size_t at, std::size_t count)
{
    // No bounds are checked here. ParseUtcTime calls it only after confirming the text is 20
    // characters long.
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return -1;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t year, int month, int day)
{
    // The count treats March as the first month, so February's leap day falls at the year's end.
    // Tracing 1970-01-01: year 1969, era 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080, and
    // 584388+135080-719468 = 0.
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

int DaysInMonth(int year, int month)
{
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Leap years follow the Gregorian rule: 2000 is a leap year, 1900 is not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// The reader's state: what has been seen so far, and the first fault.
class Reader {
public:
    // Read is meant to be called once per Reader, since it moves result_ and list_ out.
    ApprovedListParse Read(std::string_view text);

private:
    bool Fail(std::string reason)
    {
        result_.reason = std::move(reason);
        return false;
    }
    bool ReadLine(std::string_view line);
    bool ReadSerial(const std::vector<std::string_view>& words);
    bool ReadExpires(const std::vector<std::string_view>& words);
    bool ReadFile(const std::vector<std::string_view>& words);

    ApprovedListParse result_;
    ApprovedList list_;
    // A zero means the line has not been seen. Real line numbers start at 1.
    std::size_t serialLine_ = 0;
    std::size_t expiresLine_ = 0;
};

ApprovedListParse Reader::Read(std::string_view text)
{
    // result_.line stays at the line being read and is advanced only when more text follows. A
    // fault therefore reports its own line, including on the last line.
    result_.line = 1;
    bool ok = true;
    while (ok && !text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            // Text whose last line has no LF is refused even if everything else is complete, as a
            // sign of truncation.
            ok = Fail("the line has no line end (LF); the list may have been cut short");
            break;
        }
        std::string_view line = text.substr(0, end);
        // Only one CR directly before the LF is removed, so CRLF files read like LF files. Any
        // other CR is refused by ReadLine.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        ok = ReadLine(line);
        text.remove_prefix(end + 1);
        if (ok && !text.empty()) {
            ++result_.line;
        }
    }
    if (!ok) {
        return std::move(result_);
    }
    // What is missing belongs to no line.
    result_.line = 0;
    if (serialLine_ == 0) {
        Fail("there is no serial line");
    } else if (expiresLine_ == 0) {
        Fail("there is no expires line");
    } else {
        result_.list = std::move(list_);
    }
    return std::move(result_);
}

bool Reader::ReadLine(std::string_view line)
{
    // The byte-level checks run before anything else, so they apply to comments and the format
    // line too.
    if (line.find('\r') != std::string_view::npos) {
        return Fail("a carriage return (CR) that is not part of a CRLF line end");
    }
    if (line.find('\0') != std::string_view::npos) {
        return Fail("a NUL byte");
    }
    if (!IsUtf8(line)) {
        return Fail("not valid UTF-8");
    }
    // The first line must match exactly. The checks below choose a clearer message for a byte
    // order mark or another format version.
    if (result_.line == 1) {
        if (line == kFormatLine) {
            return true;
        }
        if (line.rfind("\xEF\xBB\xBF", 0) == 0) {
            return Fail("the list starts with a byte order mark; save it as UTF-8 without one");
        }
        // "meterload-approved-list 2" is reported as an unsupported version, not as a malformed
        // first line.
        if (line.rfind(kFormatWord, 0) == 0 && line.size() > kFormatWord.size() && line[kFormatWord.size()] == ' ') {
            return Fail("format version '" + std::string(line.substr(kFormatWord.size() + 1)) +
                        "' is not one this program reads (it reads 1)");
        }
        return Fail("the first line must be exactly '" + std::string(kFormatLine) + "'");
    }
    // Blank lines and lines starting with '#' are skipped before the tab and space checks, so
    // comments may hold tabs and any spacing.
    if (line.empty() || line[0] == '#') {
        return true;
    }
    if (line.find('\t') != std::string_view::npos) {
        return Fail("a tab; words are separated by one space");
    }
    const std::vector<std::string_view> words = Words(line);
    // Because every word must be non-empty, words are separated by exactly one space.
    if (std::any_of(words.begin(), words.end(), [](std::string_view word) { return word.empty(); })) {
        return Fail("a space at the start or end of the line, or two spaces in a row");
    }
    if (words[0] == "serial") {
        return ReadSerial(words);
    }
    if (words[0] == "expires") {
        return ReadExpires(words);
    }
    if (words[0] == "file") {
        return ReadFile(words);
    }
    return Fail("unknown line '" + std::string(words[0]) + "'");
}

bool Reader::ReadSerial(const std::vector<std::string_view>& words)
{
    if (serialLine_ != 0) {
        // A repeated serial is an error that names the first serial's line, not a silent override.
        return Fail("a second serial line (the first is line " + std::to_string(serialLine_) + ")");
    }
    // The line must be exactly two words, "serial N".
    const std::optional<std::uint64_t> serial = words.size() == 2 ? ParseDecimal(words[1]) : std::nullopt;
    if (!serial) {
        return Fail("serial must be one decimal number from 0 to 18446744073709551615, without leading zeros");
    }
    list_.serial = *serial;
    serialLine_ = result_.line;
    return true;
}

bool Reader::ReadExpires(const std::vector<std::string_view>& words)
{
    if (expiresLine_ != 0) {
        return Fail("a second expires line (the first is line " + std::to_string(expiresLine_) + ")");
    }
    const std::optional<std::int64_t> expires = words.size() == 2 ? ParseUtcTime(words[1]) : std::nullopt;
    if (!expires) {
        return Fail("expires must be one UTC time written YYYY-MM-DDTHH:MM:SSZ");
    }
    list_.expires = *expires;
    expiresLine_ = result_.line;
    return true;
}

bool Reader::ReadFile(const std::vector<std::string_view>& words)
{
    // A file line has 3 to 5 words: "file", the digest, the length and up to two key=value words.
    if (words.size() < 3 || words.size() > 5) {
        return Fail("a file line is: file SHA256 LENGTH [model=M] [version=V]");
    }
    if (!IsLowerHexDigest(words[1])) {
        return Fail("the SHA-256 must be 64 lowercase hex digits");
    }
    const std::optional<std::uint64_t> length = ParseDecimal(words[2]);
    // A length of zero is refused, in line with the rule that no empty file is ever listed.
    if (!length || *length == 0) {
        return Fail("the length must be a decimal number of bytes above zero, without leading zeros");
    }
    ApprovedFile file;
    file.sha256 = std::string(words[1]);
    file.length = *length;
    file.line = result_.line;
    for (std::size_t i = 3; i < words.size(); ++i) {
        const std::string_view word = words[i];
        const std::size_t equals = word.find('=');
        const std::string_view key = word.substr(0, equals);
        const std::string_view value = equals == std::string_view::npos ? std::string_view() : word.substr(equals + 1);
        std::optional<std::string>* field = nullptr;
        // model is accepted only before any version, and each key at most once, so "version=V
        // model=M" fails. A word without '=' has the whole word as its key; for "model" or
        // "version" it then fails the value check, since the value is empty.
        if (key == "model" && !file.model && !file.version) {
            field = &file.model;
        } else if (key == "version" && !file.version) {
            field = &file.version;
        } else {
            return Fail("'" + std::string(word) + "': after the length come only model=M, then version=V, once each");
        }
        if (!IsValueText(value)) {
            return Fail("the value of " + std::string(key) + " must be 1 to 32 of the characters A-Z a-z 0-9 . _ -");
        }
        *field = std::string(value);
    }
    // Digests must be unique across the list, even when the lengths differ.
    const auto same = std::find_if(list_.files.begin(), list_.files.end(),
                                   [&](const ApprovedFile& other) { return other.sha256 == file.sha256; });
    if (same != list_.files.end()) {
        return Fail("the SHA-256 is already listed on line " + std::to_string(same->line));
    }
    list_.files.push_back(std::move(file));
    return true;
}

}  // namespace

const ApprovedFile* ApprovedList::Find(std::string_view sha256, std::uint64_t length) const
{
    for (const ApprovedFile& file : files) {
        // Both digest and length must match. The search is linear, and the first match in list
        // order wins.
        if (file.sha256 == sha256 && file.length == length) {
            return &file;
        }
    }
    return nullptr;
}

ApprovedListParse ParseApprovedList(std::string_view text)
{
    return Reader().Read(text);
}

// Only the exact form with a trailing Z and second 0-59 is accepted, so leap seconds and offsets
// are refused. Years run from 0000 to 9999.
std::optional<std::int64_t> ParseUtcTime(std::string_view text)
{
    // YYYY-MM-DDTHH:MM:SSZ
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z') {
        return std::nullopt;
    }
    const int year = Digits(text, 0, 4);
    const int month = Digits(text, 5, 2);
    const int day = Digits(text, 8, 2);
    const int hour = Digits(text, 11, 2);
    const int minute = Digits(text, 14, 2);
    const int second = Digits(text, 17, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 59) {
        return std::nullopt;
    }
    // For example, 1970-01-02T00:00:01Z gives 1*86400+1 = 86401.
    return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

}  // namespace meterload
