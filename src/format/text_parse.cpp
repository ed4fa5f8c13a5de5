// SPDX-License-Identifier: MIT
// The protobuf text format, read: a tokenizer over the input and a parser that recurses once per
// message level, stopping at the same nesting limit as the binary decoder. Values go straight into
// the tree (format/builder.h), so a failure releases it with one free_message().
//
// Field names are the declared ones, except that a group goes by its type's name (see
// field_text_name). A non-repeated field given twice and a second member of a
// oneof are refused; a map key given twice keeps its last value. Strings of string fields must be
// UTF-8 after their escapes are applied, and \u / \U escapes may not name surrogates or code
// points above U+10FFFF.
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/allocator.h"
#include "core/layout.h"
#include "core/status.h"
#include "format/any_store.h"
#include "format/builder.h"
#include "format/parser_state.h"
#include "lex/hex.h"
#include "lex/utf8.h"
#include "reflect/lookup.h"

namespace quire::detail {
namespace {

enum class TokenKind { kEnd, kIdentifier, kNumber, kString, kSymbol };

struct Token {
  TokenKind kind;
  const char *start;
  size_t len;
};

inline bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
inline bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
inline char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
bool equals_ignoring_case(const char *data, size_t len, const char *word) {
  for (size_t i = 0; i < len; ++i) {
    if (word[i] == '\0' || lower(data[i]) != word[i]) return false;
  }
  return word[len] == '\0';
}

class TextParser : private ParserState<quire_text_options> {
 public:
  using ParserState::ParserState;

  quire_message *parse(const quire_message_descriptor &descriptor) {
    const quire_format_metadata *format = format_metadata(descriptor);
    quire_message *top = nullptr;
    if (format == nullptr) {
      fail(QUIRE_ERROR_INVALID_ARGUMENT, p_, "no format metadata");
    } else if ((top = new_message(descriptor, allocator_)) == nullptr) {
      no_memory();
    } else if (!next() || !parse_fields(top, descriptor, *format, 0, '\0')) {
      free_message(top, allocator_);
      top = nullptr;
    }
    report();
    return top;
  }

 private:
  bool no_memory() { return fail(QUIRE_ERROR_NO_MEMORY, token_.start, "out of memory"); }

  // ---------------------------------------------------------------------------------------------
  // Tokens

  // Reads the next token into token_. False on a string that does not end on its line.
  bool next() {
    for (;;) {
      while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\t' || *p_ == '\r' ||
                            *p_ == '\v' || *p_ == '\f'))
        ++p_;
      if (p_ != end_ && *p_ == '#') {
        // A NUL ends a comment too, so that it is refused below like a NUL anywhere else.
        while (p_ != end_ && *p_ != '\n' && *p_ != '\0')
          ++p_;
        continue;
      }
      break;
    }
    const char *start = p_;
    if (p_ == end_) {
      token_ = Token{TokenKind::kEnd, start, 0};
      return true;
    }
    const char c = *p_;
    if (is_letter(c)) {
      while (p_ != end_ && (is_letter(*p_) || is_digit(*p_)))
        ++p_;
      token_ = Token{TokenKind::kIdentifier, start, static_cast<size_t>(p_ - start)};
      return true;
    }
    if (is_digit(c) || (c == '.' && end_ - p_ > 1 && is_digit(p_[1]))) {
      const bool hex = c == '0' && end_ - p_ > 1 && (p_[1] == 'x' || p_[1] == 'X');
      while (p_ != end_ && (is_letter(*p_) || is_digit(*p_) || *p_ == '.')) {
        const char d = *p_++;
        if (!hex && (d == 'e' || d == 'E') && p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      }
      token_ = Token{TokenKind::kNumber, start, static_cast<size_t>(p_ - start)};
      // A leading zero before a digit makes an octal integer, and nothing else.
      if (c == '0' && token_.len > 1 && is_digit(start[1])) {
        for (size_t i = 1; i < token_.len; ++i) {
          if (start[i] < '0' || start[i] > '7')
            return malformed(start, "a number with a leading zero that is not octal");
        }
      }
      return true;
    }
    if (c == '"' || c == '\'') {
      ++p_;
      while (p_ != end_ && *p_ != c) {
        if (*p_ == '\n') return malformed(start, "string not closed on its line");
        if (*p_ == '\0') return malformed(p_, "NUL byte in the input");
        if (*p_ == '\\' && end_ - p_ > 1) ++p_;
        ++p_;
      }
      if (p_ == end_) return malformed(start, "unterminated string");
      ++p_;
      token_ = Token{TokenKind::kString, start, static_cast<size_t>(p_ - start)};
      return true;
    }
    if (c == '\0') return malformed(start, "NUL byte in the input");
    ++p_;
    token_ = Token{TokenKind::kSymbol, start, 1};
    return true;
  }
  bool at_symbol(char c) const { return token_.kind == TokenKind::kSymbol && token_.start[0] == c; }
  // Consumes the symbol when it is there; false only when reading on fails.
  bool skip_symbol(char c) { return at_symbol(c) ? next() : true; }
  bool expect_symbol(char c, const char *what) {
    if (!at_symbol(c)) {
      if (token_.kind == TokenKind::kEnd) return malformed(token_.start, "unexpected end of input");
      return wrong_kind(token_.start, what);
    }
    return next();
  }

