/*
 * Reads ECDSA P-256 signatures (DER, or raw r then s) and SubjectPublicKeyInfo public keys (DER or
 * PEM) into fixed-size values, and refuses any other byte string with an EncodingFault. The DER
 * readers share one cursor type, Bytes, which each Take function moves past what it consumed.
 * TakeWhole adds the rule that nothing may follow, and the signature and key readers chain these
 * calls, stopping at the first fault. The PEM reader splits the lines, checks the armour, joins
 * and decodes the base64, and hands the bytes to the DER key reader, which also names the key by a
 * short hash.
 */
#include "firmware/ecdsa_encoding.h"

#include "firmware/base64_text.h"
#include "platform/hex_text.h"
#include "platform/sha256.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace meterload {

namespace {

// TakeElement compares an element's first byte with one of these exactly.
constexpr std::uint8_t kSequence = 0x30;
constexpr std::uint8_t kInteger = 0x02;
constexpr std::uint8_t kBitString = 0x03;
constexpr std::uint8_t kObjectId = 0x06;

// 1.2.840.10045.2.1 (id-ecPublicKey) and 1.2.840.10045.3.1.7 (prime256v1).
constexpr std::array<std::uint8_t, 7> kEcPublicKeyOid{0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
constexpr std::array<std::uint8_t, 8> kP256Oid{0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

// A run of bytes being read from the front.
struct Bytes {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    // Equal only when the lengths match as well, so a mere prefix of the wanted bytes is refused.
    bool Equals(const std::uint8_t* other, std::size_t count) const
    {
        return size == count && std::equal(data, data + size, other);
    }
};

// One DER element: its tag and contents.
struct Element {
    std::uint8_t tag = 0;
    Bytes contents;
};

// Takes one element of tag `tag` from the front of `input`. Lengths follow
// DER: the short form below 128, otherwise the fewest bytes that hold it.
EncodingFault TakeElement(Bytes& input, std::uint8_t tag, Element& element)
{
    // Two bytes are the least any element takes: the tag and one length byte.
    if (input.size < 2) {
        return EncodingFault::Truncated;
    }
    if (input.data[0] != tag) {
        return EncodingFault::UnexpectedTag;
    }
    std::size_t at = 1;
    std::size_t length = input.data[at++];
    // Worked example: a first length byte of 0x81 means one length byte follows. 0x81 0x80 gives
    // 128, but 0x81 0x7F is refused because 127 fits the short form, and 0x82 0x00 0x80 is refused
    // for its leading zero. 0x80 on its own is refused as well, and the largest length this reads
    // is 0xFFFF.
    if (length >= 0x80) {
        const std::size_t lengthBytes = length & 0x7F;
        // No indefinite lengths, and nothing here needs more than two bytes.
        if (lengthBytes == 0 || lengthBytes > 2) {
            return lengthBytes == 0 ? EncodingFault::NonMinimalLength : EncodingFault::Truncated;
        }
        if (input.size - at < lengthBytes) {
            return EncodingFault::Truncated;
        }
        if (input.data[at] == 0) {
            return EncodingFault::NonMinimalLength;
        }
        length = 0;
        for (std::size_t k = 0; k < lengthBytes; ++k) {
            length = length << 8 | input.data[at++];
        }
        if (length < 0x80) {
            return EncodingFault::NonMinimalLength;
        }
    }
    // Here the size is at least `at`, so the subtraction does not wrap.
    if (input.size - at < length) {
        return EncodingFault::Truncated;
    }
    // The input moves past the element only on success; on any fault it is left where it was.
    element.tag = tag;
    element.contents = Bytes{input.data + at, length};
    input.data += at + length;
    input.size -= at + length;
    return EncodingFault::None;
}

// One of r and s: a positive INTEGER of at most 32 bytes, minimally written,
// copied right-aligned into `out`.
EncodingFault TakeScalar(Bytes& input, std::array<std::uint8_t, 32>& out)
{
    Element element;
    if (const EncodingFault fault = TakeElement(input, kInteger, element); fault != EncodingFault::None) {
        return fault;
    }
    Bytes value = element.contents;
    // An INTEGER needs at least one content byte.
    if (value.size == 0) {
        return EncodingFault::Truncated;
    }
    // Worked example of the check order: 0x80 and up is negative, 0x00 0x7F has a needless leading
    // zero, 0x00 alone is zero, and 0x00 0x80 is the accepted form of a number whose top bit is
    // set.
    if ((value.data[0] & 0x80) != 0) {
        return EncodingFault::NegativeInteger;
    }
    if (value.size > 1 && value.data[0] == 0 && (value.data[1] & 0x80) == 0) {
        return EncodingFault::NonMinimalInteger;
    }
    if (value.size == 1 && value.data[0] == 0) {
        return EncodingFault::ZeroValue;
    }
    // The one leading zero that keeps a number with its top bit set positive.
    if (value.data[0] == 0) {
        ++value.data;
        --value.size;
    }
    // Checked after the sign byte is dropped: a 33-byte INTEGER beginning 0x00 0xFF fits, but one
    // beginning 0x01 does not.
    if (value.size > out.size()) {
        return EncodingFault::IntegerTooLong;
    }
    // Shorter values are padded with zeros on the left, so a one-byte value 0x05 becomes 31 zero
    // bytes followed by 0x05.
    out.fill(0);
    std::copy(value.data, value.data + value.size, out.end() - static_cast<std::ptrdiff_t>(value.size));
    return EncodingFault::None;
}

// Takes an element and requires that nothing follows it.
EncodingFault TakeWhole(Bytes& input, std::uint8_t tag, Element& element)
{
    // A fault in the element itself is reported in preference to trailing bytes.
    const EncodingFault fault = TakeElement(input, tag, element);
    if (fault == EncodingFault::None && input.size != 0) {
        return EncodingFault::TrailingBytes;
    }
    return fault;
}

// Needed for raw signatures, where no INTEGER rules keep r or s from being zero.
bool IsZero(const std::array<std::uint8_t, 32>& value)
{
    return std::all_of(value.begin(), value.end(), [](std::uint8_t byte) { return byte == 0; });
}

// The key's point, from the SubjectPublicKeyInfo's contents.
EncodingFault ReadKeyInfo(Bytes info, EcdsaP256PublicKey& key)
{
    // `info` is a copy, so taking the algorithm and then the point moves only this function's
    // cursor.
    Element algorithm;
    if (const EncodingFault fault = TakeElement(info, kSequence, algorithm); fault != EncodingFault::None) {
        return fault;
    }
    Element algorithmId;
    // Not TakeWhole: the curve id has to follow in the same sequence.
    if (const EncodingFault fault = TakeElement(algorithm.contents, kObjectId, algorithmId);
        fault != EncodingFault::None) {
        return fault;
    }
    if (!algorithmId.contents.Equals(kEcPublicKeyOid.data(), kEcPublicKeyOid.size())) {
        return EncodingFault::NotEcKey;
    }
    // Named curves only: parameters spelled out are another tag.
    Element curve;
    // Nothing may follow the curve id. Any other tag in its place, such as explicit parameters, is
    // reported as NotP256 rather than as a tag fault.
    if (const EncodingFault fault = TakeWhole(algorithm.contents, kObjectId, curve); fault != EncodingFault::None) {
        return fault == EncodingFault::UnexpectedTag ? EncodingFault::NotP256 : fault;
    }
    if (!curve.contents.Equals(kP256Oid.data(), kP256Oid.size())) {
        return EncodingFault::NotP256;
    }
    Element point;
    if (const EncodingFault fault = TakeWhole(info, kBitString, point); fault != EncodingFault::None) {
        return fault;
    }
    // No unused bits, then 0x04, X and Y.
    const Bytes& bits = point.contents;
    // The first content byte of a BIT STRING counts unused bits and must be zero. Then come 0x04
    // and exactly X and Y at their array sizes, so compressed points and any other length are
    // refused.
    if (bits.size < 2 || bits.data[0] != 0 || bits.data[1] != 0x04 || bits.size != 2 + key.x.size() + key.y.size()) {
        return EncodingFault::NotUncompressed;
    }
    std::copy(bits.data + 2, bits.data + 2 + key.x.size(), key.x.begin());
    std::copy(bits.data + 2 + key.x.size(), bits.data + bits.size, key.y.begin());
    return EncodingFault::None;
}

// Lines without their LF or CRLF ending (the last line may have none, as a
// key pasted into a file often has not); nothing when a CR stands anywhere else.
std::optional<std::vector<std::string_view>> SplitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        // find gives npos when no LF is left, and min turns that into the end of the text, so the
        // last line may lack a line end.
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // Only one CR right before the LF is stripped, so "a\r\r\n" still leaves a CR and refuses
        // the whole text.
        if (line.find('\r') != std::string_view::npos) {
            return std::nullopt;
        }
        lines.push_back(line);
        // Worked example: "a\r\nb" yields "a" and "b", and "a\n" yields only "a" because the loop
        // stops once the text is used up, while "\n\n" yields two empty lines.
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return lines;
}

}  // namespace

const char* EncodingFaultText(EncodingFault fault)
{
    switch (fault) {
    case EncodingFault::None: return "well formed";
    case EncodingFault::Truncated: return "cut short";
    case EncodingFault::TrailingBytes: return "extra bytes after the end";
    case EncodingFault::UnexpectedTag: return "an element of the wrong type";
    case EncodingFault::NonMinimalLength: return "a length not in its shortest form";
    case EncodingFault::NonMinimalInteger: return "an integer not in its shortest form";
    case EncodingFault::NegativeInteger: return "a negative integer";
    case EncodingFault::ZeroValue: return "r or s is zero";
    case EncodingFault::IntegerTooLong: return "r or s is longer than 32 bytes";
    case EncodingFault::WrongSize: return "not 64 bytes";
    case EncodingFault::NotEcKey: return "not an elliptic-curve key";
    case EncodingFault::NotP256: return "not a key on the P-256 curve";
    case EncodingFault::NotUncompressed: return "not an uncompressed point";
    case EncodingFault::NotPem: return "not a PEM public key";
    }
    // Reached only for a value outside the listed faults.
    return "unknown fault";
}

SignatureParse ParseDerSignature(const std::uint8_t* bytes, std::size_t count)
{
    SignatureParse parse;
    Bytes input{bytes, count};
    Element sequence;
    // The outer SEQUENCE must span every byte. r and s are then taken in turn from its contents,
    // both calls moving the same cursor, and anything left inside after s is refused.
    parse.fault = TakeWhole(input, kSequence, sequence);
    if (parse.fault == EncodingFault::None) {
        parse.fault = TakeScalar(sequence.contents, parse.signature.r);
    }
    if (parse.fault == EncodingFault::None) {
        parse.fault = TakeScalar(sequence.contents, parse.signature.s);
    }
    if (parse.fault == EncodingFault::None && sequence.contents.size != 0) {
        parse.fault = EncodingFault::TrailingBytes;
    }
    return parse;
}

SignatureParse ParseRawSignature(const std::uint8_t* bytes, std::size_t count)
{
    SignatureParse parse;
    // The size is checked before any byte is read, so `bytes` is read only within `count`.
    if (count != parse.signature.r.size() + parse.signature.s.size()) {
        parse.fault = EncodingFault::WrongSize;
        return parse;
    }
    std::copy(bytes, bytes + parse.signature.r.size(), parse.signature.r.begin());
    std::copy(bytes + parse.signature.r.size(), bytes + count, parse.signature.s.begin());
    // The raw form has no sign or length rules, so the only value check here is that neither half
    // is all zeros.
    if (IsZero(parse.signature.r) || IsZero(parse.signature.s)) {
        parse.fault = EncodingFault::ZeroValue;
    }
    return parse;
}

PublicKeyParse ParsePublicKeyDer(const std::uint8_t* bytes, std::size_t count)
{
    PublicKeyParse parse;
    Bytes input{bytes, count};
    Element info;
    parse.fault = TakeWhole(input, kSequence, info);
    if (parse.fault == EncodingFault::None) {
        parse.fault = ReadKeyInfo(info.contents, parse.key);
    }
    if (parse.fault == EncodingFault::None) {
        // The id names the exact bytes that were accepted, and DER allows one.
        if (const std::optional<Sha256Digest> digest = BytesSha256(bytes, count)) {
            // Eight bytes of the digest as hex. If hashing fails, the key is still returned, with
            // no fault and an empty id.
            parse.keyId = HexText(digest->data(), 8);
        }
    }
    return parse;
}

PublicKeyParse ParsePublicKeyPem(std::string_view text)
{
    PublicKeyParse parse;
    // Every early return below reports NotPem, whatever line or base64 problem caused it.
    parse.fault = EncodingFault::NotPem;
    const std::optional<std::vector<std::string_view>> lines = SplitLines(text);
    if (!lines) {
        return parse;
    }
    // Line ends alone may stand around the armour.
    auto first = std::find_if(lines->begin(), lines->end(), [](std::string_view line) { return !line.empty(); });
    auto last = std::find_if(lines->rbegin(), lines->rend(), [](std::string_view line) { return !line.empty(); });
    // The lines from the first to the last non-empty one must be at least three: BEGIN, one base64
    // line and END. A key with its whole body on one line therefore gives a distance of exactly 3.
    if (first == lines->end() || std::distance(first, last.base()) < 3 || *first != "-----BEGIN PUBLIC KEY-----" ||
        *(last.base() - 1) != "-----END PUBLIC KEY-----") {
        return parse;
    }
    std::string base64;
    for (auto line = first + 1; line != last.base() - 1; ++line) {
        // An empty line inside the armour is refused rather than skipped.
        if (line->empty()) {
            return parse;
        }
        // The body lines are joined with no separator, so only their total length must be a
        // multiple of four; the width of each line is not checked.
        base64.append(line->data(), line->size());
    }
    const std::optional<std::vector<std::uint8_t>> der = DecodeBase64(base64);
    if (!der) {
        return parse;
    }
    // The decoded bytes go through the same DER reader, so a PEM key gets the same checks and the
    // same key id as its DER form.
    return ParsePublicKeyDer(der->data(), der->size());
}

}  // namespace meterload
