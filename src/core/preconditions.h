// SPDX-License-Identifier: MIT
// Checks of what a caller must get right, compiled only into a build configured with
// QUIRE_DEBUG_CHECKS. A broken rule ends the process with one line on stderr naming the function,
// the field path when there is one, and the rule, instead of a crash somewhere later. A release
// build compiles every check away.
#pragma once

#include "quire.h"

namespace quire::detail {

#if defined(QUIRE_DEBUG_CHECKS) && QUIRE_DEBUG_CHECKS
inline constexpr bool kDebugChecks = true;
#else
inline constexpr bool kDebugChecks = false;
#endif

// Writes "quire: <function>: <path>: <rule>" (the path left out when null or empty) and aborts.
[[noreturn, gnu::cold]] void precondition_failed(const char *function, const char *path,
                                                 const char *rule);

// The descriptor is present and carries the message descriptor magic.
void expect_message_descriptor(const char *function, const quire_message_descriptor *descriptor);

// quire_message_check_ex() accepts the tree; otherwise its reason is the rule that is broken.
void expect_encodable(const char *function, const quire_message *message);

}  // namespace quire::detail

// QUIRE_EXPECT(condition, "rule"): the rule as the caller must keep it, e.g. "out must not be
// null".
#define QUIRE_EXPECT(condition, rule)                                                  \
  do {                                                                                 \
    if constexpr (::quire::detail::kDebugChecks) {                                     \
      if (!(condition)) ::quire::detail::precondition_failed(__func__, nullptr, rule); \
    }                                                                                  \
  } while (0)

#define QUIRE_EXPECT_DESCRIPTOR(descriptor)                             \
  do {                                                                  \
    if constexpr (::quire::detail::kDebugChecks)                        \
      ::quire::detail::expect_message_descriptor(__func__, descriptor); \
  } while (0)

#define QUIRE_EXPECT_ENCODABLE(message)                     \
  do {                                                      \
    if constexpr (::quire::detail::kDebugChecks)            \
      ::quire::detail::expect_encodable(__func__, message); \
  } while (0)