  // ---------------------------------------------------------------------------------------------
  // Messages

  // Fields up to `close` ('}' or '>'; '\0' for the end of the input), which is consumed.
  bool parse_fields(quire_message *message, const quire_message_descriptor &descriptor,
                    const quire_format_metadata &format, uint32_t depth, char close) {
    FieldSet seen(scratch_);
    if (!seen.reserve(descriptor.field_count)) return no_memory();
    uint32_t hint = 0;
    bool any_expanded = false;
    for (;;) {
      if (close == '\0' ? token_.kind == TokenKind::kEnd : at_symbol(close)) {
        if (close != '\0' && !next()) return false;
        break;
      }
      if (token_.kind == TokenKind::kEnd) return malformed(token_.start, "unexpected end of input");
      const char *field_at = token_.start;
      if (at_symbol('[')) {
        if (format.well_known != QUIRE_WELL_KNOWN_ANY)
          return malformed(field_at, "extensions are not supported");
        if (any_expanded || seen.test(0) || seen.test(1))
          return malformed(field_at, "Any given twice");
        any_expanded = true;
        if (!parse_expanded_any(message, descriptor, depth)) return false;
      } else {
        if (token_.kind != TokenKind::kIdentifier) return wrong_kind(field_at, "a field name");
        const quire_field_descriptor *field =
            find_field(descriptor, token_.start, token_.len, hint);
        if (field == nullptr) {
          // A group's own field name is refused, as libprotobuf refuses it; say what to write.
          if (const quire_field_descriptor *group =
                  field_by_name(descriptor, token_.start, token_.len)) {
            const TextName name = field_text_name(descriptor, *group);
            return fail(QUIRE_ERROR_MALFORMED, field_at, "group %s is written %.*s", group->name,
                        static_cast<int>(name.len), name.name);
          }
          return fail(QUIRE_ERROR_MALFORMED, field_at, "unknown field \"%.*s\"",
                      static_cast<int>(token_.len < 64 ? token_.len : 64), token_.start);
        }
        if (!next()) return false;
        const uint32_t index = static_cast<uint32_t>(field - descriptor.fields);
        const bool repeated = field->label == QUIRE_LABEL_REPEATED;
        if (seen.test_and_set(index) && !repeated) {
          const TextName name = field_text_name(descriptor, *field);
          return fail(QUIRE_ERROR_MALFORMED, field_at, "field %.*s given twice",
                      static_cast<int>(name.len), name.name);
        }
        if (any_expanded && format.well_known == QUIRE_WELL_KNOWN_ANY)
          return malformed(field_at, "Any given twice");
        if (is_oneof_member(*field) && presence_word(message, *field) != 0)
          return fail(QUIRE_ERROR_MALFORMED, field_at, "a second member of a oneof: %s",
                      field->name);
        if (!parse_field(message, *field, format.fields[index], depth)) {
          size_t element = kNoIndex;
          if (repeated && element_count(message, *field) != 0)
            element = element_count(message, *field) - 1;
          failed_in(*field, element);
          return false;
        }
      }
      if (at_symbol(',') || at_symbol(';')) {
        if (!next()) return false;
      }
    }
    if (const quire_field_descriptor *missing = missing_required(descriptor, seen))
      return fail(QUIRE_ERROR_REQUIRED_MISSING, token_.start, "missing required field %s",
                  missing->name);
    // A map key given twice: the last entry stands.
    for (uint32_t i = 0; i < descriptor.field_count; ++i) {
      const quire_field_descriptor &field = descriptor.fields[i];
      if (field.label != QUIRE_LABEL_REPEATED || field.type != QUIRE_TYPE_MESSAGE) continue;
      const quire_format_metadata *entry =
          format_metadata(*static_cast<const quire_message_descriptor *>(field.type_descriptor));
      if (entry == nullptr || (entry->flags & QUIRE_FORMAT_MAP_ENTRY) == 0) continue;
      bool out_of_memory;
      if (!resolve_map_duplicates(message, field, true, allocator_, out_of_memory))
        return no_memory();
    }
    return true;
  }

