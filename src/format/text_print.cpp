// SPDX-License-Identifier: MIT
// The protobuf text format, printing side, laid out as libprotobuf's printer lays it out (and so as
// `protoc --decode` prints): fields by number, one per line, two spaces per level, repeated values
// one line each, maps sorted by key with both key and value, texts and bytes with C escapes and
// every byte outside printable ASCII in octal. Recursion is bounded by the nesting limit.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/emission.h"
#include "core/layout.h"
#include "core/status.h"
#include "core/wire.h"
#include "format/print_support.h"
#include "lex/numbers.h"
#include "quire.h"
#include "reflect/lookup.h"

namespace quire::detail {

namespace {

// A varint of an unknown field's raw bytes, with p moved past it; false when it runs past the end
// or past ten bytes.
bool next_varint(const uint8_t *&p, const uint8_t *end, uint64_t &value) {
  const size_t len = read_varint(p, static_cast<size_t>(end - p), value);
  p += len;
  return len != 0;
}

// How deep libprotobuf's printer looks into unknown fields: a length-delimited payload is shown as
// fields only while this budget, less one for every payload or group around it, stays positive,
// and only when it reads with no more groups nested inside than the budget left.
constexpr int32_t kUnknownBudget = 10;

// One field of a run of raw fields: its number and wire type, and its value: the payload without
// its length for wire type 2, the fields between the tags for a group.
struct RawField {
  uint32_t number;
  uint32_t wire_type;
  const uint8_t *start;
  const uint8_t *stop;
};

enum class Read { kField, kEndGroup, kMalformed };

Read read_field(const uint8_t *&p, const uint8_t *end, int32_t group_budget, RawField &field);

// The fields of a group whose start tag (of field `number`) has been read, through its end tag:
// `stop` is where the end tag begins, and p moves past it. False when the bytes end first, the end
// tag names another field, or groups nest deeper than `group_budget` inside this one.
bool read_group_body(const uint8_t *&p, const uint8_t *end, uint32_t number, int32_t group_budget,
                     const uint8_t *&stop) {
  for (;;) {
    const uint8_t *at = p;
    RawField inner;
    switch (read_field(p, end, group_budget, inner)) {
      case Read::kField:
        continue;
      case Read::kEndGroup:
        if (inner.number != number) return false;
        stop = at;
        return true;
      case Read::kMalformed:
        return false;
    }
  }
}

// The field at p, with p moved past it. An end-group tag is reported, not read as a field.
Read read_field(const uint8_t *&p, const uint8_t *end, int32_t group_budget, RawField &field) {
  uint64_t tag;
  if (!next_varint(p, end, tag) || tag >> 3 == 0 || tag >> 3 > 0x1fffffff) return Read::kMalformed;
  field.number = static_cast<uint32_t>(tag >> 3);
  field.wire_type = static_cast<uint32_t>(tag & 7);
  field.start = p;
  uint64_t skip;
  switch (field.wire_type) {
    case QUIRE_WIRE_TYPE_VARINT:
      if (!next_varint(p, end, skip)) return Read::kMalformed;
      skip = 0;
      break;
    case QUIRE_WIRE_TYPE_64BIT:
      skip = 8;
      break;
    case QUIRE_WIRE_TYPE_32BIT:
      skip = 4;
      break;
    case QUIRE_WIRE_TYPE_LENGTH_PREFIXED:
      if (!next_varint(p, end, skip)) return Read::kMalformed;
      field.start = p;
      break;
    case kWireTypeStartGroup: {
      if (group_budget <= 0) return Read::kMalformed;
      const uint8_t *stop;
      if (!read_group_body(p, end, field.number, group_budget - 1, stop)) return Read::kMalformed;
      field.stop = stop;
      return Read::kField;
    }
    case kWireTypeEndGroup:
      field.stop = p;
      return Read::kEndGroup;
    default:
      return Read::kMalformed;
  }
  if (skip > static_cast<uint64_t>(end - p)) return Read::kMalformed;
  p += skip;
  field.stop = p;
  return Read::kField;
}

// Whether the bytes read as a complete, non-empty run of fields with at most `group_budget` groups
// nested (the test libprotobuf applies before it prints a length-delimited unknown field as a
// nested message).
bool looks_like_message(const uint8_t *p, const uint8_t *end, int32_t group_budget) {
  if (p == end) return false;
  while (p < end) {
    RawField field;
    if (read_field(p, end, group_budget, field) != Read::kField) return false;
  }
  return true;
}

class TextPrinter : PrinterState {
 public:
  TextPrinter(quire_buffer *sink, const quire_text_options &options, quire_status *status)
      : PrinterState(sink, options.allocator, options.types, options.type_count, status),
        options_(options) {}

