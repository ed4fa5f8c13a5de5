// SPDX-License-Identifier: MIT
// The failure state both text parsers share. Only the first failure is reported: once a parse
// fails, every caller up the stack unwinds through fail() again, and those later calls must not
// overwrite the offset and message of the fault that was actually found.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "core/status.h"
#include "quire.h"

namespace quire::detail {

class ParseFailure {
 protected:
  ParseFailure(const char *begin, quire_status *status) : begin_(begin), status_(status) {}

  [[gnu::format(printf, 4, 5)]] bool fail(quire_error code, const char *at, const char *format,
                                          ...) {
    if (failed_) return false;
    failed_ = true;
    char text[QUIRE_STATUS_MESSAGE_SIZE];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    set_status(status_, code, static_cast<size_t>(at - begin_), "%s", text);
    return false;
  }
  bool malformed(const char *at, const char *what) {
    return fail(QUIRE_ERROR_MALFORMED, at, "%s", what);
  }
  void succeed() { set_ok(status_); }

 private:
  const char *const begin_;
  quire_status *const status_;
  bool failed_ = false;
};

}  // namespace quire::detail
