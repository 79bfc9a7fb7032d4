// The strict readers of signatures and public keys, on hand-made encodings:
// each way of writing them that must be refused, beside the forms accepted.
#include "firmware/base64_text.h"
#include "firmware/ecdsa_encoding.h"
#include "platform/hex_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace meterload {
namespace {

std::string Repeat(const std::string& hex, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += hex;
    }
    return text;
}

std::vector<std::uint8_t> FromHex(const std::string& hex)
{
    const std::optional<std::string> bytes = FromHexText(hex);
    EXPECT_TRUE(bytes) << hex;
    return bytes ? std::vector<std::uint8_t>(bytes->begin(), bytes->end()) : std::vector<std::uint8_t>();
}

std::string Hex(const std::array<std::uint8_t, 32>& value)
{
    return HexText(value.data(), value.size());
}

const std::string kR = Repeat("11", 32);
const std::string kS = Repeat("22", 32);
const std::string kHighR = "80" + Repeat("11", 31);

struct SignatureCase {
    const char* what;
    std::string hex;
    EncodingFault fault;
    std::string r;  // as read, when there is no fault
    std::string s;
};

void PrintTo(const SignatureCase& signature, std::ostream* out)
{
    *out << signature.what;
}

const SignatureCase kDerSignatures[] = {
    {"two 32-byte integers",
     "3044"
     "0220" +
         kR + "0220" + kS,
     EncodingFault::None, kR, kS},
    {"r with the one leading zero its top bit needs",
     "3045"
     "0221"
     "00" +
         kHighR + "0220" + kS,
     EncodingFault::None, kHighR, kS},
    {"short r, padded on the left",
     "3025"
     "020105"
     "0220" +
         kS,
     EncodingFault::None, Repeat("00", 31) + "05", kS},
    {"nothing", "", EncodingFault::Truncated, "", ""},
    {"not a sequence",
     "3144"
     "0220" +
         kR + "0220" + kS,
     EncodingFault::UnexpectedTag, "", ""},
    {"indefinite length",
     "3080"
     "0220" +
         kR + "0220" + kS + "0000",
     EncodingFault::NonMinimalLength, "", ""},
    {"long form of a short length",
     "308144"
     "0220" +
         kR + "0220" + kS,
     EncodingFault::NonMinimalLength, "", ""},
    {"long form with a leading zero",
     "30820044"
     "0220" +
         kR + "0220" + kS,
     EncodingFault::NonMinimalLength, "", ""},
    {"sequence longer than the bytes",
     "3045"
     "0220" +
         kR + "0220" + kS,
     EncodingFault::Truncated, "", ""},
    {"s missing",
     "3022"
     "0220" +
         kR,
     EncodingFault::Truncated, "", ""},
    {"a third integer",
     "3047"
     "0220" +
         kR + "0220" + kS + "020101",
     EncodingFault::TrailingBytes, "", ""},
    {"a byte after the sequence",
     "3044"
     "0220" +
         kR + "0220" + kS + "00",
     EncodingFault::TrailingBytes, "", ""},
    {"r not an integer",
     "3044"
     "0420" +
         kR + "0220" + kS,
     EncodingFault::UnexpectedTag, "", ""},
    {"empty r",
     "3024"
     "0200"
     "0220" +
         kS,
     EncodingFault::Truncated, "", ""},
    {"negative r",
     "3044"
     "0220" +
         kHighR + "0220" + kS,
     EncodingFault::NegativeInteger, "", ""},
    {"negative s",
     "3044"
     "0220" +
         kR + "0220" + kHighR,
     EncodingFault::NegativeInteger, "", ""},
    {"r with a needless leading zero",
     "3045"
     "0221"
     "00" +
         kR + "0220" + kS,
     EncodingFault::NonMinimalInteger, "", ""},
    {"small r with a needless leading zero",
     "3026"
     "02020005"
     "0220" +
         kS,
     EncodingFault::NonMinimalInteger, "", ""},
    {"r zero",
     "3025"
     "020100"
     "0220" +
         kS,
     EncodingFault::ZeroValue, "", ""},
    {"s zero",
     "3025"
     "0220" +
         kR + "020100",
     EncodingFault::ZeroValue, "", ""},
    {"r of 33 bytes",
     "3045"
     "0221"
     "01" +
         kR + "0220" + kS,
     EncodingFault::IntegerTooLong, "", ""},
    {"r of 33 bytes after its leading zero",
     "3046"
     "0222"
     "00" +
         kHighR + "11" + "0220" + kS,
     EncodingFault::IntegerTooLong, "", ""},
};

