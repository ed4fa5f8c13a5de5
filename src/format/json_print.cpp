// SPDX-License-Identifier: MIT
// The proto3 JSON mapping, printing side: one recursive walk over the tree that writes JSON through
// an Output, compact (no whitespace) or, with `indent`, one member per line as libprotobuf's
// add_whitespace form lays it out (which is `indent` 1). The walk stops at the first value JSON
// cannot carry (invalid UTF-8, a timestamp out of range, an unresolvable Any, ...) and reports it
// with the field path; what was already handed to the sink stays there. Recursion is bounded by the
// nesting limit, so a tree that refers to itself fails instead of exhausting the stack.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/emission.h"
#include "core/layout.h"
#include "core/status.h"
#include "format/print_support.h"
#include "lex/numbers.h"
#include "quire.h"

namespace quire::detail {

namespace {

// Compiled once per layout, so that the compact form, the one that runs hot, carries no test of
// the indent at each token.
template <bool kIndented>
class JsonPrinter : PrinterState {
 public:
  JsonPrinter(quire_buffer *sink, const quire_json_options &options, quire_status *status)
      : PrinterState(sink, options.allocator, options.types, options.type_count, status),
        options_(options) {}

  bool print(const quire_message &message) {
    // A failure leaves whatever was already written in the sink and skips the trailing newline, so
    // only a complete indented document ends with a line break.
    if (!print_message(message)) return false;
    if constexpr (kIndented) out_.put('\n');
    return true;
  }

 private:
  // -- Layout -------------------------------------------------------------------------------------
  // Compact JSON puts nothing between tokens; the indented form puts every member of an object or
  // array on its own line, and an empty one stays "{}" or "[]".

  void open(char bracket) {
    // The level rises after the bracket is written, so the members that follow are indented one
    // step deeper than the line holding the bracket.
    out_.put(bracket);
    ++level_;
  }
  void close(char bracket, bool empty) {
    // Lowering the level first puts the closing bracket at the opener's indentation. With indent
    // 2, an object holding a: 1 becomes {, then a line of two spaces and "a": 1, then } on its own
    // line; an empty container stays on one line as {}.
    --level_;
    if (kIndented && !empty) new_line();
    out_.put(bracket);
  }
  // Before each member or element; `first` turns false.
  void next_member(bool &first) {
    // The comma goes before every member but the first, so no trailing comma is ever written; the
    // caller's `first` flag later tells close whether anything was printed.
    if (!first) out_.put(',');
    first = false;
    if constexpr (kIndented) new_line();
  }
  void new_line() {
    static constexpr char kSpaces[] = "                                                        ";
    out_.put('\n');
    // The width is computed in 64 bits so that a large indent times a deep level cannot wrap. It
    // is then written in chunks no longer than the spaces constant, not counting its terminating
    // NUL.
    uint64_t width = uint64_t{options_.indent} * level_;
    while (width > 0) {
      const size_t n = width < sizeof kSpaces - 1 ? static_cast<size_t>(width) : sizeof kSpaces - 1;
      out_.put(kSpaces, n);
      width -= n;
    }
  }
  void put_colon() {
    if constexpr (kIndented) {
      out_.put_literal(": ");
    } else {
      out_.put(':');
    }
  }

  // -- Scalars ------------------------------------------------------------------------------------

  void put_quoted_integer(int64_t value) {
    // Quote, digits and quote share one reservation: the digits start at p + 1 and the closing
    // quote lands at n + 1, so for -42 n is 3 and five bytes are committed. The reservation must
    // leave room for both quotes beside the longest number.
    char *p = out_.reserve(kNumberTextSize);
    p[0] = '"';
    const size_t n = format_integer(p + 1, value);
    p[n + 1] = '"';
    out_.commit(n + 2);
  }
  void put_quoted_integer(uint64_t value) {
    char *p = out_.reserve(kNumberTextSize);
    p[0] = '"';
    const size_t n = format_integer(p + 1, value);
    p[n + 1] = '"';
    out_.commit(n + 2);
  }
  // Used for the 32-bit types, which print as bare JSON numbers; a uint32 widens to int64 on the
  // call, so 4294967295 prints exactly and not as -1.
  void put_integer(int64_t value) {
    char *p = out_.reserve(kNumberTextSize);
    out_.commit(format_integer(p, value));
  }

