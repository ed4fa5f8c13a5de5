// SPDX-License-Identifier: MIT
// The proto3 JSON mapping, read: one pass over the text that builds the tree as it goes. The parser
// recurses once per message level and stops at the same nesting limit as the binary decoder, so
// the stack it uses is bounded; skipping an ignored value is a loop, not a recursion. Everything is
// checked as it is read (grammar, UTF-8, escapes, ranges), and the first failure is reported with
// the byte offset where it was found. The tree is linked together as it grows, so a failure
// releases it with one free_message() (see format/builder.h).
//
// Stricter than the mapping requires, on purpose: keys must be quoted, strings double-quoted,
// trailing commas and repeated keys (also a field under its JSON and its declared name) are
// refused, booleans must be the bare literals, and null may not stand for a map value or an array
// element unless the element type gives null a meaning (google.protobuf.Value, NullValue).
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/allocator.h"
#include "core/layout.h"
#include "core/status.h"
#include "format/builder.h"
#include "format/parse_failure.h"
#include "lex/base64.h"
#include "lex/calendar.h"
#include "lex/hex.h"
#include "lex/utf8.h"
#include "lifecycle/free.h"
#include "reflect/lookup.h"

namespace quire::detail {
namespace {

// A JSON string as it stands in the input, between its quotes; `escaped` when it holds a backslash
// (it then needs unescaping before use). Grammar, escapes and UTF-8 are already checked.
struct RawString {
  const char *data = nullptr;
  size_t len = 0;
  bool escaped;
};

// A JSON number, lexically: sign, integer digits, fraction digits, decimal exponent.
struct NumberToken {
  const char *start = nullptr;
  const char *end = nullptr;
  bool negative = false;
  const char *integer = nullptr;
  size_t integer_len = 0;
  const char *fraction = nullptr;
  size_t fraction_len = 0;
  int64_t exponent = 0;
};

inline bool is_space(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}
inline bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
// Texts are NUL-terminated in the tree: a NUL inside one would cut it short, losing the rest.
constexpr const char *kNulInText = "NUL character in a string";

// An owned scratch block from the allocator, released on scope exit.
class Scratch {
 public:
  explicit Scratch(const quire_allocator &allocator) : allocator_(allocator) {}
  ~Scratch() {
    if (block_ != nullptr) allocator_.free(allocator_.context, block_);
  }
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;
  char *get(size_t size) {
    block_ = allocator_.alloc(allocator_.context, size == 0 ? 1 : size);
    return static_cast<char *>(block_);
  }

 private:
  const quire_allocator &allocator_;
  void *block_ = nullptr;
};

class JsonParser : private ParseFailure {
 public:
  JsonParser(const char *text, size_t len, const quire_allocator &allocator,
             const quire_allocator &scratch, const quire_json_options &options,
             quire_status *status)
      : ParseFailure(text, status),
        p_(text),
        end_(text + len),
        allocator_(allocator),
        scratch_(scratch),
        options_(options) {}

  quire_message *parse(const quire_message_descriptor &descriptor) {
    quire_message *top = nullptr;
    skip_space();
    bool ok = parse_message(descriptor, &top, 0);
    if (ok) {
      skip_space();
      if (p_ != end_) ok = fail(QUIRE_ERROR_MALFORMED, p_, "unexpected text after the value");
    }
    if (!ok) {
      free_message(top, allocator_);
      return nullptr;
    }
    succeed();
    return top;
  }

 private:
  // ---------------------------------------------------------------------------------------------
  // Failure reporting

  bool no_memory() { return fail(QUIRE_ERROR_NO_MEMORY, p_, "out of memory"); }

  // ---------------------------------------------------------------------------------------------
  // Lexical level

  void skip_space() {
    while (p_ != end_ && is_space(*p_))
      ++p_;
  }
  bool at(char c) const { return p_ != end_ && *p_ == c; }
  bool expect(char c, const char *what) {
    skip_space();
    if (!at(c)) return malformed(p_, what);
    ++p_;
    skip_space();
    return true;
  }
  bool consume_literal(const char *word, size_t len) {
    if (static_cast<size_t>(end_ - p_) < len || std::memcmp(p_, word, len) != 0) return false;
    p_ += len;
    return true;
  }
  bool at_null() { return end_ - p_ >= 4 && std::memcmp(p_, "null", 4) == 0; }