  bool print(const quire_message &message) {
    if (!check_metadata(message)) return false;
    return print_fields(message);
  }

 private:
  bool check_metadata(const quire_message &message) {
    if (message.descriptor == nullptr) return fail(QUIRE_ERROR_INVALID_ARGUMENT, "no descriptor");
    if (format_metadata(*message.descriptor) == nullptr)
      return fail(QUIRE_ERROR_INVALID_ARGUMENT, "no format metadata");
    return true;
  }

  // -- Layout -------------------------------------------------------------------------------------

  void begin_field(const char *name, size_t len) {
    if (options_.single_line) {
      if (!at_start_) out_.put(' ');
    } else {
      put_indent();
    }
    at_start_ = false;
    out_.put(name, len);
  }
  void begin_field(const char *name) { begin_field(name, std::strlen(name)); }

  void put_indent() {
    static constexpr char kSpaces[] = "                                                        ";
    size_t width = 2 * size_t{level_};
    while (width > 0) {
      const size_t n = width < sizeof kSpaces - 1 ? width : sizeof kSpaces - 1;
      out_.put(kSpaces, n);
      width -= n;
    }
  }

  void end_line() {
    if (!options_.single_line) out_.put('\n');
  }

  // After begin_field(): " {" and a new level.
  bool open_block() {
    if (level_ >= QUIRE_MAX_NESTING_DEPTH) return fail(QUIRE_ERROR_DEPTH, "nested too deeply");
    out_.put_literal(" {");
    end_line();
    ++level_;
    return true;
  }
  void close_block() {
    --level_;
    if (options_.single_line) {
      out_.put_literal(" }");
    } else {
      put_indent();
      out_.put_literal("}\n");
    }
  }

  // -- Scalars ------------------------------------------------------------------------------------

  void put_integer(int64_t value) {
    char *p = out_.reserve(kNumberTextSize);
    out_.commit(format_integer(p, value));
  }
  void put_unsigned(uint64_t value) {
    char *p = out_.reserve(kNumberTextSize);
    out_.commit(format_integer(p, value));
  }

  void put_floating(double value, bool is_float) {
    if (std::isnan(value)) {
      out_.put_literal("nan");
    } else if (std::isinf(value)) {
      if (value > 0) {
        out_.put_literal("inf");
      } else {
        out_.put_literal("-inf");
      }
    } else {
      char *p = out_.reserve(kNumberTextSize);
      out_.commit(is_float ? format_float(p, static_cast<float>(value)) : format_double(p, value));
    }
  }

  // C escapes; printable ASCII runs are copied whole.
  void put_quoted(const uint8_t *data, size_t len) {
    // Empty bytes may have no block at all.
    if (len == 0) {
      out_.put_literal("\"\"");
      return;
    }
    out_.put('"');
    size_t run = 0;
    for (size_t i = 0; i < len; ++i) {
      const uint8_t c = data[i];
      if (c >= 0x20 && c < 0x7f && c != '"' && c != '\'' && c != '\\') continue;
      out_.put(reinterpret_cast<const char *>(data) + run, i - run);
      run = i + 1;
      switch (c) {
        case '\n':
          out_.put_literal("\\n");
          break;
        case '\r':
          out_.put_literal("\\r");
          break;
        case '\t':
          out_.put_literal("\\t");
          break;
        case '"':
          out_.put_literal("\\\"");
          break;
        case '\'':
          out_.put_literal("\\'");
          break;
        case '\\':
          out_.put_literal("\\\\");
          break;
        default: {
          const char octal[4] = {'\\', static_cast<char>('0' + (c >> 6)),
                                 static_cast<char>('0' + (c >> 3 & 7)),
                                 static_cast<char>('0' + (c & 7))};
          out_.put(octal, sizeof octal);
        }
      }
    }
    out_.put(reinterpret_cast<const char *>(data) + run, len - run);
    out_.put('"');
  }

