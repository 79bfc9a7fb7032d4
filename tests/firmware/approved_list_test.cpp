// The reader of the approved-file list: what it accepts, and each thing it
// refuses with its line.
#include "firmware/approved_list.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace meterload {
namespace {

// Two well-formed digests, 64 lowercase hex characters each, used only as sample values.
const std::string kDigestA = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
const std::string kDigestB = "60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752";
const std::string kHead = "meterload-approved-list 1\nserial 7\nexpires 2027-06-30T00:00:00Z\n";

// After the format line, fields may come in any order and comments and blank lines may sit between
// them; here expires comes before the files and serial comes last.
TEST(ApprovedList, ReadsEveryField)
{
    const ApprovedListParse parse =
        ParseApprovedList("meterload-approved-list 1\n"
                          "# comment, in any script: Prüfstand 测试\n"
                          "\n"
                          "expires 2027-06-30T00:00:00Z\n"
                          "file " +
                          kDigestA + " 1048626 model=ZQ6140 version=02.06\n" + "file " + kDigestB +
                          " 4096 version=01.10\n" + "serial 18446744073709551615\n");
    ASSERT_TRUE(parse.list) << "line " << parse.line << ": " << parse.reason;
    const ApprovedList& list = *parse.list;
    // The largest 64-bit unsigned value is accepted as a serial, while the case one above it is
    // refused further down.
    EXPECT_EQ(list.serial, 18446744073709551615U);
    // The epoch seconds of the expires line, the same value that ExpiresAtItsSecond relies on.
    EXPECT_EQ(list.expires, 1814313600);
    ASSERT_EQ(list.files.size(), 2U);
    EXPECT_EQ(list.files[0].sha256, kDigestA);
    EXPECT_EQ(list.files[0].length, 1048626U);
    EXPECT_EQ(list.files[0].model, std::optional<std::string>("ZQ6140"));
    EXPECT_EQ(list.files[0].version, std::optional<std::string>("02.06"));
    // The file line number counts the comment and blank lines: format 1, comment 2, blank 3,
    // expires 4, file 5.
    EXPECT_EQ(list.files[0].line, 5U);
    // A file line without model= leaves model empty rather than holding an empty string.
    EXPECT_EQ(list.files[1].model, std::nullopt);
    EXPECT_EQ(list.files[1].version, std::optional<std::string>("01.10"));
}

// A match needs both fields: the same digest with length 101, or another digest with length 100,
// finds nothing.
TEST(ApprovedList, FindsAFileByDigestAndLength)
{
    const ApprovedListParse parse = ParseApprovedList(kHead + "file " + kDigestA + " 100\n");
    ASSERT_TRUE(parse.list) << parse.reason;
    EXPECT_NE(parse.list->Find(kDigestA, 100), nullptr);
    EXPECT_EQ(parse.list->Find(kDigestA, 101), nullptr);
    EXPECT_EQ(parse.list->Find(kDigestB, 100), nullptr);
}

// Expiry includes its own second: at 1814313600 the list counts as expired, one second earlier it
// does not.
TEST(ApprovedList, ExpiresAtItsSecond)
{
    const ApprovedListParse parse = ParseApprovedList(kHead);
    ASSERT_TRUE(parse.list) << parse.reason;
    EXPECT_FALSE(parse.list->ExpiredAt(1814313600 - 1));
    EXPECT_TRUE(parse.list->ExpiredAt(1814313600));
    // A list with only the head and no file lines is still valid.
    EXPECT_TRUE(parse.list->files.empty());
}

// Builds the same text with every LF replaced by CR LF and expects the same result, while lone CRs
// are refused in the table below.
TEST(ApprovedList, TakesCrlfLineEndsAsLf)
{
    const std::string lf = kHead + "file " + kDigestA + " 100 model=ZQ6140\n";
    std::string crlf;
    for (const char c : lf) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    const ApprovedListParse parse = ParseApprovedList(crlf);
    ASSERT_TRUE(parse.list) << "line " << parse.line << ": " << parse.reason;
    EXPECT_EQ(parse.list->files.at(0).model, std::optional<std::string>("ZQ6140"));
}

// One refused text: `line` is the line number reported, with 0 when the fault is found only after
// the whole text has been read, such as a missing serial.
struct Malformed {
    const char* what;
    std::string text;
    std::size_t line;
    const char* reason;  // a part of the reason given
};

void PrintTo(const Malformed& malformed, std::ostream* out)
{
    *out << malformed.what;
}

// A valid file line without its line end, for appending faults after it.
const std::string kFile = "file " + kDigestA + " 100";

const Malformed kMalformed[] = {
    {"empty text", "", 0, "no serial line"},
    {"no format line", "serial 7\n", 1, "first line must be exactly"},
    {"another format version", "meterload-approved-list 2\nserial 7\n", 1, "format version '2'"},
    {"byte order mark", "\xEF\xBB\xBFmeterload-approved-list 1\n", 1, "byte order mark"},
    {"format line with a trailing space", "meterload-approved-list 1 \n", 1, "format version '1 '"},
    {"no serial", "meterload-approved-list 1\nexpires 2027-06-30T00:00:00Z\n", 0, "no serial line"},
    {"no expires", "meterload-approved-list 1\nserial 7\n", 0, "no expires line"},
    {"cut short mid-line", kHead + "file " + kDigestA, 4, "no line end"},
    {"lone CR", kHead + "serial\r7\n", 4, "carriage return"},
    {"CR CR LF", kHead + kFile + "\r\r\n", 4, "carriage return"},
    {"NUL byte", kHead + std::string("#\0\n", 3), 4, "NUL"},
    {"bad UTF-8 in a comment", kHead + "# \xC3\x28\n", 4, "UTF-8"},
    {"overlong UTF-8", kHead + "# \xC0\xAF\n", 4, "UTF-8"},
    {"second serial", kHead + "serial 8\n", 4, "second serial line (the first is line 2)"},
    {"second expires", kHead + "expires 2028-01-01T00:00:00Z\n", 4, "second expires line (the first is line 3)"},
    {"serial with a leading zero", "meterload-approved-list 1\nserial 07\n", 2, "serial must be"},
    {"serial above 64 bits", "meterload-approved-list 1\nserial 18446744073709551616\n", 2, "serial must be"},
    {"negative serial", "meterload-approved-list 1\nserial -1\n", 2, "serial must be"},
    {"serial without a number", "meterload-approved-list 1\nserial\n", 2, "serial must be"},
    {"local time", "meterload-approved-list 1\nexpires 2027-06-30T00:00:00\n", 2, "expires must be"},
    {"time with an offset", "meterload-approved-list 1\nexpires 2027-06-30T00:00:00+02:00\n", 2, "expires must be"},
    {"29 February of a common year", "meterload-approved-list 1\nexpires 2027-02-29T00:00:00Z\n", 2, "expires must be"},
    {"hour 24", "meterload-approved-list 1\nexpires 2027-06-30T24:00:00Z\n", 2, "expires must be"},
    {"unknown keyword", kHead + "approve " + kDigestA + " 100\n", 4, "unknown line 'approve'"},
    {"leading space", kHead + " " + kFile + "\n", 4, "space at the start"},
    {"two spaces", kHead + "file  " + kDigestA + " 100\n", 4, "two spaces"},
    {"trailing space", kHead + kFile + " \n", 4, "end of the line"},
    {"tab", kHead + "file\t" + kDigestA + " 100\n", 4, "tab"},
    {"no length", kHead + "file " + kDigestA + "\n", 4, "a file line is"},
    {"uppercase digest", kHead + "file 9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08 100\n", 4,
     "64 lowercase hex"},
    {"short digest", kHead + "file " + kDigestA.substr(1) + " 100\n", 4, "64 lowercase hex"},
    {"zero length", kHead + "file " + kDigestA + " 0\n", 4, "above zero"},
    {"length with a leading zero", kHead + "file " + kDigestA + " 0100\n", 4, "without leading zeros"},
    {"unknown attribute", kHead + kFile + " target=dsp\n", 4, "'target=dsp'"},
    {"version before model", kHead + kFile + " version=02.06 model=ZQ6140\n", 4, "'model=ZQ6140'"},
    {"model twice", kHead + kFile + " model=A model=B\n", 4, "'model=B'"},
    {"empty model", kHead + kFile + " model=\n", 4, "value of model"},
    {"model with a slash", kHead + kFile + " model=ZQ/6140\n", 4, "value of model"},
    {"same digest twice", kHead + kFile + "\n# again\nfile " + kDigestA + " 200\n", 6, "already listed on line 4"},
};

class MalformedApprovedList : public testing::TestWithParam<Malformed> {};

// Only part of the reason is compared, so its wording can grow without breaking these cases.
TEST_P(MalformedApprovedList, IsRefusedAtItsLine)
{
    const Malformed& malformed = GetParam();
    const ApprovedListParse parse = ParseApprovedList(malformed.text);
    EXPECT_FALSE(parse.list);
    EXPECT_EQ(parse.line, malformed.line) << parse.reason;
    EXPECT_NE(parse.reason.find(malformed.reason), std::string::npos)
        << "reason: " << parse.reason << "\nexpected a part: " << malformed.reason;
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedApprovedList, testing::ValuesIn(kMalformed));

// Trace: 1969-12-31T23:59:59Z gives -1, so times before 1970 count as negative; 2100 is not a leap
// year, minute or second 60 is refused, and the letters, digit counts and signs must be exact.
TEST(UtcTime, CountsSecondsSince1970)
{
    const struct {
        const char* text;
        std::optional<std::int64_t> seconds;
    } cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"1969-12-31T23:59:59Z", -1},
        {"2000-02-29T23:59:59Z", 951868799},
        {"2100-12-31T23:59:59Z", 4133980799},
        {"2100-02-29T00:00:00Z", std::nullopt},
        {"2027-13-01T00:00:00Z", std::nullopt},
        {"2027-04-31T00:00:00Z", std::nullopt},
        {"2027-06-30T00:60:00Z", std::nullopt},
        {"2027-06-30T00:00:60Z", std::nullopt},
        {"2027-06-30t00:00:00Z", std::nullopt},
        {"2027-6-30T00:00:00Z", std::nullopt},
        {"+027-06-30T00:00:00Z", std::nullopt},
    };
    // An optional compares equal to nullopt only when empty, so each invalid text must give no
    // value at all.
    for (const auto& c : cases) {
        EXPECT_EQ(ParseUtcTime(c.text), c.seconds) << c.text;
    }
}

}  // namespace
}  // namespace meterload
