/* SPDX-License-Identifier: MIT */
// The table-driven decoder against the general one, for tests and the fuzzer. The same bytes are
// decoded twice: through the generated descriptors (decode tables present) and through deep copies
// of them without speed tables, nested types included, which keeps every level on the general
// path.
// What must be equal: the tree, the result, the status (code, offset, text), and every call into
// the allocator, in order, with its size; a failed decode must hand back every block. Into quire's
// arena, where the one-pass decoder goes first, the same tree and status, and a failed decode
// leaves the arena as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "quire.h"

namespace quire::testing {

// Copies of generated descriptors without speed tables, down through every nested message type.
class GeneralDescriptors {
 public:
  const quire_message_descriptor *of(const quire_message_descriptor *d) {
    auto found = copies_.find(d);
    if (found != copies_.end()) return &found->second->descriptor;
    auto &copy = copies_[d];
    copy = std::make_unique<Copy>();
    copy->descriptor = *d;
    copy->descriptor.extras = nullptr;
    // Which fields are groups is part of the schema, not of the speed tables: kept.
    if (d->extras != nullptr) {
      copy->extras = *d->extras;
      copy->extras.speed = nullptr;
      copy->descriptor.extras = &copy->extras;
    }
    if (d->field_count != 0) {
      copy->fields.assign(d->fields, d->fields + d->field_count);
      copy->descriptor.fields = copy->fields.data();
      for (quire_field_descriptor &f : copy->fields) {
        if (f.type == QUIRE_TYPE_MESSAGE)
          f.type_descriptor = of(static_cast<const quire_message_descriptor *>(f.type_descriptor));
      }
    }
    return &copy->descriptor;
  }

 private:
  struct Copy {
    quire_message_descriptor descriptor;
    quire_message_extras extras;
    std::vector<quire_field_descriptor> fields;
  };
  std::map<const quire_message_descriptor *, std::unique_ptr<Copy>> copies_;
};

// Records every call: an allocation as its size, a release as -(1 + the allocation's ordinal).
// Fails the allocation call with 1-based index fail_at (0: none).
class TracingAllocator {
 public:
  explicit TracingAllocator(size_t fail_at = 0) : fail_at_(fail_at) {}
  TracingAllocator(const TracingAllocator &) = delete;
  TracingAllocator &operator=(const TracingAllocator &) = delete;
  ~TracingAllocator() {
    for (auto &[block, ordinal] : live_)
      std::free(block);
  }
  const quire_allocator *get() const { return &allocator_; }
  const std::vector<int64_t> &trace() const { return trace_; }
  size_t live() const { return live_.size(); }
  size_t calls() const { return calls_; }
  bool bad_free() const { return bad_free_; }

 private:
  static void *on_alloc(void *context, size_t size) {
    auto &self = *static_cast<TracingAllocator *>(context);
    self.trace_.push_back(static_cast<int64_t>(size));
    if (++self.calls_ == self.fail_at_) return nullptr;
    void *block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) self.live_[block] = self.calls_;
    return block;
  }
  static void on_free(void *context, void *block) {
    auto &self = *static_cast<TracingAllocator *>(context);
    if (block == nullptr) return;
    auto found = self.live_.find(block);
    if (found == self.live_.end()) {
      self.bad_free_ = true;
      return;
    }
    self.trace_.push_back(-static_cast<int64_t>(found->second));
    self.live_.erase(found);
    std::free(block);
  }

  size_t fail_at_;
  size_t calls_ = 0;
  bool bad_free_ = false;
  std::vector<int64_t> trace_;
  std::unordered_map<void *, size_t> live_;
  quire_allocator allocator_{on_alloc, on_free, this};
};

