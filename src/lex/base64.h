// SPDX-License-Identifier: MIT
// Base64, written in the standard alphabet with padding (what the JSON mapping prints) and read in
// either alphabet, padded or not (what writers in the wild produce).
#pragma once

#include <cstddef>
#include <cstdint>

namespace quire::detail {

// Length of the standard padded encoding of `len` bytes.
inline constexpr size_t base64_encoded_size(size_t len) {
  return (len + 2) / 3 * 4;
}

// Standard base64 with padding of `len` bytes; `out` holds base64_encoded_size(len) bytes.
void encode_base64(char *out, const uint8_t *data, size_t len);

// Room decode_base64() needs for a text of `len` characters.
inline constexpr size_t base64_decoded_room(size_t len) {
  return len / 4 * 3 + 3;
}

// Decodes base64 (standard or URL-safe alphabet, not both in one text; padded or not) into `out`,
// which has base64_decoded_room(len) bytes. Returns the decoded length, or SIZE_MAX when the text
// is not base64.
size_t decode_base64(const char *text, size_t len, uint8_t *out);

}  // namespace quire::detail