  // NaN and the infinities are strings in JSON; `finite_only` (Value.number_value) refuses them.
  bool put_floating(double value, bool is_float, bool finite_only = false) {
    // Checked before formatting, so the number formatters only ever see finite values; the sign of
    // an infinity picks between its two spellings.
    if (!std::isfinite(value)) [[unlikely]] {
      if (finite_only) return fail(QUIRE_ERROR_INVALID_MESSAGE, "NaN or infinity in a Value");
      if (std::isnan(value)) {
        out_.put_literal("\"NaN\"");
      } else if (value > 0) {
        out_.put_literal("\"Infinity\"");
      } else {
        out_.put_literal("\"-Infinity\"");
      }
      return true;
    }
    char *p = out_.reserve(kNumberTextSize);
    // A float field was widened to double by the caller; narrowing it back formats it at float
    // width instead of as the widened double.
    out_.commit(is_float ? format_float(p, static_cast<float>(value)) : format_double(p, value));
    return true;
  }

  // A JSON string from valid UTF-8; runs that need no escape are copied whole.
  bool put_string(const char *text, size_t len) {
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(text);
    out_.put('"');
    // `run` marks the first byte not yet copied to the output. Plain ASCII only advances `i`; the
    // pending run is flushed just before each escape and once at the end.
    size_t run = 0;
    size_t i = 0;
    while (i < len) {
      const uint8_t c = bytes[i];
      if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
        ++i;
        continue;
      }
      if (c >= 0x80) {
        const size_t sequence = utf8_sequence_length(bytes + i, len - i);
        // A zero length marks an invalid or truncated sequence; the opening quote and any part of
        // the string already flushed stay in the sink.
        if (sequence == 0) return fail(QUIRE_ERROR_INVALID_MESSAGE, "invalid UTF-8 in a string");
        // U+2028 and U+2029 are valid JSON but end a line in JavaScript: escaped, so that the
        // output can be embedded in a script.
        if (sequence == 3 && c == 0xE2 && bytes[i + 1] == 0x80 && (bytes[i + 2] & 0xFE) == 0xA8) {
          // U+2028 and U+2029 are encoded as E2 80 A8 and E2 80 A9; masking the last byte with
          // 0xFE accepts both. The pending run is flushed, then the six-character escape replaces
          // the three bytes.
          out_.put(text + run, i - run);
          out_.put(bytes[i + 2] == 0xA8 ? "\\u2028" : "\\u2029", 6);
          run = i + 3;
        }
        // Any other valid multi-byte sequence stays in the pending run and is copied unchanged;
        // `run` moves only when an escape was written.
        i += sequence;
        continue;
      }
      // Reached for a quote, a backslash or a control byte below 0x20: the text before it is
      // flushed, then its escape stands in for it.
      out_.put(text + run, i - run);
      switch (c) {
        case '"':
          out_.put_literal("\\\"");
          break;
        case '\\':
          out_.put_literal("\\\\");
          break;
        case '\n':
          out_.put_literal("\\n");
          break;
        case '\r':
          out_.put_literal("\\r");
          break;
        case '\t':
          out_.put_literal("\\t");
          break;
        case '\b':
          out_.put_literal("\\b");
          break;
        case '\f':
          out_.put_literal("\\f");
          break;
        default: {
          static constexpr char kHex[] = "0123456789abcdef";
          const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
          out_.put(escape, sizeof escape);
        }
      }
      // The escaped byte is consumed and the next run starts after it, so it is never copied raw
      // as well.
      run = ++i;
    }
    out_.put(text + run, len - run);
    out_.put('"');
    return true;
  }

  bool put_text(const char *text) {
    // A null string member prints as an empty JSON string.
    if (text == nullptr) text = "";
    return put_string(text, std::strlen(text));
  }

