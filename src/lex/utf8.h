// SPDX-License-Identifier: MIT
// UTF-8, the one validator and encoder both text forms use in both directions. Valid means what
// the Unicode standard says: no overlong forms, no surrogates, nothing above U+10FFFF. Which
// strings must be valid is the formats' one rule: raw bytes inside a quoted string are; bytes an
// escape names are taken as written; a printer that cannot spell invalid bytes refuses them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quire::detail {

// Length (1 to 4) of the valid UTF-8 sequence that starts `available` (at least 1) bytes at `p`,
// or 0 when the bytes there are not one.
size_t utf8_sequence_length(const unsigned char *p, size_t available);

bool is_valid_utf8(const char *data, size_t len);

// Writes the UTF-8 form of a code point (at most U+10FFFF, not a surrogate) to `out` (room for 4
// bytes); returns its length.
size_t encode_utf8(uint32_t code_point, char *out);

}  // namespace quire::detail
