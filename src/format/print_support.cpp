// SPDX-License-Identifier: MIT
#include "format/print_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quire::detail {

const quire_message_descriptor *find_any_type(const quire_message_descriptor *const *types,
                                              size_t count, const char *url) {
  const char *slash = std::strrchr(url, '/');
  if (slash == nullptr) return nullptr;
  const char *name = slash + 1;
  for (size_t i = 0; i < count; ++i) {
    if (types[i] == nullptr) continue;
    const quire_format_metadata *format = format_metadata(*types[i]);
    if (format != nullptr && std::strcmp(format->full_name, name) == 0) return types[i];
  }
  return nullptr;
}

void PrintPath::write(char *out, size_t size) const {
  size_t used = 0;
  out[0] = '\0';
  const uint32_t shown = depth_ < kMax ? depth_ : kMax;
  for (uint32_t i = 0; i < shown && used + 1 < size; ++i) {
    const Step &step = steps_[i];
    int written;
    if (step.index == kNoIndex) {
      written = std::snprintf(out + used, size - used, "%s%s", i == 0 ? "" : ".", step.name);
    } else {
      written = std::snprintf(out + used, size - used, "%s%s[%zu]", i == 0 ? "" : ".", step.name,
                              step.index);
    }
    if (written < 0) break;
    used += static_cast<size_t>(written);
  }
}

}  // namespace quire::detail
