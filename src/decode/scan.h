/* SPDX-License-Identifier: MIT */
// The first decode pass: walks the input once, records every field occurrence as a ScanEntry and
// counts the elements each repeated field will receive, so that the second pass can allocate every
// array once at its final size. Entries live in slabs that double in size and are never moved. All
// nesting levels of one decode share one chain of slabs as a stack: a level's entries follow its
// parent's and are dropped when the level is done, so a level's frame holds no slab of its own
// (the first slab, of 64 entries, sits once in the top call's frame) and a small tree costs no
// temporary allocation at all. A required-field bitmap for up to 128 fields lives in each level's
// frame.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/field_bits.h"
#include "core/field_class.h"
#include "core/ranges.h"
#include "core/wire.h"
#include "quire.h"

namespace quire::detail {

// What assembly has done with an entry. kPlaced: the scan pass has already stored the entry's
// scalar value, and assembly passes over it. A scalar of a singular field that is not a oneof
// member owns nothing and meets no other field, so storing it as soon as it is met gives the same
// message as storing it in input order during assembly (the last occurrence wins either way). A
// scalar whose wire type does not fit is left to assembly, which then fails at the same point, with
// the same allocations, as ever. The scan writes nothing of a placed entry but its state: the rest
// is what an earlier level, or an earlier decode on the same stack or slab, left there, pointing
// into input that may be gone, so whoever reads a range of entries tests the state first. The
// other marks are assembly's own (see decode/assemble.cpp).
enum class EntryState : uint8_t { kPending, kPlaced, kDeferred, kRunStart, kReplaced };

struct ScanEntry {
  uint32_t number;
  uint8_t wire_type;
  // The framing around the payload of a length-delimited or group occurrence, else 0: for wire
  // type 2 the length prefix before it, for wire type 3 the end-group tag after it. One byte for
  // both, so that the scan's hot path writes no member for groups alone. Only a type that takes
  // groups (core/groups.h) gets a group past the scan, which pairs its start and end tags, so no
  // level ever holds an end tag of its own.
  uint8_t frame_len;
  EntryState state;                     // sits in padding: the entry is no larger for it
  const quire_field_descriptor *field;  // null for an unknown field
  size_t len;                           // bytes after the tag, length prefix or end tag included
  const uint8_t *data;                  // first byte after the tag, inside the input
};

// The encoded message inside a length-delimited or group occurrence, without its framing.
inline const uint8_t *payload(const ScanEntry &entry) {
  return entry.wire_type == kWireTypeStartGroup ? entry.data : entry.data + entry.frame_len;
}
inline size_t payload_len(const ScanEntry &entry) {
  return entry.len - entry.frame_len;
}

inline constexpr int kForwardSteps = 8;

// The field carrying `number`, or null, with `cached` as the field cache: the field found last, or
// null for a type without fields. Generated fields are in number order and encoders write in that
// order, so after the cached field itself the next few fields are the likely ones; only then does
// the range lookup run. A guess is taken only when the field carries the number, so for a
// descriptor whose run table matches its fields the answer is always the range lookup's.
inline const quire_field_descriptor *cached_field_by_number(
    const quire_message_descriptor &descriptor, const quire_field_descriptor *end,
    const quire_field_descriptor *&cached, uint32_t number) {
  if (cached != nullptr) [[likely]] {
    if (cached->number == number) return cached;
    // A few steps forward cover the fields an input leaves out between two it holds.
    const quire_field_descriptor *next = cached + 1;
    const quire_field_descriptor *const last =
        end - next > kForwardSteps ? next + kForwardSteps : end;
    for (; next != last && next->number <= number; ++next) {
      if (next->number == number) {
        cached = next;
        return next;
      }
    }
  }
  const quire_field_descriptor *field = field_by_number(descriptor, number);
  if (field != nullptr) cached = field;
  return field;
}

inline const quire_field_descriptor *cached_field_by_number(
    const quire_message_descriptor &descriptor, const quire_field_descriptor *&cached,
    uint32_t number) {
  return cached_field_by_number(descriptor, descriptor.fields + descriptor.field_count, cached,
                                number);
}

// Whether the scan pass stores an occurrence of this field itself (see EntryState::kPlaced).
inline bool places_during_scan(const quire_field_descriptor &field) {
  if (field.type > QUIRE_TYPE_ENUM || field.label > QUIRE_LABEL_IMPLICIT) return false;
  const FieldClass kind = field_class(field);
  return kind == FieldClass::kRequired || kind == FieldClass::kHasFlag ||
         kind == FieldClass::kImplicit;
}

class ScanEntries {
 public:
  static constexpr uint32_t kSlabCount = 23;
  // The first slab serves the whole tree of a small message, not one level, hence its size.
  static constexpr size_t kFirstSlabEntries = 64;

  // A position in the chain: the slab and the next free entry in it.
  struct Mark {
    uint32_t slab;
    ScanEntry *next;
  };

  explicit ScanEntries(const quire_allocator &allocator) : allocator_(allocator) {
    slabs_[0] = first_;
  }
  ~ScanEntries();
  ScanEntries(const ScanEntries &) = delete;
  ScanEntries &operator=(const ScanEntries &) = delete;

