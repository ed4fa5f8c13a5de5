// SPDX-License-Identifier: MIT
#include "format/parse_failure.h"

#include <cstring>

namespace quire::detail {

void ParseFailure::quote_token(const char *at, char *out) const {
  if (at >= end_) {
    std::snprintf(out, kTokenText, "end of input");
    return;
  }
  // A quoted string up to its closing quote; anything else up to a space or a delimiter.
  const char *stop = at;
  const char quote = *at == '"' || *at == '\'' ? *at : '\0';
  if (quote != '\0') {
    ++stop;
    while (stop != end_ && *stop != quote && *stop != '\n') {
      if (*stop == '\\' && end_ - stop > 1) ++stop;
      ++stop;
    }
    if (stop != end_ && *stop == quote) ++stop;
  } else {
    while (stop != end_ && std::strchr(" \t\r\n\v\f,:;{}[]<>", *stop) == nullptr && *stop != '\0')
      ++stop;
    if (stop == at) ++stop;  // a delimiter itself
  }
  constexpr size_t kShown = 24;
  const size_t len = static_cast<size_t>(stop - at);
  size_t o = 0;
  if (quote == '\0') out[o++] = '"';
  for (size_t i = 0; i < len && i < kShown; ++i) {
    const unsigned char c = static_cast<unsigned char>(at[i]);
    out[o++] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  if (len > kShown) {
    std::memcpy(out + o, "...", 3);
    o += 3;
  }
  if (quote == '\0') out[o++] = '"';
  out[o] = '\0';
}

void ParseFailure::report() {
  if (!failed_) {
    set_ok(status_);
    return;
  }
  if (code_ == QUIRE_ERROR_INVALID_ARGUMENT) {  // about the call, not a place in the text
    set_status(status_, code_, 0, "%s", text_);
    return;
  }
  size_t line = 1, column = 1;
  for (const char *p = begin_; p < at_; ++p) {
    if (*p == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80) {
      ++column;  // continuation bytes belong to the character before them
    }
  }
  char path[FieldPath::kMaxText];
  path_.write(path);
  set_status(status_, code_, static_cast<size_t>(at_ - begin_), "line %zu, column %zu: %s%s%s",
             line, column, path, path[0] != '\0' ? ": " : "", text_);
}

}  // namespace quire::detail
