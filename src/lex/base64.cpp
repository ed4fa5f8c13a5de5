// SPDX-License-Identifier: MIT
#include "lex/base64.h"

namespace quire::detail {

namespace {

struct Base64Table {
  uint8_t value[256];
  // 1 for the characters only the standard alphabet has, 2 for those only the URL-safe one has.
  uint8_t only_in[256];
  constexpr Base64Table() : value(), only_in() {
    for (int i = 0; i < 256; ++i)
      value[i] = 0xFF;
    const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int i = 0; i < 62; ++i)
      value[static_cast<unsigned char>(alphabet[i])] = static_cast<uint8_t>(i);
    value[int{'+'}] = value[int{'-'}] = 62;
    value[int{'/'}] = value[int{'_'}] = 63;
    only_in[int{'+'}] = only_in[int{'/'}] = 1;
    only_in[int{'-'}] = only_in[int{'_'}] = 2;
  }
};
constexpr Base64Table kBase64;

}  // namespace

void encode_base64(char *out, const uint8_t *data, size_t len) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i = 0;
  for (; i + 3 <= len; i += 3) {
    const uint32_t v = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8 | data[i + 2];
    *out++ = kAlphabet[v >> 18];
    *out++ = kAlphabet[v >> 12 & 63];
    *out++ = kAlphabet[v >> 6 & 63];
    *out++ = kAlphabet[v & 63];
  }
  if (len - i == 1) {
    const uint32_t v = uint32_t{data[i]} << 16;
    *out++ = kAlphabet[v >> 18];
    *out++ = kAlphabet[v >> 12 & 63];
    *out++ = '=';
    *out++ = '=';
  } else if (len - i == 2) {
    const uint32_t v = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8;
    *out++ = kAlphabet[v >> 18];
    *out++ = kAlphabet[v >> 12 & 63];
    *out++ = kAlphabet[v >> 6 & 63];
    *out++ = '=';
  }
}

size_t decode_base64(const char *text, size_t len, uint8_t *out) {
  size_t data_len = len;
  if (data_len != 0 && text[data_len - 1] == '=') {
    // Padding completes a group of four: present, it must do exactly that.
    if (len % 4 != 0) return SIZE_MAX;
    --data_len;
    if (data_len != 0 && text[data_len - 1] == '=') --data_len;
  }
  if (data_len % 4 == 1) return SIZE_MAX;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  // One text is written in one alphabet: a mix of the two is no encoding anybody produces.
  uint32_t alphabets = 0;
  for (size_t k = 0; k < data_len; ++k)
    alphabets |= kBase64.only_in[p[k]];
  if (alphabets == 3) return SIZE_MAX;
  size_t written = 0;
  size_t i = 0;
  for (; i + 4 <= data_len; i += 4) {
    const uint32_t a = kBase64.value[p[i]], b = kBase64.value[p[i + 1]],
                   c = kBase64.value[p[i + 2]], d = kBase64.value[p[i + 3]];
    if ((a | b | c | d) & 0x80) return SIZE_MAX;
    const uint32_t group = a << 18 | b << 12 | c << 6 | d;
    out[written++] = static_cast<uint8_t>(group >> 16);
    out[written++] = static_cast<uint8_t>(group >> 8);
    out[written++] = static_cast<uint8_t>(group);
  }
  const size_t rest = data_len - i;
  if (rest != 0) {
    uint32_t group = 0;
    for (size_t k = 0; k < rest; ++k) {
      const uint32_t v = kBase64.value[p[i + k]];
      if (v & 0x80) return SIZE_MAX;
      group |= v << (18 - 6 * k);
    }
    // In the standard alphabet the bits past the last whole byte must be zero, or two texts would
    // decode to the same bytes. URL-safe writers are known to leave them set ("-_" for 0xFB), and
    // the conformance suite asks for those texts to be read, so there they are dropped.
    if (alphabets != 2 && (group & (rest == 2 ? 0xFFFFu : 0xFFu)) != 0) return SIZE_MAX;
    out[written++] = static_cast<uint8_t>(group >> 16);
    if (rest == 3) out[written++] = static_cast<uint8_t>(group >> 8);
  }
  return written;
}

}  // namespace quire::detail
