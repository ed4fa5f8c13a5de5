// SPDX-License-Identifier: MIT
// What both printers share: the format metadata of a type, element access, and the field path that
// a failure names (maps, and the order their entries are printed in, come from
// reflect/map_entry.h). The classification of fields (singular, repeated, selected oneof member,
// held by reference) comes from core/layout.h and core/emission.h, as for every other walk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/layout.h"
#include "core/tables.h"
#include "format/output.h"
#include "lex/base64.h"
#include "lex/calendar.h"
#include "lex/utf8.h"
#include "quire.h"
#include "reflect/lookup.h"
#include "reflect/map_entry.h"
#include "reflect/metadata.h"

namespace quire::detail {

// Element `index` of a repeated field's array.
inline const void *element_at(const void *message, const quire_field_descriptor &field,
                              size_t index) {
  const char *array = member_at<const char *>(message, field.offset);
  return array + index * element_size(field.type);
}

// The registry's descriptor for an Any's type URL (matched on the full name after the last '/';
// a URL without one names nothing), or null; through the registry's sorted index, so a print
// with many Any values costs a binary search each. False only when memory for the index ran out.
bool find_any_type(NameIndexes &registry, const char *url, const quire_message_descriptor *&type);

// Where a printer is in the tree, for the text of a failure: "people[2].phones[0].number".
class PrintPath {
 public:
  void push(const char *name) { push(name, kNoIndex); }
  void push(const char *name, size_t index) {
    if (depth_ < kMax) steps_[depth_] = {name, index};
    ++depth_;
  }
  void set_index(size_t index) {
    if (depth_ - 1 < kMax) steps_[depth_ - 1].index = index;
  }
  void pop() { --depth_; }
  // The path as text, cut to fit `size` bytes.
  void write(char *out, size_t size) const;

 private:
  static constexpr size_t kNoIndex = SIZE_MAX;
  static constexpr uint32_t kMax = QUIRE_MAX_NESTING_DEPTH + 8;
  struct Step {
    const char *name;
    size_t index;
  };
  Step steps_[kMax];
  uint32_t depth_ = 0;
};

// What both printers hold: the output, the options' allocator (every temporary comes from it),
// the Any registry's index, the status to fill, and the path a failure names.
class PrinterState {
 protected:
  PrinterState(quire_buffer *sink, const quire_allocator *allocator,
               const quire_message_descriptor *const *types, size_t type_count,
               quire_status *status);
  PrinterState(const PrinterState &) = delete;
  PrinterState &operator=(const PrinterState &) = delete;

  // Fills the status with the reason and the path; false, for `return fail(...)`.
  bool fail(quire_error code, const char *what);

  Output out_;
  const quire_allocator &allocator_;
  NameIndexes registry_;
  quire_status *status_;
  PrintPath path_;
};

}  // namespace quire::detail
