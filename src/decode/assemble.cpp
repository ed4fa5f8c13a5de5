// SPDX-License-Identifier: MIT
// quire_message_unpack: set-up, the scan pass, then assembly. Assembly allocates every array once
// at the size the scan counted and decodes the entries in input order. The invariant that makes
// failure safe: at every point where assembly can fail, the partly built message is one that
// free_message() releases completely and exactly once (element counts cover only decoded
// elements, a released value has been cleared, a record whose data could not be allocated holds
// null). A level's scan entries are dropped, and an allocated bitmap released, on every return; the
// slabs themselves belong to the session and are released when the call ends.
#include "decode/assemble.h"

#include <algorithm>
#include <cstring>

#include "core/allocator.h"
#include "core/arena.h"
#include "core/field_class.h"
#include "core/groups.h"
#include "core/init.h"
#include "core/layout.h"
#include "core/preconditions.h"
#include "core/speed.h"
#include "core/status.h"
#include "core/tables.h"
#include "core/tree.h"
#include "decode/context.h"
#include "decode/merge.h"
#include "decode/one_pass.h"
#include "decode/scan.h"
#include "decode/values.h"

namespace quire::detail {
namespace {

// The states assembly leaves on entries it has dealt with (EntryState): a later occurrence of a
// singular message field is kDeferred, decoded only in step 4; the occurrence that (re)selects a
// oneof's message member is kRunStart, starting a new run of that member, and only the last run is
// merged; a later occurrence of a oneof's message member that another member, or a new run,
// replaced is kReplaced.

class Assembler {
 public:
  Assembler(const quire_message_descriptor &descriptor, quire_message *message,
            const DecodeContext &context, const uint8_t *data)
      : descriptor_(descriptor),
        message_(message),
        context_(context),
        data_(data),
        repeated_messages_(context.allocator) {}

  // Step 1: required fields, and each repeated field's array at its counted size.
  bool allocate_arrays(const FieldBits &required) {
    // Bounds in locals (the allocator calls would force them to be read again), and optional and
    // implicit fields, usually the most, passed over on one bit of the label.
    static_assert((QUIRE_LABEL_OPTIONAL & 1) != 0 && (QUIRE_LABEL_IMPLICIT & 1) != 0 &&
                  (QUIRE_LABEL_REQUIRED & 1) == 0 && (QUIRE_LABEL_REPEATED & 1) == 0);
    const quire_field_descriptor *const fields = descriptor_.fields;
    const quire_field_descriptor *const end = fields + descriptor_.field_count;
    for (const quire_field_descriptor *at = fields; at != end; ++at) {
      if ((at->label & 1) != 0) continue;
      if (!step_one(static_cast<uint32_t>(at - fields), required)) return false;
    }
    return true;
  }

  // The same, visiting only the fields the decode tables list for it: those are exactly the ones
  // the loop above does not pass over (a required field with a default does nothing there).
  bool allocate_arrays(const FieldBits &required, const quire_decode_table &table) {
    const uint16_t *const steps = table.steps;
    const uint32_t count = table.step_count;
    for (uint32_t k = 0; k < count; ++k) {
      if (!step_one(steps[k], required)) return false;
    }
    return true;
  }

  // Step 2: the unknown-field records, filled as their entries come.
  bool allocate_unknown(size_t unknown_count) {
    message_->unknown_fields = nullptr;
    if (unknown_count == 0) return true;
    if (unknown_count > SIZE_MAX / sizeof(quire_unknown_field))
      return context_.fail(QUIRE_ERROR_NO_MEMORY, "out of memory");
    void *records = context_.allocator.alloc(context_.allocator.context,
                                             unknown_count * sizeof(quire_unknown_field));
    message_->unknown_fields = static_cast<quire_unknown_field *>(records);
    if (records == nullptr) return context_.fail(QUIRE_ERROR_NO_MEMORY, "out of memory");
    return true;
  }

  // Step 3, one entry.
  bool place(ScanEntry &entry) {
    if (entry.state == EntryState::kPlaced) return true;
    if (place_value(entry)) [[likely]]
      return true;
    return failed_at(entry);
  }

