// SPDX-License-Identifier: MIT
// The JSON forms of the well-known types: Timestamp and Duration texts, FieldMask paths, Value,
// and Any (its "@type" found first, then the packed message read as its own type).
#include <cstring>

#include "core/layout.h"
#include "format/any_store.h"
#include "format/json_parser.h"
#include "lex/calendar.h"

namespace quire::detail::json {

// Well-known types

const quire_field_descriptor *JsonParser::field_numbered(const quire_message_descriptor &descriptor,
                                                         uint32_t number) {
  const quire_field_descriptor *field = quire_message_descriptor_get_field(&descriptor, number);
  // A missing field reports the error at the current position and returns null, so each caller
  // only has to return false.
  if (field == nullptr) malformed(p_, "well-known type without its fields");
  return field;
}

// Timestamp: RFC 3339 with an offset; Duration: seconds with up to nine fraction digits and "s".
bool JsonParser::parse_time(quire_message *message, const quire_message_descriptor &descriptor,
                            bool timestamp) {
  // The start of the value is kept before reading advances p_, so errors point at the string and
  // not past it.
  const char *value_at = p_;
  const quire_field_descriptor *seconds_field = field_numbered(descriptor, 1);
  const quire_field_descriptor *nanos_field = field_numbered(descriptor, 2);
  if (seconds_field == nullptr || nanos_field == nullptr) return false;
  Scratch scratch(scratch_);
  const char *text = nullptr;
  size_t len = 0;
  if (!read_text(scratch, text, len)) return false;
  int64_t seconds;
  int32_t nanos;
  const bool ok = timestamp ? read_timestamp(text, text + len, seconds, nanos)
                            : read_duration(text, text + len, seconds, nanos);
  // Any failure, range included, is reported at the start of the value.
  if (!ok) return malformed(value_at, timestamp ? "invalid Timestamp" : "invalid Duration");
  member_at<int64_t>(message, seconds_field->offset) = seconds;
  member_at<int32_t>(message, nanos_field->offset) = nanos;
  // Both fields are marked present even when they hold zero.
  mark_present(message, *seconds_field);
  mark_present(message, *nanos_field);
  return true;
}

bool JsonParser::read_digits(const char *&p, const char *end, size_t count, int64_t &value) {
  // Exactly `count` digits are required; too little input or a non-digit fails, and p advances
  // only on success. Reading 0042 with count 4 gives 42.
  if (static_cast<size_t>(end - p) < count) return false;
  value = 0;
  for (size_t i = 0; i < count; ++i) {
    if (!is_digit(p[i])) return false;
    value = value * 10 + (p[i] - '0');
  }
  p += count;
  return true;
}

bool JsonParser::read_char(const char *&p, const char *end, char c) {
  if (p == end || *p != c) return false;
  ++p;
  return true;
}

// ".d{1,9}" when present, as nanoseconds.
bool JsonParser::read_fraction(const char *&p, const char *end, int32_t &nanos) {
  nanos = 0;
  // An absent fraction is no error and leaves nanos at 0.
  if (p == end || *p != '.') return true;
  ++p;
  int digits = 0;
  int64_t value = 0;
  while (p != end && is_digit(*p)) {
    // More than nine digits, finer than a nanosecond, is refused rather than rounded.
    if (++digits > 9) return false;
    value = value * 10 + (*p++ - '0');
  }
  // A dot with no digit after it is refused.
  if (digits == 0) return false;
  // Scaling to nine digits turns the fraction into nanoseconds: .5 becomes 500000000 and .123
  // becomes 123000000.
  for (int i = digits; i < 9; ++i)
    value *= 10;
  nanos = static_cast<int32_t>(value);
  return true;
}

bool JsonParser::read_timestamp(const char *p, const char *end, int64_t &seconds, int32_t &nanos) {
  int64_t year, month, day, hour, minute, second;
  // The fields have fixed widths and the separators are compared exactly, so a lower-case t or a
  // missing leading zero fails.
  if (!read_digits(p, end, 4, year) || !read_char(p, end, '-') || !read_digits(p, end, 2, month) ||
      !read_char(p, end, '-') || !read_digits(p, end, 2, day) || !read_char(p, end, 'T') ||
      !read_digits(p, end, 2, hour) || !read_char(p, end, ':') || !read_digits(p, end, 2, minute) ||
      !read_char(p, end, ':') || !read_digits(p, end, 2, second) || !read_fraction(p, end, nanos))
    return false;
  // The calendar check refuses impossible dates, and a second of 60 is refused as well.
  if (!valid_civil_date(year, month, day) || hour > 23 || minute > 59 || second > 59) return false;
  int64_t offset = 0;
  // Z means UTC and leaves the offset at zero. Otherwise a numeric offset is required, so a time
  // without a zone fails.
  if (read_char(p, end, 'Z')) {
  } else if (p != end && (*p == '+' || *p == '-')) {
    const bool behind = *p++ == '-';
    int64_t offset_hours, offset_minutes;
    if (!read_digits(p, end, 2, offset_hours) || !read_char(p, end, ':') ||
        !read_digits(p, end, 2, offset_minutes) || offset_hours > 23 || offset_minutes > 59)
      return false;
    // The offset in seconds is subtracted below: +01:30 gives 5400, so 12:00 local time at +01:30
    // is stored as 10:30 UTC.
    offset = (offset_hours * 60 + offset_minutes) * 60;
    if (behind) offset = -offset;
  } else {
    return false;
  }
  // Nothing may follow the zone.
  if (p != end) return false;
  seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  // The range check comes after the offset is applied, so the limits bound the UTC instant.
  return seconds >= kTimestampMinSeconds && seconds <= kTimestampMaxSeconds;
}

bool JsonParser::read_duration(const char *p, const char *end, int64_t &seconds, int32_t &nanos) {
  const bool negative = read_char(p, end, '-');
  if (p == end || !is_digit(*p)) return false;
  int64_t whole = 0;
  while (p != end && is_digit(*p)) {
    whole = whole * 10 + (*p++ - '0');
    // Checking after each digit stops the value long before int64 could overflow, however many
    // digits follow.
    if (whole > kDurationMaxSeconds) return false;
  }
  // The unit s is required and must end the text.
  if (!read_fraction(p, end, nanos) || !read_char(p, end, 's') || p != end) return false;
  seconds = negative ? -whole : whole;
  // The sign applies to both parts, so they agree as the printer requires: -1.5s gives seconds -1
  // and nanos -500000000, and -0.5s gives seconds 0 and nanos -500000000.
  if (negative) nanos = -nanos;
  return true;
}

// FieldMask: comma-separated lowerCamel paths, stored in snake_case. A path that the printer
// could not give back unchanged (one holding '_') is refused.
bool JsonParser::parse_field_mask(quire_message *message,
                                  const quire_message_descriptor &descriptor) {
  const char *value_at = p_;
  const quire_field_descriptor *paths = field_numbered(descriptor, 1);
  if (paths == nullptr) return false;
  Scratch scratch(scratch_);
  const char *text = nullptr;
  size_t len = 0;
  if (!read_text(scratch, text, len)) return false;
  // An embedded NUL would cut a stored path short, so it is refused before splitting.
  if (std::memchr(text, 0, len) != nullptr) return malformed(value_at, kNulInText);
  const char *end = text + len;
  for (const char *p = text; p < end;) {
    const char *comma = static_cast<const char *>(std::memchr(p, ',', end - p));
    const char *stop = comma != nullptr ? comma : end;
    // Empty segments, from two commas in a row or a trailing comma, add no path.
    if (stop != p) {
      size_t upper = 0;
      for (const char *c = p; c != stop; ++c) {
        // Underscores are refused because the printer never writes one.
        if (*c == '_') return malformed(value_at, "FieldMask path that cannot round-trip");
        // Each upper-case letter becomes an underscore plus its lower-case form, one extra byte:
        // fooBar, six characters with one capital, takes eight bytes for foo_bar and the NUL.
        upper += *c >= 'A' && *c <= 'Z';
      }
      void *slot = append_element(message, *paths, allocator_);
      if (slot == nullptr) return no_memory();
      char *path = static_cast<char *>(
          allocator_.alloc(allocator_.context, static_cast<size_t>(stop - p) + upper + 1));
      if (path == nullptr) {
        // The slot appended first is taken back, so a failed allocation leaves no unset path in
        // the list.
        take_back_element(message, *paths);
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
    // Steps past the comma; after the last segment stop is end, and the loop condition ends the
    // walk.
    p = stop + 1;
  }
  return true;
}

// Value: the kind follows from the JSON value itself.
bool JsonParser::parse_value_kind(quire_message *message,
                                  const quire_message_descriptor &descriptor, uint32_t depth) {
  uint32_t number;
  // The kind follows from the first token alone, using the Value message's field numbers: null 1,
  // string 3, true or false 4, object 5, array 6. Anything else is read as a number, field 2, and
  // fails there if it is not one.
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
  // The oneof member is selected before the value is written into it.
  select_oneof_member(message, *field, member);
  bool skipped = false;
  if (number == 2) {
    // Any JSON number, as the double nearest it.
    NumberToken t;
    double value;
    const char *value_at = p_;
    if (!read_number(t)) return false;
    // A number token that token_double cannot convert is reported as out of range at the start of
    // the value.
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
bool JsonParser::parse_any(quire_message *message, const quire_message_descriptor &descriptor,
                           uint32_t depth) {
  // object_at is where the second pass restarts once the type is known.
  const char *object_at = p_;
  const quire_field_descriptor *url_field = field_numbered(descriptor, 1);
  const quire_field_descriptor *value_field = field_numbered(descriptor, 2);
  if (url_field == nullptr || value_field == nullptr) return false;
  if (!at('{')) return wrong_kind(p_, "an object");
  // First pass: find "@type" among the keys of this object.
  RawString url{nullptr, 0, false};
  const char *url_at = nullptr;
  ++p_;
  skip_space();
  if (at('}')) {
    ++p_;
    // {} is the empty Any: nothing is stored in either field.
    return true;  // the empty Any
  }
  for (;;) {
    const char *key_at = p_;
    RawString key;
    if (!read_key(key)) return false;
    if (key_is(key, "@type")) {
      // A second @type is refused even if it names the same type.
      if (url_at != nullptr) return malformed(key_at, "field @type given twice");
      url_at = p_;
      if (!read_string(url)) return false;
    } else if (!skip_value(depth)) {
      return false;
    }
    bool more = false;
    if (!next_member('}', more)) return false;
    if (!more) break;
  }
  // The end of the object is kept so that p_ can be put back there after the second pass.
  const char *after = p_;
  if (url_at == nullptr) return malformed(object_at, "Any without @type");
  Scratch url_scratch(scratch_);
  const char *url_text = nullptr;
  size_t url_len = 0;
  if (!string_bytes(url, url_scratch, url_text, url_len)) return false;
  if (std::memchr(url_text, 0, url_len) != nullptr) return malformed(url_at, kNulInText);
  const quire_message_descriptor *type;
  if (!resolve_type(url_text, url_len, type)) return no_memory();
  if (type == nullptr)
    return fail(QUIRE_ERROR_MALFORMED, url_at, "Any type not in the registry: %.*s",
                static_cast<int>(url_len < 64 ? url_len : 64), url_text);
  // The packed message counts as one level deeper than the Any.
  if (depth + 1 > max_depth_) return fail(QUIRE_ERROR_DEPTH, url_at, "nesting too deep");
  const quire_format_metadata *format = metadata_of(*type);
  if (format == nullptr) return false;
  OwnedMessage inner(allocator_);
  inner.message = new_message(*type, allocator_);
  if (inner.message == nullptr) return no_memory();
  // Second pass over the same object, now with the type known.
  p_ = object_at;
  // A plain message reads the object's other keys as its own fields; a well-known type reads its
  // JSON form from the value key.
  if (format->well_known == QUIRE_WELL_KNOWN_NONE) {
    if (!parse_object(inner.message, *type, *format, depth + 1, true)) return false;
  } else if (!parse_any_value(inner.message, *type, *format, depth + 1)) {
    return false;
  }
  p_ = after;
  // Store the type URL and the packed message.
  if (!store_any(message, *url_field, *value_field, url_text, url_len, inner.message, allocator_))
    return no_memory();
  return true;
}

// The object of an Any holding a well-known type: "@type" and "value" (the type's own form).
// Empty, whose form is an object of no fields, may also stand without "value".
bool JsonParser::parse_any_value(quire_message *inner, const quire_message_descriptor &type,
                                 const quire_format_metadata &format, uint32_t depth) {
  ++p_;  // '{', checked by the first pass
  skip_space();
  bool seen_value = false;
  for (;;) {
    const char *key_at = p_;
    RawString key;
    if (!read_key(key)) return false;
    if (key_is(key, "@type")) {
      // @type was already read by the first pass and is skipped here.
      if (!skip_value(depth)) return false;
    } else if (key_is(key, "value")) {
      // A second value key is refused, so the body is parsed once.
      if (seen_value) return malformed(key_at, "field value given twice");
      seen_value = true;
      if (!parse_body(inner, type, format, depth)) return false;
    } else if (options_.ignore_unknown_fields) {
      // Other keys are skipped when unknown fields are ignored, and refused otherwise.
      if (!skip_value(depth)) return false;
    } else {
      return malformed(key_at, "unknown field in an Any of a well-known type");
    }
    bool more = false;
    if (!next_member('}', more)) return false;
    if (!more) return true;
  }
}

// The registry's type for a type URL (the full name after its last '/'), or null; false only
// when memory for the registry's index ran out.
bool JsonParser::resolve_type(const char *url, size_t len, const quire_message_descriptor *&type) {
  type = nullptr;
  const char *slash = nullptr;
  // Scans back from the end so that the last slash counts: x/y/pkg.Msg yields pkg.Msg.
  for (size_t i = len; i > 0; --i) {
    if (url[i - 1] == '/') {
      slash = url + i - 1;
      break;
    }
  }
  // No slash, or nothing after the last one, resolves to no type, and true is still returned
  // because no memory was needed.
  if (slash == nullptr || slash + 1 == url + len) return true;
  const char *name = slash + 1;
  // Only the index lookup can report running out of memory.
  return indexes_.type_by_full_name(name, static_cast<size_t>(url + len - name), type);
}

}  // namespace quire::detail::json
