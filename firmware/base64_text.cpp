/*
 * Decodes standard padded base64 one four-character group at a time. Each group is folded into 24
 * bits, padding positions count as zero sextets, and only the last group may be short. The
 * leftover bits of a short group must be zero, so no two texts decode to the same bytes.
 */
#include "firmware/base64_text.h"

#include <cstddef>

namespace meterload {

namespace {

// The six bits a character stands for; -1 for padding and anything else.
int SextetValue(char c)
{
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    // '=' also lands here, so any padding character that is not counted as padding makes the whole
    // text refused.
    return -1;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text)
{
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') {
        // Only the last one or two characters are taken as padding; an '=' any earlier is later
        // passed to SextetValue and refused. Empty text skips this and decodes to no bytes.
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const std::size_t characters = last ? 4 - padding : 4;
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            int value = 0;
            if (k < characters) {
                value = SextetValue(text[i + k]);
                if (value < 0) {
                    return std::nullopt;
                }
            }
            group = group << 6 | static_cast<std::uint32_t>(value);
        }
        // Worked example: 'QQ==' has two characters with the value 16 each. They give a group
        // whose top byte is 0x41, `produced` is 1, and the low 16 bits must be zero. 'QR==' leaves
        // a 1 bit there and is refused.
        const std::size_t produced = characters - 1;
        // The bits below the last produced byte must be zero.
        if ((group & ((1U << (8 * (3 - produced))) - 1)) != 0) {
            return std::nullopt;
        }
        for (std::size_t k = 0; k < produced; ++k) {
            // Bytes come off the 24-bit group from the top down, with shifts of 16, 8 and 0.
            bytes.push_back(static_cast<std::uint8_t>(group >> (16 - 8 * k)));
        }
    }
    return bytes;
}

}  // namespace meterload
