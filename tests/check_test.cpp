// SPDX-License-Identifier: MIT
// Validation of hand-built trees. One fixture tree (Top -> Mid -> Leaf, three levels) that passes;
// each row changes one thing and states whether the tree still passes when checked from the
// changed message itself and from the top.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>

#include "core/init.h"
#include "quire.h"
#include "rich_messages.h"

namespace {

// Mirrors leaf_descriptor: every field-table entry below points at one of these members by
// offsetof, so the order and types here must match what that table claims (for example, a repeated
// field's count member right before its array pointer).
struct Leaf {
  quire_message base;
  char *name;                         // 1 required string
  char *note;                         // 2 optional string
  char *plain;                        // 3 implicit string
  quire_binary_data key;              // 4 required bytes
  // Presence flag for blob, given as blob's presence offset; the rows show that any non-zero value
  // counts as present, not only 1.
  quire_boolean has_blob;             //
  quire_binary_data blob;             // 5 optional bytes
  quire_binary_data raw;              // 6 implicit bytes
  // Shared presence member for fields 7, 8 and 9; it holds the field number of the selected
  // member, so 7 selects choice_bytes, while 0 or 99 selects none.
  uint32_t choice_case;               //
  // All three oneof members share one storage slot, so each of their table entries gives the same
  // offset, offsetof(Leaf, choice).
  union {                             //
    quire_binary_data choice_bytes;   // 7 oneof bytes
    char *choice_text;                // 8 oneof string
    quire_binary_data choice_bytes2;  // 9 oneof bytes
  } choice;
  // Each repeated field keeps its element count just before its array, and the count's offset is
  // given as that field's presence offset.
  size_t n_ints;
  int32_t *ints;  // 10 repeated int32
  size_t n_texts;
  char **texts;  // 11 repeated string
  size_t n_blobs;
  quire_binary_data *blobs;  // 12 repeated bytes
  int32_t count;             // 13 required int32
};

// Every message field here is typed by leaf_descriptor, which lets the rows attach the spare Leaf
// to any of them.
struct Mid {
  quire_message base;
  Leaf *leaf;   // 1 required message
  Leaf *extra;  // 2 optional message
  Leaf *other;  // 3 implicit message
  size_t n_leaves;
  Leaf **leaves;  // 4 repeated message
  // Set to 5 to select pick; left at 0, pick is not examined even when it points at something.
  uint32_t pick_case;
  Leaf *pick;  // 5 oneof message
};

struct Top {
  quire_message base;
  Mid *mid;  // 1 required message
};

// One-letter label names keep each field-table row on one line.
constexpr uint32_t R = QUIRE_LABEL_REQUIRED, O = QUIRE_LABEL_OPTIONAL, P = QUIRE_LABEL_REPEATED,
                   I = QUIRE_LABEL_IMPLICIT;

// Value-initialises the descriptor so every member not set here is zero; presence and offset
// arrive as size_t from offsetof and are narrowed to uint32_t, which the small structs in this
// file easily fit.
quire_field_descriptor field(const char *name, uint32_t number, uint32_t label, uint32_t type,
                             size_t presence, size_t offset, uint32_t flags = 0,
                             const void *nested = nullptr) {
  quire_field_descriptor f{};
  f.name = name;
  f.number = number;
  f.label = label;
  f.type = type;
  f.presence_offset = static_cast<uint32_t>(presence);
  f.offset = static_cast<uint32_t>(offset);
  f.flags = flags;
  f.type_descriptor = nested;
  return f;
}

// Only magic, size and the field table are set; the bad-magic rows start from a descriptor built
// here and then alter the magic.
quire_message_descriptor descriptor(size_t size, const quire_field_descriptor *fields,
                                    uint32_t count) {
  quire_message_descriptor d{};
  d.magic = QUIRE_MESSAGE_DESCRIPTOR_MAGIC;
  d.instance_size = size;
  d.field_count = count;
  d.fields = fields;
  return d;
}

// Marks the entries that share a presence member and a storage slot as one oneof.
constexpr uint32_t kOneof = QUIRE_FIELD_FLAG_ONEOF;

// A presence offset of 0 is given to the entries that have no has-flag or count member; field 9
// pairs the oneof flag with the implicit label so a row can test that mix.
const quire_field_descriptor leaf_fields[] = {
    field("name", 1, R, QUIRE_TYPE_STRING, 0, offsetof(Leaf, name)),
    field("note", 2, O, QUIRE_TYPE_STRING, 0, offsetof(Leaf, note)),
    field("plain", 3, I, QUIRE_TYPE_STRING, 0, offsetof(Leaf, plain)),
    field("key", 4, R, QUIRE_TYPE_BYTES, 0, offsetof(Leaf, key)),
    field("blob", 5, O, QUIRE_TYPE_BYTES, offsetof(Leaf, has_blob), offsetof(Leaf, blob)),
    field("raw", 6, I, QUIRE_TYPE_BYTES, 0, offsetof(Leaf, raw)),
    field("choice_bytes", 7, O, QUIRE_TYPE_BYTES, offsetof(Leaf, choice_case),
          offsetof(Leaf, choice), kOneof),
    field("choice_text", 8, O, QUIRE_TYPE_STRING, offsetof(Leaf, choice_case),
          offsetof(Leaf, choice), kOneof),
    field("choice_bytes2", 9, I, QUIRE_TYPE_BYTES, offsetof(Leaf, choice_case),
          offsetof(Leaf, choice), kOneof),
    field("ints", 10, P, QUIRE_TYPE_INT32, offsetof(Leaf, n_ints), offsetof(Leaf, ints)),
    field("texts", 11, P, QUIRE_TYPE_STRING, offsetof(Leaf, n_texts), offsetof(Leaf, texts)),
    field("blobs", 12, P, QUIRE_TYPE_BYTES, offsetof(Leaf, n_blobs), offsetof(Leaf, blobs)),
    field("count", 13, R, QUIRE_TYPE_INT32, 0, offsetof(Leaf, count)),
};
// The count passed must equal the number of entries in leaf_fields, 13.
const quire_message_descriptor leaf_descriptor = descriptor(sizeof(Leaf), leaf_fields, 13);

const quire_field_descriptor mid_fields[] = {
    field("leaf", 1, R, QUIRE_TYPE_MESSAGE, 0, offsetof(Mid, leaf), 0, &leaf_descriptor),
    field("extra", 2, O, QUIRE_TYPE_MESSAGE, 0, offsetof(Mid, extra), 0, &leaf_descriptor),
    field("other", 3, I, QUIRE_TYPE_MESSAGE, 0, offsetof(Mid, other), 0, &leaf_descriptor),
    field("leaves", 4, P, QUIRE_TYPE_MESSAGE, offsetof(Mid, n_leaves), offsetof(Mid, leaves), 0,
          &leaf_descriptor),
    field("pick", 5, O, QUIRE_TYPE_MESSAGE, offsetof(Mid, pick_case), offsetof(Mid, pick), kOneof,
          &leaf_descriptor),
};
// Five entries, matching mid_fields.
const quire_message_descriptor mid_descriptor = descriptor(sizeof(Mid), mid_fields, 5);

const quire_field_descriptor top_fields[] = {
    field("mid", 1, R, QUIRE_TYPE_MESSAGE, 0, offsetof(Top, mid), 0, &mid_descriptor),
};
// One entry, matching top_fields.
const quire_message_descriptor top_descriptor = descriptor(sizeof(Top), top_fields, 1);

// A message type without fields; it also serves as "some other type that carries the magic".
const quire_message_descriptor empty_descriptor = descriptor(sizeof(quire_message), nullptr, 0);

// Modifiable arrays rather than string literals, since the string members are char * and a literal
// cannot bind to that in C++.
char text_a[] = "a";
char text_b[] = "b";
// The one buffer behind every bytes value in the tree; its length of 4 is what each {4,
// four_bytes} pair states.
uint8_t four_bytes[] = {1, 2, 3, 4};

// A sound tree: every reference that could be examined is set, so each row can take one away.
struct Tree {
  // leaf hangs off mid.leaf; first and second are the two elements of mid.leaves.
  Leaf leaf{}, first{}, second{};
  Leaf spare{};  // attached by the rows that need one more nested message
  // These pointers aim into this same object, so a Tree is used where it was built; each row
  // constructs its own.
  Leaf *leaf_array[2] = {&first, &second};
  int32_t ints[2] = {1, 2};
  char *texts[2] = {text_a, text_b};
  // The second element pairs length 0 with null data, a combination the rows treat as sound.
  quire_binary_data blobs[2] = {{4, four_bytes}, {0, nullptr}};
  Mid mid{};
  Top top{};

