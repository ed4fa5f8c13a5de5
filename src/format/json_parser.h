// SPDX-License-Identifier: MIT
// The JSON parser's one class, declared once and defined by concern: json_lexer.cpp (strings,
// escapes, numbers, skipping a value), json_parse.cpp (the message walk: objects, fields, arrays,
// maps, scalars; the entry point) and json_wkt.cpp (the well-known types' own forms). See
// json_parse.cpp for what the parser promises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "format/builder.h"
#include "format/parser_state.h"
#include "quire.h"
#include "reflect/lookup.h"
#include "reflect/map_entry.h"

namespace quire::detail::json {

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

class JsonParser : private ParserState<quire_json_options> {
 public:
  using ParserState::ParserState;

  quire_message *parse(const quire_message_descriptor &descriptor);

 private:
  // Failure reporting

  bool no_memory() { return fail(QUIRE_ERROR_NO_MEMORY, p_, "out of memory"); }

  // What stands where a ',' or the closing bracket should.
  bool expected_separator(char close);
  // What stands where a key should. A '}' there follows a comma: the empty object was taken
  // before the first key.
  bool expected_key();

  // Lexical level

  void skip_space();
  bool at(char c) const { return p_ != end_ && *p_ == c; }
  bool expect(char c, const char *what);
  bool consume_literal(const char *word, size_t len);
  bool at_null() { return end_ - p_ >= 4 && std::memcmp(p_, "null", 4) == 0; }

  // Reads a string at p_ (which is at its opening quote), checking escapes and UTF-8.
  bool read_string(RawString &out);

  // One escape at p_ (at the backslash); a \u high surrogate must be followed by a \u low one.
  bool check_escape();
  bool read_unit(const char *at, uint32_t &unit) const;

  // Unescapes a checked string into `out` (room for raw.len bytes); returns the length written.
  static size_t unescape(const RawString &raw, char *out);

  // The string's bytes, unescaped into scratch when needed.
  bool string_bytes(const RawString &raw, Scratch &scratch, const char *&data, size_t &len);

  // A string at p_, read and then unescaped into scratch when needed.
  bool read_text(Scratch &scratch, const char *&data, size_t &len) {
    RawString raw;
    return read_string(raw) && string_bytes(raw, scratch, data, len);
  }

  // An object's key at p_ and the ':' after it (and the space around it). Inline, as it was in
  // each loop it serves: it runs once per key.
  bool read_key(RawString &key) {
    if (!at('"')) return expected_key();
    return read_string(key) && expect(':', "':'");
  }

  // After an object's member or an array's element: takes a ',' (and the space after it) and
  // sets `more`, or takes the closing bracket and clears it; anything else is the failure.
  // Inline: it runs once per element of every array and object.
  bool next_member(char close, bool &more) {
    skip_space();
    if (at(',')) {
      ++p_;
      skip_space();
      more = true;
      return true;
    }
    if (at(close)) {
      ++p_;
      more = false;
      return true;
    }
    return expected_separator(close);
  }

  // Whether a key is the given word once unescaped: "\u0040type" is "@type" too.
  static bool key_is(const RawString &key, const char *word);

  // A number at p_ (JSON grammar, nothing else: no '+', no leading zeros, no bare '.').
  bool read_number(NumberToken &t);
  static bool lex_number(const char *p, const char *end, NumberToken &t);

  // The exact integer a number token denotes, as sign and magnitude; false when it is not an
  // integer or its magnitude exceeds 64 bits. "1e3" and "1000.0" are the integer 1000.
  static bool token_integer(const NumberToken &t, uint64_t &magnitude);

  // The double nearest a number token; false when it is beyond double's range. Values too small
  // for a double become zero, as they would in any parser.
  static bool token_double(const NumberToken &t, double &value);

  // Skips one value of any kind without building anything, checking its grammar. A loop over an
  // explicit stack of open containers (one bit each), as deep as the nesting limit allows.
  bool skip_value(uint32_t depth);

  // Messages

  const quire_format_metadata *metadata_of(const quire_message_descriptor &descriptor);

  // A new message of the type at *slot (linked into the tree before it is filled), at `depth`.
  bool parse_message(const quire_message_descriptor &descriptor, quire_message **slot,
                     uint32_t depth);

  // The JSON form of a message: an object of fields, or a well-known type's own form.
  bool parse_body(quire_message *message, const quire_message_descriptor &descriptor,
                  const quire_format_metadata &format, uint32_t depth);

