// SPDX-License-Identifier: MIT
// JSON lexing: whitespace, strings (grammar, escapes, UTF-8), numbers, and skipping a whole value
// without building anything.
#include <charconv>
#include <cstring>

#include "format/json_parser.h"
#include "lex/hex.h"
#include "lex/utf8.h"

namespace quire::detail::json {

// What stands where a ',' or the closing bracket should.
bool JsonParser::expected_separator(char close) {
  if (p_ == end_) return malformed(p_, "unexpected end of input");
  return wrong_kind(p_, close == '}' ? "',' or '}'" : "',' or ']'");
}

// What stands where a key should. A '}' there follows a comma: the empty object was taken
// before the first key.
bool JsonParser::expected_key() {
  if (at('}')) return malformed(p_, "trailing comma before '}'");
  if (p_ == end_) return malformed(p_, "unexpected end of input");
  return wrong_kind(p_, "a quoted key");
}

// Lexical level

void JsonParser::skip_space() {
  while (p_ != end_ && is_space(*p_))
    ++p_;
}

bool JsonParser::expect(char c, const char *what) {
  skip_space();
  if (!at(c)) return p_ == end_ ? malformed(p_, "unexpected end of input") : wrong_kind(p_, what);
  ++p_;
  skip_space();
  return true;
}

bool JsonParser::consume_literal(const char *word, size_t len) {
  if (static_cast<size_t>(end_ - p_) < len || std::memcmp(p_, word, len) != 0) return false;
  p_ += len;
  return true;
}

// Reads a string at p_ (which is at its opening quote), checking escapes and UTF-8.
bool JsonParser::read_string(RawString &out) {
  if (!at('"')) return wrong_kind(p_, "a string");
  const char *start = ++p_;
  bool escaped = false;
  for (;;) {
    // The common run: printable ASCII without quote or backslash.
    while (p_ != end_) {
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++p_;
    }
    if (p_ == end_) return malformed(start - 1, "unterminated string");
    const unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') break;
    if (c < 0x20) return malformed(p_, "control character in a string");
    if (c >= 0x80) {
      const size_t n = utf8_sequence_length(reinterpret_cast<const unsigned char *>(p_),
                                            static_cast<size_t>(end_ - p_));
      if (n == 0) return malformed(p_, "invalid UTF-8 in a string");
      p_ += n;
      continue;
    }
    escaped = true;
    if (!check_escape()) return false;
  }
  out = RawString{start, static_cast<size_t>(p_ - start), escaped};
  ++p_;
  return true;
}

// One escape at p_ (at the backslash); a \u high surrogate must be followed by a \u low one.
bool JsonParser::check_escape() {
  const char *escape = p_;
  if (end_ - p_ < 2) return malformed(escape, "unterminated string");
  switch (p_[1]) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      p_ += 2;
      return true;
    case 'u': {
      uint32_t unit;
      if (!read_unit(p_ + 2, unit)) return malformed(escape, "invalid \\u escape");
      p_ += 6;
      if (unit >= 0xDC00 && unit <= 0xDFFF) return malformed(escape, "lone surrogate escape");
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        uint32_t low;
        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u' || !read_unit(p_ + 2, low) ||
            low < 0xDC00 || low > 0xDFFF)
          return malformed(escape, "lone surrogate escape");
        p_ += 6;
      }
      return true;
    }
    default:
      return malformed(escape, "invalid escape");
  }
}

bool JsonParser::read_unit(const char *at, uint32_t &unit) const {
  if (end_ - at < 4) return false;
  unit = 0;
  for (int i = 0; i < 4; ++i) {
    const int v = hex_value(at[i]);
    if (v < 0) return false;
    unit = unit << 4 | static_cast<uint32_t>(v);
  }
  return true;
}