  void put_bytes(const quire_binary_data &bytes) {
    out_.put('"');
    // In slices that fit the output block: no allocation for any length.
    constexpr size_t kSlice = 3 * 60;
    // Each full slice is a multiple of three bytes, so it encodes to whole four-character groups
    // without padding. Only the last slice can end in '=', which makes the joined slices equal the
    // base64 of the whole value. An empty value prints as two quotes.
    for (size_t done = 0; done < bytes.len; done += kSlice) {
      const size_t n = bytes.len - done < kSlice ? bytes.len - done : kSlice;
      // Four characters for every three bytes, rounded up: a full slice of 180 bytes takes 240,
      // and a last slice of 1 byte takes 4, padding included.
      const size_t width = 4 * ((n + 2) / 3);
      encode_base64(out_.reserve(width), bytes.data + done, n);
      out_.commit(width);
    }
    out_.put('"');
  }

  bool put_enum(const quire_field_format &format, int32_t value) {
    // A field flagged as the null-value enum prints as JSON null, whatever number it holds.
    if (format.flags & QUIRE_FIELD_FORMAT_NULL_VALUE) {
      out_.put_literal("null");
      return true;
    }
    // Names are used unless enums_as_ints is set or the field has no enum descriptor. A number
    // with no named value falls through to a bare integer, so 7 prints as 7 when no value 7 is
    // declared.
    if (!options_.enums_as_ints && format.enum_type != nullptr) {
      const quire_enum_value *named = quire_enum_descriptor_get_value(format.enum_type, value);
      if (named != nullptr) {
        out_.put('"');
        out_.put(named->name, std::strlen(named->name));
        out_.put('"');
        return true;
      }
    }
    put_integer(value);
    return true;
  }

  // One value of the field's type; `member` is the member or the array element.
  bool put_value(const quire_field_descriptor &field, const quire_field_format &format,
                 const void *member) {
    switch (field.type) {
      case QUIRE_TYPE_INT32:
      case QUIRE_TYPE_SINT32:
      case QUIRE_TYPE_SFIXED32:
        // The 32-bit types print as JSON numbers, since each of their values fits a double
        // exactly.
        put_integer(*static_cast<const int32_t *>(member));
        return true;
      case QUIRE_TYPE_UINT32:
      case QUIRE_TYPE_FIXED32:
        put_integer(*static_cast<const uint32_t *>(member));
        return true;
      case QUIRE_TYPE_INT64:
      case QUIRE_TYPE_SINT64:
      case QUIRE_TYPE_SFIXED64:
        // The 64-bit types print as quoted decimal strings, as the proto3 JSON mapping has them,
        // because a reader that parses numbers as doubles would lose digits above 2^53.
        put_quoted_integer(*static_cast<const int64_t *>(member));
        return true;
      case QUIRE_TYPE_UINT64:
      case QUIRE_TYPE_FIXED64:
        put_quoted_integer(*static_cast<const uint64_t *>(member));
        return true;
      case QUIRE_TYPE_FLOAT:
        return put_floating(*static_cast<const float *>(member), true);
      case QUIRE_TYPE_DOUBLE:
        return put_floating(*static_cast<const double *>(member), false);
      case QUIRE_TYPE_BOOL:
        // Any nonzero quire_boolean counts as true.
        if (*static_cast<const quire_boolean *>(member) != 0) {
          out_.put_literal("true");
        } else {
          out_.put_literal("false");
        }
        return true;
      case QUIRE_TYPE_ENUM:
        return put_enum(format, *static_cast<const int32_t *>(member));
      case QUIRE_TYPE_STRING:
        return put_text(*static_cast<const char *const *>(member));
      case QUIRE_TYPE_BYTES:
        put_bytes(*static_cast<const quire_binary_data *>(member));
        return true;
      case QUIRE_TYPE_MESSAGE: {
        const quire_message *nested = *static_cast<const quire_message *const *>(member);
        // An unset message member prints as its type's default. For a well-known type that is the
        // type's own JSON form, not necessarily {}.
        if (nested == nullptr) return print_default_message(*message_type(field));
        return print_message(*nested);
      }
      default:
        return fail(QUIRE_ERROR_INVALID_MESSAGE, "unknown type code");
    }
  }

  // A map value or wrapper with no message: its type's default, as the JSON mapping has it.
  bool print_default_message(const quire_message_descriptor &descriptor) {
    // The default instance is built in stack storage, so printing it allocates nothing; a type too
    // big for the buffer, or one without an init function, falls back to {}.
    alignas(16) unsigned char storage[512];
    if (descriptor.instance_size > sizeof storage || descriptor.init == nullptr) {
      out_.put_literal("{}");
      return true;
    }
    quire_message *empty = reinterpret_cast<quire_message *>(storage);
    descriptor.init(empty);
    return print_message(*empty);
  }

