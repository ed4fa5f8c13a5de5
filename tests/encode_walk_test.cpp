// SPDX-License-Identifier: MIT
// The encoders' field walk decides most singular fields on shortcuts of its own (a scalar's
// has-flag or case word, an implicit scalar's bits, an optional reference); the plain emission rule
// is the reference. Every label, type code, oneof flag, number and presence/value combination must
// reach the same decision and the same visitor hook both ways.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/emission.h"
#include "core_fixtures.h"
#include "encode/walk.h"
#include "quire.h"

namespace {

using quire::testing::OneField;
using quire::testing::OneFieldType;

enum class Hook { kNone, kScalar, kSingle, kOther };

struct Recorder {
  Hook hook = Hook::kNone;
  uint32_t type = 0;
  const void *member = nullptr;

  void scalar(const quire_field_descriptor &, uint32_t t, const void *m) {
    hook = Hook::kScalar;
    type = t;
    member = m;
  }
  void single(const quire_field_descriptor &, const void *m) {
    hook = Hook::kSingle;
    member = m;
  }
  void repeated(const quire_field_descriptor &, const void *, size_t) { hook = Hook::kOther; }
  void packed_run(const quire_field_descriptor &, const void *, size_t) { hook = Hook::kOther; }
  void empty_run(const quire_field_descriptor &) { hook = Hook::kOther; }
  void unknown(const quire_unknown_field &) { hook = Hook::kOther; }
};

// Bit patterns that sit on the edges of the empty tests: zero, the float and double sign bits
// (-0.0), NaNs, a value only in the high half.
const uint64_t kBits[] = {0,           1,          0x80000000u,           0x7FC00000u,
                          0xFFFFFFFFu, 1ull << 32, 0x8000000000000000ull, 0x7FF8000000000000ull};

const char kDefaultText[] = "dflt";
const char kOtherText[] = "x";
const char kEmptyText[] = "";

TEST(EncodeWalk, ShortcutsAgreeWithTheEmissionRule) {
  // 7: a label code no generator writes, a oneof member when the flag says so.
  const uint32_t labels[] = {QUIRE_LABEL_REQUIRED, QUIRE_LABEL_OPTIONAL, QUIRE_LABEL_IMPLICIT, 7};
  const uint32_t flag_sets[] = {0, QUIRE_FIELD_FLAG_ONEOF};
  const uint32_t numbers[] = {1, 0, 300};
  size_t cases = 0;
  for (uint32_t label : labels) {
    for (uint32_t type = 0; type <= 17; ++type) {
      for (uint32_t flags : flag_sets) {
        for (uint32_t number : numbers) {
          for (const void *default_value :
               {static_cast<const void *>(nullptr), static_cast<const void *>(kDefaultText)}) {
            const OneFieldType t(number, label, type, flags, default_value);
            std::vector<OneField> messages;
            const bool by_reference = type == QUIRE_TYPE_STRING || type == QUIRE_TYPE_MESSAGE;
            for (uint32_t presence : {0u, number, 7u}) {
              if (by_reference) {
                for (const char *text :
                     {static_cast<const char *>(nullptr), kDefaultText, kOtherText, kEmptyText}) {
                  OneField m = t.make();
                  m.presence = presence;
                  m.value.s = text;
                  messages.push_back(m);
                }
              } else {
                for (uint64_t bits : kBits) {
                  OneField m = t.make();
                  m.presence = presence;
                  m.value.u64 = bits;
                  messages.push_back(m);
                }
              }
            }
            for (const OneField &m : messages) {
              Recorder recorder;
              quire::detail::visit_field(&m, t.field, recorder);
              const bool emitted = type < quire::detail::kTypeCodeCount &&
                                   quire::detail::field_is_emitted(&m, t.field);
              const Hook expected = !emitted
                                        ? Hook::kNone
                                        : (type <= QUIRE_TYPE_ENUM ? Hook::kScalar : Hook::kSingle);
              SCOPED_TRACE("label " + std::to_string(label) + " type " + std::to_string(type) +
                           " flags " + std::to_string(flags) + " number " + std::to_string(number) +
                           " presence " + std::to_string(m.presence) + " bits " +
                           std::to_string(m.value.u64));
              ASSERT_EQ(recorder.hook, expected);
              if (expected == Hook::kScalar) {
                EXPECT_EQ(recorder.type, type);
              }
              if (expected != Hook::kNone) {
                EXPECT_EQ(recorder.member, &m.value);
              }
              ++cases;
            }
          }
        }
      }
    }
  }
  EXPECT_GT(cases, 5000u);
}

TEST(EncodeWalk, ScalarEmptyTestAgreesWithTheGeneralOne) {
  for (uint32_t type = 0; type <= QUIRE_TYPE_ENUM; ++type) {
    for (uint64_t bits : kBits) {
      uint64_t member = bits;
      EXPECT_EQ(quire::detail::scalar_is_empty(type, &member),
                quire::detail::member_is_empty(type, &member))
          << "type " << type << " bits " << bits;
    }
  }
}

}  // namespace