  // The field the text format names so: the field after the last one found first (fields usually
  // come in order), then a search.
  const quire_field_descriptor *find_field(const quire_message_descriptor &descriptor,
                                           const char *name, size_t len, uint32_t &hint) {
    const uint32_t count = descriptor.field_count;
    const quire_field_descriptor *field = nullptr;
    if (hint < count) {
      const TextName text = field_text_name(descriptor, descriptor.fields[hint]);
      if (text.len == len && std::memcmp(text.name, name, len) == 0)
        field = &descriptor.fields[hint];
    }
    if (field == nullptr) field = field_by_text_name(descriptor, name, len);
    if (field != nullptr) {
      const uint32_t i = static_cast<uint32_t>(field - descriptor.fields);
      hint = i + 1 < count ? i + 1 : 0;
    }
    return field;
  }

  bool parse_field(quire_message *message, const quire_field_descriptor &field,
                   const quire_field_format &format, uint32_t depth) {
    const bool is_message = field.type == QUIRE_TYPE_MESSAGE;
    if (is_message) {
      if (!skip_symbol(':')) return false;
    } else if (!expect_symbol(':', "':'")) {
      return false;
    }
    if (field.label == QUIRE_LABEL_REPEATED) {
      if (at_symbol('[')) {
        if (!next()) return false;
        if (at_symbol(']')) return next();
        for (;;) {
          if (!parse_element(message, field, format, depth)) return false;
          if (at_symbol(']')) return next();
          if (!expect_symbol(',', "',' or ']'")) return false;
          if (at_symbol(']')) return malformed(token_.start, "trailing comma before ']'");
        }
      }
      return parse_element(message, field, format, depth);
    }
    void *member = member_address(message, field.offset);
    if (is_oneof_member(field)) select_oneof_member(message, field, member);
    if (!parse_value(field, format, member, depth)) return false;
    mark_present(message, field);
    return true;
  }

  bool parse_element(quire_message *message, const quire_field_descriptor &field,
                     const quire_field_format &format, uint32_t depth) {
    void *slot = append_element(message, field, allocator_);
    if (slot == nullptr) return no_memory();
    return parse_value(field, format, slot, depth);
  }