  // "name: value" or "name { ... }" for one value of a field.
  bool print_value(TextName name, const quire_field_descriptor &field,
                   const quire_field_format &format, const void *member) {
    begin_field(name.name, name.len);
    if (field.type == QUIRE_TYPE_MESSAGE) {
      const quire_message *nested = *static_cast<const quire_message *const *>(member);
      if (!open_block()) return false;
      if (nested != nullptr) {
        if (!check_metadata(*nested) || !print_fields(*nested)) return false;
      }
      close_block();
      return true;
    }
    out_.put_literal(": ");
    switch (field.type) {
      case QUIRE_TYPE_INT32:
      case QUIRE_TYPE_SINT32:
      case QUIRE_TYPE_SFIXED32:
        put_integer(*static_cast<const int32_t *>(member));
        break;
      case QUIRE_TYPE_UINT32:
      case QUIRE_TYPE_FIXED32:
        put_unsigned(*static_cast<const uint32_t *>(member));
        break;
      case QUIRE_TYPE_INT64:
      case QUIRE_TYPE_SINT64:
      case QUIRE_TYPE_SFIXED64:
        put_integer(*static_cast<const int64_t *>(member));
        break;
      case QUIRE_TYPE_UINT64:
      case QUIRE_TYPE_FIXED64:
        put_unsigned(*static_cast<const uint64_t *>(member));
        break;
      case QUIRE_TYPE_FLOAT:
        put_floating(*static_cast<const float *>(member), true);
        break;
      case QUIRE_TYPE_DOUBLE:
        put_floating(*static_cast<const double *>(member), false);
        break;
      case QUIRE_TYPE_BOOL:
        if (*static_cast<const quire_boolean *>(member) != 0) {
          out_.put_literal("true");
        } else {
          out_.put_literal("false");
        }
        break;
      case QUIRE_TYPE_ENUM: {
        const int32_t value = *static_cast<const int32_t *>(member);
        const quire_enum_value *named =
            format.enum_type != nullptr ? quire_enum_descriptor_get_value(format.enum_type, value)
                                        : nullptr;
        if (named != nullptr) {
          out_.put(named->name, std::strlen(named->name));
        } else {
          put_integer(value);
        }
        break;
      }
      case QUIRE_TYPE_STRING: {
        const char *text = *static_cast<const char *const *>(member);
        if (text == nullptr) text = "";
        put_quoted(reinterpret_cast<const uint8_t *>(text), std::strlen(text));
        break;
      }
      case QUIRE_TYPE_BYTES: {
        const quire_binary_data &bytes = *static_cast<const quire_binary_data *>(member);
        put_quoted(bytes.data, bytes.len);
        break;
      }
      default:
        return fail(QUIRE_ERROR_INVALID_MESSAGE, "unknown type code");
    }
    end_line();
    return true;
  }

  // -- Messages -----------------------------------------------------------------------------------

  bool print_fields(const quire_message &message) {
    const quire_message_descriptor &descriptor = *message.descriptor;
    const quire_format_metadata &format = *format_metadata(descriptor);
    if (format.well_known == QUIRE_WELL_KNOWN_ANY) {
      const Expansion expansion = print_expanded_any(message);
      if (expansion != Expansion::kNotPossible) return expansion == Expansion::kPrinted;
    }
    for (uint32_t i = 0; i < descriptor.field_count; ++i) {
      const quire_field_descriptor &field = descriptor.fields[i];
      const quire_field_format &field_format = format.fields[i];
      if (field.label == QUIRE_LABEL_REPEATED) {
        const size_t count = element_count(&message, field);
        if (count == 0) continue;
        path_.push(field.name, 0);
        const bool ok = is_map_field(field) ? print_map(message, field, count)
                                            : print_repeated(message, field, field_format, count);
        path_.pop();
        if (!ok) return false;
        continue;
      }
      if (!field_is_emitted(&message, field)) continue;
      const void *member = member_address(&message, field.offset);
      path_.push(field.name);
      if (field.type == QUIRE_TYPE_MESSAGE && *static_cast<const void *const *>(member) == nullptr)
        return fail(QUIRE_ERROR_INVALID_MESSAGE, "missing required message");
      if (!print_value(field_text_name(descriptor, field), field, field_format, member))
        return false;
      path_.pop();
    }
    if (options_.print_unknown_fields && message.unknown_field_count != 0) {
      for (uint32_t i = 0; i < message.unknown_field_count; ++i) {
        if (!print_unknown_record(message.unknown_fields[i])) return false;
      }
    }
    return true;
  }