  // Every Leaf gets the required name and key so that each passes on its own; only leaf also gets
  // the optional, oneof and repeated values, which is why the rows that clear those act on leaf.
  // count stays 0, and plain and raw stay zeroed.
  Tree() {
    for (Leaf *l : {&leaf, &first, &second, &spare}) {
      l->base.descriptor = &leaf_descriptor;
      l->name = text_a;
      l->key = {4, four_bytes};
    }
    leaf.note = text_b;
    leaf.has_blob = 1;
    leaf.blob = {4, four_bytes};
    // Selects field 7, so choice.choice_bytes is the live member of the union.
    leaf.choice_case = 7;
    leaf.choice.choice_bytes = {4, four_bytes};
    leaf.n_ints = 2;
    leaf.ints = ints;
    leaf.n_texts = 2;
    leaf.texts = texts;
    leaf.n_blobs = 2;
    leaf.blobs = blobs;
    mid.base.descriptor = &mid_descriptor;
    mid.leaf = &leaf;
    mid.n_leaves = 2;
    mid.leaves = leaf_array;
    top.base.descriptor = &top_descriptor;
    top.mid = &mid;
  }
};

// A copy of leaf's descriptor with one bit of the magic flipped, so the magic is the only thing
// that differs.
quire_message_descriptor bad_magic_descriptor = [] {
  quire_message_descriptor d = descriptor(sizeof(Leaf), leaf_fields, 13);
  d.magic = QUIRE_MESSAGE_DESCRIPTOR_MAGIC ^ 1;
  return d;
}();

// Which message of the tree a row changes, and so which level it is checked at besides the top.
enum class Level { leaf, mid, top };

// change alters a fresh Tree, and expected is the answer required both from the changed message
// and from the top.
struct Row {
  const char *what;
  Level level;
  std::function<void(Tree &)> change;
  quire_boolean expected;
};

// Top-level rows fall through to the default case.
const quire_message *changed_message(const Tree &tree, Level level) {
  switch (level) {
    case Level::leaf:
      return &tree.leaf.base;
    case Level::mid:
      return &tree.mid.base;
    default:
      return &tree.top.base;
  }
}

// Every message of the unchanged tree must pass, not only the top.
TEST(Check, SoundTreePassesAtEveryLevel) {
  Tree tree;
  EXPECT_EQ(quire_message_check(&tree.leaf.base), 1);
  EXPECT_EQ(quire_message_check(&tree.mid.base), 1);
  EXPECT_EQ(quire_message_check(&tree.top.base), 1);
}

TEST(Check, NullMessageFails) {
  EXPECT_EQ(quire_message_check(nullptr), 0);
}

// Initialised as descriptor, unknown-field count 0 and no unknown-field records.
TEST(Check, MessageWithoutFieldsPasses) {
  quire_message empty{&empty_descriptor, 0, nullptr};
  EXPECT_EQ(quire_message_check(&empty), 1);
}

TEST(Check, OneChangeAtAnyLevelDecidesTheWholeTree) {
  const Row rows[] = {
      // Headers.
      {"null descriptor", Level::leaf, [](Tree &t) { t.leaf.base.descriptor = nullptr; }, 0},
      {"bad magic", Level::leaf, [](Tree &t) { t.leaf.base.descriptor = &bad_magic_descriptor; },
       0},
      {"bad magic at the top", Level::top,
       [](Tree &t) {
         // Static so the pointer stored in the tree stays valid after the lambda returns; a copy
         // of top_descriptor with magic 0.
         static quire_message_descriptor d = top_descriptor;
         d.magic = 0;
         t.top.base.descriptor = &d;
       },
       0},
      // Singular strings: only a required one must be present.
      {"required string null", Level::leaf, [](Tree &t) { t.leaf.name = nullptr; }, 0},
      {"optional string null", Level::leaf, [](Tree &t) { t.leaf.note = nullptr; }, 1},
      {"implicit string null", Level::leaf, [](Tree &t) { t.leaf.plain = nullptr; }, 1},
      {"selected oneof string null", Level::leaf,
       [](Tree &t) {
         // Case 8 makes choice_text the selected member, and a null one still passes.
         t.leaf.choice_case = 8;
         t.leaf.choice.choice_text = nullptr;
       },
       1},
      // Singular bytes.
      {"required bytes len 3 data null", Level::leaf,
       [](Tree &t) {
         // Required bytes fail on length 3 with null data; the next row shows length 0 with null
         // data passes.
         t.leaf.key = {3, nullptr};
       },
       0},
      {"required bytes len 0 data null", Level::leaf,
       [](Tree &t) {
         t.leaf.key = {0, nullptr};
       },
       1},
      {"optional bytes present, len 3 data null", Level::leaf,
       [](Tree &t) {
         t.leaf.blob = {3, nullptr};
       },
       0},
      {"optional bytes absent, len 3 data null", Level::leaf,
       [](Tree &t) {
         // With the has-flag cleared the broken value is not examined.
         t.leaf.has_blob = 0;
         t.leaf.blob = {3, nullptr};
       },
       1},
      // Any non-zero has-flag makes the encoders write the value.
      {"optional bytes has-flag 2, len 3 data null", Level::leaf,
       [](Tree &t) {
         t.leaf.has_blob = 2;
         t.leaf.blob = {3, nullptr};
       },
       0},
      {"implicit bytes len 3 data null", Level::leaf,
       [](Tree &t) {
         t.leaf.raw = {3, nullptr};
       },
       0},
      {"implicit bytes len 0 data null", Level::leaf,
       [](Tree &t) {
         t.leaf.raw = {0, nullptr};
       },
       1},
      {"bytes whose encoding cannot be counted in a size_t", Level::leaf,
       [](Tree &t) {
         // The data pointer is non-null, so only the near-maximal length can make the check fail.
         static uint8_t byte;
         t.leaf.raw = {SIZE_MAX - 1, &byte};
       },
       0},
      {"selected oneof bytes len 3 data null", Level::leaf,
       [](Tree &t) {
         // choice_case is still 7 from the constructor, so this breaks the selected member.
         t.leaf.choice.choice_bytes = {3, nullptr};
       },
       0},
      {"selected implicit oneof bytes len 3 data null", Level::leaf,
       [](Tree &t) {
         t.leaf.choice_case = 9;
         t.leaf.choice.choice_bytes2 = {3, nullptr};
       },
       0},
      {"unselected oneof bytes len 3 data null", Level::leaf,
       [](Tree &t) {
         // Case 0 selects no member, so the broken union content is left alone.
         t.leaf.choice_case = 0;
         t.leaf.choice.choice_bytes = {3, nullptr};
       },
       1},
      {"oneof case names no member", Level::leaf,
       [](Tree &t) {
         // 99 matches no field number, so nothing in the union is examined.
         t.leaf.choice_case = 99;
         t.leaf.choice.choice_bytes = {3, nullptr};
       },
       1},
      // Repeated fields.
      {"repeated int32 count 2 array null", Level::leaf, [](Tree &t) { t.leaf.ints = nullptr; }, 0},
      {"repeated int32 count 0 array null", Level::leaf,
       [](Tree &t) {
         t.leaf.n_ints = 0;
         t.leaf.ints = nullptr;
       },
       1},
      {"repeated string with a null element", Level::leaf, [](Tree &t) { t.texts[1] = nullptr; },
       0},
      {"repeated string array null", Level::leaf, [](Tree &t) { t.leaf.texts = nullptr; }, 0},
      {"repeated bytes len 4 data null", Level::leaf,
       [](Tree &t) {
         // Changes the array that leaf.blobs points at, not leaf itself.
         t.blobs[0] = {4, nullptr};
       },
       0},
      {"repeated bytes array null", Level::leaf, [](Tree &t) { t.leaf.blobs = nullptr; }, 0},
      {"repeated message with a null element", Level::mid,
       [](Tree &t) { t.leaf_array[1] = nullptr; }, 0},
      {"repeated message element with a bad magic", Level::mid,
       [](Tree &t) { t.second.base.descriptor = &bad_magic_descriptor; }, 0},
      {"repeated message element with a null required string", Level::mid,
       [](Tree &t) { t.second.name = nullptr; }, 0},
      {"repeated message array null", Level::mid, [](Tree &t) { t.mid.leaves = nullptr; }, 0},
      {"repeated message count 0 array null", Level::mid,
       [](Tree &t) {
         t.mid.n_leaves = 0;
         t.mid.leaves = nullptr;
       },
       1},
      // Singular messages.
      {"required message null", Level::mid, [](Tree &t) { t.mid.leaf = nullptr; }, 0},
      {"required message null at the top", Level::top, [](Tree &t) { t.top.mid = nullptr; }, 0},
      {"optional message null", Level::mid, [](Tree &t) { t.mid.extra = nullptr; }, 1},
      {"optional message with a bad magic", Level::mid,
       [](Tree &t) {
         // The optional field is examined once it is set, and the nested message's magic is
         // checked.
         t.spare.base.descriptor = &bad_magic_descriptor;
         t.mid.extra = &t.spare;
       },
       0},
      {"implicit message with a null required string", Level::mid,
       [](Tree &t) {
         t.spare.name = nullptr;
         t.mid.other = &t.spare;
       },
       0},
      {"selected oneof message with a bad magic", Level::mid,
       [](Tree &t) {
         t.spare.base.descriptor = &bad_magic_descriptor;
         t.mid.pick_case = 5;
         t.mid.pick = &t.spare;
       },
       0},
      {"unselected oneof message with a bad magic", Level::mid,
       [](Tree &t) {
         // pick_case stays 0, so the broken pick is never followed.
         t.spare.base.descriptor = &bad_magic_descriptor;
         t.mid.pick = &t.spare;
       },
       1},
      {"nested message of another type that carries the magic", Level::mid,
       [](Tree &t) {
         // The row expects a pass: a nested object whose descriptor carries the magic is accepted
         // even though it is not a Leaf.
         static quire_message other{&empty_descriptor, 0, nullptr};
         t.mid.extra = reinterpret_cast<Leaf *>(&other);
       },
       1},
      // Not examined at all.
      {"scalar values of required fields", Level::leaf, [](Tree &t) { t.leaf.count = -1; }, 1},
      // Unknown fields are written back, so their records are examined like values.
      {"unknown field count without records", Level::leaf,
       [](Tree &t) {
         // A count above 0 with null records fails, just as a repeated field does.
         t.leaf.base.unknown_field_count = 3;
         t.leaf.base.unknown_fields = nullptr;
       },
       0},
      {"unknown field record len 2 data null", Level::leaf,
       [](Tree &t) {
         // Static so the record outlives the lambda; a length-prefixed record of length 2 with
         // null data fails.
         static quire_unknown_field record{5, QUIRE_WIRE_TYPE_LENGTH_PREFIXED, 2, nullptr};
         t.leaf.base.unknown_field_count = 1;
         t.leaf.base.unknown_fields = &record;
       },
       0},
      {"unknown field record len 0 data null", Level::leaf,
       [](Tree &t) {
         // Length 0 with null data passes, as it does for bytes fields.
         static quire_unknown_field record{5, QUIRE_WIRE_TYPE_VARINT, 0, nullptr};
         t.leaf.base.unknown_field_count = 1;
         t.leaf.base.unknown_fields = &record;
       },
       1},
  };
  // A fresh Tree for each row keeps changes from adding up; checking from the top as well shows
  // that a fault deep in the tree decides the whole check.
  for (const Row &row : rows) {
    Tree tree;
    row.change(tree);
    EXPECT_EQ(quire_message_check(changed_message(tree, row.level)), row.expected)
        << row.what << " (checked where changed)";
    EXPECT_EQ(quire_message_check(&tree.top.base), row.expected)
        << row.what << " (checked from the top)";
  }
}

}  // namespace

