// SPDX-License-Identifier: MIT
// The proto3 JSON mapping, read: one pass over the text that builds the tree as it goes. The parser
// recurses once per message level and stops at the same nesting limit as the binary decoder, so
// the stack it uses is bounded; skipping an ignored value is a loop, not a recursion. Everything is
// checked as it is read (grammar, UTF-8, escapes, ranges), and the first failure is reported with
// its position, field path and token (format/parse_failure.h). The tree is linked together as it
// grows, so a failure releases it with one free_message() (see format/builder.h).
//
// Stricter than the mapping requires, on purpose: keys must be quoted, strings double-quoted,
// trailing commas and repeated keys (also a field under its JSON and its declared name) are
// refused, booleans must be the bare literals, and null may not stand for a map value or an array
// element unless the element type gives null a meaning (google.protobuf.Value, NullValue).
#include <cmath>
#include <cstring>

#include "core/allocator.h"
#include "core/layout.h"
#include "core/status.h"
#include "format/json_parser.h"
#include "lex/base64.h"

namespace quire::detail::json {

quire_message *JsonParser::parse(const quire_message_descriptor &descriptor) {
  quire_message *top = nullptr;
  skip_space();
  bool ok = parse_message(descriptor, &top, 0);
  if (ok) {
    skip_space();
    if (p_ != end_) ok = fail(QUIRE_ERROR_MALFORMED, p_, "unexpected text after the value");
  }
  report();
  if (!ok) {
    free_message(top, allocator_);
    return nullptr;
  }
  return top;
}

// Messages

const quire_format_metadata *JsonParser::metadata_of(const quire_message_descriptor &descriptor) {
  const quire_format_metadata *format = format_metadata(descriptor);
  if (format == nullptr) fail(QUIRE_ERROR_INVALID_ARGUMENT, p_, "no format metadata");
  return format;
}

// A new message of the type at *slot (linked into the tree before it is filled), at `depth`.
bool JsonParser::parse_message(const quire_message_descriptor &descriptor, quire_message **slot,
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
bool JsonParser::parse_body(quire_message *message, const quire_message_descriptor &descriptor,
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

// The field a key names, by JSON or declared name. Keys usually come in field order, so the
// field after the last one found is tried first; otherwise two binary searches. False only when
// memory for the JSON-name index ran out.
bool JsonParser::find_field(const quire_message_descriptor &descriptor,
                            const quire_format_metadata &format, const char *key, size_t len,
                            uint32_t &hint, const quire_field_descriptor *&field) {
  const uint32_t count = descriptor.field_count;
  if (hint < count && (name_is(format.fields[hint].json_name, key, len) ||
                       name_is(descriptor.fields[hint].name, key, len))) {
    field = &descriptor.fields[hint];
  } else {
    field = field_by_name(descriptor, key, len);
    if (field == nullptr && !indexes_.field_by_json_name(descriptor, key, len, field))
      return no_memory();
  }
  if (field != nullptr) {
    const uint32_t i = static_cast<uint32_t>(field - descriptor.fields);
    hint = i + 1 < count ? i + 1 : 0;
  }
  return true;
}

// An object of fields. With `in_any`, the "@type" key is passed over (it was read before).
bool JsonParser::parse_object(quire_message *message, const quire_message_descriptor &descriptor,
                              const quire_format_metadata &format, uint32_t depth, bool in_any) {
  if (!at('{')) return wrong_kind(p_, "an object");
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
      RawString raw;
      if (!read_key(raw)) return false;
      Scratch scratch(scratch_);
      const char *key = nullptr;
      size_t key_len = 0;
      if (!string_bytes(raw, scratch, key, key_len)) return false;
      if (in_any && name_is("@type", key, key_len)) {
        if (!skip_value(depth)) return false;
      } else {
        const quire_field_descriptor *field;
        if (!find_field(descriptor, format, key, key_len, hint, field)) return false;
        if (field == nullptr) {
          if (!options_.ignore_unknown_fields)
            return fail(QUIRE_ERROR_MALFORMED, key_at, "unknown field \"%.*s\"",
                        static_cast<int>(key_len < 64 ? key_len : 64), key);
          if (!skip_value(depth)) return false;
        } else {
          const uint32_t index = static_cast<uint32_t>(field - descriptor.fields);
          if (seen.test_and_set(index))
            return fail(QUIRE_ERROR_MALFORMED, key_at, "field %s given twice", field->name);
          if (!parse_field(message, *field, format.fields[index], depth, key_at)) {
            // Arrays and maps name themselves with the element's position.
            if (field->label != QUIRE_LABEL_REPEATED) failed_in(*field, kNoIndex);
            return false;
          }
        }
      }
      bool more = false;
      if (!next_member('}', more)) return false;
      if (!more) break;
    }
  }
  if (const quire_field_descriptor *missing = missing_required(descriptor, seen))
    return fail(QUIRE_ERROR_REQUIRED_MISSING, p_, "missing required field %s", missing->name);
  return true;
}

bool JsonParser::is_value_message(const quire_field_descriptor &field) {
  if (field.type != QUIRE_TYPE_MESSAGE) return false;
  const quire_format_metadata *format =
      format_metadata(*static_cast<const quire_message_descriptor *>(field.type_descriptor));
  return format != nullptr && format->well_known == QUIRE_WELL_KNOWN_VALUE;
}

bool JsonParser::null_is_value(const quire_field_descriptor &field,
                               const quire_field_format &format) {
  return is_value_message(field) || (format.flags & QUIRE_FIELD_FORMAT_NULL_VALUE) != 0;
}

bool JsonParser::parse_field(quire_message *message, const quire_field_descriptor &field,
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

bool JsonParser::parse_array(quire_message *message, const quire_field_descriptor &field,
                             const quire_field_format &format, uint32_t depth) {
  size_t index = kNoIndex;
  if (parse_array_elements(message, field, format, depth, index)) return true;
  failed_in(field, index);
  return false;
}

// `index`: the position of the element being read, for the path of a failure.
bool JsonParser::parse_array_elements(quire_message *message, const quire_field_descriptor &field,
                                      const quire_field_format &format, uint32_t depth,
                                      size_t &index) {
  if (!at('[')) return wrong_kind(p_, "an array");
  ++p_;
  skip_space();
  if (at(']')) {
    ++p_;
    return true;
  }
  const bool null_allowed = null_is_value(field, format);
  // The room is kept here, so that the array grows by doubling and ends at its exact size.
  size_t capacity = element_count(message, field);
  for (index = 0;; ++index) {
    if (at_null() && !null_allowed) return malformed(p_, "null is not an array element");
    if (field.type == QUIRE_TYPE_ENUM) {
      // Parsed before the element is appended: an ignored unknown name then adds nothing, and
      // the array never takes an element back (which would make every later append regrow it).
      int32_t value = 0;
      bool skipped = false;
      if (!parse_scalar(field, format, &value, depth, skipped)) return false;
      if (!skipped) {
        void *slot = append_element(message, field, capacity, allocator_);
        if (slot == nullptr) return no_memory();
        std::memcpy(slot, &value, sizeof value);
      }
    } else {
      void *slot = append_element(message, field, capacity, allocator_);
      if (slot == nullptr) return no_memory();
      bool skipped = false;
      if (!parse_scalar(field, format, slot, depth, skipped)) return false;
    }
    bool more = false;
    if (!next_member(']', more)) return false;
    if (!more) {
      finish_array(message, field, capacity, allocator_);
      return true;
    }
  }
}

bool JsonParser::parse_map(quire_message *message, const quire_field_descriptor &field,
                           uint32_t depth) {
  size_t index = kNoIndex;
  if (parse_map_entries(message, field, depth, index)) return true;
  failed_in(field, index);
  return false;
}

bool JsonParser::parse_map_entries(quire_message *message, const quire_field_descriptor &field,
                                   uint32_t depth, size_t &index) {
  const char *map_at = p_;
  if (!at('{')) return wrong_kind(p_, "an object");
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
  for (index = 0;; ++index) {
    const char *key_at = p_;
    RawString raw;
    if (!read_key(raw)) return false;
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
    bool more = false;
    if (!next_member('}', more)) return false;
    if (!more) break;
  }
  bool out_of_memory;
  if (!resolve_map_duplicates(message, field, false, allocator_, out_of_memory))
    return out_of_memory ? no_memory() : malformed(map_at, "duplicate map key");
  return true;
}

// A map key: always a JSON string, holding the key in its type's form.
bool JsonParser::parse_map_key(const RawString &raw, const quire_field_descriptor &key_field,
                               void *member, const char *key_at) {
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
bool JsonParser::parse_scalar(const quire_field_descriptor &field, const quire_field_format &format,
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
        return wrong_kind(value_at, "true or false");
      }
      std::memcpy(destination, &value, sizeof value);
      return true;
    }
    case QUIRE_TYPE_ENUM:
      if (at('"')) {
        Scratch scratch(scratch_);
        const char *name = nullptr;
        size_t len = 0;
        if (!read_text(scratch, name, len)) return false;
        const quire_enum_value *value = format.enum_type != nullptr
                                            ? enum_value_by_name(*format.enum_type, name, len)
                                            : nullptr;
        if (value == nullptr) {
          if (options_.ignore_unknown_fields) {
            skipped = true;
            return true;
          }
          return unknown_enum_value(value_at);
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
bool JsonParser::parse_number(const quire_field_descriptor &field, void *destination) {
  const char *value_at = p_;
  const bool floating = field.type == QUIRE_TYPE_FLOAT || field.type == QUIRE_TYPE_DOUBLE;
  NumberToken t;
  if (at('"')) {
    // Escapes in a number are legal JSON but no printer writes them; unescape to be sure.
    Scratch scratch(scratch_);
    const char *text = nullptr;
    size_t len = 0;
    if (!read_text(scratch, text, len)) return false;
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
      return wrong_kind(value_at, expected_kind(field.type));
    return store_number(field, t, destination, value_at);
  }
  if (!lex_number(p_, end_, t)) {
    if (at(']')) return malformed(p_, "trailing comma before ']'");
    return wrong_kind(p_, expected_kind(field.type));
  }
  p_ = t.end;
  return store_number(field, t, destination, value_at);
}

bool JsonParser::store_number(const quire_field_descriptor &field, const NumberToken &t,
                              void *destination, const char *value_at) {
  if (field.type == QUIRE_TYPE_FLOAT || field.type == QUIRE_TYPE_DOUBLE) {
    double value;
    if (!token_double(t, value) || !store_floating(field.type, value, true, destination))
      return out_of_range(value_at, field.type);
    return true;
  }
  uint64_t magnitude;
  if (!token_integer(t, magnitude)) return wrong_kind(value_at, expected_kind(field.type));
  if (!store_integer(field.type, t.negative, magnitude, destination))
    return out_of_range(value_at, field.type);
  return true;
}

bool JsonParser::parse_bytes(quire_binary_data *destination) {
  const char *value_at = p_;
  Scratch scratch(scratch_);
  const char *text = nullptr;
  size_t len = 0;
  if (!read_text(scratch, text, len)) return false;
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

}  // namespace quire::detail::json

extern "C" quire_message *quire_json_parse(const quire_message_descriptor *descriptor,
                                           const quire_allocator *allocator, size_t len,
                                           const char *text, const quire_json_options *options,
                                           quire_status *status) {
  using namespace quire::detail;
  using quire::detail::json::JsonParser;
  return run_parser<JsonParser>(descriptor, allocator, len, text, options, status);
}
