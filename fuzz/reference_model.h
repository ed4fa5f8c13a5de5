/* SPDX-License-Identifier: MIT */
// A reference model of what quire's decoder makes of a byte string, written independently of the
// decoder and against libprotobuf's descriptors. It answers two questions for the differential
// fuzz target:
// - whether quire must accept the bytes, and if it must reject them, the reason;
// - what quire's tree means, as bytes that libprotobuf parses into the same values: every
//   singular field once, repeated fields in order, unknown fields last, and quire's deliberate
//   departures from libprotobuf's parsing applied (texts cut at a NUL byte, ...).
// Every departure from libprotobuf is a named bit below, so the harness can tell an intended
// difference from a fault.
#pragma once

#include <google/protobuf/descriptor.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "quire.h"

namespace quire::fuzzing {

// Why the model rejects bytes. kMalformed and kNestingLimit must be rejected by libprotobuf too;
// the others are allowances: libprotobuf may accept what quire rejects.
enum Rejection : uint32_t {
  kNotRejected = 0,
  kMalformed,             // both reject: broken tag, extent, varint or packed run
  kGroup,                 // wire type 3 or 4 in a type whose descriptor takes no groups (no
                          // group marks in its extras); libprotobuf skips them
  kWireTypeMismatch,      // a known field with a wire type its type cannot have; libprotobuf
                          // keeps the occurrence as an unknown field
  kRequiredInOccurrence,  // a required field missing from one occurrence of a message; libprotobuf
                          // checks required fields only after merging all occurrences
  kNestingLimit,          // deeper than QUIRE_MAX_NESTING_DEPTH; libprotobuf's recursion limit
                          // stops at the same level (100 nested messages parse, 101 do not), so
                          // both reject
  kGroupNumberAbove29Bits,  // an end-group tag of another number than its start, one of them above
                            // 2^29 - 1: libprotobuf drops a tag's bits above 32 and may read the
                            // two as the same number
};

// Things the model met that make libprotobuf's result differ from quire's, on purpose.
enum Note : uint32_t {
  // libprotobuf rejects what quire accepts:
  kInvalidUtf8 = 1u << 0,  // a proto3 string that is not UTF-8; quire copies bytes as they are
  kFieldNumberAbove29Bits = 1u << 1,  // a tag whose number does not fit 29 bits: libprotobuf
                                      // rejects it or drops the bits above 32 of the tag
  kRequiredDefaulted = 1u << 2,       // a required field with a non-zero default did not occur
  kRequiredClosedEnum = 1u << 3,      // a required closed enum holds a value the enum does not name
  kRequiredBoolWireType = 1u << 4,    // a required bool read from wire type 1, 2 or 5, which
                                      // libprotobuf keeps as unknown, so the field is missing
  // Both accept, with different values:
  kBoolAnyWireType = 1u << 12,  // a bool read from another wire type, or from high bits only
  kClosedEnumValue = 1u << 13,  // a closed enum holds an unnamed value (libprotobuf: unknown)
  kTextEndsAtNul = 1u << 15,    // a string holding a NUL byte: quire's text ends at the first
};
inline constexpr uint32_t kRejectedByLibprotobuf = kInvalidUtf8 | kFieldNumberAbove29Bits |
                                                   kRequiredDefaulted | kRequiredClosedEnum |
                                                   kRequiredBoolWireType;
inline constexpr uint32_t kValueNotes =
    kFieldNumberAbove29Bits | kBoolAnyWireType | kClosedEnumValue | kTextEndsAtNul;

struct ModelResult {
  Rejection rejection = kNotRejected;
  uint32_t notes = 0;
  std::string canonical;  // when accepted: the tree as libprotobuf should read it
};

// With `escape`, the canonical bytes spell what libprotobuf refuses to read (invalid UTF-8 in a
// string, field numbers above 2^29 - 1) in a form it reads, the same way for every input, so that
// two canonical forms can still be compared through libprotobuf.
ModelResult model_decode(const google::protobuf::Descriptor *type,
                         const quire_message_descriptor *quire_type, const uint8_t *data,
                         size_t len, bool escape = false);

const char *rejection_name(Rejection rejection);
const char *note_name(uint32_t note_bit);

}  // namespace quire::fuzzing
