/* SPDX-License-Identifier: MIT */
// Filling a caller's quire_status: the one place that writes one.
#pragma once

#include <cstddef>

#include "quire.h"

namespace quire::detail {

// Sets code, offset and a printf-formatted message (cut to fit); does nothing for a null status.
// A null format leaves the message empty.
[[gnu::format(printf, 4, 5)]] void set_status(quire_status *status, quire_error code, size_t offset,
                                              const char *format, ...);

inline void set_ok(quire_status *status) {
  set_status(status, QUIRE_OK, 0, nullptr);
}

}  // namespace quire::detail