  bool print_repeated(const quire_message &message, const quire_field_descriptor &field,
                      const quire_field_format &format, size_t count) {
    const size_t step = element_size(field.type);
    const char *element = member_at<const char *>(&message, field.offset);
    const TextName name = field_text_name(*message.descriptor, field);
    for (size_t i = 0; i < count; ++i, element += step) {
      path_.set_index(i);
      if (field.type == QUIRE_TYPE_MESSAGE &&
          *reinterpret_cast<const void *const *>(element) == nullptr)
        return fail(QUIRE_ERROR_INVALID_MESSAGE, "missing element");
      if (!print_value(name, field, format, element)) return false;
    }
    return true;
  }

  bool print_map(const quire_message &message, const quire_field_descriptor &field, size_t count) {
    const quire_message *const *entries =
        member_at<const quire_message *const *>(&message, field.offset);
    MapOrder order(allocator_);
    if (const quire_error error = order.build(entries, count); error != QUIRE_OK)
      return fail(error, error == QUIRE_ERROR_NO_MEMORY ? "out of memory" : "missing map entry");
    const quire_message_descriptor &entry_type = *message_type(field);
    const quire_format_metadata *entry_format = format_metadata(entry_type);
    const quire_field_descriptor *key = map_key_field(entry_type);
    const quire_field_descriptor *value = map_value_field(entry_type);
    if (entry_format == nullptr || key == nullptr || value == nullptr)
      return fail(QUIRE_ERROR_INVALID_ARGUMENT, "no format metadata");
    const quire_field_format &key_format = entry_format->fields[key - entry_type.fields];
    const quire_field_format &value_format = entry_format->fields[value - entry_type.fields];
    for (size_t i = 0; i < order.size(); ++i) {
      const quire_message &entry = *entries[order[i]];
      path_.set_index(order[i]);
      begin_field(field.name);
      if (!open_block()) return false;
      if (!print_value(field_text_name(entry_type, *key), *key, key_format,
                       member_address(&entry, key->offset)) ||
          !print_value(field_text_name(entry_type, *value), *value, value_format,
                       member_address(&entry, value->offset)))
        return false;
      close_block();
    }
    return true;
  }

  enum class Expansion { kPrinted, kNotPossible, kFailed };

  // `[type.googleapis.com/pkg.Type] { ... }` when the registry knows the type and the value
  // decodes; otherwise nothing is printed and the Any shows its own fields.
  Expansion print_expanded_any(const quire_message &message) {
    const quire_field_descriptor *url_field =
        quire_message_descriptor_get_field(message.descriptor, 1);
    const quire_field_descriptor *value_field =
        quire_message_descriptor_get_field(message.descriptor, 2);
    if (url_field == nullptr || value_field == nullptr || options_.types == nullptr)
      return Expansion::kNotPossible;
    const char *url = member_at<const char *>(&message, url_field->offset);
    if (url == nullptr || url[0] == '\0') return Expansion::kNotPossible;
    const quire_message_descriptor *type;
    if (!find_any_type(registry_, url, type)) {
      fail(QUIRE_ERROR_NO_MEMORY, "out of memory");
      return Expansion::kFailed;
    }
    if (type == nullptr) return Expansion::kNotPossible;
    const quire_binary_data &value = member_at<quire_binary_data>(&message, value_field->offset);
    quire_message *payload = quire_message_unpack(type, &allocator_, value.len, value.data);
    if (payload == nullptr) return Expansion::kNotPossible;
    begin_field("[");
    out_.put(url, std::strlen(url));
    out_.put(']');
    path_.push("value");
    bool ok = open_block();
    if (ok) {
      ok = print_fields(*payload);
      if (ok) close_block();
    }
    path_.pop();
    quire_message_free_unpacked(payload, &allocator_);
    return ok ? Expansion::kPrinted : Expansion::kFailed;
  }