  // One value of the field's type into `destination` (a member or an array element).
  bool parse_value(const quire_field_descriptor &field, const quire_field_format &format,
                   void *destination, uint32_t depth) {
    switch (field.type) {
      case QUIRE_TYPE_MESSAGE: {
        const auto &type = *static_cast<const quire_message_descriptor *>(field.type_descriptor);
        return parse_message(type, static_cast<quire_message **>(destination), depth + 1);
      }
      case QUIRE_TYPE_STRING:
      case QUIRE_TYPE_BYTES:
        return parse_string(field.type == QUIRE_TYPE_STRING, destination);
      case QUIRE_TYPE_ENUM:
        return parse_enum(format, destination);
      case QUIRE_TYPE_BOOL:
        return parse_bool(destination);
      case QUIRE_TYPE_FLOAT:
      case QUIRE_TYPE_DOUBLE:
        return parse_floating(field, destination);
      default:
        return parse_integer(field, destination);
    }
  }

  bool parse_message(const quire_message_descriptor &type, quire_message **slot, uint32_t depth) {
    if (depth > max_depth_) return fail(QUIRE_ERROR_DEPTH, token_.start, "nesting too deep");
    const quire_format_metadata *format = format_metadata(type);
    if (format == nullptr)
      return fail(QUIRE_ERROR_INVALID_ARGUMENT, token_.start, "no format metadata");
    char close;
    if (at_symbol('{')) {
      close = '}';
    } else if (at_symbol('<')) {
      close = '>';
    } else {
      return wrong_kind(token_.start, "'{' or '<'");
    }
    quire_message *message = new_message(type, allocator_);
    if (message == nullptr) return no_memory();
    *slot = message;
    if (!next()) return false;
    return parse_fields(message, type, *format, depth, close);
  }

  // [type.googleapis.com/full.Name] { fields }: an Any written out as the message it holds.
  bool parse_expanded_any(quire_message *message, const quire_message_descriptor &descriptor,
                          uint32_t depth) {
    const char *url_at = token_.start;
    // The URL is read as raw characters: it is not one token ('/' and '.' split it).
    const char *url = p_;
    while (p_ != end_ && *p_ != ']' && *p_ != '\n' && *p_ != '\0')
      ++p_;
    if (p_ == end_ || *p_ != ']') return malformed(url_at, "unterminated type URL");
    const char *url_end = p_++;
    while (url != url_end && (*url == ' ' || *url == '\t'))
      ++url;
    while (url_end != url && (url_end[-1] == ' ' || url_end[-1] == '\t'))
      --url_end;
    const size_t url_len = static_cast<size_t>(url_end - url);
    const char *slash = nullptr;
    for (const char *c = url; c != url_end; ++c) {
      if (*c == '/') slash = c;
    }
    if (slash == nullptr) return malformed(url_at, "extensions are not supported");
    const quire_message_descriptor *type;
    if (!indexes_.type_by_full_name(slash + 1, static_cast<size_t>(url_end - slash - 1), type))
      return no_memory();
    if (type == nullptr)
      return fail(QUIRE_ERROR_MALFORMED, url_at, "Any type not in the registry: %.*s",
                  static_cast<int>(url_len < 64 ? url_len : 64), url);
    const quire_field_descriptor *url_field = quire_message_descriptor_get_field(&descriptor, 1);
    const quire_field_descriptor *value_field = quire_message_descriptor_get_field(&descriptor, 2);
    if (url_field == nullptr || value_field == nullptr)
      return malformed(url_at, "well-known type without its fields");
    if (!next()) return false;
    if (!skip_symbol(':')) return false;
    OwnedMessage inner(allocator_);
    if (!parse_message(*type, &inner.message, depth + 1)) return false;
    if (!store_any(message, *url_field, *value_field, url, url_len, inner.message, allocator_))
      return no_memory();
    return true;
  }

  // ---------------------------------------------------------------------------------------------
  // Scalars