  // -- Messages -----------------------------------------------------------------------------------

  bool print_message(const quire_message &message) {
    if (message.descriptor == nullptr) return fail(QUIRE_ERROR_INVALID_ARGUMENT, "no descriptor");
    const quire_format_metadata *format = format_metadata(*message.descriptor);
    if (format == nullptr) return fail(QUIRE_ERROR_INVALID_ARGUMENT, "no format metadata");
    // The limit is checked before the increment, so a tree that refers to itself fails once depth_
    // passes QUIRE_MAX_NESTING_DEPTH. depth_ is restored on success and on failure alike.
    if (depth_ > QUIRE_MAX_NESTING_DEPTH) return fail(QUIRE_ERROR_DEPTH, "nested too deeply");
    ++depth_;
    bool ok;
    if (format->well_known != QUIRE_WELL_KNOWN_NONE) {
      // Well-known types write their own JSON form and open no braces here.
      ok = print_well_known(message, format->well_known);
    } else {
      open('{');
      bool first = true;
      ok = print_fields(message, *format, first);
      // If `first` is still true, no member was printed and the closing brace follows the opening
      // one directly as {}.
      close('}', first);
    }
    --depth_;
    return ok;
  }

  void put_key(const quire_field_descriptor &field, const quire_field_format &format, bool &first) {
    next_member(first);
    // proto_names selects the field name as declared; otherwise the JSON name from the format
    // metadata is printed.
    const char *name = options_.proto_names ? field.name : format.json_name;
    out_.put('"');
    out_.put(name, std::strlen(name));
    // One append for the quote and the colon: this runs once per field printed.
    if constexpr (kIndented) {
      out_.put_literal("\": ");
    } else {
      out_.put_literal("\":");
    }
  }

  // The members of an object (without its braces), so an Any can print its payload's fields after
  // its own "@type".
  bool print_fields(const quire_message &message, const quire_format_metadata &format,
                    bool &first) {
    const quire_message_descriptor &descriptor = *message.descriptor;
    // Fields print in descriptor order. format.fields is indexed in step with descriptor.fields,
    // so both arrays need field_count entries.
    for (uint32_t i = 0; i < descriptor.field_count; ++i) {
      const quire_field_descriptor &field = descriptor.fields[i];
      const quire_field_format &field_format = format.fields[i];
      if (field.label == QUIRE_LABEL_REPEATED) {
        const size_t count = element_count(&message, field);
        // An empty repeated or map field is skipped unless emit_defaults is set, in which case it
        // prints as [] or {}.
        if (count == 0 && !options_.emit_defaults) continue;
        put_key(field, field_format, first);
        // The path entry starts at index 0; print_array and print_map overwrite the index for each
        // element, so an error names the element that failed.
        path_.push(field.name, 0);
        const bool ok =
            is_map_field(field) ? print_map(message, field) : print_array(message, field, count);
        path_.pop();
        if (!ok) return false;
        continue;
      }
      if (!field_is_emitted(&message, field)) {
        // As libprotobuf prints defaults: implicit fields and proto2 optional ones (whose member
        // holds the declared default); never messages, oneof members or proto3 `optional`
        // fields, whose absence means something.
        const bool show_default =
            options_.emit_defaults && !is_oneof_member(field) && field.type != QUIRE_TYPE_MESSAGE &&
            (field.label == QUIRE_LABEL_IMPLICIT ||
             (field.label == QUIRE_LABEL_OPTIONAL && (format.flags & QUIRE_FORMAT_PROTO3) == 0));
        if (!show_default) continue;
      }
      const void *member = member_address(&message, field.offset);
      // A required message whose pointer is null cannot be printed. The field name is pushed so
      // the error path ends in it, and no key for it has been written yet.
      if (field.type == QUIRE_TYPE_MESSAGE && field.label == QUIRE_LABEL_REQUIRED &&
          *static_cast<const void *const *>(member) == nullptr) {
        path_.push(field.name);
        return fail(QUIRE_ERROR_INVALID_MESSAGE, "missing required message");
      }
      put_key(field, field_format, first);
      path_.push(field.name);
      const bool ok = put_value(field, field_format, member);
      path_.pop();
      if (!ok) return false;
    }
    return true;
  }