  // Step 4: the later occurrences of singular message fields that occurred more than once, each
  // field's occurrences merged in input order. With one such field (the usual case) a pass over
  // the entries finds them. With more, the marked entries are gathered once and sorted by field,
  // so the work stays linear in the entries however many fields repeat (a pass per field would
  // rescan every entry once per field). A key holds the field's position above the entry's index
  // in the decode's chain of entries: sorting keeps each field's occurrences in input order, and
  // the index leads back to the entry without storing its address.
  bool merge_repeated_messages(ScanEntries::Mark from, ScanEntries::Mark to) {
    if (repeating_fields_ == 0) return true;
    if (replaced_after_deferral_ && !decode_replaced(from, to)) return false;
    ScanEntries &entries = context_.session.entries;
    if (repeating_fields_ == 1) {
      const quire_field_descriptor &field = descriptor_.fields[last_repeating_];
      return merge_occurrences(field, [&](auto &&visit) {
        entries.for_each(from, to, [&](const ScanEntry &entry) {
          if (is_marked(entry) && entry.field == &field) visit(entry);
          return true;
        });
      });
    }
    const quire_allocator &allocator = context_.allocator;
    if (marked_count_ > SIZE_MAX / sizeof(uint64_t))
      return context_.fail(QUIRE_ERROR_NO_MEMORY, "out of memory");
    auto *keys = static_cast<uint64_t *>(
        allocator.alloc(allocator.context, marked_count_ * sizeof(uint64_t)));
    if (keys == nullptr) return context_.fail(QUIRE_ERROR_NO_MEMORY, "out of memory");
    size_t count = 0;
    uint64_t index = entries.index_of(from);
    entries.for_each(from, to, [&](const ScanEntry &entry) {
      if (is_marked(entry) && repeated_messages_.test(position_of(*entry.field)))
        keys[count++] = uint64_t{position_of(*entry.field)} << 32 | index;
      ++index;
      return true;
    });
    std::sort(keys, keys + count);
    bool ok = true;
    for (size_t first = 0; ok && first < count;) {
      const uint32_t position = static_cast<uint32_t>(keys[first] >> 32);
      size_t end = first + 1;
      while (end < count && static_cast<uint32_t>(keys[end] >> 32) == position)
        ++end;
      ok = merge_occurrences(descriptor_.fields[position], [&](auto &&visit) {
        for (size_t k = first; k < end; ++k)
          visit(entries.at(static_cast<uint32_t>(keys[k])));
      });
      first = end;
    }
    allocator.free(allocator.context, keys);
    return ok;
  }

 private:
  bool place_value(ScanEntry &entry) {
    const quire_field_descriptor *field = entry.field;
    if (field == nullptr) return keep_unknown(entry);
    // A label code outside the four is refused whatever else the record says.
    if (field->label > QUIRE_LABEL_IMPLICIT)
      return context_.fail(QUIRE_ERROR_INVALID_ARGUMENT, "field label out of range");
    void *member = member_address(message_, field->offset);
    switch (field_class(*field)) {
      case FieldClass::kRepeated:
        if (field->type == QUIRE_TYPE_MESSAGE) {
          if (entry.wire_type != message_wire_type(*field)) return wrong_message_framing();
          return append_message(entry, *field);
        }
        return append_element(entry, *field);
      case FieldClass::kOneofMember:
        return place_oneof(entry, *field, member);
      case FieldClass::kRequired:
        if (field->type == QUIRE_TYPE_MESSAGE) return place_message(entry, *field, member);
        if (field->type == QUIRE_TYPE_STRING && entry.wire_type == QUIRE_WIRE_TYPE_LENGTH_PREFIXED)
          return decode_text(entry, *field, member, context_, true);
        return decode_value(entry, *field, member, context_, true);
      default:
        if (field->type == QUIRE_TYPE_MESSAGE) return place_message(entry, *field, member);
        // Texts, the commonest entry left to this pass, skip the general value dispatch.
        if (field->type == QUIRE_TYPE_STRING && entry.wire_type == QUIRE_WIRE_TYPE_LENGTH_PREFIXED)
            [[likely]] {
          if (!decode_text(entry, *field, member, context_, true)) return false;
        } else if (!decode_value(entry, *field, member, context_, true)) {
          return false;
        }
        if (field->presence_offset != 0) presence_word(message_, *field) = 1;
        return true;
    }
  }