  // One or more adjacent string literals, concatenated and unescaped.
  bool parse_string(bool text, void *destination) {
    const char *value_at = token_.start;
    if (token_.kind != TokenKind::kString) return wrong_kind(value_at, "a string");
    // The unescaped bytes are never more than the quoted ones: count them, then read the
    // literals again from the first one.
    const Token first = token_;
    const char *resume = p_;
    size_t room = 0;
    while (token_.kind == TokenKind::kString) {
      room += token_.len;
      if (!next()) return false;
    }
    char *out = static_cast<char *>(allocator_.alloc(allocator_.context, room + 1));
    if (out == nullptr) return no_memory();
    token_ = first;
    p_ = resume;
    size_t len = 0;
    while (token_.kind == TokenKind::kString) {
      // The input is UTF-8 outside escapes; an escape spells exactly the bytes it names, valid
      // UTF-8 or not, so that a string printed with its bytes in octal reads back unchanged.
      if (text && !is_valid_utf8(token_.start + 1, token_.len - 2)) {
        allocator_.free(allocator_.context, out);
        return malformed(token_.start, "string is not valid UTF-8");
      }
      if (!unescape(token_, out, len) || !next()) {
        allocator_.free(allocator_.context, out);
        return false;
      }
    }
    if (text) {
      // Texts are NUL-terminated in the tree: a NUL inside one would cut it short.
      if (std::memchr(out, 0, len) != nullptr) {
        allocator_.free(allocator_.context, out);
        return malformed(value_at, "NUL character in a string");
      }
      out[len] = '\0';
      *static_cast<char **>(destination) = out;
      return true;
    }
    if (len == 0) {
      allocator_.free(allocator_.context, out);
      out = nullptr;
    }
    *static_cast<quire_binary_data *>(destination) =
        quire_binary_data{len, reinterpret_cast<uint8_t *>(out)};
    return true;
  }

