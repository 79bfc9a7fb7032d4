// Strict base64 decoding (the standard alphabet, with padding), for the PEM
// armour around public keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace meterload {

// The bytes that `text` encodes; nothing when its length is not a multiple of
// four, a character is outside the alphabet, the padding is anywhere but at
// the end, or the bits that padding leaves over are not zero (so that each
// byte string has exactly one accepted text).
std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text);

}  // namespace meterload