  // An unknown field kept in a message: the record's bytes hold a length-delimited payload with its
  // length, and a group's fields through its end tag.
  bool print_unknown_record(const quire_unknown_field &unknown) {
    const uint8_t *p = unknown.data;
    const uint8_t *end = p + unknown.len;
    RawField field{unknown.tag, unknown.wire_type, p, end};
    if (unknown.wire_type == QUIRE_WIRE_TYPE_LENGTH_PREFIXED) {
      uint64_t length;
      if (!next_varint(p, end, length) || length > static_cast<uint64_t>(end - p))
        return fail(QUIRE_ERROR_INVALID_MESSAGE, "malformed unknown field");
      field.start = p;
      field.stop = p + length;
    } else if (unknown.wire_type == kWireTypeStartGroup) {
      // Bounded only so that a record built by hand cannot recurse without end; the printer's own
      // nesting limit applies as it prints.
      if (!read_group_body(p, end, unknown.tag, QUIRE_MAX_NESTING_DEPTH, field.stop) || p != end)
        return fail(QUIRE_ERROR_INVALID_MESSAGE, "malformed unknown field");
    }
    return print_unknown(field, kUnknownBudget);
  }

  // Every field of a run that read_field() has accepted.
  bool print_unknown_run(const uint8_t *p, const uint8_t *end, int32_t budget) {
    while (p < end) {
      RawField field;
      if (read_field(p, end, QUIRE_MAX_NESTING_DEPTH, field) != Read::kField)
        return fail(QUIRE_ERROR_INVALID_MESSAGE, "malformed unknown field");
      if (!print_unknown(field, budget)) return false;
    }
    return true;
  }

  // An unknown field by number, as libprotobuf prints it: a group as a nested message, a
  // length-delimited payload that reads as fields likewise, anything else as escaped bytes.
  bool print_unknown(const RawField &field, int32_t budget) {
    char name[kNumberTextSize];
    const size_t name_len = format_integer(name, uint64_t{field.number});
    begin_field(name, name_len);
    const uint8_t *p = field.start;
    const uint8_t *end = field.stop;
    switch (field.wire_type) {
      case QUIRE_WIRE_TYPE_VARINT: {
        uint64_t value = 0;
        next_varint(p, end, value);
        out_.put_literal(": ");
        put_unsigned(value);
        break;
      }
      case QUIRE_WIRE_TYPE_32BIT:
      case QUIRE_WIRE_TYPE_64BIT: {
        const size_t width = field.wire_type == QUIRE_WIRE_TYPE_32BIT ? 4 : 8;
        uint64_t value = 0;
        for (size_t k = 0; k < width && p + k < end; ++k)
          value |= uint64_t{p[k]} << (8 * k);
        static constexpr char kHex[] = "0123456789abcdef";
        char text[20] = {':', ' ', '0', 'x'};
        for (size_t k = 0; k < 2 * width; ++k)
          text[4 + k] = kHex[value >> (4 * (2 * width - 1 - k)) & 15];
        out_.put(text, 4 + 2 * width);
        break;
      }
      case QUIRE_WIRE_TYPE_LENGTH_PREFIXED:
        // Below the printer's own nesting limit too, so that a decoded tree always prints.
        if (budget > 0 && level_ < QUIRE_MAX_NESTING_DEPTH &&
            looks_like_message(p, end,
                               std::min<int32_t>(budget, QUIRE_MAX_NESTING_DEPTH - 1 -
                                                             static_cast<int32_t>(level_)))) {
          if (!open_block() || !print_unknown_run(p, end, budget - 1)) return false;
          close_block();
          return true;
        }
        out_.put_literal(": ");
        put_quoted(p, static_cast<size_t>(end - p));
        break;
      case kWireTypeStartGroup:
        if (!open_block() || !print_unknown_run(p, end, budget - 1)) return false;
        close_block();
        return true;
      default:
        return fail(QUIRE_ERROR_INVALID_MESSAGE, "unknown field of an unknown wire type");
    }
    end_line();
    return true;
  }

  const quire_text_options &options_;
  uint32_t level_ = 0;
  bool at_start_ = true;
};

}  // namespace

}  // namespace quire::detail

extern "C" quire_boolean quire_text_print(const quire_message *message, quire_buffer *sink,
                                          const quire_text_options *options, quire_status *status) {
  using namespace quire::detail;
  if (message == nullptr || sink == nullptr) {
    set_status(status, QUIRE_ERROR_INVALID_ARGUMENT, 0, "null message or sink");
    return 0;
  }
  static const quire_text_options kDefaults = {};
  set_ok(status);
  TextPrinter printer(sink, options != nullptr ? *options : kDefaults, status);
  return printer.print(*message) ? 1 : 0;
}