  [[gnu::always_inline]] bool step_one(uint32_t i, const FieldBits &required) {
    const quire_field_descriptor &field = descriptor_.fields[i];
    if (field_class(field) == FieldClass::kRequired) {
      if (field.default_value == nullptr && !required.test(i))
        return fail_in_step_one(i, QUIRE_ERROR_REQUIRED_MISSING, "missing required field");
    } else if (is_repeated(field.label)) {
      size_t &count = element_count(message_, field);
      if (count == 0) return true;
      const size_t width = element_size(field.type);
      // A type without an element size could never be decoded; fail before allocating for it.
      if (width == 0)
        return fail_in_step_one(i, QUIRE_ERROR_INVALID_ARGUMENT, "field type code out of range");
      if (count > SIZE_MAX / width)
        return fail_in_step_one(i, QUIRE_ERROR_NO_MEMORY, "out of memory");
      void *array = allocate_array(field.type, count, context_.allocator);
      if (array == nullptr) return fail_in_step_one(i, QUIRE_ERROR_NO_MEMORY, "out of memory");
      member_at<void *>(message_, field.offset) = array;
      count = 0;
    }
    return true;
  }

  // Names the occurrence that failed; an element is named by the index it was to take, the count
  // being unchanged by the failed append.
  [[gnu::cold, gnu::noinline]] bool failed_at(const ScanEntry &entry) {
    DecodeFailure &failure = context_.session.failure;
    const uint8_t *occurrence = occurrence_start(data_, entry.data);
    // Every failing decoder records why; this is only a guard against an unreported one.
    failure.fail(QUIRE_ERROR_MALFORMED, "invalid value", occurrence);
    const quire_field_descriptor *field = entry.field;
    const size_t index =
        field != nullptr && is_repeated(field->label) ? element_count(message_, *field) : kNoIndex;
    failure.through_field(field, entry.number, index, occurrence);
    return false;
  }

  [[gnu::cold, gnu::noinline]] bool fail_in_step_one(uint32_t position, quire_error code,
                                                     const char *reason) {
    context_.session.failure.fail(code, reason);
    context_.session.failure.through_field(&descriptor_.fields[position], 0, kNoIndex, nullptr);
    return clear_counts_from(position);
  }

  // A singular message field. Its first occurrence is decoded at once; later ones are left for
  // step 4, which merges them all together: merging each into the next as it comes would copy the
  // elements of repeated fields gathered so far once per occurrence, O(n^2) for n occurrences.
  // Inline at both of its call sites: a call costs more than its usual path.
  [[gnu::always_inline]] bool place_message(ScanEntry &entry, const quire_field_descriptor &field,
                                            void *member) {
    if (entry.wire_type != message_wire_type(field)) return wrong_message_framing();
    const quire_message *held = *static_cast<quire_message *const *>(member);
    if (held == nullptr || is_default_reference(field, held)) {
      // The framing is matched, so past decode_value's dispatch to the nested decode itself.
      if (!decode_message_value(entry, field, member, context_, true)) return false;
      if (field.presence_offset != 0) presence_word(message_, field) = 1;
      return true;
    }
    return defer(entry, field);
  }

  // A later occurrence of a singular message field, left for step 4.
  bool defer(ScanEntry &entry, const quire_field_descriptor &field) {
    if (!any_repeated_message_) {
      if (!repeated_messages_.reserve(descriptor_.field_count))
        return context_.fail(QUIRE_ERROR_NO_MEMORY, "out of memory");
      any_repeated_message_ = true;
    }
    const uint32_t position = position_of(field);
    if (!repeated_messages_.test(position)) {
      repeated_messages_.set(position);
      ++repeating_fields_;
      last_repeating_ = position;
    }
    entry.state = EntryState::kDeferred;
    ++marked_count_;
    return true;
  }