  // Appends the bytes of one quoted literal to out + len.
  bool unescape(const Token &token, char *out, size_t &len) {
    const char *p = token.start + 1;
    const char *end = token.start + token.len - 1;
    while (p != end) {
      if (*p != '\\') {
        out[len++] = *p++;
        continue;
      }
      const char *escape = p++;
      const char kind = *p++;
      switch (kind) {
        case 'a':
          out[len++] = '\a';
          break;
        case 'b':
          out[len++] = '\b';
          break;
        case 'f':
          out[len++] = '\f';
          break;
        case 'n':
          out[len++] = '\n';
          break;
        case 'r':
          out[len++] = '\r';
          break;
        case 't':
          out[len++] = '\t';
          break;
        case 'v':
          out[len++] = '\v';
          break;
        case '\\':
        case '\'':
        case '"':
        case '?':
          out[len++] = kind;
          break;
        case 'x': {
          int value = 0, digits = 0;
          while (digits < 2 && p != end && hex_value(*p) >= 0) {
            value = value * 16 + hex_value(*p++);
            ++digits;
          }
          if (digits == 0) return malformed(escape, "invalid \\x escape");
          out[len++] = static_cast<char>(value);
          break;
        }
        case 'u':
        case 'U': {
          const int digits = kind == 'u' ? 4 : 8;
          if (end - p < digits) return malformed(escape, "invalid unicode escape");
          uint32_t code_point = 0;
          for (int i = 0; i < digits; ++i) {
            const int v = hex_value(p[i]);
            if (v < 0) return malformed(escape, "invalid unicode escape");
            code_point = code_point << 4 | static_cast<uint32_t>(v);
          }
          p += digits;
          if ((code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF)
            return malformed(escape, "unicode escape names no character");
          len += encode_utf8(code_point, out + len);
          break;
        }
        default:
          if (kind >= '0' && kind <= '7') {
            int value = kind - '0', digits = 1;
            while (digits < 3 && p != end && *p >= '0' && *p <= '7') {
              value = value * 8 + (*p++ - '0');
              ++digits;
            }
            if (value > 0xFF) return malformed(escape, "octal escape above \\377");
            out[len++] = static_cast<char>(value);
            break;
          }
          return malformed(escape, "invalid escape");
      }
    }
    return true;
  }

  // An optional '-' before a number or identifier.
  bool read_sign(bool &negative) {
    negative = at_symbol('-');
    if (negative && !next()) return false;
    return true;
  }

  // An integer literal (decimal, 0x hex or 0 octal) as a magnitude.
  static bool integer_literal(const Token &token, uint64_t &magnitude) {
    const char *p = token.start;
    const char *end = p + token.len;
    unsigned base = 10;
    if (token.len > 1 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
      base = 16;
      p += 2;
      if (p == end) return false;
    } else if (token.len > 1 && p[0] == '0') {
      base = 8;
      ++p;
    }
    magnitude = 0;
    for (; p != end; ++p) {
      const int v = hex_value(*p);
      if (v < 0 || static_cast<unsigned>(v) >= base) return false;
      if (magnitude > (UINT64_MAX - static_cast<unsigned>(v)) / base) return false;
      magnitude = magnitude * base + static_cast<unsigned>(v);
    }
    return true;
  }

  bool parse_integer(const quire_field_descriptor &field, void *destination) {
    const char *value_at = token_.start;
    bool negative;
    if (!read_sign(negative)) return false;
    uint64_t magnitude;
    if (token_.kind != TokenKind::kNumber || !integer_literal(token_, magnitude))
      return wrong_kind(value_at, expected_kind(field.type));
    if (!store_integer(field.type, negative, magnitude, destination))
      return out_of_range(value_at, field.type);
    return next();
  }

  bool parse_floating(const quire_field_descriptor &field, void *destination) {
    const char *value_at = token_.start;
    bool negative;
    if (!read_sign(negative)) return false;
    double value;
    if (token_.kind == TokenKind::kIdentifier) {
      if (equals_ignoring_case(token_.start, token_.len, "inf") ||
          equals_ignoring_case(token_.start, token_.len, "infinity")) {
        value = INFINITY;
      } else if (equals_ignoring_case(token_.start, token_.len, "nan")) {
        value = NAN;
      } else {
        return wrong_kind(value_at, "a number");
      }
    } else if (token_.kind == TokenKind::kNumber) {
      uint64_t magnitude;
      const bool leading_zero = token_.len > 1 && token_.start[0] == '0' &&
                                (is_digit(token_.start[1]) || lower(token_.start[1]) == 'x');
      if (leading_zero) {
        // Octal and hex integers are integers only, as libprotobuf reads them.
        return wrong_kind(value_at, "a decimal number");
      }
      if (integer_literal(token_, magnitude)) {
        value = static_cast<double>(magnitude);
      } else {
        const int read = decimal_float(token_.start, token_.len, value);
        if (read < 0) return no_memory();
        if (read == 0) return wrong_kind(value_at, "a number");
      }
    } else {
      return wrong_kind(value_at, "a number");
    }
    store_floating(field.type, negative ? -value : value, false, destination);
    return next();
  }
  // A decimal floating literal: digits, an optional '.' and digits (at least one digit in all),
  // an optional exponent, an optional 'f'. 1 with the value, 0 when the token is not one, -1 when
  // the scratch copy could not be allocated. Out of double's range it becomes an infinity or zero.
  int decimal_float(const char *token, size_t len, double &value) {
    const char *p = token;
    const char *end = token + len;
    if (end[-1] == 'f' || end[-1] == 'F') --end;
    const char *integer = p;
    while (p != end && is_digit(*p))
      ++p;
    const size_t integer_len = static_cast<size_t>(p - integer);
    const char *fraction = p;
    size_t fraction_len = 0;
    bool point = false;
    if (p != end && *p == '.') {
      point = true;
      fraction = ++p;
      while (p != end && is_digit(*p))
        ++p;
      fraction_len = static_cast<size_t>(p - fraction);
    }
    if (integer_len + fraction_len == 0) return 0;
    const char *exponent = p;
    bool negative_exponent = false;
    if (p != end && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p != end && (*p == '+' || *p == '-')) negative_exponent = *p++ == '-';
      if (p == end || !is_digit(*p)) return 0;
      while (p != end && is_digit(*p))
        ++p;
    }
    if (p != end) return 0;
    // from_chars wants a digit before the point and one after it: "0" + ".5", "1." less the point.
    char local[128];
    const size_t size = 1 + integer_len + 1 + fraction_len + static_cast<size_t>(end - exponent);
    char *copy = local;
    if (size > sizeof local) {
      copy = static_cast<char *>(scratch_.alloc(scratch_.context, size));
      if (copy == nullptr) return -1;
    }
    char *o = copy;
    if (integer_len == 0) *o++ = '0';
    std::memcpy(o, integer, integer_len);
    o += integer_len;
    if (point && fraction_len != 0) {
      *o++ = '.';
      std::memcpy(o, fraction, fraction_len);
      o += fraction_len;
    }
    std::memcpy(o, exponent, static_cast<size_t>(end - exponent));
    o += end - exponent;
    const auto result = std::from_chars(copy, o, value);
    if (copy != local) scratch_.free(scratch_.context, copy);
    if (result.ec == std::errc::result_out_of_range) {
      value = negative_exponent ? 0.0 : INFINITY;
      return 1;
    }
    return result.ec == std::errc() && result.ptr == o ? 1 : 0;
  }

