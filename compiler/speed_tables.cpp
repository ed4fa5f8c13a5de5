// SPDX-License-Identifier: MIT
// Per-message encode functions hung off the descriptor's speed tables. The general encode walk
// reads a 72-byte record and a companion word for every field, present or not, and dispatches on
// the type at run time; compiled from the schema, each field becomes one test of its own member and
// straight-line code with the tag bytes known in advance. They must give exactly the walk's bytes,
// so the emission rule below is the walk's, field kind by field kind.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "emit.h"
#include "values.h"

namespace quire::compiler {

namespace {

using FD = pb::FieldDescriptor;

// When the general walk writes a field: the library's own classification of the field.
enum class Emission { kAlways, kHasFlag, kReference, kOneofCase, kImplicit, kRepeated };

Emission emission_of(const FD *field) {
  switch (field_class_of(field)) {
    case detail::FieldClass::kRepeated:
      return Emission::kRepeated;
    case detail::FieldClass::kOneofMember:
      return Emission::kOneofCase;
    case detail::FieldClass::kHasFlag:
      return Emission::kHasFlag;
    case detail::FieldClass::kReference:
      return Emission::kReference;
    case detail::FieldClass::kRequired:
      return Emission::kAlways;
    case detail::FieldClass::kImplicit:
    case detail::FieldClass::kNoLabel:
      break;
  }
  return Emission::kImplicit;
}

bool by_reference(const FD *field) {
  return field->type() == FD::TYPE_STRING || is_message_valued(field);
}

// Bytes every value of the type takes, 0 when it depends on the value.
int fixed_width(const FD *field) {
  switch (field->type()) {
    case FD::TYPE_SFIXED32:
    case FD::TYPE_FIXED32:
    case FD::TYPE_FLOAT:
      return 4;
    case FD::TYPE_SFIXED64:
    case FD::TYPE_FIXED64:
    case FD::TYPE_DOUBLE:
      return 8;
    case FD::TYPE_BOOL:
      return 1;
    default:
      return 0;
  }
}

std::vector<uint8_t> tag_bytes(uint32_t number, int wire) {
  uint64_t v = (uint64_t{number} << 3) | static_cast<uint64_t>(wire);
  std::vector<uint8_t> bytes;
  while (v >= 0x80) {
    bytes.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  bytes.push_back(static_cast<uint8_t>(v));
  return bytes;
}

// Bytes of the tags around one value: a group's end tag repeats its start tag's length.
size_t tags_size(const FD *field) {
  const size_t tag =
      tag_bytes(static_cast<uint32_t>(field->number()), field_wire_type(field)).size();
  return is_group(field) ? 2 * tag : tag;
}

std::string write_tag(uint32_t number, int wire, const std::string &indent) {
  std::string out = indent;
  for (uint8_t b : tag_bytes(number, wire)) {
    char text[24];
    std::snprintf(text, sizeof text, "*quire_p++ = 0x%02Xu; ", b);
    out += text;
  }
  out.pop_back();
  return out + "\n";
}

// Names of the functions of a nested message's type: its own generated ones when it is compiled
// in the same source (and so visible), the library's entry points otherwise.
struct Nested {
  std::string descriptor, size, pack;
};

class FieldEmitter {
 public:
  FieldEmitter(const pb::Descriptor *message, const MessageLayout &layout)
      : message_(message), layout_(layout) {}

  void emit(const FD *field, std::string *size, std::string *pack, std::string *within) {
    bind(field);
    const uint32_t number = static_cast<uint32_t>(field->number());
    const Emission emission = emission_of(field);
    if (emission == Emission::kRepeated) {
      emit_repeated(field, number, size, pack, within);
      return;
    }
    const std::string condition = condition_of(field, emission, member_);
    const std::string tag = std::to_string(tags_size(field));
    *size += condition.empty() ? "  " : "  if (" + condition + ") ";
    const int width = fixed_width(field);
    if (width != 0) {
      *size += "quire_n += " + std::to_string(std::stoi(tag) + width) + ";\n";
    } else if (is_large(field)) {
      *size += "quire_big = quire_speed_add_bounded(quire_big, " + large_size(field, tag, member_) +
               ");\n";
    } else {
      *size += "quire_n += " + tag + " + " + payload_size(field, member_) + ";\n";
    }
    emit_single_pack(field, emission, number, condition, false, pack);
    emit_single_pack(field, emission, number, condition, true, within);
  }

  // One member that is zero whenever the field is absent, so that several fields are skipped at
  // once when the OR of theirs is zero; empty when no single member tells (required and oneof
  // fields, a text or reference whose absence is a non-null default, floating-point values).
  // `wide` is set when the member is 64 bits.
  std::string absence_word(const FD *field, bool *wide) {
    bind(field);
    *wide = true;
    switch (emission_of(field)) {
      case Emission::kHasFlag:
        *wide = false;
        return "(uint32_t)" + companion_;
      case Emission::kRepeated:
        return companion_;
      case Emission::kReference:
        if (default_value_expression(field) != "NULL") return "";
        return "(uintptr_t)" + member_;
      case Emission::kImplicit:
        switch (field->type()) {
          case FD::TYPE_FLOAT:
          case FD::TYPE_DOUBLE:
          case FD::TYPE_STRING:  // absent is the shared empty text, not null
            return "";
          case FD::TYPE_BYTES:
            return member_ + ".len";
          case FD::TYPE_MESSAGE:
          case FD::TYPE_GROUP:
            return "(uintptr_t)" + member_;
          case FD::TYPE_INT64:
          case FD::TYPE_UINT64:
          case FD::TYPE_SINT64:
          case FD::TYPE_FIXED64:
          case FD::TYPE_SFIXED64:
            return "(uint64_t)" + member_;
          default:
            *wide = false;
            return "(uint32_t)" + member_;
        }
      case Emission::kAlways:
      case Emission::kOneofCase:
        break;
    }
    return "";
  }

 private:
  void bind(const FD *field) {
    const MessageLayout::Field &names = layout_.field(field);
    const MessageLayout::Oneof *oneof = layout_.oneof_of(field);
    member_ = "quire_m->" + (oneof != nullptr ? oneof->member + "." + names.member : names.member);
    companion_ = "quire_m->" + (oneof != nullptr ? oneof->case_word : names.companion);
  }

  // Writing the tag through a byte pointer, which may alias the message, would make the compiler
  // read a member again after its test; a member the test reads is copied to a local first.
  void emit_single_pack(const FD *field, Emission emission, uint32_t number,
                        const std::string &condition, bool within, std::string *pack) const {
    const bool oneof_reference = emission == Emission::kOneofCase && by_reference(field);
    if (emission != Emission::kReference && emission != Emission::kImplicit && !oneof_reference) {
      const std::string indent = condition.empty() ? "  " : "    ";
      if (!condition.empty()) *pack += "  if (" + condition + ") {\n";
      *pack += write_field(field, number, member_, indent, within);
      if (!condition.empty()) *pack += "  }\n";
      return;
    }
    const std::string value = "quire_v";
    std::string open = "  {\n";
    std::string close = "  }\n";
    if (oneof_reference) {
      open = "  if (" + companion_ + " == " + std::to_string(field->number()) + "u) {\n";
    }
    *pack += open;
    *pack += "    const " + c_value_type(field) + " " + value + " = " + member_ + ";\n";
    *pack +=
        "    if (" +
        (oneof_reference ? reference_test(field, value) : condition_of(field, emission, value)) +
        ") {\n";
    *pack += write_field(field, number, value, "      ", within);
    *pack += "    }\n" + close;
  }

  // Tag and value of one present value, at quire_p. Within bounds (the pack_within functions),
  // the room is tested first, exactly: a value that does not fit ends the function with
  // QUIRE_SPEED_NO_ROOM. Scalars take at most 15 bytes, so while 16 are left (quire_p at most
  // quire_limit) their test is one comparison and the exact size is reached only near the end.
  std::string write_field(const FD *field, uint32_t number, const std::string &v,
                          const std::string &indent, bool within) const {
    const int wire = field_wire_type(field);
    const std::string tag_count = std::to_string(tag_bytes(number, wire).size());
    const std::string tag = write_tag(number, wire, indent);
    // A group's fields are closed by its end tag: the start tag with the wire type of the end.
    const std::string end_tag = is_group(field) ? write_tag(number, 4, indent) : "";
    if (!within) return tag + indent + write_value(field, v) + "\n" + end_tag;
    const std::string fail = " return QUIRE_SPEED_NO_ROOM;\n";
    const std::string room = "(size_t)(quire_end - quire_p)";
    switch (field->type()) {
      case FD::TYPE_STRING:
      case FD::TYPE_BYTES: {
        const bool text = field->type() == FD::TYPE_STRING;
        const std::string data = text ? v : v + ".data";
        std::string out = indent + "{\n";
        out += indent + "  const size_t quire_len = " +
               (text ? "quire_speed_text_length(" + v + ")" : v + ".len") + ";\n";
        out +=
            indent + "  if (!quire_speed_fits(" + tag_count + ", quire_len, " + room + "))" + fail;
        out += write_tag(number, wire, indent + "  ");
        out +=
            indent + "  quire_p += quire_speed_write_prefixed(" + data + ", quire_len, quire_p);\n";
        return out + indent + "}\n";
      }
      case FD::TYPE_MESSAGE:
      case FD::TYPE_GROUP: {
        std::string out = indent + "if (" + room + " < " + tag_count + ")" + fail;
        out += tag;
        out += indent + "{\n";
        out += indent + "  const size_t quire_w = " + write_nested_within(field, v) + ";\n";
        out += indent + "  if (quire_w == QUIRE_SPEED_NO_ROOM)" + fail;
        out += indent + "  quire_p += quire_w;\n";
        out += indent + "}\n";
        if (is_group(field))
          out += indent + "if (" + room + " < " + tag_count + ")" + fail + end_tag;
        return out;
      }
      default: {
        const int width = fixed_width(field);
        const std::string need = width != 0 ? std::to_string(std::stoi(tag_count) + width)
                                            : tag_count + " + " + payload_size(field, v);
        return indent + "if (QUIRE_SPEED_UNLIKELY((uintptr_t)quire_p > quire_limit) && " + need +
               " > " + room + ")" + fail + tag + indent + write_value(field, v) + "\n";
      }
    }
  }

  std::string write_nested_within(const FD *field, const std::string &v,
                                  const std::string &at = "quire_p") const {
    const pb::Descriptor *type = field->message_type();
    const MessageSymbols s(type);
    const std::string own =
        type->file() == message_->file() && has_pack_within(type) ? s.speed_pack_within : "NULL";
    return std::string(is_group(field) ? "quire_speed_write_group_within("
                                       : "quire_speed_write_nested_within(") +
           "(const quire_message *)" + v + ", &" + s.descriptor + ", " + own + ", " + at +
           ", quire_end)";
  }

  std::string reference_test(const FD *field, const std::string &v) const {
    const std::string default_value = default_value_expression(field);
    return v + " != NULL" +
           (default_value == "NULL" ? "" : " && (const void *)" + v + " != " + default_value);
  }

  std::string condition_of(const FD *field, Emission emission, const std::string &v) const {
    switch (emission) {
      case Emission::kAlways:
        return "";
      case Emission::kHasFlag:
        return companion_ + " != 0";
      case Emission::kReference:
        return reference_test(field, v);
      case Emission::kOneofCase: {
        std::string test = companion_ + " == " + std::to_string(field->number()) + "u";
        if (by_reference(field)) test += " && " + reference_test(field, v);
        return test;
      }
      case Emission::kImplicit:
        switch (field->type()) {
          case FD::TYPE_FLOAT:
            return "quire_speed_float_present(" + v + ")";
          case FD::TYPE_DOUBLE:
            return "quire_speed_double_present(" + v + ")";
          case FD::TYPE_STRING:
            return v + " != NULL && " + v + "[0] != '\\0'";
          case FD::TYPE_BYTES:
            return v + ".len != 0";
          case FD::TYPE_MESSAGE:
          case FD::TYPE_GROUP:
            return v + " != NULL";
          default:
            return v + " != 0";
        }
      case Emission::kRepeated:
        break;
    }
    return "";
  }

  Nested nested(const FD *field) const {
    const pb::Descriptor *type = field->message_type();
    const MessageSymbols s(type);
    if (type->file() == message_->file() && has_compiled_encoders(type))
      return {"&" + s.descriptor, s.speed_get_packed_size, s.speed_pack};
    return {"&" + s.descriptor, "quire_speed_library_size", "quire_message_pack"};
  }

  // Byte blocks and nested messages: their lengths are not bounded by memory the encoder reads, so
  // their sizes are summed with saturation, tag included.
  static bool is_large(const FD *field) {
    return field->type() == FD::TYPE_BYTES || is_message_valued(field);
  }

  std::string large_size(const FD *field, const std::string &tag, const std::string &v) const {
    if (field->type() == FD::TYPE_BYTES)
      return "quire_speed_prefixed_size(" + tag + ", " + v + ".len)";
    const Nested n = nested(field);
    return std::string(is_group(field) ? "quire_speed_group_size(" : "quire_speed_nested_size(") +
           tag + ", (const quire_message *)" + v + ", " + n.descriptor + ", " + n.size + ")";
  }

  // Bytes after the tag for one value of a type whose size is bounded by the memory it is in.
  std::string payload_size(const FD *field, const std::string &v) const {
    switch (field->type()) {
      case FD::TYPE_INT32:
      case FD::TYPE_ENUM:
        return "quire_speed_int32_size(" + v + ")";
      case FD::TYPE_SINT32:
        return "quire_speed_varint32_size(quire_speed_zigzag32(" + v + "))";
      case FD::TYPE_UINT32:
        return "quire_speed_varint32_size(" + v + ")";
      case FD::TYPE_INT64:
        return "quire_speed_varint64_size((uint64_t)" + v + ")";
      case FD::TYPE_UINT64:
        return "quire_speed_varint64_size(" + v + ")";
      case FD::TYPE_SINT64:
        return "quire_speed_varint64_size(quire_speed_zigzag64(" + v + "))";
      case FD::TYPE_STRING:
        return "quire_speed_text_size(" + v + ")";
      default:
        return std::to_string(fixed_width(field));
    }
  }

  // The statement writing one value (without its tag) at the pointer `at` and advancing it.
  std::string write_value(const FD *field, const std::string &v,
                          const std::string &at = "quire_p") const {
    const std::string advance = at + " += ";
    const std::string tail = ", " + at + ");";
    switch (field->type()) {
      case FD::TYPE_INT32:
      case FD::TYPE_ENUM:
        return advance + "quire_speed_write_int32(" + v + tail;
      case FD::TYPE_SINT32:
        return advance + "quire_speed_write_varint32(quire_speed_zigzag32(" + v + ")" + tail;
      case FD::TYPE_UINT32:
        return advance + "quire_speed_write_varint32(" + v + tail;
      case FD::TYPE_INT64:
        return advance + "quire_speed_write_varint64((uint64_t)" + v + tail;
      case FD::TYPE_UINT64:
        return advance + "quire_speed_write_varint64(" + v + tail;
      case FD::TYPE_SINT64:
        return advance + "quire_speed_write_varint64(quire_speed_zigzag64(" + v + ")" + tail;
      case FD::TYPE_SFIXED32:
      case FD::TYPE_FIXED32:
      case FD::TYPE_FLOAT:
        return advance + "quire_speed_write_fixed32(&" + v + tail;
      case FD::TYPE_SFIXED64:
      case FD::TYPE_FIXED64:
      case FD::TYPE_DOUBLE:
        return advance + "quire_speed_write_fixed64(&" + v + tail;
      case FD::TYPE_BOOL:
        return "*" + at + "++ = (uint8_t)(" + v + " != 0);";
      case FD::TYPE_STRING:
        return advance + "quire_speed_write_text(" + v + tail;
      case FD::TYPE_BYTES:
        return advance + "quire_speed_write_prefixed(" + v + ".data, " + v + ".len" + tail;
      case FD::TYPE_MESSAGE:
      case FD::TYPE_GROUP: {
        const Nested n = nested(field);
        return advance +
               (is_group(field) ? "quire_speed_write_group(" : "quire_speed_write_nested(") +
               "(const quire_message *)" + v + ", " + n.descriptor + ", " + n.pack + tail;
      }
    }
    return "";
  }

  void emit_repeated(const FD *field, uint32_t number, std::string *size, std::string *pack,
                     std::string *within) {
    // Count and array in locals: the loops store through byte pointers (pack) or call out (nested
    // sizes), after which the compiler would read both again for every element.
    const std::string count = "quire_count";
    const std::string array = "quire_a";
    const std::string element = array + "[quire_i]";
    const std::string loop = "for (size_t quire_i = 0; quire_i < " + count + "; ++quire_i)";
    const std::string fail = " return QUIRE_SPEED_NO_ROOM;\n";
    const std::string room = "(size_t)(quire_end - quire_p)";
    const int width = fixed_width(field);
    const std::string open = "  {\n    const size_t " + count + " = " + companion_ + ";\n    if (" +
                             count + " != 0) {\n    " + c_value_type(field) + " const *const " +
                             array + " = " + member_ + ";\n    (void)" + array + ";\n";
    *size += open;
    *pack += open;
    *within += open;
    if (field->is_packed()) {
      const std::string tag = std::to_string(tag_bytes(number, 2).size());
      *pack += write_tag(number, 2, "    ");
      if (width != 0) {
        *size += "    quire_big = quire_speed_add_bounded(quire_big, quire_speed_prefixed_size(" +
                 tag + ", quire_speed_multiply(" + count + ", " + std::to_string(width) + ")));\n";
        *within += "    if (!quire_speed_fits(" + tag + ", quire_speed_multiply(" + count + ", " +
                   std::to_string(width) + "), " + room + "))" + fail;
        *within += write_tag(number, 2, "    ");
      } else {
        *size += "    uint64_t quire_run = 0;\n";
        *size += "    " + loop + " quire_run += " + payload_size(field, element) + ";\n";
        *size += "    quire_n += quire_speed_prefixed_size(" + tag + ", quire_run);\n";
      }
      if (width > 1) {
        const std::string write = "    quire_p += quire_speed_write_prefixed(" + array + ", " +
                                  count + " * " + std::to_string(width) + ", quire_p);\n";
        *pack += write;
        *within += write;
      } else if (width == 1) {
        const std::string write = "    quire_p += quire_speed_write_varint64(" + count +
                                  ", quire_p);\n    " + loop + " *quire_p++ = (uint8_t)(" +
                                  element + " != 0);\n";
        *pack += write;
        *within += write;
      } else {
        // A varint run: its length is known only once written, so the prefix is settled after,
        // reserved for the shortest run (one byte per element).
        const std::string reserve =
            "    const size_t quire_reserved = quire_speed_varint64_size(" + count + ");\n";
        *pack += reserve;
        *pack += "    uint8_t *quire_q = quire_p + quire_reserved;\n";
        *pack += "    " + loop + " " + write_value(field, element, "quire_q") + "\n";
        *pack +=
            "    quire_p += quire_speed_settle_prefix(quire_p, quire_reserved, (size_t)(quire_q - "
            "quire_p - quire_reserved));\n";
        *within += reserve;
        *within += "    if (" + room + " < " + tag + " + quire_reserved)" + fail;
        *within += write_tag(number, 2, "    ");
        *within += "    uint8_t *quire_q = quire_p + quire_reserved;\n";
        *within += "    " + loop + " {\n";
        *within += "      if (QUIRE_SPEED_UNLIKELY((uintptr_t)quire_q > quire_limit) && " +
                   payload_size(field, element) + " > (size_t)(quire_end - quire_q))" + fail;
        *within += "      " + write_value(field, element, "quire_q") + "\n    }\n";
        *within +=
            "    {\n      const size_t quire_w = quire_speed_settle_prefix_within(quire_p, "
            "quire_reserved, (size_t)(quire_q - quire_p - quire_reserved), quire_end);\n";
        *within += "      if (quire_w == QUIRE_SPEED_NO_ROOM)" + fail;
        *within += "      quire_p += quire_w;\n    }\n";
      }
    } else {
      const std::string tag = std::to_string(tags_size(field));
      if (width != 0) {
        *size += "    quire_big = quire_speed_add_bounded(quire_big, quire_speed_multiply(" +
                 count + ", " + std::to_string(std::stoi(tag) + width) + "));\n";
      } else {
        *size += "    quire_big = quire_speed_add_bounded(quire_big, quire_speed_multiply(" +
                 count + ", " + tag + "));\n";
        if (is_large(field)) {
          *size += "    " + loop + " quire_big = quire_speed_add_bounded(quire_big, " +
                   large_size(field, "0", element) + ");\n";
        } else {
          *size += "    " + loop + " quire_n += " + payload_size(field, element) + ";\n";
        }
      }
      *pack += "    " + loop + " {\n";
      *pack += write_field(field, number, element, "      ", false) + "    }\n";
      if (width != 0) {
        // Every element takes the same bytes: one test for the whole run.
        *within += "    if (quire_speed_multiply(" + count + ", " +
                   std::to_string(std::stoi(tag) + width) + ") > " + room + ")" + fail;
        *within += "    " + loop + " {\n";
        *within += write_tag(number, field_wire_type(field), "      ");
        *within += "      " + write_value(field, element) + "\n    }\n";
      } else {
        *within += "    " + loop + " {\n";
        *within += write_field(field, number, element, "      ", true);
        *within += "    }\n";
      }
    }
    *size += "    }\n  }\n";
    *pack += "    }\n  }\n";
    *within += "    }\n  }\n";
  }

  const pb::Descriptor *message_;
  const MessageLayout &layout_;
  std::string member_, companion_;
};

std::vector<const FD *> fields_by_number(const MessageLayout &layout) {
  std::vector<const FD *> fields;
  for (const MessageLayout::Field &field : layout.fields)
    fields.push_back(field.descriptor);
  std::sort(fields.begin(), fields.end(),
            [](auto *a, auto *b) { return a->number() < b->number(); });
  return fields;
}

}  // namespace

// In these functions each field costs gcc -O2 about 20 ms and 0.2 MB, linearly up to about 1,000
// fields (250 fields 6.5 s / 0.09 GB, 1,000 fields 20 s / 0.23 GB); wider, the one function grows
// faster than its fields (2,000 fields 0.52 GB, 2,500 fields 68 s / 0.7 GB, 10,000 fields 496 s /
// 7.2 GB). Without them a message costs the compiler about 0.3 ms a field (10,000 fields: 2.6 s /
// 0.1 GB), and messages that wide are rare enough that their encoding speed matters less than the
// build. Measured on a mix of every field kind.
constexpr size_t kMaxCompiledWidth = 1000;
// The pack within bounds doubles what a message costs the compiler (1,000 fields: 94 s / 0.30 GB
// without it, 179 s / 0.42 GB with it, on a loaded machine), so only messages up to half that
// width get it (500 fields with it: 74 s / 0.21 GB, same machine): no message costs more to
// compile than the widest did before. Wider ones pack into
// a memory sink by measuring first, through their size and pack functions.
constexpr size_t kMaxPackWithinWidth = kMaxCompiledWidth / 2;

namespace {

size_t generated_width(const pb::Descriptor *message) {
  size_t width = 0;
  for (int i = 0; i < message->field_count(); ++i)
    width += field_is_generated(message->field(i)) ? 1 : 0;
  return width;
}

}  // namespace

bool has_compiled_encoders(const pb::Descriptor *message) {
  return generated_width(message) <= kMaxCompiledWidth;
}

bool has_pack_within(const pb::Descriptor *message) {
  return generated_width(message) <= kMaxPackWithinWidth;
}

void emit_speed_prototypes(const pb::Descriptor *message, std::string *out) {
  if (!has_compiled_encoders(message)) return;
  const MessageSymbols s(message);
  *out += "static uint64_t " + s.speed_get_packed_size + "(const quire_message *quire_in);\n";
  *out +=
      "static size_t " + s.speed_pack + "(const quire_message *quire_in, uint8_t *quire_out);\n";
  if (has_pack_within(message))
    *out += "static size_t " + s.speed_pack_within +
            "(const quire_message *quire_in, uint8_t *quire_out, uint8_t *quire_end);\n";
}

namespace {

// One field's statements in each of the three functions, and its absence word (see absence_word).
struct FieldCode {
  std::string size, pack, within, word;
  bool wide = false;
};

// Optional fields are mostly absent, and each costs a load, a test and a branch; a run of them is
// first tested as one OR of their absence words, whose zero skips the whole run for about one
// instruction a field, while a run with a field present pays that on top. Three a run measured
// best on the benchmark datasets (callgrind): four and eight lost more on message1, where about a
// quarter of the optional fields are set, than they won on the sparser message2.
constexpr size_t kPresenceRun = 3;
constexpr size_t kSparseWidth = 8;

std::string indented(const std::string &text) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    out += "  " + text.substr(start, end - start + 1);
    start = end + 1;
  }
  return out;
}

void emit_grouped(const std::vector<FieldCode> &code, std::string FieldCode::*part,
                  std::string *out) {
  for (size_t i = 0; i < code.size();) {
    size_t end = i;
    bool wide = false;
    while (end < code.size() && end - i < kPresenceRun && !code[end].word.empty())
      wide |= code[end++].wide;
    if (end - i < 2) {
      *out += code[i].*part;
      ++i;
      continue;
    }
    // 32-bit words are ORed apart from 64-bit ones: x86 has no OR of a 32-bit memory operand
    // into a 64-bit register, so mixing them would load each 32-bit word on its own first.
    std::string narrow, broad;
    for (size_t k = i; k < end; ++k) {
      std::string &to = code[k].wide ? broad : narrow;
      to += (to.empty() ? "" : " | ") + code[k].word;
    }
    const std::string test = !wide            ? narrow
                             : narrow.empty() ? broad
                                              : "(uint64_t)(" + narrow + ") | " + broad;
    *out += "  if ((" + test + ") != 0) {\n    QUIRE_SPEED_RELOAD();\n";
    for (; i < end; ++i)
      *out += indented(code[i].*part);
    *out += "  }\n";
  }
}

void emit_encoders(const pb::Descriptor *message, const MessageSymbols &s, std::string *out) {
  const MessageLayout layout = layout_message(message);
  const std::vector<const FD *> fields = fields_by_number(layout);
  FieldEmitter emitter(message, layout);
  const bool with_within = has_pack_within(message);

  std::string size =
      "static uint64_t " + s.speed_get_packed_size + "(const quire_message *quire_in) {\n";
  std::string pack =
      "static size_t " + s.speed_pack + "(const quire_message *quire_in, uint8_t *quire_out) {\n";
  std::string within =
      "static size_t " + s.speed_pack_within +
      "(const quire_message *quire_in, uint8_t *quire_out, uint8_t *quire_end) {\n";
  if (!fields.empty()) {
    // (void): a message of fixed-width fields always written has a size that reads nothing.
    size +=
        "  const " + s.type + " *quire_m = (const " + s.type + " *)quire_in;\n  (void)quire_m;\n";
    pack += "  const " + s.type + " *quire_m = (const " + s.type + " *)quire_in;\n";
    within += "  const " + s.type + " *quire_m = (const " + s.type + " *)quire_in;\n";
    within +=
        "  const uintptr_t quire_limit = quire_speed_room_limit(quire_out, quire_end);\n"
        "  (void)quire_limit;\n";
  }
  // quire_n: sizes of values read from memory, which cannot pass 2^64; quire_big: the saturating
  // rest, whose terms are each at most the mark, so one comparison per sum keeps it there. Locals
  // carry the library prefix, which no schema name may take.
  size += "  uint64_t quire_n = 0, quire_big = 0;\n";
  pack += "  uint8_t *quire_p = quire_out;\n";
  within += "  uint8_t *quire_p = quire_out;\n";
  std::vector<FieldCode> code(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    emitter.emit(fields[i], &code[i].size, &code[i].pack, &code[i].within);
    // A message of a few fields (a timestamp, a pair) mostly has them set: no runs there.
    if (fields.size() >= kSparseWidth)
      code[i].word = emitter.absence_word(fields[i], &code[i].wide);
  }
  emit_grouped(code, &FieldCode::size, &size);
  emit_grouped(code, &FieldCode::pack, &pack);
  emit_grouped(code, &FieldCode::within, &within);
  size +=
      "  if (quire_in->unknown_field_count != 0)\n"
      "    quire_big = quire_speed_add_bounded(quire_big, quire_speed_unknown_size(quire_in));\n";
  size += "  return quire_speed_add(quire_big, quire_n);\n}\n";
  pack +=
      "  if (quire_in->unknown_field_count != 0) quire_p += quire_speed_write_unknown(quire_in, "
      "quire_p);\n";
  pack += "  return (size_t)(quire_p - quire_out);\n}\n";
  within +=
      "  if (quire_in->unknown_field_count != 0) {\n"
      "    const size_t quire_w = quire_speed_write_unknown_within(quire_in, quire_p, quire_end);\n"
      "    if (quire_w == QUIRE_SPEED_NO_ROOM) return QUIRE_SPEED_NO_ROOM;\n"
      "    quire_p += quire_w;\n  }\n";
  within += "  return (size_t)(quire_p - quire_out);\n}\n";
  *out += size + pack + (with_within ? within : "");
  emit_release_fields(message, out);
}

}  // namespace

void emit_speed_tables(const pb::Descriptor *message, std::string *out) {
  const MessageSymbols s(message);
  // A null member is the library's general path for that operation.
  std::string size = "NULL", pack = "NULL", release = "NULL", within = "NULL";
  if (has_compiled_encoders(message)) {
    emit_encoders(message, s, out);
    size = s.speed_get_packed_size;
    pack = s.speed_pack;
    release = s.speed_release_fields;
    if (has_pack_within(message)) within = s.speed_pack_within;
  }
  const std::string decode = emit_decode_table(message, out);
  *out += "static const quire_speed_tables " + s.speed +
          " = {(uint32_t)sizeof(quire_speed_tables), " + size + ", " + pack + ", " + decode + ", " +
          release + ", " + within + "};\n";
}

}  // namespace quire::compiler
