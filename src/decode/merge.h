/* SPDX-License-Identifier: MIT */
// Nested messages: a message value is decoded by a recursive unpack of its payload, and a second
// occurrence of a singular message field is merged with the first. Values move between the two
// messages by reference; only joining two non-empty arrays allocates.
#pragma once

#include "decode/scan.h"
#include "decode/values.h"
#include "quire.h"

namespace quire::detail {

// The value decoder for type message (see decode_value). The destination must hold no message of
// its own: a later occurrence of a singular field is merged by the caller (see MergeFold), so the
// replace switch changes nothing here.
bool decode_message_value(const ScanEntry &entry, const quire_field_descriptor &field,
                          void *destination, const DecodeContext &context, bool replace);

// The input a decoded message was read from: the payloads of the occurrences that were merged into
// it, in input order. A tree cannot tell a value read from one it was never given (a required
// field's default, an implicit scalar's zero, a oneof member switched away from and back), so
// merging asks the input which fields the later message read.
struct Payload {
  const uint8_t *data;
  size_t len;
};

class Payloads {
 public:
  // The occurrences of `field` among the entries at chain positions [first, end).
  Payloads(const ScanEntries &entries, const quire_field_descriptor &field, size_t first,
           size_t end)
      : entries_(&entries), field_(&field), first_(first), end_(end) {}
  Payloads(const Payload *list, size_t count) : list_(list), end_(count) {}

  template <class Visit>
  void for_each(Visit &&visit) const {
    if (entries_ == nullptr) {
      for (size_t i = 0; i < end_; ++i)
        visit(list_[i]);
      return;
    }
    for (size_t i = first_; i < end_; ++i) {
      const ScanEntry &entry = entries_->at(i);
      // A placed entry's other members are stale (see EntryState); a message is never placed.
      if (entry.state != EntryState::kPlaced && entry.field == field_)
        visit(Payload{payload(entry), payload_len(entry)});
    }
  }

 private:
  const ScanEntries *entries_ = nullptr;
  const quire_field_descriptor *field_ = nullptr;
  const Payload *list_ = nullptr;
  size_t first_ = 0;
  size_t end_;
};

// Moves into `latter` what `earlier` holds and `latter` did not read from `latter_input`, as
// decoding the earlier input followed by the latter's into one message would; both have the
// latter's descriptor. On failure every block is still owned by exactly one of the two.
bool merge_messages(quire_message *earlier, quire_message *latter, const Payloads &latter_input,
                    const quire_allocator &allocator);

// The same for two trees whose input is not known, as in merging one tree into another: a value
// the latter holds stands unless it is empty (an implicit value) or absent, and required values of
// the latter stand.
bool merge_messages(quire_message *earlier, quire_message *latter,
                    const quire_allocator &allocator);

// Combines the decoded occurrences of one singular message field, given in input order, into the
// message that merging each into the next would give. Merging is associative on decoded trees, so
// occurrences are combined like the digits of a binary counter: an element of a repeated field is
// copied O(log n) times over n occurrences instead of O(n) times, and n occurrences cost
// O(n log n) rather than O(n^2). Whatever is still pending is released on destruction.
//
// The fold sits in the frame of a decode level that goes on to decode the next occurrence, so it
// keeps few messages inline: up to 15 occurrences need no storage of their own, beyond that one
// block for 32 pending messages is allocated.
class MergeFold {
 public:
  explicit MergeFold(const quire_allocator &allocator) : allocator_(allocator) {}
  ~MergeFold();
  MergeFold(const MergeFold &) = delete;
  MergeFold &operator=(const MergeFold &) = delete;

  // Takes ownership of the next occurrence of `field`, read from entries of `entries` that end
  // before chain position `end`; 0 for the first occurrence, which is never the later message of a
  // merge. False when a merge or the pending block failed; the fold is then empty.
  bool add(quire_message *later, size_t end, const ScanEntries &entries,
           const quire_field_descriptor &field);
  // The combined message, handed to the caller; null when nothing was added or a merge failed.
  quire_message *finish(const ScanEntries &entries, const quire_field_descriptor &field);

 private:
  static constexpr uint32_t kInline = 4;
  static constexpr uint32_t kAllocated = 32;

  // The chain position after the last occurrence each pending message combines: a later message's
  // occurrences lie between the end of the one before it and its own end (what else lies there is
  // another field's, or an empty occurrence passed over). An allocated block holds them after the
  // messages.
  uint32_t *ends() {
    return pending_ == inline_ ? inline_ends_ : reinterpret_cast<uint32_t *>(pending_ + kAllocated);
  }
  // Merges the pending message at `position` into `later`, whose occurrences end at chain position
  // `later_end`; the merged message, or null when the merge failed. Both messages are released on
  // failure, the earlier one either way.
  quire_message *merge_pair(uint32_t position, quire_message *later, size_t later_end,
                            const ScanEntries &entries, const quire_field_descriptor &field);
  void release_all();

  const quire_allocator &allocator_;
  // Pending messages, the earliest first. The one at position i combines 2^r occurrences, r being
  // the i-th highest set bit of added_: the ranks are the digits of the count added so far.
  quire_message **pending_ = inline_;
  uint32_t added_ = 0;
  uint32_t size_ = 0;
  quire_message *inline_[kInline];
  // Chain positions fit 32 bits: the chain holds fewer than 2^30 entries.
  uint32_t inline_ends_[kInline];
};

}  // namespace quire::detail
