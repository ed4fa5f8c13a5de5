// SPDX-License-Identifier: MIT
#include "format/print_support.h"

#include "core/allocator.h"
#include "core/status.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace quire::detail {

bool find_any_type(NameIndexes &registry, const char *url, const quire_message_descriptor *&type) {
  type = nullptr;
  // The last slash is used, so "a/b/pkg.Msg" looks up "pkg.Msg".
  const char *slash = std::strrchr(url, '/');
  if (slash == nullptr) return true;
  const char *name = slash + 1;
  return registry.type_by_full_name(name, std::strlen(name), type);
}

PrinterState::PrinterState(quire_buffer *sink, const quire_allocator *allocator,
                           const quire_message_descriptor *const *types, size_t type_count,
                           quire_status *status)
    : out_(sink),
      allocator_(allocator_or_default(allocator)),
      registry_(allocator_, types, types != nullptr ? type_count : 0),
      status_(status) {}

bool PrinterState::fail(quire_error code, const char *what) {
  char path[QUIRE_STATUS_MESSAGE_SIZE];
  // The path is cut to the status buffer's size; a failure at "people[2]" reads "<reason> at
  // people[2]", one outside any field the reason alone.
  path_.write(path, sizeof path);
  if (path[0] != '\0') {
    set_status(status_, code, 0, "%s at %s", what, path);
  } else {
    set_status(status_, code, 0, "%s", what);
  }
  return false;
}

void PrintPath::write(char *out, size_t size) const {
  size_t used = 0;
  out[0] = '\0';
  // Steps past kMax were counted by push but never stored, so only the first kMax are shown.
  const uint32_t shown = depth_ < kMax ? depth_ : kMax;
  for (uint32_t i = 0; i < shown && used + 1 < size; ++i) {
    const Step &step = steps_[i];
    int written;
    if (step.index == kNoIndex) {
      // Only the first step goes without a leading dot: "people", then "phones" with index 0,
      // gives "people.phones[0]".
      written = std::snprintf(out + used, size - used, "%s%s", i == 0 ? "" : ".", step.name);
    } else {
      written = std::snprintf(out + used, size - used, "%s%s[%zu]", i == 0 ? "" : ".", step.name,
                              step.index);
    }
    if (written < 0) break;
    // A truncated snprintf returns the length it wanted, so used reaches at least size - 1 and the
    // loop stops there.
    used += static_cast<size_t>(written);
  }
}

}  // namespace quire::detail
