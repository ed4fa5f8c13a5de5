// SPDX-License-Identifier: MIT
// What a caller must get right, and what it may get wrong.
//
// A null argument is answered in every build, at the cost of one compare at the entry point: the
// status-taking functions report QUIRE_ERROR_INVALID_ARGUMENT, the others give the null result or
// do nothing, as include/quire.h states beside each function. The debug checks therefore never
// fire on a null argument.
//
// The rest of the contract (a descriptor with its magic, a tree whose counts and lengths have
// their arrays and data) is checked only in a build configured with QUIRE_DEBUG_CHECKS: a broken
// rule ends the process with one line on stderr naming the function, the field path when there is
// one, and the rule, instead of a crash somewhere later. A release build compiles those checks
// away. They refuse exactly what the header forbids, nothing more: a null text or message that the
// encoders write as empty, or a size that saturates and is reported as SIZE_MAX, passes.
#pragma once

#include "quire.h"

namespace quire::detail {

#if defined(QUIRE_DEBUG_CHECKS) && QUIRE_DEBUG_CHECKS
inline constexpr bool kDebugChecks = true;
#else
inline constexpr bool kDebugChecks = false;
#endif

// `data` is null although `len` promises bytes.
inline bool null_span(const void *data, size_t len) {
  return data == nullptr && len != 0;
}

// Fills `status` (when there is one) with QUIRE_ERROR_INVALID_ARGUMENT and "null <what>".
[[gnu::cold]] void report_null_argument(quire_status *status, const char *what);

// Writes "quire: <function>: <path>: <rule>" (the path left out when null or empty) and aborts.
[[noreturn, gnu::cold]] void precondition_failed(const char *function, const char *path,
                                                 const char *rule);

// The descriptor is present and carries the message descriptor magic.
void expect_message_descriptor(const char *function, const quire_message_descriptor *descriptor);

// Which encoder is about to walk the tree, and so what it reads.
enum class Encoder {
  kMeasure,  // lengths only, no byte data
  kSink,     // the data too; a size that saturates is reported
  kMemory,   // the data too, into a block that must hold the whole size
};

// Every reference the encoder reads is present (see encoders_can_walk); for kMemory the size must
// also be countable, since no block of SIZE_MAX bytes can exist to pack into.
void expect_encodable(const char *function, const quire_message *message, Encoder encoder);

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

#define QUIRE_EXPECT_ENCODABLE(message, encoder)                                               \
  do {                                                                                         \
    if constexpr (::quire::detail::kDebugChecks)                                               \
      ::quire::detail::expect_encodable(__func__, message, ::quire::detail::Encoder::encoder); \
  } while (0)