  // Merges the message in the field's member with the field's deferred occurrences, which
  // `each_marked` hands out in input order together with the run starts. For a oneof member only
  // the occurrences after the last run start count (the earlier runs were released when another
  // member took the oneof), and none at all when another member holds the oneof now.
  template <class EachMarked>
  bool merge_occurrences(const quire_field_descriptor &field, EachMarked each_marked) {
    size_t skip = 0;
    if (is_oneof_member(field)) {
      if (presence_word(message_, field) != field.number) return true;
      size_t seen = 0;
      each_marked([&](const ScanEntry &entry) {
        ++seen;
        if (entry.state == EntryState::kRunStart) skip = seen;
      });
    }
    quire_message *&slot = member_at<quire_message *>(message_, field.offset);
    MergeFold fold(context_.allocator);
    const ScanEntries &entries = context_.session.entries;
    // The first occurrence (of the run) is the message already in place.
    fold.add(slot, 0, entries, field);
    slot = nullptr;
    const auto &type = *static_cast<const quire_message_descriptor *>(field.type_descriptor);
    // An empty occurrence decodes to a message that merging leaves no trace of, unless the type
    // has required fields (which then fail, or stand at their defaults). Passing it over spares a
    // struct per two input bytes where nothing is ever released, as in an arena.
    const bool skip_empty = !has_required_field(type);
    DecodeFailure &failure = context_.session.failure;
    bool ok = true;
    each_marked([&](const ScanEntry &entry) {
      if (skip != 0) {
        --skip;
        return;
      }
      if (!ok || entry.state != EntryState::kDeferred) return;
      if (skip_empty && payload_len(entry) == 0) return;
      quire_message *later = unpack_message(type, context_.session, payload_len(entry),
                                            payload(entry), context_.depth + 1);
      if (later != nullptr && fold.add(later, entries.index_of(entry) + 1, entries, field))
          [[likely]]
        return;
      ok = false;
      failure.fail(QUIRE_ERROR_NO_MEMORY, "out of memory");
      failure.through_field(&field, 0, kNoIndex, occurrence_start(data_, entry.data));
    });
    if (!ok) return false;
    slot = fold.finish(entries, field);
    if (slot != nullptr) return true;
    failure.fail(QUIRE_ERROR_NO_MEMORY, "out of memory");
    failure.through_field(&field, 0, kNoIndex, nullptr);
    return false;
  }

  // The occurrences of oneof message members that were replaced before step 4 could merge them
  // are decoded and released all the same, in input order: whether the input is valid must not
  // depend on what comes after an occurrence. Found walking back, so each field's last run start
  // is known when its earlier occurrences are met.
  [[gnu::cold, gnu::noinline]] bool decode_replaced(ScanEntries::Mark from, ScanEntries::Mark to) {
    ScanEntries &entries = context_.session.entries;
    FieldBits later_run(context_.allocator);
    if (!later_run.reserve(descriptor_.field_count))
      return context_.fail(QUIRE_ERROR_NO_MEMORY, "out of memory");
    const size_t first = entries.index_of(from);
    for (size_t index = entries.index_of(to); index != first;) {
      ScanEntry &entry = entries.at(--index);
      if (entry.state == EntryState::kRunStart) {
        later_run.set(position_of(*entry.field));
      } else if (entry.state == EntryState::kDeferred && is_oneof_member(*entry.field) &&
                 (presence_word(message_, *entry.field) != entry.field->number ||
                  later_run.test(position_of(*entry.field)))) {
        entry.state = EntryState::kReplaced;
      }
    }
    return entries.for_each(from, to, [&](const ScanEntry &entry) {
      if (entry.state != EntryState::kReplaced) return true;
      const quire_field_descriptor &field = *entry.field;
      const auto &type = *static_cast<const quire_message_descriptor *>(field.type_descriptor);
      quire_message *replaced = unpack_message(type, context_.session, payload_len(entry),
                                               payload(entry), context_.depth + 1);
      if (replaced == nullptr) {
        context_.session.failure.through_field(&field, entry.number, kNoIndex,
                                               occurrence_start(data_, entry.data));
        return false;
      }
      free_message(replaced, context_.allocator);
      return true;
    });
  }

