// SPDX-License-Identifier: MIT
#include "lex/utf8.h"

#include <cstring>

namespace quire::detail {

size_t utf8_sequence_length(const unsigned char *p, size_t available) {
  const unsigned char lead = p[0];
  // Leads from 0x80 to 0xC1 (continuation bytes or overlong two-byte starts) and above 0xF4 fall
  // through to the final else and return 0.
  if (lead < 0x80) return 1;
  size_t need;
  // Only the second byte's range depends on the lead; the later bytes just need the 10xxxxxx
  // pattern.
  unsigned low = 0x80, high = 0xBF;  // bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  // The lead plus `need` continuation bytes must fit, so a truncated sequence returns 0. E0 9F 80
  // fails the next test, since 0x9F is below 0xA0.
  if (available <= need) return 0;
  if (p[1] < low || p[1] > high) return 0;
  for (size_t k = 2; k <= need; ++k)
    if ((p[k] & 0xC0) != 0x80) return 0;
  return need + 1;
}

bool is_valid_utf8(const char *data, size_t len) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(data);
  const unsigned char *end = p + len;
  while (p != end) {
    // Runs of ASCII, eight bytes at a time.
    while (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      // The mask tests the top bit of each of the eight bytes, so byte order does not matter.
      // memcpy avoids an unaligned load.
      if ((word & 0x8080808080808080u) != 0) break;
      p += 8;
    }
    if (p == end) break;
    // A word holding any non-ASCII byte is handled one sequence at a time, then the word scan
    // resumes.
    const size_t n = utf8_sequence_length(p, static_cast<size_t>(end - p));
    if (n == 0) return false;
    p += n;
  }
  return true;
}

// The range is not checked here; the caller keeps to the limits in the header. For example, U+20AC
// takes the three-byte branch: E2 82 AC.
size_t encode_utf8(uint32_t code_point, char *out) {
  if (code_point < 0x80) {
    out[0] = static_cast<char>(code_point);
    return 1;
  }
  if (code_point < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code_point >> 6));
    out[1] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 2;
  }
  if (code_point < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (code_point >> 12));
    out[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 3;
  }
  // U+1F600 gives F0 9F 98 80.
  out[0] = static_cast<char>(0xF0 | (code_point >> 18));
  out[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (code_point & 0x3F));
  return 4;
}

}  // namespace quire::detail