  bool parse_bool(void *destination) {
    const char *value_at = token_.start;
    quire_boolean value;
    if (token_.kind == TokenKind::kIdentifier &&
        (name_is("true", token_.start, token_.len) || name_is("True", token_.start, token_.len) ||
         name_is("t", token_.start, token_.len))) {
      value = 1;
    } else if (token_.kind == TokenKind::kIdentifier &&
               (name_is("false", token_.start, token_.len) ||
                name_is("False", token_.start, token_.len) ||
                name_is("f", token_.start, token_.len))) {
      value = 0;
    } else if (uint64_t number; token_.kind == TokenKind::kNumber &&
                                integer_literal(token_, number) && number <= 1) {
      value = number == 1;
    } else {
      return wrong_kind(value_at, "true or false");
    }
    std::memcpy(destination, &value, sizeof value);
    return next();
  }

  bool parse_enum(const quire_field_format &format, void *destination) {
    const char *value_at = token_.start;
    const quire_enum_descriptor *type = format.enum_type;
    if (token_.kind == TokenKind::kIdentifier) {
      const quire_enum_value *value =
          type != nullptr ? enum_value_by_name(*type, token_.start, token_.len) : nullptr;
      if (value == nullptr) return unknown_enum_value(value_at);
      std::memcpy(destination, &value->value, sizeof value->value);
      return next();
    }
    bool negative;
    if (!read_sign(negative)) return false;
    uint64_t magnitude;
    int32_t number;
    if (token_.kind != TokenKind::kNumber || !integer_literal(token_, magnitude) ||
        !store_integer(QUIRE_TYPE_ENUM, negative, magnitude, &number))
      return wrong_kind(value_at, "an enum value");
    // Any number, for a closed (proto2) enum too: the binary decoder keeps an undeclared number
    // in the field and quire_text_print writes it, so reading it back keeps the round trip whole
    // (as JSON parse does). libprotobuf refuses it; docs/formats.md names the difference.
    std::memcpy(destination, &number, sizeof number);
    return next();
  }

  Token token_{TokenKind::kEnd, nullptr, 0};
};

}  // namespace
}  // namespace quire::detail

extern "C" quire_message *quire_text_parse(const quire_message_descriptor *descriptor,
                                           const quire_allocator *allocator, size_t len,
                                           const char *text, const quire_text_options *options,
                                           quire_status *status) {
  using namespace quire::detail;
  return run_parser<TextParser>(descriptor, allocator, len, text, options, status);
}