  static bool has_required_field(const quire_message_descriptor &type) {
    for (uint32_t i = 0; i < type.field_count; ++i) {
      if (field_class(type.fields[i]) == FieldClass::kRequired) return true;
    }
    return false;
  }

  static bool is_marked(const ScanEntry &entry) {
    return entry.state == EntryState::kDeferred || entry.state == EntryState::kRunStart;
  }

  // The wire type a message field's value comes under: 3 for a group, 2 for any other. Asked only
  // of message entries, so a level without them never reads the group marks.
  uint32_t message_wire_type(const quire_field_descriptor &field) const {
    return is_group_field(descriptor_, field)
               ? kWireTypeStartGroup
               : static_cast<uint32_t>(QUIRE_WIRE_TYPE_LENGTH_PREFIXED);
  }

  [[gnu::cold, gnu::noinline]] bool wrong_message_framing() const {
    return context_.fail(QUIRE_ERROR_WIRE_TYPE, "wire type does not fit the field's type");
  }

  uint32_t position_of(const quire_field_descriptor &field) const {
    return static_cast<uint32_t>(&field - descriptor_.fields);
  }

  // Leaves no count above 0 on a repeated field from position `first` on, for the release that
  // follows a failure in step 1. Always false.
  bool clear_counts_from(uint32_t first) {
    for (uint32_t i = first; i < descriptor_.field_count; ++i) {
      const quire_field_descriptor &field = descriptor_.fields[i];
      if (is_repeated(field.label)) element_count(message_, field) = 0;
    }
    return false;
  }

  bool keep_unknown(const ScanEntry &entry) {
    quire_unknown_field &record = message_->unknown_fields[message_->unknown_field_count++];
    record.tag = entry.number;
    record.wire_type = entry.wire_type;
    record.len = entry.len;
    // The record array is fresh memory: data must read null before anything can fail.
    record.data = nullptr;
    void *copy = context_.allocator.alloc(context_.allocator.context, entry.len);
    if (copy == nullptr) return context_.fail(QUIRE_ERROR_NO_MEMORY, "out of memory");
    std::memcpy(copy, entry.data, entry.len);
    record.data = static_cast<uint8_t *>(copy);
    return true;
  }

  bool append_element(const ScanEntry &entry, const quire_field_descriptor &field) {
    size_t &count = element_count(message_, field);
    char *array = member_at<char *>(message_, field.offset);
    void *slot = array + count * element_size(field.type);
    if (entry.wire_type == QUIRE_WIRE_TYPE_LENGTH_PREFIXED && delimited_is_packed_run(field)) {
      size_t written;
      if (!decode_packed_run(entry, field.type, slot, written))
        return context_.fail(QUIRE_ERROR_MALFORMED, "packed run ends inside an element");
      count += written;
      return true;
    }
    if (!decode_value(entry, field, slot, context_, false)) return false;
    ++count;
    return true;
  }

  // An element of a repeated message field whose framing is matched, past decode_value's
  // dispatch.
  bool append_message(const ScanEntry &entry, const quire_field_descriptor &field) {
    size_t &count = element_count(message_, field);
    quire_message **slot = member_at<quire_message **>(message_, field.offset) + count;
    if (!decode_message_value(entry, field, slot, context_, false)) return false;
    ++count;
    return true;
  }

  // A oneof holds only the member that occurred last: the current member's value is released
  // before the new one is decoded into the shared storage. A message member met again while it
  // holds the oneof is merged, like any singular message field.
  bool place_oneof(ScanEntry &entry, const quire_field_descriptor &field, void *storage) {
    uint32_t &selected = presence_word(message_, field);
    if (field.type == QUIRE_TYPE_MESSAGE) {
      // A type without groups has always failed this one as an invalid value.
      if (entry.wire_type != message_wire_type(field))
        return takes_groups(descriptor_) ? wrong_message_framing() : false;
      if (selected == field.number && *static_cast<quire_message **>(storage) != nullptr)
        return defer(entry, field);
      if (!replace_oneof(entry, field, storage)) return false;
      // Step 4 needs to see where this run of the member starts only if the member repeats.
      entry.state = EntryState::kRunStart;
      ++marked_count_;
      return true;
    }
    return replace_oneof(entry, field, storage);
  }

