// SPDX-License-Identifier: MIT
// Services. The service object is the quire_service header followed by one handler slot per
// method, in declaration order (slot k serves method k of the descriptor). The runtime calls every
// slot through quire_service_handler, so the slots have exactly that type: a slot of any other
// function type would be called through a mismatched type. Type safety comes from the generated
// per-method invoke functions, which take the method's own input message type.
#include <algorithm>
#include <cstring>
#include <set>

#include "emit.h"
#include "values.h"

namespace quire::compiler {

namespace {

// Builds one C member name per method, in declaration order, so that slot i in the struct matches
// method i. Each name is escaped first. Then '_' is appended until it clashes neither with "base"
// nor with an earlier slot. For example, if two methods both escape to "Get", the second slot is
// named "Get_".
std::vector<std::string> slot_names(const pb::ServiceDescriptor *service) {
  // "base" is reserved because the emitted struct's first member is the quire_service header of
  // that name.
  std::set<std::string> taken = {"base"};
  std::vector<std::string> names;
  for (int i = 0; i < service->method_count(); ++i) {
    std::string name = escape_member(service->method(i)->name());
    // set::insert reports false in .second when the name is already taken. Each pass lengthens the
    // name, so the loop ends once the name is new.
    while (!taken.insert(name).second)
      name += '_';
    names.push_back(name);
  }
  return names;
}

}  // namespace

// Emits the header side of a service: the struct (header, then one slot per method), the extern
// descriptor, the init function, and one invoke prototype per method. Slot order and method order
// match because slots[i] names method i.
void emit_service_declarations(const pb::ServiceDescriptor *service, std::string *out) {
  const std::string type = c_type_name(service);
  const std::vector<std::string> slots = slot_names(service);
  *out += "/* service " + service->full_name() + " */\n";
  *out += "struct " + type + " {\n  quire_service base;\n";
  for (int i = 0; i < service->method_count(); ++i) {
    *out += "  quire_service_handler " + slots[i] + "; /* " + service->method(i)->name() + "(" +
            service->method(i)->input_type()->full_name() + ") returns (" +
            service->method(i)->output_type()->full_name() + ") */\n";
  }
  *out += "};\n";
  *out += "extern const quire_service_descriptor " + type + "_descriptor;\n";
  *out +=
      "void " + type + "_init(" + type + " *service, quire_service_destroy_function destroy);\n";
  // Each prototype takes the method's own input message type, which is where the type checking
  // lives that the uniform slots lack.
  for (int i = 0; i < service->method_count(); ++i) {
    const pb::MethodDescriptor *method = service->method(i);
    *out += "void " + c_method_function(method) + "(" + type + " *service, const " +
            c_type_name(method->input_type()) + " *input, void *argument, void *context);\n";
  }
  *out += "\n";
}

void emit_service_definitions(const pb::ServiceDescriptor *service, std::string *out) {
  const std::string type = c_type_name(service);
  const int count = service->method_count();
  // A zero-length array is not valid C. So a service with no methods gets no arrays, and its
  // descriptor gets NULL for both the method table and the name order.
  if (count > 0) {
    *out += "static const quire_method_descriptor " + type + "_methods[" + std::to_string(count) +
            "] = {\n";
    for (int i = 0; i < count; ++i) {
      const pb::MethodDescriptor *method = service->method(i);
      *out += "  {" + c_string_literal(method->name()) + ", &" + c_type_name(method->input_type()) +
              "_descriptor, &" + c_type_name(method->output_type()) + "_descriptor},\n";
    }
    *out += "};\n";
    // Builds a table of method indices sorted by byte-wise strcmp of their names. For example,
    // Put(0), Get(1), Delete(2) give the table {2u, 1u, 0u}.
    std::vector<uint32_t> order(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
      order[static_cast<size_t>(i)] = static_cast<uint32_t>(i);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      return std::strcmp(service->method(static_cast<int>(a))->name().c_str(),
                         service->method(static_cast<int>(b))->name().c_str()) < 0;
    });
    *out += "static const uint32_t " + type + "_method_order_by_name[" + std::to_string(count) +
            "] = {";
    for (size_t i = 0; i < order.size(); ++i) {
      *out += (i == 0 ? "" : ", ") + std::to_string(order[i]) + "u";
    }
    *out += "};\n";
  }
  *out += "const quire_service_descriptor " + type + "_descriptor = {\n";
  *out += "  QUIRE_SERVICE_DESCRIPTOR_MAGIC, " + c_string_literal(service->full_name()) + ", " +
          c_string_literal(service->name()) + ", " + c_string_literal(type) + ", " +
          c_string_literal(service->file()->package()) + ",\n";
  *out += "  " + std::to_string(count) + "u, " + (count > 0 ? type + "_methods" : "NULL") + ", " +
          (count > 0 ? type + "_method_order_by_name" : "NULL") + "};\n";
  *out +=
      "void " + type + "_init(" + type + " *service, quire_service_destroy_function destroy) {\n";
  *out += "  quire_service_generated_init(&service->base, &" + type + "_descriptor, destroy);\n}\n";
  // Each invoke body passes its declaration index i, which is also its slot position and its entry
  // in the _methods array.
  for (int i = 0; i < count; ++i) {
    const pb::MethodDescriptor *method = service->method(i);
    *out += "void " + c_method_function(method) + "(" + type + " *service, const " +
            c_type_name(method->input_type()) + " *input, void *argument, void *context) {\n";
    *out += "  quire_service_invoke_internal(&service->base, " + std::to_string(i) +
            "u, input, argument, context);\n}\n";
  }
  *out += "\n";
}

}  // namespace quire::compiler
