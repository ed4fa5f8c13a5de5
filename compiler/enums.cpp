// SPDX-License-Identifier: MIT
// Enums. The C enum lists every declared constant, aliases included. The descriptor's `values`
// holds one entry per distinct number, in ascending order, because the run table maps a number to
// exactly one position; an alias (allow_alias) shares the entry of the first constant declared with
// its number. The name index lists every name, aliases too, each pointing at its number's entry, so
// lookups by any declared name succeed.
#include <algorithm>
#include <cstring>
#include <map>

#include "emit.h"
#include "values.h"

namespace quire::compiler {

void emit_enum_type(const pb::EnumDescriptor *enumeration, std::string *out) {
  const std::string type = c_type_name(enumeration);
  *out += "/* " + enumeration->full_name() + " */\n";
  *out += "typedef enum " + type + " {";
  for (int i = 0; i < enumeration->value_count(); ++i) {
    const pb::EnumValueDescriptor *value = enumeration->value(i);
    *out += (i == 0 ? "\n  " : ",\n  ") + c_enum_constant(value) + " = " +
            int32_literal(value->number());
  }
  *out += "\n} " + type + ";\n";
  *out += "extern const quire_enum_descriptor " + type + "_descriptor;\n\n";
}

void emit_enum_descriptor(const pb::EnumDescriptor *enumeration, std::string *out) {
  const std::string type = c_type_name(enumeration);

  // number -> the first constant declared with it
  std::map<int32_t, const pb::EnumValueDescriptor *> canonical;
  for (int i = 0; i < enumeration->value_count(); ++i) {
    canonical.emplace(enumeration->value(i)->number(), enumeration->value(i));
  }
  std::map<int32_t, uint32_t> position;
  std::vector<int32_t> numbers;
  *out += "static const quire_enum_value " + type + "_values[" + std::to_string(canonical.size()) +
          "] = {\n";
  for (const auto &[number, value] : canonical) {
    position[number] = static_cast<uint32_t>(numbers.size());
    numbers.push_back(number);
    *out += "  {" + c_string_literal(value->name()) + ", " +
            c_string_literal(c_enum_constant(value)) + ", " + int32_literal(number) + "},\n";
  }
  *out += "};\n";

  std::vector<const pb::EnumValueDescriptor *> by_name;
  for (int i = 0; i < enumeration->value_count(); ++i)
    by_name.push_back(enumeration->value(i));
  std::sort(by_name.begin(), by_name.end(),
            [](auto *a, auto *b) { return std::strcmp(a->name().c_str(), b->name().c_str()) < 0; });
  *out += "static const quire_enum_value_index " + type + "_name_index[" +
          std::to_string(by_name.size()) + "] = {\n";
  for (const pb::EnumValueDescriptor *value : by_name) {
    *out += "  {" + c_string_literal(value->name()) + ", " +
            std::to_string(position[value->number()]) + "u},\n";
  }
  *out += "};\n";

  size_t runs = 0;
  *out += run_table(type + "_number_ranges", numbers, &runs);
  *out += "const quire_enum_descriptor " + type + "_descriptor = {\n";
  *out += "  QUIRE_ENUM_DESCRIPTOR_MAGIC, " + c_string_literal(enumeration->full_name()) + ", " +
          c_string_literal(enumeration->name()) + ", " + c_string_literal(type) + ", " +
          c_string_literal(enumeration->file()->package()) + ",\n";
  *out += "  " + std::to_string(numbers.size()) + "u, " + type + "_values, " +
          std::to_string(by_name.size()) + "u, " + type + "_name_index, " + std::to_string(runs) +
          "u, " + type + "_number_ranges};\n\n";
}

}  // namespace quire::compiler