  bool replace_oneof(const ScanEntry &entry, const quire_field_descriptor &field, void *storage) {
    if (presence_word(message_, field) != 0) {
      if (repeating_fields_ != 0) replaced_after_deferral_ = true;
      if (!release_oneof(descriptor_, message_, field, context_.allocator))
        return context_.fail(QUIRE_ERROR_INVALID_ARGUMENT, "oneof case names no field");
    }
    if (!decode_value(entry, field, storage, context_, false)) return false;
    presence_word(message_, field) = entry.number;
    return true;
  }

  const quire_message_descriptor &descriptor_;
  quire_message *message_;
  const DecodeContext &context_;
  const uint8_t *data_;  // the level's input, for reports
  // Singular message fields met more than once, by position; reserved at the first.
  FieldBits repeated_messages_;
  bool any_repeated_message_ = false;
  // Entries marked deferred or run start: an upper bound of the keys step 4 sorts.
  size_t marked_count_ = 0;
  // Singular message fields met more than once, and the position of the last one found.
  uint32_t repeating_fields_ = 0;
  uint32_t last_repeating_ = 0;
  // A oneof member replaced another after some occurrence was deferred (see decode_replaced).
  bool replaced_after_deferral_ = false;
};

}  // namespace

namespace {

// Drops a level's scan entries however the level ends.
class LevelEntries {
 public:
  explicit LevelEntries(ScanEntries &entries) : entries_(entries), start_(entries.mark()) {}
  ~LevelEntries() { entries_.rewind(start_); }
  LevelEntries(const LevelEntries &) = delete;
  LevelEntries &operator=(const LevelEntries &) = delete;
  ScanEntries::Mark start() const { return start_; }