namespace decode_paths_detail {

template <class T>
inline const T &at(const quire_message *m, uint32_t offset) {
  return *reinterpret_cast<const T *>(reinterpret_cast<const char *>(m) + offset);
}

inline size_t width_of(uint32_t type) {
  static const uint8_t widths[] = {4, 4, 4, 8, 8, 8, 4, 4, 8, 8, 4, 8, 4, 4};
  return type < sizeof widths ? widths[type] : 0;
}

inline std::string value_difference(const quire_field_descriptor &f, const void *a, const void *b);

// The first difference between two trees of the same type, as a path; empty when they are equal.
// Texts and byte blocks compare by content and by whether each is the field's default.
inline std::string tree_difference(const quire_message *a, const quire_message *b) {
  if ((a == nullptr) != (b == nullptr)) return " (message null on one side only)";
  if (a == nullptr) return "";
  const quire_message_descriptor *d = a->descriptor;
  for (uint32_t i = 0; i < d->field_count; ++i) {
    const quire_field_descriptor &f = d->fields[i];
    const std::string name = std::string(".") + f.name;
    if (f.presence_offset != 0) {
      const uint32_t pa = at<uint32_t>(a, f.presence_offset);
      const uint32_t pb = at<uint32_t>(b, f.presence_offset);
      if (f.label == QUIRE_LABEL_REPEATED) {
        const size_t na = at<size_t>(a, f.presence_offset), nb = at<size_t>(b, f.presence_offset);
        if (na != nb) return name + " (element counts differ)";
        const size_t w = f.type <= QUIRE_TYPE_ENUM    ? width_of(f.type)
                         : f.type == QUIRE_TYPE_BYTES ? sizeof(quire_binary_data)
                                                      : sizeof(void *);
        const char *ea = at<const char *>(a, f.offset), *eb = at<const char *>(b, f.offset);
        if (na != 0 && (ea == nullptr || eb == nullptr)) return name + " (null array)";
        for (size_t k = 0; k < na; ++k) {
          const std::string diff = value_difference(f, ea + k * w, eb + k * w);
          if (!diff.empty()) return name + "[" + std::to_string(k) + "]" + diff;
        }
        continue;
      }
      if (pa != pb) return name + " (presence words differ)";
      if ((f.flags & QUIRE_FIELD_FLAG_ONEOF) != 0 && pa != f.number) continue;
    }
    const std::string diff = value_difference(f, reinterpret_cast<const char *>(a) + f.offset,
                                              reinterpret_cast<const char *>(b) + f.offset);
    if (!diff.empty()) return name + diff;
  }
  if (a->unknown_field_count != b->unknown_field_count) return " (unknown field counts differ)";
  for (size_t k = 0; k < a->unknown_field_count; ++k) {
    const quire_unknown_field &ua = a->unknown_fields[k], &ub = b->unknown_fields[k];
    if (ua.tag != ub.tag || ua.wire_type != ub.wire_type || ua.len != ub.len ||
        (ua.len != 0 && std::memcmp(ua.data, ub.data, ua.len) != 0))
      return " (unknown field " + std::to_string(k) + " differs)";
  }
  return "";
}

inline std::string value_difference(const quire_field_descriptor &f, const void *a, const void *b) {
  switch (f.type) {
    case QUIRE_TYPE_STRING: {
      const char *ta = *static_cast<const char *const *>(a);
      const char *tb = *static_cast<const char *const *>(b);
      if ((ta == f.default_value) != (tb == f.default_value)) return " (default on one side)";
      if ((ta == nullptr) != (tb == nullptr)) return " (null text on one side)";
      if (ta != nullptr && std::strcmp(ta, tb) != 0) return " (texts differ)";
      return "";
    }
    case QUIRE_TYPE_BYTES: {
      const auto &ba = *static_cast<const quire_binary_data *>(a);
      const auto &bb = *static_cast<const quire_binary_data *>(b);
      const void *dd = f.default_value != nullptr
                           ? static_cast<const quire_binary_data *>(f.default_value)->data
                           : nullptr;
      if ((dd != nullptr && ba.data == dd) != (dd != nullptr && bb.data == dd))
        return " (default on one side)";
      if (ba.len != bb.len || (ba.len != 0 && std::memcmp(ba.data, bb.data, ba.len) != 0))
        return " (bytes differ)";
      return "";
    }
    case QUIRE_TYPE_MESSAGE: {
      const quire_message *ma = *static_cast<const quire_message *const *>(a);
      const quire_message *mb = *static_cast<const quire_message *const *>(b);
      if ((ma == f.default_value) != (mb == f.default_value)) return " (default on one side)";
      if (ma == f.default_value) return "";
      return tree_difference(ma, mb);
    }
    default:
      return std::memcmp(a, b, width_of(f.type)) == 0 ? "" : " (values differ)";
  }
}

struct Outcome {
  quire_message *message = nullptr;
  quire_status status{};
  std::vector<int64_t> trace;
  bool leaked = false;
};

inline Outcome decode_once(const quire_message_descriptor *d, const uint8_t *data, size_t len,
                           uint32_t max_depth, TracingAllocator &allocator) {
  Outcome out;
  quire_unpack_options options{};
  options.max_depth = max_depth;
  out.message = quire_message_unpack_ex(d, allocator.get(), len, data, &options, &out.status);
  out.trace = allocator.trace();
  out.leaked = out.message == nullptr && (allocator.live() != 0 || allocator.bad_free());
  return out;
}

}  // namespace decode_paths_detail