namespace {

using quire::testing::Req;
using quire::testing::Rich;
using quire::testing::RichTypes;

// check_ex answers as check does and names the field path and the broken rule.
TEST(CheckEx, NamesTheFieldPathAndTheRule) {
  // Set up through its descriptor; it is attached only by the last row, which depends on its
  // required name staying null.
  Req req;
  quire::detail::message_init_any(RichTypes::req, &req);
  Rich leaf, top;
  // Both elements are the same leaf, so the path reported for a fault in it begins at index 0.
  Rich *children[2] = {&leaf, &leaf};
  // Only the first element is broken (length 1, null data), so the reported path is rb[0].
  quire_binary_data blocks[2] = {{1, nullptr}, {0, nullptr}};
  struct Row {
    std::function<void()> breaks;
    const char *message;
  };
  // An empty expected message marks the row whose tree is sound.
  const Row rows[] = {
      {[] {}, ""},
      {[&] { top.base.descriptor = nullptr; },
       "message has no descriptor (not set up with its _INIT or _init?)"},
      {[&] { top.n_rs = 3; }, "rs: element count above 0 with a null array"},
      {[&] {
         top.n_rb = 2;
         top.rb = blocks;
       },
       "rb[0]: byte length above 0 with null data"},
      {[&] {
         top.n_children = 2;
         top.children = children;
         leaf.req = &req;  // its required name is null
       },
       "children[0].req.name: required text is null"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.message);
    // top and leaf are initialised again for every row, since earlier rows leave them broken.
    quire::detail::message_init_any(RichTypes::rich, &top);
    quire::detail::message_init_any(RichTypes::rich, &leaf);
    row.breaks();
    const bool sound = row.message[0] == '\0';
    quire_status status;
    EXPECT_EQ(quire_message_check_ex(&top.base, &status), sound ? 1 : 0);
    EXPECT_EQ(quire_message_check(&top.base), sound ? 1 : 0);
    EXPECT_EQ(status.code, sound ? QUIRE_OK : QUIRE_ERROR_INVALID_MESSAGE);
    EXPECT_STREQ(status.message, row.message);
    // A null status pointer is accepted and only the answer is returned.
    EXPECT_EQ(quire_message_check_ex(&top.base, nullptr), sound ? 1 : 0);
  }
  quire_status status;
  // A null message fails with an argument error rather than an invalid-message one.
  EXPECT_EQ(quire_message_check_ex(nullptr, &status), 0);
  EXPECT_EQ(status.code, QUIRE_ERROR_INVALID_ARGUMENT);
  EXPECT_STREQ(status.message, "null message");
}

}  // namespace