 private:
  ScanEntries &entries_;
  const ScanEntries::Mark start_;
};

}  // namespace

quire_message *unpack_message(const quire_message_descriptor &descriptor, DecodeSession &session,
                              size_t len, const uint8_t *data, uint32_t depth) {
  if (depth > session.max_depth) [[unlikely]] {
    session.failure.fail(QUIRE_ERROR_DEPTH, "messages nested too deep");
    return nullptr;
  }
  const quire_allocator &allocator = session.allocator;
  quire_message *message = new_message(descriptor, allocator);
  if (message == nullptr) [[unlikely]] {
    session.failure.fail(QUIRE_ERROR_NO_MEMORY, "out of memory");
    return nullptr;
  }
  void *const block = message;

  // Initialisation allocates nothing, so the message, then the bitmap, as the allocator has
  // always seen them.
  FieldBits required(allocator);
  if (!required.reserve(descriptor.field_count)) [[unlikely]] {
    allocator.free(allocator.context, block);
    session.failure.fail(QUIRE_ERROR_NO_MEMORY, "out of memory");
    return nullptr;
  }

  LevelEntries level(session.entries);
  size_t unknown_count = 0;
  const quire_decode_table *table = fast_decode(descriptor);
  // With tables the scan keeps only what assembly needs, from the level's start up to session.kept
  // (in the session, not here: this frame is paid once per nesting level).
  session.kept = level.start();
  if (!(table != nullptr ? scan_message(descriptor, *table, message, data, len, session, depth,
                                        required, unknown_count)
                         : scan_message(descriptor, message, data, len, session, depth, required,
                                        unknown_count))) {
    // Nothing but initialisation defaults, which are never released, is in the struct yet.
    allocator.free(allocator.context, block);
    return nullptr;
  }
  const ScanEntries::Mark start = level.start();
  const ScanEntries::Mark end = table != nullptr ? session.kept : session.entries.mark();
  // A level the scan has finished: every occurrence stored, no array to place, no required field
  // to check, nothing unknown. Assembly would allocate nothing and change nothing but the unknown
  // field records' null, so it is passed over (a message of scalars, common as a repeated
  // field's element, pays only for the scan).
  if (table != nullptr && table->step_count == 0 && unknown_count == 0 && end.next == start.next) {
    message->unknown_fields = nullptr;
    return message;
  }

  const DecodeContext context{session, allocator, depth};
  Assembler assembler(descriptor, message, context, data);
  if (!(table != nullptr ? assembler.allocate_arrays(required, *table)
                         : assembler.allocate_arrays(required)) ||
      !assembler.allocate_unknown(unknown_count) ||
      !session.entries.for_each(start, end,
                                [&](ScanEntry &entry) { return assembler.place(entry); }) ||
      !assembler.merge_repeated_messages(start, end)) {
    free_message(message, allocator);
    return nullptr;
  }
  return message;
}

namespace {

// The two-pass decode under any allocator; the report is written only when a status is wanted.
quire_message *unpack_general(const quire_message_descriptor &descriptor,
                              const quire_allocator &allocator, size_t len, const uint8_t *data,
                              uint32_t max_depth, quire_status *status) {
  DecodeSession session(allocator, max_depth, status != nullptr);
  quire_message *message = unpack_message(descriptor, session, len, data, 0);
  if (status != nullptr) {
    if (message != nullptr) {
      set_ok(status);
    } else {
      session.failure.report(status, data, max_depth);
    }
  }
  return message;
}

// Into quire's arena: one pass when the input allows, and on failure nothing left allocated.
// Apart, so that a decode under any other allocator does not pay for the mark.
[[gnu::noinline]] quire_message *unpack_into_arena(const quire_message_descriptor &descriptor,
                                                   const quire_allocator &allocator,
                                                   quire_arena &arena, size_t len,
                                                   const uint8_t *data, uint32_t max_depth,
                                                   quire_status *status) {
  const ArenaMark mark = arena_mark(arena);
  if (quire_message *message = unpack_one_pass(descriptor, arena, len, data, max_depth)) {
    if (status != nullptr) set_ok(status);
    return message;
  }
  arena_rollback(arena, mark);
  quire_message *message = unpack_general(descriptor, allocator, len, data, max_depth, status);
  if (message == nullptr) arena_rollback(arena, mark);
  return message;
}

}  // namespace

// The one decode behind both entry points. The descriptor is trusted, as everywhere (a debug
// build checks it at the entry points).
inline quire_message *unpack_top(const quire_message_descriptor *descriptor,
                                 const quire_allocator *allocator, size_t len, const uint8_t *data,
                                 const quire_unpack_options *options, quire_status *status) {
  const uint32_t max_depth =
      options == nullptr || options->max_depth == 0 ? QUIRE_MAX_NESTING_DEPTH : options->max_depth;
  if (quire_arena *const arena = arena_of(allocator))
    return unpack_into_arena(*descriptor, *allocator, *arena, len, data, max_depth, status);
  return unpack_general(*descriptor, allocator_or_default(allocator), len, data, max_depth, status);
}

}  // namespace quire::detail

extern "C" quire_message *quire_message_unpack(const quire_message_descriptor *descriptor,
                                               const quire_allocator *allocator, size_t len,
                                               const uint8_t *data) {
  if (descriptor == nullptr || quire::detail::null_span(data, len)) [[unlikely]]
    return nullptr;
  QUIRE_EXPECT_DESCRIPTOR(descriptor);
  return quire::detail::unpack_top(descriptor, allocator, len, data, nullptr, nullptr);
}

extern "C" quire_message *quire_message_unpack_ex(const quire_message_descriptor *descriptor,
                                                  const quire_allocator *allocator, size_t len,
                                                  const uint8_t *data,
                                                  const quire_unpack_options *options,
                                                  quire_status *status) {
  if (descriptor == nullptr || quire::detail::null_span(data, len)) [[unlikely]] {
    quire::detail::report_null_argument(status, "descriptor, or null data with a non-zero len");
    return nullptr;
  }
  QUIRE_EXPECT_DESCRIPTOR(descriptor);
  return quire::detail::unpack_top(descriptor, allocator, len, data, options, status);
}
