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

// Moves into `latter` what `earlier` holds and `latter` does not; both have the latter's
// descriptor. On failure every block is still owned by exactly one of the two.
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

  // Takes ownership of the next occurrence. False when a merge or the pending block failed; the
  // fold is then empty.
  bool add(quire_message *later);
  // The combined message, handed to the caller; null when nothing was added or a merge failed.
  quire_message *finish();

 private:
  static constexpr uint32_t kInline = 4;
  static constexpr uint32_t kAllocated = 32;

  quire_message *merge_pair(quire_message *earlier, quire_message *later);
  void release_all();

  const quire_allocator &allocator_;
  // Pending messages, the earliest first. The one at position i combines 2^r occurrences, r being
  // the i-th highest set bit of added_: the ranks are the digits of the count added so far.
  quire_message **pending_ = inline_;
  uint32_t added_ = 0;
  uint32_t size_ = 0;
  quire_message *inline_[kInline];
};

}  // namespace quire::detail
