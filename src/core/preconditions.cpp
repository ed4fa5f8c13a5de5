// SPDX-License-Identifier: MIT
#include "core/preconditions.h"

#include <cstdio>
#include <cstdlib>

namespace quire::detail {

void precondition_failed(const char *function, const char *path, const char *rule) {
  if (path != nullptr && path[0] != '\0') {
    std::fprintf(stderr, "quire: %s: %s: %s\n", function, path, rule);
  } else {
    std::fprintf(stderr, "quire: %s: %s\n", function, rule);
  }
  std::fflush(stderr);
  std::abort();
}

void expect_message_descriptor(const char *function, const quire_message_descriptor *descriptor) {
  if (descriptor == nullptr) precondition_failed(function, nullptr, "descriptor must not be null");
  if (descriptor->magic != QUIRE_MESSAGE_DESCRIPTOR_MAGIC)
    precondition_failed(function, nullptr,
                        "descriptor lacks the message descriptor magic (not a message "
                        "descriptor, or a struct not set up with its _INIT or _init)");
}

void expect_encodable(const char *function, const quire_message *message) {
  if (message == nullptr) precondition_failed(function, nullptr, "message must not be null");
  quire_status status;
  if (quire_message_check_ex(message, &status) == 0)
    precondition_failed(function, nullptr, status.message);
}

}  // namespace quire::detail
