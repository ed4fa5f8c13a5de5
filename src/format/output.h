// SPDX-License-Identifier: MIT
// The printers' way to a caller's sink: bytes gather in a local block and reach the sink in large
// appends, because a sink's append is an indirect call (and, for the growable sink, a capacity
// check) that would otherwise run once per token. Texts longer than the block go straight through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "quire.h"

namespace quire::detail {

class Output {
 public:
  explicit Output(quire_buffer *sink) : sink_(sink) {}
  Output(const Output &) = delete;
  Output &operator=(const Output &) = delete;
  ~Output() { flush(); }

  void put(char c) {
    if (used_ == kSize) [[unlikely]]
      flush();
    block_[used_++] = c;
  }

  void put(const char *data, size_t len) {
    if (len <= kSize - used_) [[likely]] {
      std::memcpy(block_ + used_, data, len);
      used_ += len;
      return;
    }
    flush();
    if (len >= kSize) {
      sink_->append(sink_, len, reinterpret_cast<const uint8_t *>(data));
      return;
    }
    std::memcpy(block_, data, len);
    used_ = len;
  }

  template <size_t N>
  void put_literal(const char (&text)[N]) {
    put(text, N - 1);
  }

  // Room for `len` bytes (a few hundred at most) written directly at the returned pointer, then
  // commit().
  char *reserve(size_t len) {
    if (len > kSize - used_) flush();
    return block_ + used_;
  }
  void commit(size_t len) { used_ += len; }

  void flush() {
    if (used_ == 0) return;
    sink_->append(sink_, used_, reinterpret_cast<const uint8_t *>(block_));
    used_ = 0;
  }

 private:
  static constexpr size_t kSize = 4096;
  quire_buffer *sink_;
  size_t used_ = 0;
  char block_[kSize];
};

}  // namespace quire::detail
