// SPDX-License-Identifier: MIT
#include "core/preconditions.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/status.h"

namespace quire::detail {

// The offset is 0 because no input position is involved, and set_status leaves a null status
// untouched.
void report_null_argument(quire_status *status, const char *what) {
  set_status(status, QUIRE_ERROR_INVALID_ARGUMENT, 0, "null %s", what);
}

void precondition_failed(const char *function, const char *path, const char *rule) {
  if (path != nullptr && path[0] != '\0') {
    std::fprintf(stderr, "quire: %s: %s: %s\n", function, path, rule);
  } else {
    std::fprintf(stderr, "quire: %s: %s\n", function, rule);
  }
  // Flushed before abort(), which is not guaranteed to flush streams, so the line still reaches
  // the terminal or log.
  std::fflush(stderr);
  std::abort();
}

void expect_message_descriptor(const char *function, const quire_message_descriptor *descriptor) {
  // The null test comes first because precondition_failed never returns, so the magic check below
  // never reads through a null descriptor.
  if (descriptor == nullptr) precondition_failed(function, nullptr, "descriptor must not be null");
  if (descriptor->magic != QUIRE_MESSAGE_DESCRIPTOR_MAGIC)
    precondition_failed(function, nullptr,
                        "descriptor lacks the message descriptor magic (not a message "
                        "descriptor, or a struct not set up with its _INIT or _init)");
}

}  // namespace quire::detail
