/* SPDX-License-Identifier: MIT */
// Random messages on both sides of the differential tests, and the bridge between them.
//   fill_random:  a libprotobuf message filled through reflection (what libprotobuf writes).
//   random_tree:  a quire tree built through the descriptor tables alone, every block from malloc,
//                 released with quire_message_free_unpacked(tree, nullptr).
//   to_reference: a quire tree converted value by value (not through bytes) into a libprotobuf
//                 message of the same type, so trees can be compared with MessageDifferencer.
// Values lean towards the edges (0, -1, extremes, NaN, infinities, empty texts, NUL bytes).
#pragma once

#include <google/protobuf/message.h>

#include <random>

#include "quire.h"

namespace quire_test {

using Random = std::mt19937_64;

void fill_random(google::protobuf::Message *message, Random &random, int depth);
quire_message *random_tree(const quire_message_descriptor *descriptor, Random &random, int depth);
void to_reference(const quire_message *tree, google::protobuf::Message *out);

// The libprotobuf descriptor of the type a quire descriptor describes (by full name).
const google::protobuf::Descriptor *reference_descriptor(const quire_message_descriptor *d);

}  // namespace quire_test