  // The next free entry, or null when a new slab is needed and cannot be had.
  ScanEntry *append() {
    if (next_ == limit_) [[unlikely]] {
      if (!grow()) return nullptr;
    }
    return next_++;
  }

  Mark mark() const { return Mark{current_, next_}; }

  // The entry at `at`, which then moves to the next one: a second cursor that trails the appends
  // (it never passes the entries appended so far), for a pass that keeps only some of them but
  // must grow the slabs as if it kept them all.
  ScanEntry *take(Mark &at) const {
    // Within the slab that takes the appends the cursor is behind the last append, so short of
    // the slab's end: only a cursor left in an earlier slab can have reached it.
    if (at.slab != current_ && at.next == slabs_[at.slab] + capacity(at.slab)) [[unlikely]] {
      ++at.slab;
      at.next = slabs_[at.slab];
    }
    return at.next++;
  }
  // Drops every entry appended since `mark`; slabs stay allocated for the next level to reuse.
  void rewind(Mark mark) {
    current_ = mark.slab;
    next_ = mark.next;
    limit_ = slabs_[current_] + capacity(current_);
  }

  // Calls visit(entry) for every entry from `from` up to `to` in input order; stops at the first
  // false.
  template <class Visit>
  bool for_each(Mark from, Mark to, Visit visit) const {
    return visit_range(*this, from, to, visit);
  }
  // The same, for assembly, which marks the entries it has dealt with.
  template <class Visit>
  bool for_each(Mark from, Mark to, Visit visit) {
    return visit_range(*this, from, to, visit);
  }

  // The position of a mark in the chain, counting every entry before it in input order.
  size_t index_of(Mark mark) const {
    return kFirstSlabEntries * ((size_t{1} << mark.slab) - 1) +
           static_cast<size_t>(mark.next - slabs_[mark.slab]);
  }
  // The position of an entry in the chain (see index_of); out of line, for merges only.
  size_t index_of(const ScanEntry &entry) const;
  // The entry at position `index` of the chain (see index_of).
  ScanEntry &at(size_t index) const {
    // Slab k starts at entry kFirstSlabEntries * (2^k - 1).
    const uint32_t k = static_cast<uint32_t>(std::bit_width(index / kFirstSlabEntries + 1) - 1);
    return slabs_[k][index - kFirstSlabEntries * ((size_t{1} << k) - 1)];
  }

 private:
  static size_t capacity(uint32_t k) { return kFirstSlabEntries << k; }
  template <class Self, class Visit>
  static bool visit_range(Self &self, Mark from, Mark to, Visit &visit) {
    for (uint32_t k = from.slab;; ++k) {
      auto *at = k == from.slab ? from.next : self.slabs_[k];
      auto *const end = k == to.slab ? to.next : self.slabs_[k] + capacity(k);
      for (; at != end; ++at) {
        if (!visit(*at)) return false;
      }
      if (k == to.slab) return true;
    }
  }
  bool grow();

  const quire_allocator &allocator_;
  ScanEntry *slabs_[kSlabCount];
  uint32_t current_ = 0;
  uint32_t allocated_ = 0;  // slabs 1 to allocated_ came from the allocator
  // The free part of the current slab.
  ScanEntry *next_ = first_;
  ScanEntry *limit_ = first_ + kFirstSlabEntries;
  ScanEntry first_[kFirstSlabEntries];
};

struct DecodeSession;

// The scan pass over `len` bytes for a message of `descriptor` at nesting level `depth` of the
// session: appends to the session's entries, fills the bitmap and the element counts of the
// repeated fields in `message`, and counts the unknown occurrences. False, with the reason recorded
// in the session's failure, on malformed input or when a slab cannot be allocated. A group (known
// or not) opens a level below this one, as a nested message does.
bool scan_message(const quire_message_descriptor &descriptor, void *message, const uint8_t *data,
                  size_t len, DecodeSession &session, uint32_t depth, FieldBits &required,
                  size_t &unknown_count);

// The same, with the decode tables the generator emitted for `descriptor`: the same message,
// bitmap, counts, slabs and failures. It still appends an entry per occurrence, but keeps only
// those left for assembly, packed from session.kept (the level's start) on; session.kept ends after
// the last one.
bool scan_message(const quire_message_descriptor &descriptor, const quire_decode_table &table,
                  void *message, const uint8_t *data, size_t len, DecodeSession &session,
                  uint32_t depth, FieldBits &required, size_t &unknown_count);

// One occurrence met by walk_level: its number, wire type and the bytes after its tag (after the
// length prefix for wire type 2).
struct LevelOccurrence {
  uint32_t number;
  uint32_t wire_type;
  const uint8_t *payload;
  size_t len;
};

// Calls visit(context, occurrence) for every occurrence of a level of `len` bytes at `data` that
// scanned without fault, in input order. Linear in the level's occurrences: a nested payload is
// stepped over, not entered. Stops quietly at anything the scan would have refused.
void walk_level(const uint8_t *data, size_t len,
                void (*visit)(void *context, const LevelOccurrence &occurrence), void *context);

// The start of the occurrence whose value begins at `value`, in a level's input that begins at
// `data` and scanned without fault. For reports only: it walks the level again.
const uint8_t *occurrence_start(const uint8_t *data, const uint8_t *value);

}  // namespace quire::detail
