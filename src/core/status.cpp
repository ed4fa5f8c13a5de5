// SPDX-License-Identifier: MIT
// The names of the error codes, and the one helper that fills a caller's quire_status. A status is
// filled only when a caller passed one, so the path that reports nothing pays for nothing.
#include "core/status.h"

#include <cstdarg>
#include <cstdio>

namespace quire::detail {

void set_status(quire_status *status, quire_error code, size_t offset, const char *format, ...) {
  if (status == nullptr) return;
  status->code = code;
  status->offset = offset;
  if (format == nullptr) {
    status->message[0] = '\0';
    return;
  }
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(status->message, sizeof status->message, format, arguments);
  va_end(arguments);
}

}  // namespace quire::detail

extern "C" const char *quire_error_name(quire_error code) {
  switch (code) {
    case QUIRE_OK:
      return "QUIRE_OK";
    case QUIRE_ERROR_TRUNCATED:
      return "QUIRE_ERROR_TRUNCATED";
    case QUIRE_ERROR_MALFORMED:
      return "QUIRE_ERROR_MALFORMED";
    case QUIRE_ERROR_WIRE_TYPE:
      return "QUIRE_ERROR_WIRE_TYPE";
    case QUIRE_ERROR_REQUIRED_MISSING:
      return "QUIRE_ERROR_REQUIRED_MISSING";
    case QUIRE_ERROR_DEPTH:
      return "QUIRE_ERROR_DEPTH";
    case QUIRE_ERROR_NO_MEMORY:
      return "QUIRE_ERROR_NO_MEMORY";
    case QUIRE_ERROR_INVALID_ARGUMENT:
      return "QUIRE_ERROR_INVALID_ARGUMENT";
    case QUIRE_ERROR_INVALID_MESSAGE:
      return "QUIRE_ERROR_INVALID_MESSAGE";
  }
  return "QUIRE_ERROR_UNKNOWN";
}