  // The field a key names, by JSON or declared name. Keys usually come in field order, so the
  // field after the last one found is tried first; otherwise two binary searches. False only when
  // memory for the JSON-name index ran out.
  bool find_field(const quire_message_descriptor &descriptor, const quire_format_metadata &format,
                  const char *key, size_t len, uint32_t &hint,
                  const quire_field_descriptor *&field);

  // An object of fields. With `in_any`, the "@type" key is passed over (it was read before).
  bool parse_object(quire_message *message, const quire_message_descriptor &descriptor,
                    const quire_format_metadata &format, uint32_t depth, bool in_any);

  static bool is_value_message(const quire_field_descriptor &field);
  static bool null_is_value(const quire_field_descriptor &field, const quire_field_format &format);

  bool parse_field(quire_message *message, const quire_field_descriptor &field,
                   const quire_field_format &format, uint32_t depth, const char *key_at);

  bool parse_array(quire_message *message, const quire_field_descriptor &field,
                   const quire_field_format &format, uint32_t depth);
  // `index`: the position of the element being read, for the path of a failure.
  bool parse_array_elements(quire_message *message, const quire_field_descriptor &field,
                            const quire_field_format &format, uint32_t depth, size_t &index);

  bool parse_map(quire_message *message, const quire_field_descriptor &field, uint32_t depth);
  bool parse_map_entries(quire_message *message, const quire_field_descriptor &field,
                         uint32_t depth, size_t &index);

  // A map key: always a JSON string, holding the key in its type's form.
  bool parse_map_key(const RawString &raw, const quire_field_descriptor &key_field, void *member,
                     const char *key_at);

  // One value of a field's type into `destination` (a member or an array element). `skipped` is
  // set when an unknown enum name was passed over (ignore_unknown_fields).
  bool parse_scalar(const quire_field_descriptor &field, const quire_field_format &format,
                    void *destination, uint32_t depth, bool &skipped);

  // An integer or floating field's value: a number, or a string holding one (or, for floating
  // types, "NaN", "Infinity" or "-Infinity").
  bool parse_number(const quire_field_descriptor &field, void *destination);

  bool store_number(const quire_field_descriptor &field, const NumberToken &t, void *destination,
                    const char *value_at);

  bool parse_bytes(quire_binary_data *destination);

  // Well-known types

  const quire_field_descriptor *field_numbered(const quire_message_descriptor &descriptor,
                                               uint32_t number);

  // Timestamp: RFC 3339 with an offset; Duration: seconds with up to nine fraction digits and "s".
  bool parse_time(quire_message *message, const quire_message_descriptor &descriptor,
                  bool timestamp);

  static bool read_digits(const char *&p, const char *end, size_t count, int64_t &value);
  static bool read_char(const char *&p, const char *end, char c);
  // ".d{1,9}" when present, as nanoseconds.
  static bool read_fraction(const char *&p, const char *end, int32_t &nanos);

  static bool read_timestamp(const char *p, const char *end, int64_t &seconds, int32_t &nanos);

  static bool read_duration(const char *p, const char *end, int64_t &seconds, int32_t &nanos);

  // FieldMask: comma-separated lowerCamel paths, stored in snake_case. A path that the printer
  // could not give back unchanged (one holding '_') is refused.
  bool parse_field_mask(quire_message *message, const quire_message_descriptor &descriptor);

  // Value: the kind follows from the JSON value itself.
  bool parse_value_kind(quire_message *message, const quire_message_descriptor &descriptor,
                        uint32_t depth);

  // Any: "@type" names the packed message's type (anywhere among the keys); the other keys are the
  // message's fields, or "value" for a type with a JSON form of its own.
  bool parse_any(quire_message *message, const quire_message_descriptor &descriptor,
                 uint32_t depth);

  // The object of an Any holding a well-known type: "@type" and "value" (the type's own form).
  // Empty, whose form is an object of no fields, may also stand without "value".
  bool parse_any_value(quire_message *inner, const quire_message_descriptor &type,
                       const quire_format_metadata &format, uint32_t depth);

  // The registry's type for a type URL (the full name after its last '/'), or null; false only
  // when memory for the registry's index ran out.
  bool resolve_type(const char *url, size_t len, const quire_message_descriptor *&type);
};

}  // namespace quire::detail::json
