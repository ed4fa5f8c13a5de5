// SPDX-License-Identifier: MIT
// The failure state both text parsers share, and the form of their messages:
//   line 3, column 15: sensor.serial_no: expected an unsigned integer, got "forty-two"
// Only the first failure is kept: once a parse fails, every caller up the stack unwinds, and those
// later calls must not overwrite the position and text of the fault that was actually found. As
// they unwind, the levels that hold a field put it in front of the path (as decode does), and the
// status is written once, at the top, when the path is whole. Line and column (1-based, the
// column counted in characters) are found by one pass over the text before the fault, on failure
// only, so a successful parse pays nothing for them.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "core/field_path.h"
#include "core/status.h"
#include "core/tables.h"
#include "quire.h"

namespace quire::detail {

class ParseFailure {
 protected:
  ParseFailure(const char *begin, const char *end, quire_status *status)
      : begin_(begin), end_(end), status_(status) {}

  [[gnu::format(printf, 4, 5)]] bool fail(quire_error code, const char *at, const char *format,
                                          ...) {
    if (failed_) return false;
    failed_ = true;
    code_ = code;
    at_ = at;
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text_, sizeof text_, format, arguments);
    va_end(arguments);
    return false;
  }
  bool malformed(const char *at, const char *what) {
    return fail(QUIRE_ERROR_MALFORMED, at, "%s", what);
  }
  // A value of the wrong kind: "expected <what>, got <the token at `at`>".
  bool wrong_kind(const char *at, const char *what) {
    char token[kTokenText];
    quote_token(at, token);
    return fail(QUIRE_ERROR_MALFORMED, at, "expected %s, got %s", what, token);
  }
  bool unknown_enum_value(const char *at) {
    char token[kTokenText];
    quote_token(at, token);
    return fail(QUIRE_ERROR_MALFORMED, at, "unknown enum value %s", token);
  }
  bool out_of_range(const char *at, uint32_t type) {
    char token[kTokenText];
    quote_token(at, token);
    return fail(QUIRE_ERROR_MALFORMED, at, "%s out of range, got %s",
                type == QUIRE_TYPE_FLOAT || type == QUIRE_TYPE_DOUBLE ? "number" : "integer",
                token);
  }
  // What a value of a field type looks like, for "expected ..." messages.
  static const char *expected_kind(uint32_t type) {
    if (is_signed_integer_type(type)) return "an integer";
    switch (type) {
      case QUIRE_TYPE_UINT32:
      case QUIRE_TYPE_FIXED32:
      case QUIRE_TYPE_UINT64:
      case QUIRE_TYPE_FIXED64:
        return "an unsigned integer";
      case QUIRE_TYPE_FLOAT:
      case QUIRE_TYPE_DOUBLE:
        return "a number";
      case QUIRE_TYPE_BOOL:
        return "true or false";
      case QUIRE_TYPE_STRING:
        return "a string";
      case QUIRE_TYPE_BYTES:
        return "a base64 string";
      case QUIRE_TYPE_ENUM:
        return "an enum value";
      default:
        return "a message";
    }
  }
  // The token at `at`, quoted and cut to a readable length, for a message; "end of input" at the
  // end.
  void quote_token(const char *at, char *out) const;

  // Called by the level that holds a failed field, as the failure unwinds.
  void failed_in(const quire_field_descriptor &field, size_t index) {
    path_.prepend(&field, field.number, index);
  }
  bool failed() const { return failed_; }

  // Writes the status: ok, or the first failure with its position and path.
  void report();

  static constexpr size_t kTokenText = 48;

 private:
  const char *const begin_;
  const char *const end_;
  quire_status *const status_;
  bool failed_ = false;
  quire_error code_ = QUIRE_OK;
  const char *at_ = nullptr;
  char text_[QUIRE_STATUS_MESSAGE_SIZE];
  FieldPath path_;
};

}  // namespace quire::detail