class DerSignature : public testing::TestWithParam<SignatureCase> {};

TEST_P(DerSignature, IsReadStrictly)
{
    const SignatureCase& c = GetParam();
    const std::vector<std::uint8_t> bytes = FromHex(c.hex);
    const SignatureParse parse = ParseDerSignature(bytes.data(), bytes.size());
    EXPECT_STREQ(EncodingFaultText(parse.fault), EncodingFaultText(c.fault));
    if (c.fault == EncodingFault::None) {
        EXPECT_EQ(Hex(parse.signature.r), c.r);
        EXPECT_EQ(Hex(parse.signature.s), c.s);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DerSignature, testing::ValuesIn(kDerSignatures));

TEST(RawSignature, IsSixtyFourBytesOfNonZeroHalves)
{
    const SignatureCase cases[] = {
        {"r then s", kR + kS, EncodingFault::None, kR, kS},
        {"top bits set", kHighR + kHighR, EncodingFault::None, kHighR, kHighR},
        {"one byte short", kR + kS.substr(2), EncodingFault::WrongSize, "", ""},
        {"one byte over", kR + kS + "00", EncodingFault::WrongSize, "", ""},
        {"r zero", Repeat("00", 32) + kS, EncodingFault::ZeroValue, "", ""},
        {"s zero", kR + Repeat("00", 32), EncodingFault::ZeroValue, "", ""},
    };
    for (const SignatureCase& c : cases) {
        const std::vector<std::uint8_t> bytes = FromHex(c.hex);
        const SignatureParse parse = ParseRawSignature(bytes.data(), bytes.size());
        EXPECT_STREQ(EncodingFaultText(parse.fault), EncodingFaultText(c.fault)) << c.what;
        if (c.fault == EncodingFault::None) {
            EXPECT_EQ(Hex(parse.signature.r), c.r) << c.what;
            EXPECT_EQ(Hex(parse.signature.s), c.s) << c.what;
        }
    }
}

const std::string kX = Repeat("aa", 32);
const std::string kY = Repeat("bb", 32);
const std::string kEcAlgorithm = "06072a8648ce3d0201";
const std::string kP256 = "06082a8648ce3d030107";
const std::string kPoint = "0342"
                           "0004" +
                           kX + kY;

struct KeyCase {
    const char* what;
    std::string hex;
    EncodingFault fault;
};

void PrintTo(const KeyCase& key, std::ostream* out)
{
    *out << key.what;
}

const KeyCase kKeys[] = {
    {"P-256, uncompressed",
     "3059"
     "3013" +
         kEcAlgorithm + kP256 + kPoint,
     EncodingFault::None},
    {"compressed point",
     "3039"
     "3013" +
         kEcAlgorithm + kP256 +
         "0322"
         "0002" +
         kX,
     EncodingFault::NotUncompressed},
    {"unused bits in the point",
     "3059"
     "3013" +
         kEcAlgorithm + kP256 +
         "0342"
         "0104" +
         kX + kY,
     EncodingFault::NotUncompressed},
    {"point one byte short",
     "3058"
     "3013" +
         kEcAlgorithm + kP256 +
         "0341"
         "0004" +
         kX + kY.substr(2),
     EncodingFault::NotUncompressed},
    {"P-384",
     "3056"
     "3010" +
         kEcAlgorithm + "06052b81040022" + kPoint,
     EncodingFault::NotP256},
    {"curve given as parameters",
     "3051"
     "300b" +
         kEcAlgorithm + "3000" + kPoint,
     EncodingFault::NotP256},
    {"RSA",
     "3053"
     "300d"
     "06092a864886f70d010101"
     "0500" +
         kPoint,
     EncodingFault::NotEcKey},
    {"a byte after the key",
     "3059"
     "3013" +
         kEcAlgorithm + kP256 + kPoint + "00",
     EncodingFault::TrailingBytes},
    {"a byte inside, after the point",
     "305a"
     "3013" +
         kEcAlgorithm + kP256 + kPoint + "00",
     EncodingFault::TrailingBytes},
    {"first byte missing",
     ("3059"
      "3013" +
      kEcAlgorithm + kP256 + kPoint)
         .substr(2),
     EncodingFault::UnexpectedTag},
    {"last byte missing",
     ("3059"
      "3013" +
      kEcAlgorithm + kP256 + kPoint)
         .substr(0, 180),
     EncodingFault::Truncated},
};

class PublicKeyDer : public testing::TestWithParam<KeyCase> {};

TEST_P(PublicKeyDer, IsReadStrictly)
{
    const KeyCase& c = GetParam();
    const std::vector<std::uint8_t> bytes = FromHex(c.hex);
    const PublicKeyParse parse = ParsePublicKeyDer(bytes.data(), bytes.size());
    EXPECT_STREQ(EncodingFaultText(parse.fault), EncodingFaultText(c.fault));
    if (c.fault == EncodingFault::None) {
        EXPECT_EQ(Hex(parse.key.x), kX);
        EXPECT_EQ(Hex(parse.key.y), kY);
        EXPECT_EQ(parse.keyId.size(), 16U);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PublicKeyDer, testing::ValuesIn(kKeys));

const std::string kPemBody = "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEiD6kq9dOXldhNlDdyyY3C2hcabF8\n"
                             "1W7Ww4ud+hwsrnrz+GSPAjZbFt9iEQvuRiXjOqupze1pzRojcnszVO1v/g==\n";
const std::string kPem = "-----BEGIN PUBLIC KEY-----\n" + kPemBody + "-----END PUBLIC KEY-----\n";

TEST(PublicKeyPem, TakesTheArmourAndNothingElse)
{
    std::string crlf;
    for (const char c : kPem) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    const struct {
        const char* what;
        std::string text;
        EncodingFault fault;
    } cases[] = {
        {"as openssl writes it", kPem, EncodingFault::None},
        {"CRLF line ends", crlf, EncodingFault::None},
        {"no line end after the armour", kPem.substr(0, kPem.size() - 1), EncodingFault::None},
        {"empty lines around", "\n" + kPem + "\n", EncodingFault::None},
        {"one base64 line",
         "-----BEGIN PUBLIC KEY-----\n" + kPemBody.substr(0, 64) + kPemBody.substr(65) + "-----END PUBLIC KEY-----\n",
         EncodingFault::None},
        {"text before", "key:\n" + kPem, EncodingFault::NotPem},
        {"text after", kPem + "x\n", EncodingFault::NotPem},
        {"no end line", "-----BEGIN PUBLIC KEY-----\n" + kPemBody, EncodingFault::NotPem},
        {"a private key's armour", "-----BEGIN PRIVATE KEY-----\n" + kPemBody + "-----END PRIVATE KEY-----\n",
         EncodingFault::NotPem},
        {"an empty line inside", "-----BEGIN PUBLIC KEY-----\n\n" + kPemBody + "-----END PUBLIC KEY-----\n",
         EncodingFault::NotPem},
        {"a character outside base64",
         "-----BEGIN PUBLIC KEY-----\n*" + kPemBody.substr(1) + "-----END PUBLIC KEY-----\n", EncodingFault::NotPem},
        {"a lone CR", "-----BEGIN PUBLIC KEY-----\r" + kPemBody + "-----END PUBLIC KEY-----\n", EncodingFault::NotPem},
        {"the armour alone", "-----BEGIN PUBLIC KEY-----\n-----END PUBLIC KEY-----\n", EncodingFault::NotPem},
        {"base64 of a key cut short",
         "-----BEGIN PUBLIC KEY-----\n" + kPemBody.substr(0, 64) + "\n-----END PUBLIC KEY-----\n",
         EncodingFault::Truncated},
    };
    for (const auto& c : cases) {
        const PublicKeyParse parse = ParsePublicKeyPem(c.text);
        EXPECT_STREQ(EncodingFaultText(parse.fault), EncodingFaultText(c.fault)) << c.what;
    }
}

TEST(Base64, AcceptsOneTextPerByteString)
{
    const struct {
        const char* text;
        std::optional<std::string> bytes;
    } cases[] = {
        {"", ""},
        {"TWFu", "Man"},
        {"TWE=", "Ma"},
        {"TQ==", "M"},
        {"+/8=", "\xFB\xFF"},
        {"TWF", std::nullopt},
        {"TW=u", std::nullopt},
        {"T===", std::nullopt},
        {"====", std::nullopt},
        {"TR==", std::nullopt},
        {"TWF=", std::nullopt},
        {"TQ==TWFu", std::nullopt},
        {"TW u", std::nullopt},
        {"TWF-", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<std::vector<std::uint8_t>> bytes = DecodeBase64(c.text);
        EXPECT_EQ(bytes ? std::optional<std::string>(std::string(bytes->begin(), bytes->end())) : std::nullopt, c.bytes)
            << c.text;
    }
}

}  // namespace
}  // namespace meterload
