// The list of approved firmware files that an administrator signs, and its
// strict reader.
//
// The list is UTF-8 text, signed as its exact bytes by a detached signature
// kept beside it. Every line ends with LF; a CR just before the LF is allowed
// (the list may have been written on Windows) and is not part of the line,
// and a CR anywhere else is refused. The last line ends with a line end too,
// so a list cut short mid-line is refused even before its signature is
// checked. Words are separated by exactly one space, with none at the start
// or end of a line and no tabs:
//
//   meterload-approved-list 1
//   serial 42
//   expires 2027-06-30T00:00:00Z
//   # ZQ6140 main firmware for the test floor
//   file 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08 1048626 model=ZQ6140 version=02.06
//
// - The first line is exactly `meterload-approved-list 1`, from the first
//   byte (no byte order mark); another format version is refused.
// - `serial N`: once, a decimal unsigned 64-bit number without leading zeros.
//   A newer list carries a larger serial.
// - `expires YYYY-MM-DDTHH:MM:SSZ`: once, a valid UTC date and time; the list
//   approves nothing from that second on.
// - `file SHA256 LENGTH [model=M] [version=V]`: the file's SHA-256 as 64
//   lowercase hex digits, its length in bytes (decimal, above zero, without
//   leading zeros), then optionally the model and the version that its image
//   header must carry, each at most once, model first. Values are 1 to 32 of
//   the characters A-Z a-z 0-9 . _ -. A digest appears on one line only.
// - Empty lines and lines starting with `#` are comments; anything else is
//   refused, with its line number.
//
// Serial and expires may stand anywhere after the first line; a list may
// approve no file at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meterload {

struct ApprovedFile {
    std::string sha256;  // 64 lowercase hex digits
    std::uint64_t length = 0;
    std::optional<std::string> model;    // what the image header must name, when given
    std::optional<std::string> version;  // likewise
    std::size_t line = 0;                // where the list approves it
};

struct ApprovedList {
    std::uint64_t serial = 0;
    std::int64_t expires = 0;  // seconds since 1970-01-01T00:00:00Z
    std::vector<ApprovedFile> files;

    // The entry for a file with this digest (lowercase hex) and length.
    const ApprovedFile* Find(std::string_view sha256, std::uint64_t length) const;

    // Whether the list has expired at `now` (seconds since 1970, UTC).
    bool ExpiredAt(std::int64_t now) const { return now >= expires; }
};

struct ApprovedListParse {
    std::optional<ApprovedList> list;  // when the text is well formed
    std::size_t line = 0;              // otherwise the line at fault (1 is the first; 0: the whole text)
    std::string reason;                // and what is wrong with it
};

ApprovedListParse ParseApprovedList(std::string_view text);

// Seconds since 1970 for `YYYY-MM-DDTHH:MM:SSZ`; nothing for any other text
// or a date or time that does not exist.
std::optional<std::int64_t> ParseUtcTime(std::string_view text);

}  // namespace meterload