  bool print_array(const quire_message &message, const quire_field_descriptor &field,
                   size_t count) {
    // print_array is also reached from ListValue, so it looks up the field's format itself: the
    // field's position in descriptor.fields, found by pointer difference, indexes the format
    // metadata.
    const quire_field_format &format =
        format_metadata(*message.descriptor)->fields[&field - message.descriptor->fields];
    open('[');
    bool first = true;
    // Elements are stored back to back with a stride set by the field type. For messages each
    // element is a pointer, and a null one fails with its index in the path.
    const size_t step = element_size(field.type);
    const char *element = member_at<const char *>(&message, field.offset);
    for (size_t i = 0; i < count; ++i, element += step) {
      next_member(first);
      path_.set_index(i);
      if (field.type == QUIRE_TYPE_MESSAGE) {
        const quire_message *nested = *reinterpret_cast<const quire_message *const *>(element);
        if (nested == nullptr) return fail(QUIRE_ERROR_INVALID_MESSAGE, "missing element");
        if (!print_message(*nested)) return false;
      } else if (!put_value(field, format, element)) {
        return false;
      }
    }
    close(']', first);
    return true;
  }

  bool put_map_key(const quire_field_descriptor &key, const void *member) {
    // JSON object keys are always strings, so every key type is quoted: bools as "true" or
    // "false", integers as quoted decimal.
    switch (key.type) {
      case QUIRE_TYPE_STRING:
        return put_text(*static_cast<const char *const *>(member));
      case QUIRE_TYPE_BOOL:
        if (*static_cast<const quire_boolean *>(member) != 0) {
          out_.put_literal("\"true\"");
        } else {
          out_.put_literal("\"false\"");
        }
        return true;
      case QUIRE_TYPE_INT32:
      case QUIRE_TYPE_SINT32:
      case QUIRE_TYPE_SFIXED32:
        // Widening to int64_t or uint64_t selects the matching quoted overload, so a uint32 key of
        // 4294967295 does not come out negative.
        put_quoted_integer(int64_t{*static_cast<const int32_t *>(member)});
        return true;
      case QUIRE_TYPE_UINT32:
      case QUIRE_TYPE_FIXED32:
        put_quoted_integer(uint64_t{*static_cast<const uint32_t *>(member)});
        return true;
      case QUIRE_TYPE_UINT64:
      case QUIRE_TYPE_FIXED64:
        put_quoted_integer(*static_cast<const uint64_t *>(member));
        return true;
      default:
        put_quoted_integer(*static_cast<const int64_t *>(member));
        return true;
    }
  }

  bool print_map(const quire_message &message, const quire_field_descriptor &field) {
    const size_t count = element_count(&message, field);
    const quire_message *const *entries =
        member_at<const quire_message *const *>(&message, field.offset);
    // MapOrder builds the order in which entries are printed, as indices into `entries`. Building
    // fails for lack of memory or for a missing entry, and the error code picks which message is
    // reported.
    MapOrder order(allocator_);
    if (const quire_error error = order.build(entries, count); error != QUIRE_OK)
      return fail(error, error == QUIRE_ERROR_NO_MEMORY ? "out of memory" : "missing map entry");
    const quire_message_descriptor &entry_type = *message_type(field);
    const quire_format_metadata *entry_format = format_metadata(entry_type);
    const quire_field_descriptor *key = map_key_field(entry_type);
    const quire_field_descriptor *value = map_value_field(entry_type);
    if (entry_format == nullptr || key == nullptr || value == nullptr)
      return fail(QUIRE_ERROR_INVALID_ARGUMENT, "no format metadata");
    const quire_field_format &value_format = entry_format->fields[value - entry_type.fields];
    open('{');
    bool first = true;
    for (size_t i = 0; i < order.size(); ++i) {
      const quire_message &entry = *entries[order[i]];
      // The path records the entry's position in the stored array, not its place in the printed
      // order, so an error leads back to the stored entry.
      path_.set_index(order[i]);
      next_member(first);
      if (!put_map_key(*key, member_address(&entry, key->offset))) return false;
      // Key, colon and value are written in turn; a failing key or value returns with the object
      // still open in the sink.
      put_colon();
      if (!put_value(*value, value_format, member_address(&entry, value->offset))) return false;
    }
    close('}', first);
    return true;
  }