// Unescapes a checked string into `out` (room for raw.len bytes); returns the length written.
size_t JsonParser::unescape(const RawString &raw, char *out) {
  if (!raw.escaped) {
    std::memcpy(out, raw.data, raw.len);
    return raw.len;
  }
  const char *p = raw.data;
  const char *end = raw.data + raw.len;
  char *o = out;
  while (p != end) {
    const char *backslash = static_cast<const char *>(std::memchr(p, '\\', end - p));
    const char *stop = backslash != nullptr ? backslash : end;
    std::memcpy(o, p, stop - p);
    o += stop - p;
    p = stop;
    if (p == end) break;
    const char kind = p[1];
    p += 2;
    switch (kind) {
      case 'b':
        *o++ = '\b';
        break;
      case 'f':
        *o++ = '\f';
        break;
      case 'n':
        *o++ = '\n';
        break;
      case 'r':
        *o++ = '\r';
        break;
      case 't':
        *o++ = '\t';
        break;
      case 'u': {
        uint32_t unit = 0;
        for (int i = 0; i < 4; ++i)
          unit = unit << 4 | static_cast<uint32_t>(hex_value(p[i]));
        p += 4;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          uint32_t low = 0;
          for (int i = 0; i < 4; ++i)
            low = low << 4 | static_cast<uint32_t>(hex_value(p[2 + i]));
          p += 6;
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        o += encode_utf8(unit, o);
        break;
      }
      default:  // '"', '\\', '/'
        *o++ = kind;
        break;
    }
  }
  return static_cast<size_t>(o - out);
}

// The string's bytes, unescaped into scratch when needed.
bool JsonParser::string_bytes(const RawString &raw, Scratch &scratch, const char *&data,
                              size_t &len) {
  if (!raw.escaped) {
    data = raw.data;
    len = raw.len;
    return true;
  }
  char *out = scratch.get(raw.len);
  if (out == nullptr) return no_memory();
  len = unescape(raw, out);
  data = out;
  return true;
}

// Whether a key is the given word once unescaped: "\u0040type" is "@type" too.
bool JsonParser::key_is(const RawString &key, const char *word) {
  if (!key.escaped) return name_is(word, key.data, key.len);
  // Six characters of escape at most per byte: a longer key cannot unescape to a short word.
  char text[64];
  if (key.len > sizeof text) return false;
  return name_is(word, text, unescape(key, text));
}

// A number at p_ (JSON grammar, nothing else: no '+', no leading zeros, no bare '.').
bool JsonParser::read_number(NumberToken &t) {
  if (lex_number(p_, end_, t)) {
    p_ = t.end;
    return true;
  }
  if (at(']')) return malformed(p_, "trailing comma before ']'");
  return wrong_kind(p_, "a number");
}

bool JsonParser::lex_number(const char *p, const char *end, NumberToken &t) {
  t.start = p;
  t.negative = p != end && *p == '-';
  if (t.negative) ++p;
  if (p == end || !is_digit(*p)) return false;
  t.integer = p;
  if (*p == '0') {
    ++p;
  } else {
    while (p != end && is_digit(*p))
      ++p;
  }
  t.integer_len = static_cast<size_t>(p - t.integer);
  t.fraction = p;
  t.fraction_len = 0;
  if (p != end && *p == '.') {
    t.fraction = ++p;
    while (p != end && is_digit(*p))
      ++p;
    t.fraction_len = static_cast<size_t>(p - t.fraction);
    if (t.fraction_len == 0) return false;
  }
  t.exponent = 0;
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negative_exponent = false;
    if (p != end && (*p == '+' || *p == '-')) negative_exponent = *p++ == '-';
    if (p == end || !is_digit(*p)) return false;
    while (p != end && is_digit(*p)) {
      // Far beyond any representable value; clamping keeps the arithmetic in range.
      if (t.exponent < 100000) t.exponent = t.exponent * 10 + (*p - '0');
      ++p;
    }
    if (negative_exponent) t.exponent = -t.exponent;
  }
  t.end = p;
  return true;
}

