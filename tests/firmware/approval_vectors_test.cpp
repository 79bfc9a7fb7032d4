// Every committed signed-list vector (made by approval_vectors/make_vectors.sh
// with openssl) through the key and signature readers and the system's
// signature check.
#include "firmware/approved_list_check.h"
#include "firmware/ecdsa_encoding.h"
#include "platform/signature_verify.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace meterload {
namespace {

// The folder holding the committed vectors comes from the METERLOAD_APPROVAL_VECTORS macro, which
// must be defined when this file is compiled.
const std::string kFolder = METERLOAD_APPROVAL_VECTORS;

// Reads the whole file as bytes; a missing file fails the current test without stopping it and
// yields an empty string, so the caller then sees a parse or check failure instead of a crash.
std::string ReadVector(const std::string& name)
{
    std::ifstream file(kFolder + "/" + name, std::ios::binary);
    EXPECT_TRUE(file) << "cannot open " << kFolder << "/" << name;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Converts each char to one uint8_t, so bytes above 0x7F keep their value even where char is
// signed, which matters for binary signatures.
std::vector<std::uint8_t> Bytes(const std::string& text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The key is returned even when parsing fails, so a bad PEM file shows up both as its own fault
// and as the vector's wrong verdict.
EcdsaP256PublicKey KeyFromPem(const std::string& name)
{
    const PublicKeyParse parse = ParsePublicKeyPem(ReadVector(name));
    EXPECT_EQ(parse.fault, EncodingFault::None) << name << ": " << EncodingFaultText(parse.fault);
    return parse.key;
}

// A moment between the expired list's expiry (2020) and the good list's (2099).
const std::int64_t kNow = *ParseUtcTime("2026-12-12T12:00:00Z");

// One row of the table: `form` says how `signature` is to be decoded, and `encoding` and
// `malformedLine` are the fault and list line expected next to the verdict, with None and 0 where
// that stage does not fail.
struct VectorCase {
    const char* what;
    const char* list;
    const char* signature;
    SignatureForm form;
    const char* key;
    ListVerdict verdict;
    EncodingFault encoding;
    std::size_t malformedLine;
};

const VectorCase kVectors[] = {
    {"good list, DER signature", "list.txt", "list.txt.sig", SignatureForm::Der, "public.pem", ListVerdict::Accepted,
     EncodingFault::None, 0},
    {"good list, raw signature", "list.txt", "list.txt.rs", SignatureForm::Raw, "public.pem", ListVerdict::Accepted,
     EncodingFault::None, 0},
    {"one byte of the list changed", "changed-list.txt", "list.txt.sig", SignatureForm::Der, "public.pem",
     ListVerdict::SignatureMismatch, EncodingFault::None, 0},
    {"one byte of the list changed, raw", "changed-list.txt", "list.txt.rs", SignatureForm::Raw, "public.pem",
     ListVerdict::SignatureMismatch, EncodingFault::None, 0},
    {"one byte of the signature changed", "list.txt", "changed-byte.sig", SignatureForm::Der, "public.pem",
     ListVerdict::SignatureMismatch, EncodingFault::None, 0},
    {"another key", "list.txt", "list.txt.sig", SignatureForm::Der, "other-public.pem", ListVerdict::SignatureMismatch,
     EncodingFault::None, 0},
    {"another key, raw", "list.txt", "list.txt.rs", SignatureForm::Raw, "other-public.pem",
     ListVerdict::SignatureMismatch, EncodingFault::None, 0},
    {"DER cut short", "list.txt", "der-cut-short.sig", SignatureForm::Der, "public.pem",
     ListVerdict::BadSignatureEncoding, EncodingFault::Truncated, 0},
    {"DER with an extra byte", "list.txt", "der-extra-byte.sig", SignatureForm::Der, "public.pem",
     ListVerdict::BadSignatureEncoding, EncodingFault::TrailingBytes, 0},
    {"r zero", "list.txt", "r-zero.sig", SignatureForm::Der, "public.pem", ListVerdict::BadSignatureEncoding,
     EncodingFault::ZeroValue, 0},
    {"s zero", "list.txt", "s-zero.sig", SignatureForm::Der, "public.pem", ListVerdict::BadSignatureEncoding,
     EncodingFault::ZeroValue, 0},
    {"r too long", "list.txt", "r-too-long.sig", SignatureForm::Der, "public.pem", ListVerdict::BadSignatureEncoding,
     EncodingFault::IntegerTooLong, 0},
    {"raw r zero", "list.txt", "r-zero.rs", SignatureForm::Raw, "public.pem", ListVerdict::BadSignatureEncoding,
     EncodingFault::ZeroValue, 0},
    {"raw cut short", "list.txt", "raw-cut-short.rs", SignatureForm::Raw, "public.pem",
     ListVerdict::BadSignatureEncoding, EncodingFault::WrongSize, 0},
    {"a DER signature read as raw", "list.txt", "list.txt.sig", SignatureForm::Raw, "public.pem",
     ListVerdict::BadSignatureEncoding, EncodingFault::WrongSize, 0},
    {"expired list", "expired-list.txt", "expired-list.txt.sig", SignatureForm::Der, "public.pem", ListVerdict::Expired,
     EncodingFault::None, 0},
    {"malformed list", "malformed-list.txt", "malformed-list.txt.sig", SignatureForm::Der, "public.pem",
     ListVerdict::Malformed, EncodingFault::None, 6},
};

// gtest calls this to print a parameter, so a failing case is named by its description instead of
// a dump of its pointers.
void PrintTo(const VectorCase& vector, std::ostream* out)
{
    *out << vector.what;
}

// Parameterised fixture with no state of its own; each instantiation gets one VectorCase through
// GetParam.
class SignedListVectors : public testing::TestWithParam<VectorCase> {};

// Runs the full check on one vector and compares verdict, encoding fault and malformed line, so a
// vector that fails at the wrong stage is caught even when it is refused.
TEST_P(SignedListVectors, GetTheirVerdict)
{
    const VectorCase& vector = GetParam();
    const ListCheck check = CheckApprovedList(ReadVector(vector.list), Bytes(ReadVector(vector.signature)), vector.form,
                                              KeyFromPem(vector.key), kNow);
    // Comparing the names instead of the enum values makes a failure print readable words on both
    // sides.
    EXPECT_STREQ(ListVerdictName(check.verdict), ListVerdictName(vector.verdict)) << vector.what;
    EXPECT_STREQ(EncodingFaultText(check.encoding), EncodingFaultText(vector.encoding)) << vector.what;
    // The parse reason is printed on failure, so a wrong line number also shows why the list was
    // refused.
    EXPECT_EQ(check.parse.line, vector.malformedLine) << vector.what << ": " << check.parse.reason;
}

// ValuesIn makes one test per entry of kVectors, named after the instance prefix All.
INSTANTIATE_TEST_SUITE_P(All, SignedListVectors, testing::ValuesIn(kVectors));

// Beyond the verdict, checks that the accepted list's parsed contents match what the vector text
// holds.
TEST(SignedList, GoodListReadsAsWritten)
{
    const ListCheck check = CheckApprovedList(ReadVector("list.txt"), Bytes(ReadVector("list.txt.sig")),
                                              SignatureForm::Der, KeyFromPem("public.pem"), kNow);
    // ASSERT stops the test here, because the dereference on the next line needs a parsed list.
    ASSERT_TRUE(check.parse.list) << check.parse.reason;
    const ApprovedList& list = *check.parse.list;
    EXPECT_EQ(list.serial, 42U);
    EXPECT_EQ(list.expires, *ParseUtcTime("2099-12-31T23:59:59Z"));
    ASSERT_EQ(list.files.size(), 2U);
    // Find needs both the digest and the exact length to match.
    const ApprovedFile* main = list.Find("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08", 1048626);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->model, std::optional<std::string>("ZQ6140"));
    EXPECT_EQ(main->version, std::optional<std::string>("02.06"));
}

// The same key in PEM and DER form must give equal coordinates and key id, and a different key
// must give a different id.
TEST(SignedList, PemAndDerNameTheSameKeyWithOpensslsDigest)
{
    const PublicKeyParse pem = ParsePublicKeyPem(ReadVector("public.pem"));
    const std::vector<std::uint8_t> derBytes = Bytes(ReadVector("public.der"));
    const PublicKeyParse der = ParsePublicKeyDer(derBytes.data(), derBytes.size());
    ASSERT_EQ(pem.fault, EncodingFault::None) << EncodingFaultText(pem.fault);
    ASSERT_EQ(der.fault, EncodingFault::None) << EncodingFaultText(der.fault);
    EXPECT_EQ(pem.key.x, der.key.x);
    EXPECT_EQ(pem.key.y, der.key.y);
    // The key id must equal the first 16 characters of key-id.txt, so any newline or longer text
    // in that file is ignored.
    EXPECT_EQ(pem.keyId, ReadVector("key-id.txt").substr(0, 16));
    EXPECT_EQ(der.keyId, pem.keyId);
    EXPECT_NE(ParsePublicKeyPem(ReadVector("other-public.pem")).keyId, pem.keyId);
}

// The good signature with the key's Y changed, so that the point lies off the
// curve. nettle refuses such a point when it is set; Wine's CNG imports it and
// then finds that no signature matches. Either way it never checks as valid.
TEST(SignatureCheck, NeverAcceptsAKeyOffTheCurve)
{
    // Flipping the lowest bit of Y's last byte keeps X, so only the point's membership in the
    // curve changes.
    EcdsaP256PublicKey key = KeyFromPem("public.pem");
    key.y[31] ^= 0x01;
    const std::vector<std::uint8_t> raw = Bytes(ReadVector("list.txt.rs"));
    // The parse fault is not checked here, because the good raw vector is already expected to
    // parse in the table above.
    const SignatureParse signature = ParseRawSignature(raw.data(), raw.size());
    const std::string list = ReadVector("list.txt");
    const SignatureCheck check = VerifyEcdsaP256Sha256(key, signature.signature,
                                                       reinterpret_cast<const std::uint8_t*>(list.data()), list.size());
    // Either refusal is accepted, because the platform verifier may reject the key or the
    // signature.
    EXPECT_TRUE(check == SignatureCheck::BadKey || check == SignatureCheck::Invalid) << SignatureCheckName(check);
}

// Decoding both encodings of the one signature must yield the same r and s, which ties the DER and
// raw readers together.
TEST(SignatureCheck, DerAndRawFormsOfOneSignatureAgree)
{
    const std::vector<std::uint8_t> der = Bytes(ReadVector("list.txt.sig"));
    const std::vector<std::uint8_t> raw = Bytes(ReadVector("list.txt.rs"));
    const SignatureParse fromDer = ParseDerSignature(der.data(), der.size());
    const SignatureParse fromRaw = ParseRawSignature(raw.data(), raw.size());
    ASSERT_EQ(fromDer.fault, EncodingFault::None);
    ASSERT_EQ(fromRaw.fault, EncodingFault::None);
    EXPECT_EQ(fromDer.signature.r, fromRaw.signature.r);
    EXPECT_EQ(fromDer.signature.s, fromRaw.signature.s);
}

}  // namespace
}  // namespace meterload
