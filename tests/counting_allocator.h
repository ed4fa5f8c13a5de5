/* SPDX-License-Identifier: MIT */
// An allocator for tests and the fuzzer: counts and records every call, detects frees of blocks it
// never handed out (or handed out and already took back), and fails the k-th allocation on demand.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "quire.h"

namespace quire::testing {

class CountingAllocator {
 public:
  CountingAllocator() = default;
  CountingAllocator(const CountingAllocator &) = delete;
  CountingAllocator &operator=(const CountingAllocator &) = delete;
  ~CountingAllocator() {
    for (void *block : kept_)
      std::free(block);
    for (auto &[block, size] : live_)
      std::free(block);
  }

  const quire_allocator *get() const { return &allocator_; }

  // The allocation call with this 1-based index returns null (0: none fails).
  void fail_at(size_t call) { fail_at_ = call; }
  // Freed blocks are recorded but not returned to the heap until destruction, so that a test can
  // inspect a structure after it has been "released".
  void keep_freed_blocks(bool keep) { keep_ = keep; }

  size_t calls() const { return calls_; }
  size_t allocations() const { return allocations_; }
  size_t frees() const { return frees_; }
  size_t live() const { return live_.size(); }
  bool bad_free() const { return bad_free_; }
  bool balanced() const { return !bad_free_ && live_.empty() && allocations_ == frees_; }
  // Bytes: handed out in total, live now, and the most live at any one time.
  size_t total_bytes() const { return total_bytes_; }
  size_t live_bytes() const { return live_bytes_; }
  size_t peak_bytes() const { return peak_bytes_; }
  const std::vector<size_t> &sizes() const { return sizes_; }
  const std::vector<void *> &freed() const { return freed_; }

  void reset_counts() {
    calls_ = allocations_ = frees_ = 0;
    total_bytes_ = 0;
    peak_bytes_ = live_bytes_;
    sizes_.clear();
    freed_.clear();
  }

  // A block of this allocator holding a copy of the bytes (for hand-built trees).
  void *copy(const void *bytes, size_t len) {
    void *block = on_alloc(this, len);
    if (block != nullptr && bytes != nullptr && len != 0) std::memcpy(block, bytes, len);
    return block;
  }
  char *text(const char *t) { return static_cast<char *>(copy(t, std::strlen(t) + 1)); }

 private:
  static void *on_alloc(void *context, size_t size) {
    auto &self = *static_cast<CountingAllocator *>(context);
    if (++self.calls_ == self.fail_at_) return nullptr;
    void *block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) return nullptr;
    self.live_[block] = size;
    ++self.allocations_;
    self.total_bytes_ += size;
    self.live_bytes_ += size;
    if (self.live_bytes_ > self.peak_bytes_) self.peak_bytes_ = self.live_bytes_;
    self.sizes_.push_back(size);
    return block;
  }
  static void on_free(void *context, void *block) {
    auto &self = *static_cast<CountingAllocator *>(context);
    ++self.frees_;
    self.freed_.push_back(block);
    const auto found = self.live_.find(block);
    if (found == self.live_.end()) {
      self.bad_free_ = true;
      return;
    }
    self.live_bytes_ -= found->second;
    self.live_.erase(found);
    if (self.keep_) {
      self.kept_.push_back(block);
    } else {
      std::free(block);
    }
  }

  quire_allocator allocator_{on_alloc, on_free, this};
  size_t fail_at_ = 0;
  bool keep_ = false;
  size_t calls_ = 0, allocations_ = 0, frees_ = 0;
  bool bad_free_ = false;
  size_t total_bytes_ = 0, live_bytes_ = 0, peak_bytes_ = 0;
  std::unordered_map<void *, size_t> live_;
  std::vector<void *> kept_;
  std::vector<size_t> sizes_;
  std::vector<void *> freed_;
};

}  // namespace quire::testing