  // Reads a string at p_ (which is at its opening quote), checking escapes and UTF-8.
  bool read_string(RawString &out) {
    if (!at('"')) return malformed(p_, "expected a string");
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
  bool check_escape() {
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
  bool read_unit(const char *at, uint32_t &unit) const {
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
  static size_t unescape(const RawString &raw, char *out) {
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
  bool string_bytes(const RawString &raw, Scratch &scratch, const char *&data, size_t &len) {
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

  // A number at p_ (JSON grammar, nothing else: no '+', no leading zeros, no bare '.').
  bool read_number(NumberToken &t) {
    return lex_number(p_, end_, t) ? (p_ = t.end, true) : malformed(p_, "invalid number");
  }
  static bool lex_number(const char *p, const char *end, NumberToken &t) {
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
  static bool token_integer(const NumberToken &t, uint64_t &magnitude) {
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
  static bool token_double(const NumberToken &t, double &value) {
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
  bool skip_value(uint32_t depth) {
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
          if (object && !skip_key()) return false;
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
        skip_space();
        const bool object = (kinds[(open - 1) >> 6] >> ((open - 1) & 63)) & 1;
        if (at(',')) {
          ++p_;
          skip_space();
          if (object && !skip_key()) return false;
          break;
        }
        if (at(object ? '}' : ']')) {
          ++p_;
          --open;
          continue;
        }
        return malformed(p_, object ? "expected ',' or '}'" : "expected ',' or ']'");
      }
    }
  }
  bool skip_key() {
    RawString key;
    if (!at('"')) return malformed(p_, "expected a quoted key");
    if (!read_string(key)) return false;
    return expect(':', "expected ':'");
  }

  // ---------------------------------------------------------------------------------------------
  // Messages

  const quire_format_metadata *metadata_of(const quire_message_descriptor &descriptor) {
    const quire_format_metadata *format = format_metadata(descriptor);
    if (format == nullptr) fail(QUIRE_ERROR_INVALID_ARGUMENT, p_, "no format metadata");
    return format;
  }

  // A new message of the type at *slot (linked into the tree before it is filled), at `depth`.
  bool parse_message(const quire_message_descriptor &descriptor, quire_message **slot,
                     uint32_t depth) {
    if (depth > max_depth_) return fail(QUIRE_ERROR_DEPTH, p_, "nesting too deep");
    const quire_format_metadata *format = metadata_of(descriptor);
    if (format == nullptr) return false;
    quire_message *message = new_message(descriptor, allocator_);
    if (message == nullptr) return no_memory();
    *slot = message;
    return parse_body(message, descriptor, *format, depth);
  }

  // The JSON form of a message: an object of fields, or a well-known type's own form.
  bool parse_body(quire_message *message, const quire_message_descriptor &descriptor,
                  const quire_format_metadata &format, uint32_t depth) {
    switch (format.well_known) {
      case QUIRE_WELL_KNOWN_ANY:
        return parse_any(message, descriptor, depth);
      case QUIRE_WELL_KNOWN_DURATION:
      case QUIRE_WELL_KNOWN_TIMESTAMP:
        return parse_time(message, descriptor, format.well_known == QUIRE_WELL_KNOWN_TIMESTAMP);
      case QUIRE_WELL_KNOWN_FIELD_MASK:
        return parse_field_mask(message, descriptor);
      case QUIRE_WELL_KNOWN_STRUCT:
        if (descriptor.field_count < 1) return malformed(p_, "invalid Struct descriptor");
        return parse_map(message, descriptor.fields[0], depth);
      case QUIRE_WELL_KNOWN_LIST_VALUE:
        if (descriptor.field_count < 1) return malformed(p_, "invalid ListValue descriptor");
        return parse_array(message, descriptor.fields[0], format.fields[0], depth);
      case QUIRE_WELL_KNOWN_VALUE:
        return parse_value_kind(message, descriptor, depth);
      case QUIRE_WELL_KNOWN_DOUBLE_VALUE:
      case QUIRE_WELL_KNOWN_FLOAT_VALUE:
      case QUIRE_WELL_KNOWN_INT64_VALUE:
      case QUIRE_WELL_KNOWN_UINT64_VALUE:
      case QUIRE_WELL_KNOWN_INT32_VALUE:
      case QUIRE_WELL_KNOWN_UINT32_VALUE:
      case QUIRE_WELL_KNOWN_BOOL_VALUE:
      case QUIRE_WELL_KNOWN_STRING_VALUE:
      case QUIRE_WELL_KNOWN_BYTES_VALUE: {
        if (descriptor.field_count < 1) return malformed(p_, "invalid wrapper descriptor");
        const quire_field_descriptor &field = descriptor.fields[0];
        if (at_null()) return malformed(p_, "null is not a wrapper value");
        bool skipped = false;
        if (!parse_scalar(field, format.fields[0], member_address(message, field.offset), depth,
                          skipped))
          return false;
        mark_present(message, field);
        return true;
      }
      default:
        return parse_object(message, descriptor, format, depth, false);
    }
  }

  const quire_field_descriptor *find_field(const quire_message_descriptor &descriptor,
                                           const quire_format_metadata &format, const char *key,
                                           size_t len, uint32_t &hint) {
    const uint32_t count = descriptor.field_count;
    // Keys usually come in field order: try the field after the last one found first.
    for (uint32_t step = 0; step < count; ++step) {
      uint32_t i = hint + step;
      if (i >= count) i -= count;
      if (name_is(format.fields[i].json_name, key, len) ||
          name_is(descriptor.fields[i].name, key, len)) {
        hint = i + 1 < count ? i + 1 : 0;
        return &descriptor.fields[i];
      }
    }
    return nullptr;
  }

  // An object of fields. With `in_any`, the "@type" key is passed over (it was read before).
  bool parse_object(quire_message *message, const quire_message_descriptor &descriptor,
                    const quire_format_metadata &format, uint32_t depth, bool in_any) {
    if (!at('{')) return malformed(p_, "expected an object");
    ++p_;
    skip_space();
    FieldSet seen(scratch_);
    if (!seen.reserve(descriptor.field_count)) return no_memory();
    uint32_t hint = 0;
    if (at('}')) {
      ++p_;
    } else {
      for (;;) {
        const char *key_at = p_;
        if (!at('"')) return malformed(p_, "expected a quoted key");
        RawString raw;
        if (!read_string(raw)) return false;
        Scratch scratch(scratch_);
        const char *key = nullptr;
        size_t key_len = 0;
        if (!string_bytes(raw, scratch, key, key_len)) return false;
        if (!expect(':', "expected ':'")) return false;
        if (in_any && name_is("@type", key, key_len)) {
          if (!skip_value(depth)) return false;
        } else {
          const quire_field_descriptor *field = find_field(descriptor, format, key, key_len, hint);
          if (field == nullptr) {
            if (!options_.ignore_unknown_fields)
              return fail(QUIRE_ERROR_MALFORMED, key_at, "unknown field \"%.*s\"",
                          static_cast<int>(key_len < 64 ? key_len : 64), key);
            if (!skip_value(depth)) return false;
          } else {
            const uint32_t index = static_cast<uint32_t>(field - descriptor.fields);
            if (seen.test_and_set(index))
              return fail(QUIRE_ERROR_MALFORMED, key_at, "field %s given twice", field->name);
            if (!parse_field(message, *field, format.fields[index], depth, key_at)) return false;
          }
        }
        skip_space();
        if (at(',')) {
          ++p_;
          skip_space();
          continue;
        }
        if (at('}')) {
          ++p_;
          break;
        }
        return malformed(p_, "expected ',' or '}'");
      }
    }
    if (const quire_field_descriptor *missing = missing_required(descriptor, seen))
      return fail(QUIRE_ERROR_REQUIRED_MISSING, p_, "missing required field %s", missing->name);
    return true;
  }

  static bool is_value_message(const quire_field_descriptor &field) {
    if (field.type != QUIRE_TYPE_MESSAGE) return false;
    const quire_format_metadata *format =
        format_metadata(*static_cast<const quire_message_descriptor *>(field.type_descriptor));
    return format != nullptr && format->well_known == QUIRE_WELL_KNOWN_VALUE;
  }
  static bool null_is_value(const quire_field_descriptor &field, const quire_field_format &format) {
    return is_value_message(field) || (format.flags & QUIRE_FIELD_FORMAT_NULL_VALUE) != 0;
  }

  bool parse_field(quire_message *message, const quire_field_descriptor &field,
                   const quire_field_format &format, uint32_t depth, const char *key_at) {
    if (at_null() && !(field.label != QUIRE_LABEL_REPEATED && null_is_value(field, format))) {
      // null: the field keeps its default (for a repeated field or map: stays empty).
      p_ += 4;
      return true;
    }
    if (field.label == QUIRE_LABEL_REPEATED) {
      if (is_map_field(field)) return parse_map(message, field, depth);
      return parse_array(message, field, format, depth);
    }
    if (is_oneof_member(field) && presence_word(message, field) != 0)
      return fail(QUIRE_ERROR_MALFORMED, key_at, "a second member of a oneof: %s", field.name);
    void *member = member_address(message, field.offset);
    if (is_oneof_member(field)) select_oneof_member(message, field, member);
    bool skipped = false;
    if (!parse_scalar(field, format, member, depth, skipped)) return false;
    if (skipped) {
      if (is_oneof_member(field)) presence_word(message, field) = 0;
    } else {
      mark_present(message, field);
    }
    return true;
  }

  static bool is_map_field(const quire_field_descriptor &field) {
    if (field.type != QUIRE_TYPE_MESSAGE) return false;
    const quire_format_metadata *format =
        format_metadata(*static_cast<const quire_message_descriptor *>(field.type_descriptor));
    return format != nullptr && (format->flags & QUIRE_FORMAT_MAP_ENTRY) != 0;
  }

  bool parse_array(quire_message *message, const quire_field_descriptor &field,
                   const quire_field_format &format, uint32_t depth) {
    if (!at('[')) return malformed(p_, "expected an array");
    ++p_;
    skip_space();
    if (at(']')) {
      ++p_;
      return true;
    }
    const bool null_allowed = null_is_value(field, format);
    for (;;) {
      if (at_null() && !null_allowed) return malformed(p_, "null is not an array element");
      void *slot = append_element(message, field, allocator_);
      if (slot == nullptr) return no_memory();
      bool skipped = false;
      if (!parse_scalar(field, format, slot, depth, skipped)) return false;
      if (skipped) --element_count(message, field);
      skip_space();
      if (at(',')) {
        ++p_;
        skip_space();
        continue;
      }
      if (at(']')) {
        ++p_;
        return true;
      }
      return malformed(p_, "expected ',' or ']'");
    }
  }

  bool parse_map(quire_message *message, const quire_field_descriptor &field, uint32_t depth) {
    const char *map_at = p_;
    if (!at('{')) return malformed(p_, "expected an object");
    const auto &entry_type = *static_cast<const quire_message_descriptor *>(field.type_descriptor);
    const quire_format_metadata *entry_format = metadata_of(entry_type);
    if (entry_format == nullptr) return false;
    if (entry_type.field_count != 2) return malformed(p_, "invalid map entry descriptor");
    if (depth + 1 > max_depth_) return fail(QUIRE_ERROR_DEPTH, p_, "nesting too deep");
    const quire_field_descriptor &key_field = entry_type.fields[0];
    const quire_field_descriptor &value_field = entry_type.fields[1];
    const quire_field_format &value_format = entry_format->fields[1];
    const bool null_allowed = null_is_value(value_field, value_format);
    ++p_;
    skip_space();
    if (at('}')) {
      ++p_;
      return true;
    }
    for (;;) {
      const char *key_at = p_;
      if (!at('"')) return malformed(p_, "expected a quoted key");
      RawString raw;
      if (!read_string(raw)) return false;
      if (!expect(':', "expected ':'")) return false;
      void *slot = append_element(message, field, allocator_);
      if (slot == nullptr) return no_memory();
      quire_message *entry = new_message(entry_type, allocator_);
      if (entry == nullptr) return no_memory();
      *static_cast<quire_message **>(slot) = entry;
      if (!parse_map_key(raw, key_field, member_address(entry, key_field.offset), key_at))
        return false;
      mark_present(entry, key_field);
      if (at_null() && !null_allowed) return malformed(p_, "null is not a map value");
      bool skipped = false;
      if (!parse_scalar(value_field, value_format, member_address(entry, value_field.offset),
                        depth + 1, skipped))
        return false;
      // An ignored enum name leaves the entry with the value's default, as libprotobuf does.
      if (!skipped) mark_present(entry, value_field);
      skip_space();
      if (at(',')) {
        ++p_;
        skip_space();
        continue;
      }
      if (at('}')) {
        ++p_;
        break;
      }
      return malformed(p_, "expected ',' or '}'");
    }
    bool out_of_memory;
    if (!resolve_map_duplicates(message, field, false, allocator_, out_of_memory))
      return out_of_memory ? no_memory() : malformed(map_at, "duplicate map key");
    return true;
  }

  // A map key: always a JSON string, holding the key in its type's form.
  bool parse_map_key(const RawString &raw, const quire_field_descriptor &key_field, void *member,
                     const char *key_at) {
    Scratch scratch(scratch_);
    const char *key = nullptr;
    size_t len = 0;
    if (!string_bytes(raw, scratch, key, len)) return false;
    switch (key_field.type) {
      case QUIRE_TYPE_STRING: {
        if (std::memchr(key, 0, len) != nullptr) return malformed(key_at, kNulInText);
        char *text = copy_text(allocator_, key, len);
        if (text == nullptr) return no_memory();
        *static_cast<char **>(member) = text;
        return true;
      }
      case QUIRE_TYPE_BOOL: {
        quire_boolean value;
        if (name_is("true", key, len)) {
          value = 1;
        } else if (name_is("false", key, len)) {
          value = 0;
        } else {
          return malformed(key_at, "invalid bool map key");
        }
        std::memcpy(member, &value, sizeof value);
        return true;
      }
      default: {
        NumberToken t;
        uint64_t magnitude;
        if (!lex_number(key, key + len, t) || t.end != key + len || !token_integer(t, magnitude) ||
            !store_integer(key_field.type, t.negative, magnitude, member))
          return malformed(key_at, "invalid integer map key");
        return true;
      }
    }
  }

  // One value of a field's type into `destination` (a member or an array element). `skipped` is
  // set when an unknown enum name was passed over (ignore_unknown_fields).
  bool parse_scalar(const quire_field_descriptor &field, const quire_field_format &format,
                    void *destination, uint32_t depth, bool &skipped) {
    const char *value_at = p_;
    switch (field.type) {
      case QUIRE_TYPE_MESSAGE:
        return parse_message(*static_cast<const quire_message_descriptor *>(field.type_descriptor),
                             static_cast<quire_message **>(destination), depth + 1);
      case QUIRE_TYPE_STRING: {
        RawString raw;
        if (!read_string(raw)) return false;
        char *text = static_cast<char *>(allocator_.alloc(allocator_.context, raw.len + 1));
        if (text == nullptr) return no_memory();
        const size_t len = unescape(raw, text);
        text[len] = '\0';
        // Only an escape can put a NUL there; a raw one is a control character, refused above.
        if (raw.escaped && std::memchr(text, 0, len) != nullptr) {
          allocator_.free(allocator_.context, text);
          return malformed(value_at, kNulInText);
        }
        *static_cast<char **>(destination) = text;
        return true;
      }
      case QUIRE_TYPE_BYTES:
        return parse_bytes(static_cast<quire_binary_data *>(destination));
      case QUIRE_TYPE_BOOL: {
        quire_boolean value;
        if (consume_literal("true", 4)) {
          value = 1;
        } else if (consume_literal("false", 5)) {
          value = 0;
        } else {
          return malformed(value_at, "expected true or false");
        }
        std::memcpy(destination, &value, sizeof value);
        return true;
      }
      case QUIRE_TYPE_ENUM:
        if (at('"')) {
          RawString raw;
          if (!read_string(raw)) return false;
          Scratch scratch(scratch_);
          const char *name = nullptr;
          size_t len = 0;
          if (!string_bytes(raw, scratch, name, len)) return false;
          const quire_enum_value *value = format.enum_type != nullptr
                                              ? enum_value_by_name(*format.enum_type, name, len)
                                              : nullptr;
          if (value == nullptr) {
            if (options_.ignore_unknown_fields) {
              skipped = true;
              return true;
            }
            return fail(QUIRE_ERROR_MALFORMED, value_at, "unknown enum value for %s", field.name);
          }
          std::memcpy(destination, &value->value, sizeof value->value);
          return true;
        }
        if (at_null()) {  // NullValue: null is its one value
          p_ += 4;
          std::memset(destination, 0, sizeof(int32_t));
          return true;
        }
        return parse_number(field, destination);
      default:
        return parse_number(field, destination);
    }
  }

  // An integer or floating field's value: a number, or a string holding one (or, for floating
  // types, "NaN", "Infinity" or "-Infinity").
  bool parse_number(const quire_field_descriptor &field, void *destination) {
    const char *value_at = p_;
    const bool floating = field.type == QUIRE_TYPE_FLOAT || field.type == QUIRE_TYPE_DOUBLE;
    NumberToken t;
    if (at('"')) {
      RawString raw;
      if (!read_string(raw)) return false;
      // Escapes in a number are legal JSON but no printer writes them; unescape to be sure.
      Scratch scratch(scratch_);
      const char *text = nullptr;
      size_t len = 0;
      if (!string_bytes(raw, scratch, text, len)) return false;
      if (floating) {
        double special = 0;
        bool is_special = true;
        if (name_is("NaN", text, len)) {
          special = NAN;
        } else if (name_is("Infinity", text, len)) {
          special = INFINITY;
        } else if (name_is("-Infinity", text, len)) {
          special = -INFINITY;
        } else {
          is_special = false;
        }
        if (is_special) {
          store_floating(field.type, special, true, destination);
          return true;
        }
      }
      if (!lex_number(text, text + len, t) || t.end != text + len)
        return malformed(value_at, "invalid number");
      return store_number(field, t, destination, value_at);
    }
    if (!read_number(t)) return false;
    return store_number(field, t, destination, value_at);
  }

  bool store_number(const quire_field_descriptor &field, const NumberToken &t, void *destination,
                    const char *value_at) {
    if (field.type == QUIRE_TYPE_FLOAT || field.type == QUIRE_TYPE_DOUBLE) {
      double value;
      if (!token_double(t, value) || !store_floating(field.type, value, true, destination))
        return fail(QUIRE_ERROR_MALFORMED, value_at, "number out of range for %s", field.name);
      return true;
    }
    uint64_t magnitude;
    if (!token_integer(t, magnitude))
      return fail(QUIRE_ERROR_MALFORMED, value_at, "not an integer for %s", field.name);
    if (!store_integer(field.type, t.negative, magnitude, destination))
      return fail(QUIRE_ERROR_MALFORMED, value_at, "integer out of range for %s", field.name);
    return true;
  }

  bool parse_bytes(quire_binary_data *destination) {
    const char *value_at = p_;
    RawString raw;
    if (!read_string(raw)) return false;
    Scratch scratch(scratch_);
    const char *text = nullptr;
    size_t len = 0;
    if (!string_bytes(raw, scratch, text, len)) return false;
    if (len == 0) {
      *destination = quire_binary_data{0, nullptr};
      return true;
    }
    uint8_t *data =
        static_cast<uint8_t *>(allocator_.alloc(allocator_.context, base64_decoded_room(len)));
    if (data == nullptr) return no_memory();
    const size_t decoded = decode_base64(text, len, data);
    if (decoded == SIZE_MAX) {
      allocator_.free(allocator_.context, data);
      return malformed(value_at, "invalid base64");
    }
    if (decoded == 0) {
      allocator_.free(allocator_.context, data);
      data = nullptr;
    }
    *destination = quire_binary_data{decoded, data};
    return true;
  }

  // ---------------------------------------------------------------------------------------------
  // Well-known types

  const quire_field_descriptor *field_numbered(const quire_message_descriptor &descriptor,
                                               uint32_t number) {
    const quire_field_descriptor *field = quire_message_descriptor_get_field(&descriptor, number);
    if (field == nullptr) malformed(p_, "well-known type without its fields");
    return field;
  }

  // Timestamp: RFC 3339 with an offset; Duration: seconds with up to nine fraction digits and "s".
  bool parse_time(quire_message *message, const quire_message_descriptor &descriptor,
                  bool timestamp) {
    const char *value_at = p_;
    const quire_field_descriptor *seconds_field = field_numbered(descriptor, 1);
    const quire_field_descriptor *nanos_field = field_numbered(descriptor, 2);
    if (seconds_field == nullptr || nanos_field == nullptr) return false;
    RawString raw;
    if (!read_string(raw)) return false;
    Scratch scratch(scratch_);
    const char *text = nullptr;
    size_t len = 0;
    if (!string_bytes(raw, scratch, text, len)) return false;
    int64_t seconds;
    int32_t nanos;
    const bool ok = timestamp ? read_timestamp(text, text + len, seconds, nanos)
                              : read_duration(text, text + len, seconds, nanos);
    if (!ok) return malformed(value_at, timestamp ? "invalid Timestamp" : "invalid Duration");
    member_at<int64_t>(message, seconds_field->offset) = seconds;
    member_at<int32_t>(message, nanos_field->offset) = nanos;
    mark_present(message, *seconds_field);
    mark_present(message, *nanos_field);
    return true;
  }

  static bool read_digits(const char *&p, const char *end, size_t count, int64_t &value) {
    if (static_cast<size_t>(end - p) < count) return false;
    value = 0;
    for (size_t i = 0; i < count; ++i) {
      if (!is_digit(p[i])) return false;
      value = value * 10 + (p[i] - '0');
    }
    p += count;
    return true;
  }
  static bool read_char(const char *&p, const char *end, char c) {
    if (p == end || *p != c) return false;
    ++p;
    return true;
  }
  // ".d{1,9}" when present, as nanoseconds.
  static bool read_fraction(const char *&p, const char *end, int32_t &nanos) {
    nanos = 0;
    if (p == end || *p != '.') return true;
    ++p;
    int digits = 0;
    int64_t value = 0;
    while (p != end && is_digit(*p)) {
      if (++digits > 9) return false;
      value = value * 10 + (*p++ - '0');
    }
    if (digits == 0) return false;
    for (int i = digits; i < 9; ++i)
      value *= 10;
    nanos = static_cast<int32_t>(value);
    return true;
  }

  static bool read_timestamp(const char *p, const char *end, int64_t &seconds, int32_t &nanos) {
    int64_t year, month, day, hour, minute, second;
    if (!read_digits(p, end, 4, year) || !read_char(p, end, '-') ||
        !read_digits(p, end, 2, month) || !read_char(p, end, '-') || !read_digits(p, end, 2, day) ||
        !read_char(p, end, 'T') || !read_digits(p, end, 2, hour) || !read_char(p, end, ':') ||
        !read_digits(p, end, 2, minute) || !read_char(p, end, ':') ||
        !read_digits(p, end, 2, second) || !read_fraction(p, end, nanos))
      return false;
    if (!valid_civil_date(year, month, day) || hour > 23 || minute > 59 || second > 59)
      return false;
    int64_t offset = 0;
    if (read_char(p, end, 'Z')) {
    } else if (p != end && (*p == '+' || *p == '-')) {
      const bool behind = *p++ == '-';
      int64_t offset_hours, offset_minutes;
      if (!read_digits(p, end, 2, offset_hours) || !read_char(p, end, ':') ||
          !read_digits(p, end, 2, offset_minutes) || offset_hours > 23 || offset_minutes > 59)
        return false;
      offset = (offset_hours * 60 + offset_minutes) * 60;
      if (behind) offset = -offset;
    } else {
      return false;
    }
    if (p != end) return false;
    seconds =
        days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
    return seconds >= kTimestampMinSeconds && seconds <= kTimestampMaxSeconds;
  }

  static bool read_duration(const char *p, const char *end, int64_t &seconds, int32_t &nanos) {
    const bool negative = read_char(p, end, '-');
    if (p == end || !is_digit(*p)) return false;
    int64_t whole = 0;
    while (p != end && is_digit(*p)) {
      whole = whole * 10 + (*p++ - '0');
      if (whole > kDurationMaxSeconds) return false;
    }
    if (!read_fraction(p, end, nanos) || !read_char(p, end, 's') || p != end) return false;
    seconds = negative ? -whole : whole;
    if (negative) nanos = -nanos;
    return true;
  }

  // FieldMask: comma-separated lowerCamel paths, stored in snake_case. A path that the printer
  // could not give back unchanged (one holding '_') is refused.
  bool parse_field_mask(quire_message *message, const quire_message_descriptor &descriptor) {
    const char *value_at = p_;
    const quire_field_descriptor *paths = field_numbered(descriptor, 1);
    if (paths == nullptr) return false;
    RawString raw;
    if (!read_string(raw)) return false;
    Scratch scratch(scratch_);
    const char *text = nullptr;
    size_t len = 0;
    if (!string_bytes(raw, scratch, text, len)) return false;
    if (std::memchr(text, 0, len) != nullptr) return malformed(value_at, kNulInText);
    const char *end = text + len;
    for (const char *p = text; p < end;) {
      const char *comma = static_cast<const char *>(std::memchr(p, ',', end - p));
      const char *stop = comma != nullptr ? comma : end;
      if (stop != p) {
        size_t upper = 0;
        for (const char *c = p; c != stop; ++c) {
          if (*c == '_') return malformed(value_at, "FieldMask path that cannot round-trip");
          upper += *c >= 'A' && *c <= 'Z';
        }
        void *slot = append_element(message, *paths, allocator_);
        if (slot == nullptr) return no_memory();
        char *path = static_cast<char *>(
            allocator_.alloc(allocator_.context, static_cast<size_t>(stop - p) + upper + 1));
        if (path == nullptr) {
          --element_count(message, *paths);
          return no_memory();
        }
        char *o = path;
        for (const char *c = p; c != stop; ++c) {
          if (*c >= 'A' && *c <= 'Z') {
            *o++ = '_';
            *o++ = static_cast<char>(*c - 'A' + 'a');
          } else {
            *o++ = *c;
          }
        }
        *o = '\0';
        *static_cast<char **>(slot) = path;
      }
      p = stop + 1;
    }
    return true;
  }

  // Value: the kind follows from the JSON value itself.
  bool parse_value_kind(quire_message *message, const quire_message_descriptor &descriptor,
                        uint32_t depth) {
    uint32_t number;
    if (at_null()) {
      number = 1;
    } else if (at('"')) {
      number = 3;
    } else if (at('t') || at('f')) {
      number = 4;
    } else if (at('{')) {
      number = 5;
    } else if (at('[')) {
      number = 6;
    } else {
      number = 2;
    }
    const quire_field_descriptor *field = field_numbered(descriptor, number);
    if (field == nullptr) return false;
    const quire_format_metadata *format = metadata_of(descriptor);
    if (format == nullptr) return false;
    const quire_field_format &field_format =
        format->fields[static_cast<size_t>(field - descriptor.fields)];
    void *member = member_address(message, field->offset);
    select_oneof_member(message, *field, member);
    bool skipped = false;
    if (number == 2) {
      // Any JSON number, as the double nearest it.
      NumberToken t;
      double value;
      const char *value_at = p_;
      if (!read_number(t)) return false;
      if (!token_double(t, value)) return malformed(value_at, "number out of range");
      std::memcpy(member, &value, sizeof value);
    } else if (!parse_scalar(*field, field_format, member, depth, skipped)) {
      return false;
    }
    mark_present(message, *field);
    return true;
  }

  // Any: "@type" names the packed message's type (anywhere among the keys); the other keys are the
  // message's fields, or "value" for a type with a JSON form of its own.
  bool parse_any(quire_message *message, const quire_message_descriptor &descriptor,
                 uint32_t depth) {
    const char *object_at = p_;
    const quire_field_descriptor *url_field = field_numbered(descriptor, 1);
    const quire_field_descriptor *value_field = field_numbered(descriptor, 2);
    if (url_field == nullptr || value_field == nullptr) return false;
    if (!at('{')) return malformed(p_, "expected an object");
    // First pass: find "@type" among the keys of this object.
    RawString url{nullptr, 0, false};
    const char *url_at = nullptr;
    ++p_;
    skip_space();
    if (at('}')) {
      ++p_;
      return true;  // the empty Any
    }
    for (;;) {
      const char *key_at = p_;
      RawString key;
      if (!at('"')) return malformed(p_, "expected a quoted key");
      if (!read_string(key)) return false;
      if (!expect(':', "expected ':'")) return false;
      if (!key.escaped && name_is("@type", key.data, key.len)) {
        if (url_at != nullptr) return malformed(key_at, "field @type given twice");
        url_at = p_;
        if (!read_string(url)) return false;
      } else if (!skip_value(depth)) {
        return false;
      }
      skip_space();
      if (at(',')) {
        ++p_;
        skip_space();
        continue;
      }
      if (at('}')) break;
      return malformed(p_, "expected ',' or '}'");
    }
    const char *after = p_ + 1;
    if (url_at == nullptr) return malformed(object_at, "Any without @type");
    Scratch url_scratch(scratch_);
    const char *url_text = nullptr;
    size_t url_len = 0;
    if (!string_bytes(url, url_scratch, url_text, url_len)) return false;
    if (std::memchr(url_text, 0, url_len) != nullptr) return malformed(url_at, kNulInText);
    const quire_message_descriptor *type = resolve_type(url_text, url_len);
    if (type == nullptr)
      return fail(QUIRE_ERROR_MALFORMED, url_at, "Any type not in the registry: %.*s",
                  static_cast<int>(url_len < 64 ? url_len : 64), url_text);
    if (depth + 1 > max_depth_) return fail(QUIRE_ERROR_DEPTH, url_at, "nesting too deep");
    const quire_format_metadata *format = metadata_of(*type);
    if (format == nullptr) return false;
    OwnedMessage inner(allocator_);
    inner.message = new_message(*type, allocator_);
    if (inner.message == nullptr) return no_memory();
    // Second pass over the same object, now with the type known.
    p_ = object_at;
    if (format->well_known == QUIRE_WELL_KNOWN_NONE) {
      if (!parse_object(inner.message, *type, *format, depth + 1, true)) return false;
    } else if (!parse_any_value(inner.message, *type, *format, depth + 1)) {
      return false;
    }
    p_ = after;
    // Store the type URL and the packed message.
    char *url_copy = copy_text(allocator_, url_text, url_len);
    if (url_copy == nullptr) return no_memory();
    member_at<char *>(message, url_field->offset) = url_copy;
    mark_present(message, *url_field);
    const size_t size = quire_message_get_packed_size(inner.message);
    if (size != 0) {
      uint8_t *bytes = static_cast<uint8_t *>(allocator_.alloc(allocator_.context, size));
      if (bytes == nullptr) return no_memory();
      quire_message_pack(inner.message, bytes);
      member_at<quire_binary_data>(message, value_field->offset) = quire_binary_data{size, bytes};
    }
    mark_present(message, *value_field);
    return true;
  }

  // The object of an Any holding a well-known type: "@type" and "value" (the type's own form).
  // Empty, whose form is an object of no fields, may also stand without "value".
  bool parse_any_value(quire_message *inner, const quire_message_descriptor &type,
                       const quire_format_metadata &format, uint32_t depth) {
    ++p_;  // '{', checked by the first pass
    skip_space();
    bool seen_value = false;
    for (;;) {
      const char *key_at = p_;
      RawString key;
      if (!read_string(key)) return false;
      if (!expect(':', "expected ':'")) return false;
      if (!key.escaped && name_is("@type", key.data, key.len)) {
        if (!skip_value(depth)) return false;
      } else if (!key.escaped && name_is("value", key.data, key.len)) {
        if (seen_value) return malformed(key_at, "field value given twice");
        seen_value = true;
        if (!parse_body(inner, type, format, depth)) return false;
      } else if (options_.ignore_unknown_fields) {
        if (!skip_value(depth)) return false;
      } else {
        return malformed(key_at, "unknown field in an Any of a well-known type");
      }
      skip_space();
      if (at(',')) {
        ++p_;
        skip_space();
        continue;
      }
      if (at('}')) return true;
      return malformed(p_, "expected ',' or '}'");
    }
  }

  const quire_message_descriptor *resolve_type(const char *url, size_t len) const {
    const char *slash = nullptr;
    for (size_t i = len; i > 0; --i) {
      if (url[i - 1] == '/') {
        slash = url + i - 1;
        break;
      }
    }
    if (slash == nullptr || slash + 1 == url + len) return nullptr;
    const char *name = slash + 1;
    const size_t name_len = static_cast<size_t>(url + len - name);
    for (size_t i = 0; i < options_.type_count; ++i) {
      const quire_message_descriptor *type = options_.types[i];
      if (type == nullptr) continue;
      const quire_format_metadata *format = format_metadata(*type);
      if (format != nullptr && format->full_name != nullptr &&
          name_is(format->full_name, name, name_len))
        return type;
    }
    return nullptr;
  }

  const char *p_;
  const char *const end_;
  const quire_allocator &allocator_;
  // Temporaries: unescaped keys and values, field sets. (The message an Any holds is built from
  // allocator_, as its subtree is: it is released as one tree.)
  const quire_allocator &scratch_;
  const quire_json_options &options_;
  const uint32_t max_depth_ = QUIRE_MAX_NESTING_DEPTH;
};

}  // namespace
}  // namespace quire::detail

extern "C" quire_message *quire_json_parse(const quire_message_descriptor *descriptor,
                                           const quire_allocator *allocator, size_t len,
                                           const char *text, const quire_json_options *options,
                                           quire_status *status) {
  using namespace quire::detail;
  if (descriptor == nullptr || (text == nullptr && len != 0)) {
    set_status(status, QUIRE_ERROR_INVALID_ARGUMENT, 0, "null descriptor or text");
    return nullptr;
  }
  static const quire_json_options kDefaults{};
  const quire_json_options &settings = options != nullptr ? *options : kDefaults;
  // The tree comes from the call's allocator; temporaries from the options' one when given.
  JsonParser parser(text != nullptr ? text : "", len, allocator_or_default(allocator),
                    allocator_or_default(settings.allocator), settings, status);
  return parser.parse(*descriptor);
}