// The exact integer a number token denotes, as sign and magnitude; false when it is not an
// integer or its magnitude exceeds 64 bits. "1e3" and "1000.0" are the integer 1000.
bool JsonParser::token_integer(const NumberToken &t, uint64_t &magnitude) {
  // Significant digits: integer and fraction digits together, trailing zeros dropped into the
  // exponent.
  const char *digits[2] = {t.integer, t.fraction};
  const size_t lens[2] = {t.integer_len, t.fraction_len};
  int64_t exponent = t.exponent - static_cast<int64_t>(t.fraction_len);
  size_t total = t.integer_len + t.fraction_len;
  auto digit_at = [&](size_t i) { return i < lens[0] ? digits[0][i] : digits[1][i - lens[0]]; };
  while (total > 0 && digit_at(total - 1) == '0') {
    --total;
    ++exponent;
  }
  magnitude = 0;
  if (total == 0) return true;  // zero, whatever the exponent
  if (exponent < 0) return false;
  for (size_t i = 0; i < total; ++i) {
    const uint64_t d = static_cast<uint64_t>(digit_at(i) - '0');
    if (magnitude > (UINT64_MAX - d) / 10) return false;
    magnitude = magnitude * 10 + d;
  }
  for (int64_t i = 0; i < exponent; ++i) {
    if (magnitude > UINT64_MAX / 10) return false;
    magnitude *= 10;
  }
  return true;
}

// The double nearest a number token; false when it is beyond double's range. Values too small
// for a double become zero, as they would in any parser.
bool JsonParser::token_double(const NumberToken &t, double &value) {
  const auto result = std::from_chars(t.start, t.end, value);
  if (result.ec == std::errc()) return true;
  if (result.ec != std::errc::result_out_of_range) return false;
  // Overflow or underflow: the decimal order of the first significant digit tells which.
  int64_t order;
  size_t i = 0;
  while (i < t.integer_len && t.integer[i] == '0')
    ++i;
  if (i < t.integer_len) {
    order = static_cast<int64_t>(t.integer_len - i) + t.exponent;
  } else {
    size_t j = 0;
    while (j < t.fraction_len && t.fraction[j] == '0')
      ++j;
    order = t.exponent - static_cast<int64_t>(j);
  }
  if (order > 0) return false;
  value = t.negative ? -0.0 : 0.0;
  return true;
}

// Skips one value of any kind without building anything, checking its grammar. A loop over an
// explicit stack of open containers (one bit each), as deep as the nesting limit allows.
bool JsonParser::skip_value(uint32_t depth) {
  uint64_t kinds[2] = {0, 0};  // bit set: object
  uint32_t open = 0;
  const uint32_t room = max_depth_ > depth ? max_depth_ - depth : 0;
  const uint32_t limit = room < 128 ? room : 128;
  for (;;) {
    skip_space();
    // One value.
    if (at('{') || at('[')) {
      const bool object = *p_ == '{';
      if (open == limit) return fail(QUIRE_ERROR_DEPTH, p_, "nesting too deep");
      ++p_;
      skip_space();
      if (object) {
        kinds[open >> 6] |= uint64_t{1} << (open & 63);
      } else {
        kinds[open >> 6] &= ~(uint64_t{1} << (open & 63));
      }
      ++open;
      if (at(object ? '}' : ']')) {
        ++p_;
        --open;
      } else {
        RawString key;
        if (object && !read_key(key)) return false;
        continue;
      }
    } else if (at('"')) {
      RawString s;
      if (!read_string(s)) return false;
    } else if (consume_literal("true", 4) || consume_literal("false", 5) ||
               consume_literal("null", 4)) {
    } else {
      NumberToken t;
      if (!read_number(t)) return false;
    }
    // After a value: close containers or move to the next member.
    for (;;) {
      if (open == 0) return true;
      const bool object = (kinds[(open - 1) >> 6] >> ((open - 1) & 63)) & 1;
      bool more = false;
      if (!next_member(object ? '}' : ']', more)) return false;
      if (more) {
        RawString key;
        if (object && !read_key(key)) return false;
        break;
      }
      --open;
    }
  }
}

}  // namespace quire::detail::json
