// SPDX-License-Identifier: MIT
// Reading one frame of a delimited stream through a read function. The prefix is read a byte at a
// time, so that not one byte past the frame is ever asked for and the caller's position stays
// right; the prefix is judged by the delimited decoder's read_frame_prefix, which owns the length
// limits, and the frame decoded by quire_message_unpack_delimited. The payload buffer grows with
// the bytes that actually arrive (doubling, never beyond the frame's length), so a prefix that
// promises far more than the stream holds costs no more memory than the stream delivered.
#include <cstring>

#include "core/allocator.h"
#include "core/status.h"
#include "decode/delimited.h"
#include "quire.h"

namespace quire::detail {
namespace {

constexpr size_t kMaxPrefix = 5;
constexpr size_t kFirstBlock = 64 * 1024;

// Fills `buffer` with `want` bytes. 1 when done, 0 at the end of input before that, -1 on a read
// error (a negative result, or a count the buffer cannot hold).
int read_fully(quire_read_fn read, void *context, uint8_t *buffer, size_t want, size_t &got) {
  while (got < want) {
    const ptrdiff_t n = read(context, buffer + got, want - got);
    if (n == 0) return 0;
    if (n < 0 || static_cast<size_t>(n) > want - got) return -1;
    got += static_cast<size_t>(n);
  }
  return 1;
}

// The frame so far: prefix then payload, in one block from the caller's allocator.
class FrameBuffer {
 public:
  explicit FrameBuffer(const quire_allocator &allocator) : allocator_(allocator) {}
  ~FrameBuffer() {
    if (data_ != nullptr) allocator_.free(allocator_.context, data_);
  }
  FrameBuffer(const FrameBuffer &) = delete;
  FrameBuffer &operator=(const FrameBuffer &) = delete;

  // Room for at least `size` bytes, keeping the first `used`.
  bool reserve(size_t size, size_t used) {
    if (size <= capacity_) return true;
    auto *grown = static_cast<uint8_t *>(allocator_.alloc(allocator_.context, size));
    if (grown == nullptr) return false;
    if (data_ != nullptr) std::memcpy(grown, data_, used);
    if (data_ != nullptr) allocator_.free(allocator_.context, data_);
    data_ = grown;
    capacity_ = size;
    return true;
  }
  uint8_t *data() { return data_; }

 private:
  const quire_allocator &allocator_;
  uint8_t *data_ = nullptr;
  size_t capacity_ = 0;
};

quire_message *read_failed(quire_status *status, int outcome, const char *where) {
  if (outcome < 0) {
    set_status(status, QUIRE_ERROR_TRUNCATED, 0, "read error %s", where);
  } else {
    set_status(status, QUIRE_ERROR_TRUNCATED, 0, "input ends %s", where);
  }
  return nullptr;
}

}  // namespace
}  // namespace quire::detail

extern "C" quire_message *quire_message_read_delimited(const quire_message_descriptor *descriptor,
                                                       const quire_allocator *allocator,
                                                       quire_read_fn read, void *context,
                                                       const quire_unpack_options *options,
                                                       quire_status *status) {
  using namespace quire::detail;
  if (descriptor == nullptr || read == nullptr) {
    set_status(status, QUIRE_ERROR_INVALID_ARGUMENT, 0, "null descriptor or read function");
    return nullptr;
  }
  uint8_t prefix[kMaxPrefix];
  size_t prefix_len = 0;
  for (;;) {
    size_t got = 0;
    const int outcome = read_fully(read, context, prefix + prefix_len, 1, got);
    if (outcome != 1) {
      if (outcome == 0 && prefix_len == 0) {
        set_ok(status);  // a clean end: no frame begins here
        return nullptr;
      }
      return read_failed(status, outcome, "inside the frame length prefix");
    }
    ++prefix_len;
    if (prefix[prefix_len - 1] < 0x80 || prefix_len == kMaxPrefix) break;
  }
  // The prefix alone is a whole frame (an empty message) or a bad length: the delimited decoder's
  // answer. Otherwise it reports the frame as cut, which is where the payload still has to be
  // read; asked without a status, since that report would be thrown away.
  size_t consumed = 0, prefix_size = 0;
  uint64_t length = 0;
  if (read_frame_prefix(prefix_len, prefix, prefix_size, length, nullptr) != QUIRE_ERROR_TRUNCATED)
    return quire_message_unpack_delimited(descriptor, allocator, prefix_len, prefix, &consumed,
                                          options, status);

  const quire_allocator &use = allocator_or_default(allocator);
  const size_t total = prefix_len + static_cast<size_t>(length);
  FrameBuffer frame(use);
  size_t size = total < kFirstBlock ? total : kFirstBlock;
  size_t got = prefix_len;
  for (;;) {
    if (!frame.reserve(size, got)) {
      set_status(status, QUIRE_ERROR_NO_MEMORY, 0, "no memory for a frame of %llu bytes",
                 static_cast<unsigned long long>(length));
      return nullptr;
    }
    if (got == prefix_len) std::memcpy(frame.data(), prefix, prefix_len);
    const int outcome = read_fully(read, context, frame.data(), size, got);
    if (outcome != 1) return read_failed(status, outcome, "inside a frame");
    if (got == total) break;
    size = size < total / 2 ? size * 2 : total;
  }
  return quire_message_unpack_delimited(descriptor, allocator, total, frame.data(), &consumed,
                                        options, status);
}