  // -- Well-known types ---------------------------------------------------------------------------

  template <class T>
  static T scalar(const quire_message &message, uint32_t number) {
    // A field number missing from the descriptor reads as T{}, which is zero, so such a message
    // prints as if that field held zero.
    const quire_field_descriptor *field =
        quire_message_descriptor_get_field(message.descriptor, number);
    if (field == nullptr) return T{};
    return member_at<T>(&message, field->offset);
  }

  bool print_timestamp(const quire_message &message) {
    const int64_t seconds = scalar<int64_t>(message, 1);
    const int32_t nanos = scalar<int32_t>(message, 2);
    // Both parts are checked before anything is written, so an out-of-range Timestamp leaves no
    // partial text in the sink.
    if (seconds < kTimestampMinSeconds || seconds > kTimestampMaxSeconds || nanos < 0 ||
        nanos >= kNanosPerSecond) {
      return fail(QUIRE_ERROR_INVALID_MESSAGE, "Timestamp out of range");
    }
    const CivilTime t = civil_from_unix(seconds);
    char text[40];
    // One snprintf into the fixed buffer writes the opening quote and the date and time up to the
    // seconds; the fraction from format_nanos, then Z and the closing quote, are appended after
    // it.
    int n = std::snprintf(text, sizeof text, "\"%04d-%02u-%02uT%02u:%02u:%02u",
                          static_cast<int>(t.year), t.month, t.day, t.hour, t.minute, t.second);
    n += static_cast<int>(format_nanos(text + n, static_cast<uint32_t>(nanos)));
    text[n++] = 'Z';
    text[n++] = '"';
    out_.put(text, static_cast<size_t>(n));
    return true;
  }

  bool print_duration(const quire_message &message) {
    const int64_t seconds = scalar<int64_t>(message, 1);
    const int32_t nanos = scalar<int32_t>(message, 2);
    // Besides the range limits, seconds and nanos must not have opposite signs: seconds -1 with
    // nanos 500000000 is refused, while either part may be zero.
    if (seconds < -kDurationMaxSeconds || seconds > kDurationMaxSeconds ||
        nanos <= -kNanosPerSecond || nanos >= kNanosPerSecond || (seconds < 0 && nanos > 0) ||
        (seconds > 0 && nanos < 0)) {
      return fail(QUIRE_ERROR_INVALID_MESSAGE, "Duration out of range");
    }
    char text[48];
    size_t n = 0;
    text[n++] = '"';
    // The sign is written once, followed by both magnitudes. Seconds 0 with nanos -500000000
    // carries its sign only in nanos, which is why nanos is tested too. Negating seconds cannot
    // overflow after the range check.
    if (seconds < 0 || nanos < 0) text[n++] = '-';
    n += format_integer(text + n, static_cast<uint64_t>(seconds < 0 ? -seconds : seconds));
    n += format_nanos(text + n, static_cast<uint32_t>(nanos < 0 ? -nanos : nanos));
    text[n++] = 's';
    text[n++] = '"';
    out_.put(text, n);
    return true;
  }

  // Paths print in lowerCamelCase; one that would not come back as the same snake_case path
  // (upper-case letters, "_" not followed by a lower-case letter) cannot be printed.
  bool print_field_mask(const quire_message &message) {
    const quire_field_descriptor *paths = quire_message_descriptor_get_field(message.descriptor, 1);
    const size_t count = paths != nullptr ? element_count(&message, *paths) : 0;
    out_.put('"');
    for (size_t i = 0; i < count; ++i) {
      const char *path = *static_cast<const char *const *>(element_at(&message, *paths, i));
      if (path == nullptr) path = "";
      // A comma separates paths; an empty path adds nothing between its commas.
      if (i != 0) out_.put(',');
      for (const char *p = path; *p != '\0'; ++p) {
        const char c = *p;
        if (c >= 'A' && c <= 'Z') {
          return fail(QUIRE_ERROR_INVALID_MESSAGE, "FieldMask path does not map to JSON");
        }
        if (c == '_') {
          // An underscore must be followed by a lower-case letter, and that letter is written in
          // upper case, both characters consumed: foo_bar prints as fooBar. foo_1 or a trailing
          // underscore fails after the opening quote and earlier paths are already in the sink.
          if (p[1] < 'a' || p[1] > 'z')
            return fail(QUIRE_ERROR_INVALID_MESSAGE, "FieldMask path does not map to JSON");
          out_.put(static_cast<char>(*++p - 'a' + 'A'));
        } else if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20 ||
                   static_cast<unsigned char>(c) >= 0x80) {
          // Field names are identifiers; nothing else has a camelCase form.
          return fail(QUIRE_ERROR_INVALID_MESSAGE, "FieldMask path does not map to JSON");
        } else {
          out_.put(c);
        }
      }
    }
    out_.put('"');
    return true;
  }