// Decodes `data` as `d` through both paths (with allocation call `fail_at` failing, 0 for none)
// and returns the first difference, empty when they agree. `allocations`, when given, receives the
// number of allocation calls the decode made.
inline std::string decode_paths_difference(const quire_message_descriptor *d,
                                           GeneralDescriptors &general, const uint8_t *data,
                                           size_t len, uint32_t max_depth = 0, size_t fail_at = 0,
                                           size_t *allocations = nullptr) {
  using namespace decode_paths_detail;
  TracingAllocator fast_allocator(fail_at), slow_allocator(fail_at);
  Outcome fast = decode_once(d, data, len, max_depth, fast_allocator);
  Outcome slow = decode_once(general.of(d), data, len, max_depth, slow_allocator);
  if (allocations != nullptr) *allocations = fast_allocator.calls();
  std::string difference;
  if (fast.leaked || slow.leaked) {
    difference = "a failed decode kept or double-freed blocks";
  } else if ((fast.message == nullptr) != (slow.message == nullptr)) {
    difference = "one path decoded, the other failed";
  } else if (fast.status.code != slow.status.code || fast.status.offset != slow.status.offset ||
             std::strcmp(fast.status.message, slow.status.message) != 0) {
    difference = std::string("statuses differ: '") + fast.status.message + "' against '" +
                 slow.status.message + "'";
  } else if (fast.trace != slow.trace) {
    difference = "allocation traces differ";
  } else if (fast.message != nullptr) {
    const std::string tree = tree_difference(fast.message, slow.message);
    if (!tree.empty()) difference = "trees differ at " + tree;
  }
  if (fast.message != nullptr) quire_message_free_unpacked(fast.message, fast_allocator.get());
  if (slow.message != nullptr) quire_message_free_unpacked(slow.message, slow_allocator.get());
  return difference;
}

// ---- Decodes into quire's arena

// A backing allocator with room for `limit` blocks at once: what a caller with a fixed pool sees.
class BoundedBacking {
 public:
  explicit BoundedBacking(size_t limit) : limit_(limit) {}
  BoundedBacking(const BoundedBacking &) = delete;
  BoundedBacking &operator=(const BoundedBacking &) = delete;
  ~BoundedBacking() {
    for (void *block : live_)
      std::free(block);
  }
  const quire_allocator *get() const { return &allocator_; }
  size_t live() const { return live_.size(); }
  bool bad_free() const { return bad_free_; }

 private:
  static void *on_alloc(void *context, size_t size) {
    auto &self = *static_cast<BoundedBacking *>(context);
    if (self.live_.size() >= self.limit_) return nullptr;
    void *block = std::malloc(size);
    if (block != nullptr) self.live_.insert(block);
    return block;
  }
  static void on_free(void *context, void *block) {
    auto &self = *static_cast<BoundedBacking *>(context);
    if (self.live_.erase(block) == 0) self.bad_free_ = true;
    std::free(block);
  }
  size_t limit_;
  bool bad_free_ = false;
  std::set<void *> live_;
  quire_allocator allocator_{on_alloc, on_free, this};
};

