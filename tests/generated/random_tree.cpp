// SPDX-License-Identifier: MIT
#include "random_tree.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/tables.h"

namespace quire_test {

namespace {

namespace pb = google::protobuf;

// Picks an integer of type T, each case one time in eight: zero, the maximum, the minimum, all
// bits set through -1, a small value below 300, or a single set bit. The two default cases of
// eight take the generator's 64-bit output cut down to T. For int32_t, case 5 shifts 1 by random()
// % 31, giving 1 through 2^30.
template <class T>
T pick_integer(Random &random) {
  switch (random() % 8) {
    case 0:
      return 0;
    case 1:
      return std::numeric_limits<T>::max();
    case 2:
      return std::numeric_limits<T>::min();
    case 3:
      return static_cast<T>(-1);
    case 4:
      return static_cast<T>(random() % 300);
    case 5:
      // The shift stays below the width minus one, so the single set bit never lands on the top
      // bit; the extremes come from cases 1 and 2 instead.
      return static_cast<T>(T(1) << (random() % (sizeof(T) * 8 - 1)));
    default:
      return static_cast<T>(random());
  }
}

// Bits is the unsigned integer of T's size, used to reinterpret random bits. There are nine cases:
// a signed zero, either infinity, a quiet NaN, the smallest denormal, the most negative finite
// value, 1.5, and in three cases of nine a raw bit pattern. A raw pattern can itself be a NaN with
// a payload, an infinity or a denormal.
template <class T, class Bits>
T pick_floating(Random &random) {
  T value;
  switch (random() % 9) {
    case 0:
      // -T(0) is negative zero, which differs from T(0) in its sign bit though it compares equal.
      value = random() % 2 == 0 ? T(0) : -T(0);
      break;
    case 1:
      value = std::numeric_limits<T>::infinity();
      break;
    case 2:
      value = -std::numeric_limits<T>::infinity();
      break;
    case 3:
      value = std::numeric_limits<T>::quiet_NaN();
      break;
    case 4:
      value = std::numeric_limits<T>::denorm_min();
      break;
    case 5:
      value = -std::numeric_limits<T>::max();
      break;
    case 6:
      value = static_cast<T>(1.5);
      break;
    default: {
      // For float, the cast keeps the low 32 bits of the 64-bit output. memcpy copies the pattern
      // without breaking aliasing rules.
      const Bits bits = static_cast<Bits>(random());
      std::memcpy(&value, &bits, sizeof value);
    }
  }
  return value;
}

// Valid UTF-8 (libprotobuf rejects anything else in proto3 strings) and no NUL (quire texts end at
// the first NUL).
std::string pick_text(Random &random) {
  static const char *const pieces[] = {
      "a", "Z",    " ",   "~", "\"", "\\", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
      "0", "\x7f", "\x01"};
  std::string text;
  // Length is zero one time in three, otherwise 0 to 13 pieces. Each piece is a whole sequence, so
  // any concatenation stays valid. Several pieces are multi-byte, so the byte length can exceed
  // the piece count.
  const size_t length = random() % 3 == 0 ? 0 : random() % 14;
  for (size_t i = 0; i < length; ++i)
    text += pieces[random() % (sizeof pieces / sizeof *pieces)];
  return text;
}

std::string pick_bytes(Random &random) {
  std::string bytes;
  // Same length rule as pick_text. Each byte is NUL half the time, otherwise any of 256 values, so
  // embedded NULs are common and the result need not be valid UTF-8.
  const size_t length = random() % 3 == 0 ? 0 : random() % 14;
  for (size_t i = 0; i < length; ++i) {
    bytes += static_cast<char>(random() % 2 == 0 ? 0 : random() % 256);
  }
  return bytes;
}

// ---------------------------------------------------------------------------------------------
// libprotobuf side

void set_random(pb::Message *message, const pb::FieldDescriptor *field, Random &random, int depth);

// Appends one random element to a repeated field through reflection, with the same value choices
// as set_random. Nested elements are filled one level shallower. Map fields appear here as
// repeated entry messages.
void add_random(pb::Message *message, const pb::FieldDescriptor *field, Random &random, int depth) {
  const pb::Reflection *r = message->GetReflection();
  switch (field->cpp_type()) {
    case pb::FieldDescriptor::CPPTYPE_INT32:
      r->AddInt32(message, field, pick_integer<int32_t>(random));
      break;
    case pb::FieldDescriptor::CPPTYPE_INT64:
      r->AddInt64(message, field, pick_integer<int64_t>(random));
      break;
    case pb::FieldDescriptor::CPPTYPE_UINT32:
      r->AddUInt32(message, field, pick_integer<uint32_t>(random));
      break;
    case pb::FieldDescriptor::CPPTYPE_UINT64:
      r->AddUInt64(message, field, pick_integer<uint64_t>(random));
      break;
    case pb::FieldDescriptor::CPPTYPE_FLOAT:
      r->AddFloat(message, field, pick_floating<float, uint32_t>(random));
      break;
    case pb::FieldDescriptor::CPPTYPE_DOUBLE:
      r->AddDouble(message, field, pick_floating<double, uint64_t>(random));
      break;
    case pb::FieldDescriptor::CPPTYPE_BOOL:
      r->AddBool(message, field, random() % 2 == 0);
      break;
    case pb::FieldDescriptor::CPPTYPE_ENUM: {
      const pb::EnumDescriptor *e = field->enum_type();
      r->AddEnumValue(
          message, field,
          e->value(static_cast<int>(random() % static_cast<uint64_t>(e->value_count())))->number());
      break;
    }
    case pb::FieldDescriptor::CPPTYPE_STRING:
      // CPPTYPE_STRING covers both string and bytes. Only TYPE_BYTES gets arbitrary bytes, since
      // text must stay valid UTF-8.
      r->AddString(message, field,
                   field->type() == pb::FieldDescriptor::TYPE_BYTES ? pick_bytes(random)
                                                                    : pick_text(random));
      break;
    case pb::FieldDescriptor::CPPTYPE_MESSAGE: {
      pb::Message *element = r->AddMessage(message, field);
      if (field->is_map()) {
        // A peer writes both key and value of every entry.
        set_random(element, field->message_type()->map_key(), random, depth - 1);
        // A message-typed value ends in fill_random at depth - 2. At that depth or below, it gets
        // only non-message fields.
        set_random(element, field->message_type()->map_value(), random, depth - 1);
      } else {
        fill_random(element, random, depth - 1);
      }
      break;
    }
  }
}

// Sets one singular field, or one oneof member, through reflection. For a message field,
// MutableMessage makes the submessage present even if fill_random then sets nothing in it.
void set_random(pb::Message *message, const pb::FieldDescriptor *field, Random &random, int depth) {
  const pb::Reflection *r = message->GetReflection();
  switch (field->cpp_type()) {
    case pb::FieldDescriptor::CPPTYPE_INT32:
      r->SetInt32(message, field, pick_integer<int32_t>(random));
      break;
    case pb::FieldDescriptor::CPPTYPE_INT64:
      r->SetInt64(message, field, pick_integer<int64_t>(random));
      break;
    case pb::FieldDescriptor::CPPTYPE_UINT32:
      r->SetUInt32(message, field, pick_integer<uint32_t>(random));
      break;
    case pb::FieldDescriptor::CPPTYPE_UINT64:
      r->SetUInt64(message, field, pick_integer<uint64_t>(random));
      break;
    case pb::FieldDescriptor::CPPTYPE_FLOAT:
      r->SetFloat(message, field, pick_floating<float, uint32_t>(random));
      break;
    case pb::FieldDescriptor::CPPTYPE_DOUBLE:
      r->SetDouble(message, field, pick_floating<double, uint64_t>(random));
      break;
    case pb::FieldDescriptor::CPPTYPE_BOOL:
      r->SetBool(message, field, random() % 2 == 0);
      break;
    case pb::FieldDescriptor::CPPTYPE_ENUM: {
      const pb::EnumDescriptor *e = field->enum_type();
      r->SetEnumValue(
          message, field,
          e->value(static_cast<int>(random() % static_cast<uint64_t>(e->value_count())))->number());
      break;
    }
    case pb::FieldDescriptor::CPPTYPE_STRING:
      r->SetString(message, field,
                   field->type() == pb::FieldDescriptor::TYPE_BYTES ? pick_bytes(random)
                                                                    : pick_text(random));
      break;
    case pb::FieldDescriptor::CPPTYPE_MESSAGE:
      fill_random(r->MutableMessage(message, field), random, depth - 1);
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// quire side

void *checked_malloc(size_t size) {
  // malloc(0) may legitimately return null. Asking for at least one byte makes null mean only
  // failure, which aborts the test rather than leaving a null inside a tree.
  void *block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) std::abort();
  return block;
}

char *copy_text(const std::string &text) {
  // The copy includes the terminating NUL. pick_text never yields NUL, so the C string holds the
  // whole text.
  char *copy = static_cast<char *>(checked_malloc(text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

bool is_map_entry(const quire_message_descriptor *d) {
  // Reads the map_entry option from the libprotobuf descriptor of the same full name.
  // reference_descriptor aborts if no such type is compiled in.
  return reference_descriptor(d)->options().map_entry();
}

bool in_proto3_file(const quire_message_descriptor *d) {
  // The owning file's syntax decides whether undeclared enum numbers may be stored.
  return reference_descriptor(d)->file()->syntax() == pb::FileDescriptor::SYNTAX_PROTO3;
}

// One value of a field into the member (or array element) at `slot`.
void set_value(const quire_message_descriptor *owner, const quire_field_descriptor &f, void *slot,
               Random &random, int depth) {
  // Several wire types share one C representation, such as SINT32 and SFIXED32 as int32_t; only
  // their encoding differs. Any type not listed leaves the slot as quire_message_init set it.
  switch (f.type) {
    case QUIRE_TYPE_INT32:
    case QUIRE_TYPE_SINT32:
    case QUIRE_TYPE_SFIXED32:
      *static_cast<int32_t *>(slot) = pick_integer<int32_t>(random);
      break;
    case QUIRE_TYPE_INT64:
    case QUIRE_TYPE_SINT64:
    case QUIRE_TYPE_SFIXED64:
      *static_cast<int64_t *>(slot) = pick_integer<int64_t>(random);
      break;
    case QUIRE_TYPE_UINT32:
    case QUIRE_TYPE_FIXED32:
      *static_cast<uint32_t *>(slot) = pick_integer<uint32_t>(random);
      break;
    case QUIRE_TYPE_UINT64:
    case QUIRE_TYPE_FIXED64:
      *static_cast<uint64_t *>(slot) = pick_integer<uint64_t>(random);
      break;
    case QUIRE_TYPE_FLOAT:
      *static_cast<float *>(slot) = pick_floating<float, uint32_t>(random);
      break;
    case QUIRE_TYPE_DOUBLE:
      *static_cast<double *>(slot) = pick_floating<double, uint64_t>(random);
      break;
    case QUIRE_TYPE_BOOL:
      *static_cast<quire_boolean *>(slot) = static_cast<quire_boolean>(random() % 2);
      break;
    case QUIRE_TYPE_ENUM: {
      // Messages of proto2 files keep only declared values; proto3 ones keep any value.
      const auto *e = static_cast<const quire_enum_descriptor *>(f.type_descriptor);
      int32_t value = e->values[random() % e->value_count].value;
      // One time in five, a proto3 owner's value is replaced by any int32, often a number no
      // declared value has. For example, the minimum or -1 can appear.
      if (in_proto3_file(owner) && random() % 5 == 0) value = pick_integer<int32_t>(random);
      *static_cast<int32_t *>(slot) = value;
      break;
    }
    case QUIRE_TYPE_STRING:
      *static_cast<char **>(slot) = copy_text(pick_text(random));
      break;
    case QUIRE_TYPE_BYTES: {
      const std::string bytes = pick_bytes(random);
      auto *data = static_cast<quire_binary_data *>(slot);
      data->len = bytes.size();
      // Empty bytes keep a null data pointer and own no block.
      data->data = nullptr;
      if (!bytes.empty()) {
        data->data = static_cast<uint8_t *>(checked_malloc(bytes.size()));
        std::memcpy(data->data, bytes.data(), bytes.size());
      }
      break;
    }
    case QUIRE_TYPE_MESSAGE:
      *static_cast<quire_message **>(slot) = random_tree(
          static_cast<const quire_message_descriptor *>(f.type_descriptor), random, depth - 1);
      break;
    default:
      break;
  }
}

// The identity of a map entry's key, for keeping keys distinct.
std::string key_of(const quire_message *entry) {
  // The key is the entry's first field. A text key is identified by its characters up to the first
  // NUL, any other key by the raw bytes of its member. For example, an int32 key gives 4 bytes.
  const quire_field_descriptor &key = entry->descriptor->fields[0];
  const char *member = reinterpret_cast<const char *>(entry) + key.offset;
  if (key.type == QUIRE_TYPE_STRING) return *reinterpret_cast<char *const *>(member);
  return std::string(member, quire::detail::element_size(key.type));
}

void fill_repeated(const quire_message_descriptor *d, const quire_field_descriptor &f,
                   char *message, Random &random, int depth) {
  const bool nested = f.type == QUIRE_TYPE_MESSAGE;
  // Repeated message fields get no elements once depth reaches zero, which ends the recursion.
  // Other fields get 0 to 4 elements.
  size_t count = nested && depth <= 0 ? 0 : random() % 5;
  const size_t width = quire::detail::element_size(f.type);
  char *array = count == 0 ? nullptr : static_cast<char *>(checked_malloc(count * width));
  const bool map =
      nested && is_map_entry(static_cast<const quire_message_descriptor *>(f.type_descriptor));
  std::set<std::string> keys;
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    // Elements are written at index kept, not i, so the next element overwrites a rejected
    // duplicate's slot. For example, with keys a, a, b: the first a is kept at 0, the second a is
    // written at 1 and freed, then b lands at 1, giving kept = 2.
    char *slot = array + kept * width;
    set_value(d, f, slot, random, depth);
    if (map && !keys.insert(key_of(*reinterpret_cast<quire_message **>(slot))).second) {
      // A repeated key would collapse in libprotobuf's map; leave it out.
      quire_message_free_unpacked(*reinterpret_cast<quire_message **>(slot), nullptr);
      continue;
    }
    ++kept;
  }
  // An empty field holds a count of zero and a null array.
  if (kept == 0) {
    std::free(array);
    array = nullptr;
  }
  *reinterpret_cast<size_t *>(message + f.presence_offset) = kept;
  *reinterpret_cast<char **>(message + f.offset) = array;
}

// ---------------------------------------------------------------------------------------------
// quire -> libprotobuf, by value

void set_reference(pb::Message *out, const pb::FieldDescriptor *rf, const void *slot) {
  // Copies one quire value into a singular libprotobuf field. The slot is read as the C type
  // matching the reference field's cpp_type. Any nonzero boolean becomes true.
  const pb::Reflection *r = out->GetReflection();
  switch (rf->cpp_type()) {
    case pb::FieldDescriptor::CPPTYPE_INT32:
      r->SetInt32(out, rf, *static_cast<const int32_t *>(slot));
      break;
    case pb::FieldDescriptor::CPPTYPE_INT64:
      r->SetInt64(out, rf, *static_cast<const int64_t *>(slot));
      break;
    case pb::FieldDescriptor::CPPTYPE_UINT32:
      r->SetUInt32(out, rf, *static_cast<const uint32_t *>(slot));
      break;
    case pb::FieldDescriptor::CPPTYPE_UINT64:
      r->SetUInt64(out, rf, *static_cast<const uint64_t *>(slot));
      break;
    case pb::FieldDescriptor::CPPTYPE_FLOAT:
      r->SetFloat(out, rf, *static_cast<const float *>(slot));
      break;
    case pb::FieldDescriptor::CPPTYPE_DOUBLE:
      r->SetDouble(out, rf, *static_cast<const double *>(slot));
      break;
    case pb::FieldDescriptor::CPPTYPE_BOOL:
      r->SetBool(out, rf, *static_cast<const quire_boolean *>(slot) != 0);
      break;
    case pb::FieldDescriptor::CPPTYPE_ENUM:
      r->SetEnumValue(out, rf, *static_cast<const int32_t *>(slot));
      break;
    case pb::FieldDescriptor::CPPTYPE_STRING:
      if (rf->type() == pb::FieldDescriptor::TYPE_BYTES) {
        const auto *data = static_cast<const quire_binary_data *>(slot);
        // A zero length builds an empty string, so a null data pointer is never read.
        r->SetString(out, rf,
                     data->len == 0
                         ? std::string()
                         : std::string(reinterpret_cast<const char *>(data->data), data->len));
      } else {
        const char *text = *static_cast<char *const *>(slot);
        // A null text is written as an empty string.
        r->SetString(out, rf, text == nullptr ? "" : text);
      }
      break;
    case pb::FieldDescriptor::CPPTYPE_MESSAGE: {
      // MutableMessage makes the nested field present even when the tree pointer is null, so a
      // null child reached here becomes an empty message.
      pb::Message *nested = r->MutableMessage(out, rf);
      const quire_message *tree = *static_cast<quire_message *const *>(slot);
      if (tree != nullptr) to_reference(tree, nested);
      break;
    }
  }
}

// Same conversions as set_reference, but appends one element. to_reference calls it once per array
// element.
void add_reference(pb::Message *out, const pb::FieldDescriptor *rf, const void *slot) {
  const pb::Reflection *r = out->GetReflection();
  switch (rf->cpp_type()) {
    case pb::FieldDescriptor::CPPTYPE_INT32:
      r->AddInt32(out, rf, *static_cast<const int32_t *>(slot));
      break;
    case pb::FieldDescriptor::CPPTYPE_INT64:
      r->AddInt64(out, rf, *static_cast<const int64_t *>(slot));
      break;
    case pb::FieldDescriptor::CPPTYPE_UINT32:
      r->AddUInt32(out, rf, *static_cast<const uint32_t *>(slot));
      break;
    case pb::FieldDescriptor::CPPTYPE_UINT64:
      r->AddUInt64(out, rf, *static_cast<const uint64_t *>(slot));
      break;
    case pb::FieldDescriptor::CPPTYPE_FLOAT:
      r->AddFloat(out, rf, *static_cast<const float *>(slot));
      break;
    case pb::FieldDescriptor::CPPTYPE_DOUBLE:
      r->AddDouble(out, rf, *static_cast<const double *>(slot));
      break;
    case pb::FieldDescriptor::CPPTYPE_BOOL:
      r->AddBool(out, rf, *static_cast<const quire_boolean *>(slot) != 0);
      break;
    case pb::FieldDescriptor::CPPTYPE_ENUM:
      r->AddEnumValue(out, rf, *static_cast<const int32_t *>(slot));
      break;
    case pb::FieldDescriptor::CPPTYPE_STRING:
      if (rf->type() == pb::FieldDescriptor::TYPE_BYTES) {
        const auto *data = static_cast<const quire_binary_data *>(slot);
        r->AddString(out, rf,
                     data->len == 0
                         ? std::string()
                         : std::string(reinterpret_cast<const char *>(data->data), data->len));
      } else {
        const char *text = *static_cast<char *const *>(slot);
        r->AddString(out, rf, text == nullptr ? "" : text);
      }
      break;
    case pb::FieldDescriptor::CPPTYPE_MESSAGE: {
      pb::Message *nested = r->AddMessage(out, rf);
      const quire_message *tree = *static_cast<quire_message *const *>(slot);
      // A null element still appends an empty message, so element counts match on both sides.
      if (tree != nullptr) to_reference(tree, nested);
      break;
    }
  }
}

}  // namespace

const pb::Descriptor *reference_descriptor(const quire_message_descriptor *d) {
  // generated_pool holds only the types compiled into the test binary. Every later reflection call
  // needs the result, so a missing name aborts.
  const pb::Descriptor *found =
      pb::DescriptorPool::generated_pool()->FindMessageTypeByName(d->name);
  if (found == nullptr) std::abort();
  return found;
}

void fill_random(pb::Message *message, Random &random, int depth) {
  const pb::Descriptor *d = message->GetDescriptor();
  // Real oneofs exclude the synthetic ones proto3 optional fields carry. Each oneof picks
  // uniformly among its members plus none. For example, a three-member oneof stays empty one time
  // in four. A message member is skipped once depth reaches zero.
  for (int i = 0; i < d->real_oneof_decl_count(); ++i) {
    const pb::OneofDescriptor *oneof = d->oneof_decl(i);
    const uint64_t choice = random() % static_cast<uint64_t>(oneof->field_count() + 1);
    if (choice == static_cast<uint64_t>(oneof->field_count())) continue;
    const pb::FieldDescriptor *field = oneof->field(static_cast<int>(choice));
    if (field->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE && depth <= 0) continue;
    set_random(message, field, random, depth);
  }
  for (int i = 0; i < d->field_count(); ++i) {
    const pb::FieldDescriptor *field = d->field(i);
    // Members of real oneofs were handled above. Proto3 optional fields have no real containing
    // oneof, so they fall through to the branches below.
    if (field->real_containing_oneof() != nullptr) continue;
    const bool nested = field->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE;
    if (field->is_repeated()) {
      const uint64_t count = nested && depth <= 0 ? 0 : random() % 5;
      for (uint64_t j = 0; j < count; ++j)
        add_random(message, field, random, depth);
    } else if (field->is_required()) {
      set_random(message, field, random, depth);
    } else if (nested) {
      // An optional message is set half the time, and only while depth is positive. Other singular
      // fields are set two times in three.
      if (depth > 0 && random() % 2 == 0) set_random(message, field, random, depth);
    } else if (random() % 3 != 0) {
      set_random(message, field, random, depth);
    }
  }
}

// Allocates instance_size bytes and lets quire_message_init set the defaults. It then fills every
// non-oneof field, then one member per oneof. Every block comes from malloc, so
// quire_message_free_unpacked(tree, nullptr) releases the tree.
quire_message *random_tree(const quire_message_descriptor *d, Random &random, int depth) {
  char *message = static_cast<char *>(checked_malloc(d->instance_size));
  quire_message_init(d, message);
  const bool entry = is_map_entry(d);
  // The members of each oneof, by their shared case word.
  std::map<uint32_t, std::vector<const quire_field_descriptor *>> oneofs;
  for (uint32_t i = 0; i < d->field_count; ++i) {
    const quire_field_descriptor &f = d->fields[i];
    char *member = message + f.offset;
    if ((f.flags & QUIRE_FIELD_FLAG_ONEOF) != 0) {
      // All members of one oneof share a presence offset, which holds the case word, so grouping
      // by it gathers each oneof.
      oneofs[f.presence_offset].push_back(&f);
      continue;
    }
    const bool nested = f.type == QUIRE_TYPE_MESSAGE;
    switch (f.label) {
      case QUIRE_LABEL_REPEATED:
        fill_repeated(d, f, message, random, depth);
        break;
      case QUIRE_LABEL_REQUIRED:
        set_value(d, f, member, random, depth);
        break;
      case QUIRE_LABEL_OPTIONAL:
        // Map entries always set their optional key and value, even a nested value at depth zero,
        // matching add_random.
        if (nested && depth <= 0 && !entry) break;
        if (entry || random() % 2 == 0) {
          // A presence offset of zero marks a field without a has-flag, and only the value is
          // written.
          if (f.presence_offset != 0)
            *reinterpret_cast<quire_boolean *>(message + f.presence_offset) = 1;
          set_value(d, f, member, random, depth);
        }
        break;
      case QUIRE_LABEL_IMPLICIT:
        // An unset implicit field keeps init's default. to_reference treats implicit fields as
        // always present.
        if (random() % 3 != 0) set_value(d, f, member, random, depth);
        break;
      default:
        break;
    }
  }
  for (const auto &[case_offset, members] : oneofs) {
    // Uniform among the members plus none. A message member chosen at depth zero leaves the case
    // word as init set it.
    const uint64_t choice = random() % (members.size() + 1);
    if (choice == members.size()) continue;
    const quire_field_descriptor &f = *members[choice];
    if (f.type == QUIRE_TYPE_MESSAGE && depth <= 0) continue;
    *reinterpret_cast<uint32_t *>(message + case_offset) = f.number;
    set_value(d, f, message + f.offset, random, depth);
  }
  return reinterpret_cast<quire_message *>(message);
}

void to_reference(const quire_message *tree, pb::Message *out) {
  const quire_message_descriptor *d = tree->descriptor;
  const pb::Descriptor *rd = out->GetDescriptor();
  const char *message = reinterpret_cast<const char *>(tree);
  for (uint32_t i = 0; i < d->field_count; ++i) {
    const quire_field_descriptor &f = d->fields[i];
    // Each quire field is matched to the reference field of the same number. A number missing on
    // the libprotobuf side aborts.
    const pb::FieldDescriptor *rf = rd->FindFieldByNumber(static_cast<int>(f.number));
    if (rf == nullptr) std::abort();
    const char *member = message + f.offset;
    const bool by_reference = f.type == QUIRE_TYPE_STRING || f.type == QUIRE_TYPE_MESSAGE;
    const void *reference = by_reference ? *reinterpret_cast<const void *const *>(member) : nullptr;
    // Presence exactly as the encoders decide it.
    if (f.label == QUIRE_LABEL_REPEATED) {
      const size_t count = *reinterpret_cast<const size_t *>(message + f.presence_offset);
      const char *array = *reinterpret_cast<const char *const *>(member);
      // Elements are read at a stride of element_size, the same width fill_repeated allocated.
      for (size_t j = 0; j < count; ++j) {
        add_reference(out, rf, array + j * quire::detail::element_size(f.type));
      }
      continue;
    }
    bool present;
    if ((f.flags & QUIRE_FIELD_FLAG_ONEOF) != 0) {
      present = *reinterpret_cast<const uint32_t *>(message + f.presence_offset) == f.number &&
                (!by_reference || (reference != nullptr && reference != f.default_value));
    } else if (f.label == QUIRE_LABEL_REQUIRED || f.label == QUIRE_LABEL_IMPLICIT) {
      present = true;
    } else if (by_reference) {
      // An optional text or message counts as absent when its pointer is null or is the
      // descriptor's shared default.
      present = reference != nullptr && reference != f.default_value;
    } else {
      present = *reinterpret_cast<const quire_boolean *>(message + f.presence_offset) != 0;
    }
    if (present) set_reference(out, rf, member);
  }
}

std::string random_input(const quire_message_descriptor *d, Random &random, int depth) {
  quire_message *tree = random_tree(d, random, depth);
  // The string is sized by get_packed_size, and pack writes exactly that many bytes into it. The
  // tree is freed once its bytes are taken.
  std::string bytes(quire_message_get_packed_size(tree), '\0');
  quire_message_pack(tree, reinterpret_cast<uint8_t *>(bytes.data()));
  quire_message_free_unpacked(tree, nullptr);
  // Doubling appends the encoding to itself, so 10 bytes become 20.
  if (random() % 4 == 0) bytes += bytes;
  return bytes;
}

void mutate_input(std::string &bytes, Random &random) {
  // Makes one to three edits, stopping early once erasures empty the string, since picking a
  // position needs at least one byte.
  for (int k = 1 + static_cast<int>(random() % 3); k > 0 && !bytes.empty(); --k) {
    const size_t where = random() % bytes.size();
    switch (random() % 4) {
      case 0:
        bytes[where] = static_cast<char>(random());
        break;
      case 1:
        // erase stops at the string's end, so an erase near the end removes fewer bytes.
        bytes.erase(where, 1 + random() % 4);
        break;
      case 2:
        // Keeps the high five bits and replaces the low three with any value from 0 to 7. In a
        // tag's final byte, those low bits are the wire type: 0x08 with 2 becomes 0x0A.
        bytes[where] = static_cast<char>((bytes[where] & ~7) | static_cast<int>(random() % 8));
        break;
      default:
        // The byte is inserted before position where, which is below the size, so it never lands
        // after the last byte.
        bytes.insert(where, 1, static_cast<char>(random()));
        break;
    }
  }
}

}  // namespace quire_test