  bool print_value(const quire_message &message) {
    const quire_message_descriptor &descriptor = *message.descriptor;
    // print_message already checked the format metadata of this same descriptor before dispatching
    // here, so the pointer is not null.
    const quire_format_metadata &format = *format_metadata(descriptor);
    for (uint32_t i = 0; i < descriptor.field_count; ++i) {
      const quire_field_descriptor &field = descriptor.fields[i];
      // Only the first emitted field is printed and the loop returns right after it, so later
      // fields are never looked at.
      if (!field_is_emitted(&message, field)) continue;
      const void *member = member_address(&message, field.offset);
      path_.push(field.name);
      bool ok;
      if (field.type == QUIRE_TYPE_DOUBLE) {
        // number_value goes through put_floating with finite_only, so NaN or an infinity fails
        // instead of printing as a string.
        ok = put_floating(*static_cast<const double *>(member), false, true);
      } else {
        ok = put_value(field, format.fields[i], member);
      }
      path_.pop();
      return ok;
    }
    // A Value in which no field is emitted has no JSON form.
    return fail(QUIRE_ERROR_INVALID_MESSAGE, "Value with no kind set");
  }

  bool print_any(const quire_message &message) {
    const quire_field_descriptor *url_field =
        quire_message_descriptor_get_field(message.descriptor, 1);
    const quire_field_descriptor *value_field =
        quire_message_descriptor_get_field(message.descriptor, 2);
    if (url_field == nullptr || value_field == nullptr)
      return fail(QUIRE_ERROR_INVALID_ARGUMENT, "no format metadata");
    const char *url = member_at<const char *>(&message, url_field->offset);
    const quire_binary_data &value = member_at<quire_binary_data>(&message, value_field->offset);
    // An Any with neither a type URL nor a value prints as {} without a registry lookup. A missing
    // or empty URL with a non-empty value still goes on to the lookup.
    if ((url == nullptr || url[0] == '\0') && value.len == 0) {
      out_.put_literal("{}");
      return true;
    }
    if (url == nullptr) url = "";
    const quire_message_descriptor *type;
    // A false return is reported as lack of memory; a null type means the URL names no registered
    // type.
    if (!find_any_type(registry_, url, type)) return fail(QUIRE_ERROR_NO_MEMORY, "out of memory");
    if (type == nullptr) return fail(QUIRE_ERROR_INVALID_ARGUMENT, "Any type not in the registry");
    // The payload is decoded with the printer's allocator. Every path after this point, success or
    // failure, reaches the free at the end of the method.
    quire_message *payload = quire_message_unpack(type, &allocator_, value.len, value.data);
    if (payload == nullptr) return fail(QUIRE_ERROR_MALFORMED, "Any value does not decode");
    open('{');
    bool first = true;
    next_member(first);
    // @type is always the object's first member, before any payload field.
    out_.put_literal("\"@type\"");
    put_colon();
    bool ok = put_text(url);
    const quire_format_metadata *format = format_metadata(*type);
    if (ok) {
      path_.push("value");
      // A well-known payload has a JSON form that is not an object of fields, so it goes under a
      // value key. Any other payload's fields print inline after @type and share `first`, so the
      // commas fall right.
      if (format->well_known != QUIRE_WELL_KNOWN_NONE) {
        next_member(first);
        out_.put_literal("\"value\"");
        put_colon();
        ok = print_message(*payload);
      } else if (depth_ > QUIRE_MAX_NESTING_DEPTH) {
        ok = fail(QUIRE_ERROR_DEPTH, "nested too deeply");
      } else {
        ++depth_;
        ok = print_fields(*payload, *format, first);
        --depth_;
      }
      path_.pop();
    }
    // The object is never empty because @type was written, so in the indented form the closing
    // brace goes on its own line.
    close('}', false);
    quire_message_free_unpacked(payload, &allocator_);
    return ok;
  }