struct ArenaState {
  unsigned char *cursor, *limit;
  void *grown_blocks;
  size_t next_grow_size;
  size_t backing_live;
  bool operator==(const ArenaState &) const = default;
};

inline ArenaState state_of(const quire_arena &arena, const BoundedBacking &backing) {
  return {arena.cursor, arena.limit, arena.grown_blocks, arena.next_grow_size, backing.live()};
}

// One read into a fresh arena over a small caller block, with something allocated before it so
// that the read does not start at the block's start: by default quire_message_unpack_ex, or any
// read given (a delimited frame, a stream) that decodes into the allocator it is handed.
struct ArenaDecode {
  using Read = std::function<quire_message *(const quire_allocator &, quire_status &)>;

  ArenaDecode(size_t blocks, const Read &read) : backing(blocks) {
    quire_arena_init(&arena, first, sizeof first, backing.get());
    quire_arena_alloc(&arena, 24);
    const ArenaState before = state_of(arena, backing);
    message = read(quire_arena_allocator(&arena), status);
    unchanged_after_failure = message != nullptr || state_of(arena, backing) == before;
  }
  ArenaDecode(const quire_message_descriptor *d, const uint8_t *data, size_t len,
              uint32_t max_depth, size_t blocks)
      : ArenaDecode(blocks, [&](const quire_allocator &allocator, quire_status &out) {
          quire_unpack_options options{};
          options.max_depth = max_depth;
          return quire_message_unpack_ex(d, &allocator, len, data, &options, &out);
        }) {}
  ArenaDecode(const ArenaDecode &) = delete;
  ArenaDecode &operator=(const ArenaDecode &) = delete;
  ~ArenaDecode() { quire_arena_release(&arena); }

  // Bytes the read took from the caller's block, for a read that stayed within it.
  size_t used() const { return static_cast<size_t>(arena.cursor - first); }

  alignas(16) unsigned char first[512];
  BoundedBacking backing;
  quire_arena arena;
  quire_message *message = nullptr;
  quire_status status{};
  bool unchanged_after_failure = false;
};

// Decodes `data` as `d` into quire's arena (where the one-pass decoder goes first) and through
// the general descriptors into an arena set up alike, with a backing pool of `blocks` blocks, and
// returns the first difference, empty when they agree. The one pass needs less memory than the
// general decoder: when only the general one runs out, the tree must be the one the general
// decoder gives with room to spare.
inline std::string arena_paths_difference(const quire_message_descriptor *d,
                                          GeneralDescriptors &general, const uint8_t *data,
                                          size_t len, uint32_t max_depth = 0,
                                          size_t blocks = SIZE_MAX) {
  using decode_paths_detail::tree_difference;
  ArenaDecode fast(d, data, len, max_depth, blocks);
  ArenaDecode slow(general.of(d), data, len, max_depth, blocks);
  if (!fast.unchanged_after_failure || !slow.unchanged_after_failure)
    return "a failed decode changed the arena";
  if (fast.backing.bad_free() || slow.backing.bad_free()) return "a block was returned twice";
  if (fast.message != nullptr && slow.message == nullptr &&
      slow.status.code == QUIRE_ERROR_NO_MEMORY) {
    ArenaDecode roomy(general.of(d), data, len, max_depth, SIZE_MAX);
    if (roomy.message == nullptr) return "the general path fails with room to spare";
    const std::string tree = tree_difference(fast.message, roomy.message);
    return tree.empty() ? "" : "trees differ at " + tree;
  }
  if ((fast.message == nullptr) != (slow.message == nullptr))
    return std::string("one decoded, the other failed: '") + fast.status.message + "' against '" +
           slow.status.message + "'";
  if (fast.status.code != slow.status.code || fast.status.offset != slow.status.offset ||
      std::strcmp(fast.status.message, slow.status.message) != 0)
    return std::string("statuses differ: '") + fast.status.message + "' against '" +
           slow.status.message + "'";
  if (fast.message == nullptr) return "";
  const std::string tree = tree_difference(fast.message, slow.message);
  return tree.empty() ? "" : "trees differ at " + tree;
}

}  // namespace quire::testing