  // The wrapped value (field 1), also when it holds its default.
  bool print_wrapper(const quire_message &message) {
    const quire_message_descriptor &descriptor = *message.descriptor;
    const quire_field_descriptor *field = quire_message_descriptor_get_field(&descriptor, 1);
    if (field == nullptr) return fail(QUIRE_ERROR_INVALID_ARGUMENT, "no format metadata");
    const quire_field_format &format =
        format_metadata(descriptor)->fields[field - descriptor.fields];
    // The value is printed bare, so an Int32Value holding 0 prints as 0 and not as an object.
    return put_value(*field, format, member_address(&message, field->offset));
  }

  bool print_well_known(const quire_message &message, uint32_t kind) {
    switch (kind) {
      case QUIRE_WELL_KNOWN_ANY:
        return print_any(message);
      case QUIRE_WELL_KNOWN_DURATION:
        return print_duration(message);
      case QUIRE_WELL_KNOWN_EMPTY:
        out_.put_literal("{}");
        return true;
      case QUIRE_WELL_KNOWN_FIELD_MASK:
        return print_field_mask(message);
      case QUIRE_WELL_KNOWN_STRUCT: {
        const quire_field_descriptor *fields =
            quire_message_descriptor_get_field(message.descriptor, 1);
        // Struct prints as its map field alone, an object keyed by the map's keys, with no object
        // of its own around it.
        if (fields == nullptr || !is_map_field(*fields))
          return fail(QUIRE_ERROR_INVALID_ARGUMENT, "no format metadata");
        path_.push(fields->name, 0);
        const bool ok = print_map(message, *fields);
        path_.pop();
        return ok;
      }
      case QUIRE_WELL_KNOWN_VALUE:
        return print_value(message);
      case QUIRE_WELL_KNOWN_LIST_VALUE: {
        const quire_field_descriptor *values =
            quire_message_descriptor_get_field(message.descriptor, 1);
        if (values == nullptr) return fail(QUIRE_ERROR_INVALID_ARGUMENT, "no format metadata");
        path_.push(values->name, 0);
        // ListValue prints as a bare array of its values field.
        const bool ok = print_array(message, *values, element_count(&message, *values));
        path_.pop();
        return ok;
      }
      case QUIRE_WELL_KNOWN_TIMESTAMP:
        return print_timestamp(message);
      default:
        // Every kind not named above is treated as a wrapper type.
        return print_wrapper(message);
    }
  }

  const quire_json_options &options_;
  // Counts the messages currently open, for the nesting limit; level_ only affects indentation.
  uint32_t depth_ = 0;
  uint32_t level_ = 0;  // of brackets, for the indented form
};

}  // namespace

}  // namespace quire::detail

extern "C" quire_boolean quire_json_print(const quire_message *message, quire_buffer *sink,
                                          const quire_json_options *options, quire_status *status) {
  using namespace quire::detail;
  // Null arguments fail before the status is reset and before any printer is built.
  if (message == nullptr || sink == nullptr) {
    set_status(status, QUIRE_ERROR_INVALID_ARGUMENT, 0, "null message or sink");
    return 0;
  }
  // Zero-initialized defaults: indent 0 selects the compact form, and every other option is zero
  // as well.
  static const quire_json_options kDefaults = {};
  // The status is set to OK first, so it stays OK unless the walk reports a failure.
  set_ok(status);
  const quire_json_options &chosen = options != nullptr ? *options : kDefaults;
  // A nonzero indent picks the indented instantiation; the choice is made once here, not at each
  // token.
  if (chosen.indent != 0) return JsonPrinter<true>(sink, chosen, status).print(*message) ? 1 : 0;
  return JsonPrinter<false>(sink, chosen, status).print(*message) ? 1 : 0;
}
