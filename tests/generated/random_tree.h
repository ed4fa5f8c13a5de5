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
#include <string>

#include "quire.h"

namespace quire_test {

using Random = std::mt19937_64;

void fill_random(google::protobuf::Message *message, Random &random, int depth);
quire_message *random_tree(const quire_message_descriptor *descriptor, Random &random, int depth);
void to_reference(const quire_message *tree, google::protobuf::Message *out);

// The libprotobuf descriptor of the type a quire descriptor describes (by full name).
const google::protobuf::Descriptor *reference_descriptor(const quire_message_descriptor *d);

// The encoding of a random tree of `d`, doubled one time in four: singular fields met again
// (messages merge, texts are replaced), oneofs switched back and forth, arrays grown past a first
// block. The decode path tests feed it to both decoders.
std::string random_input(const quire_message_descriptor *d, Random &random, int depth = 3);

// One to three random edits: a byte overwritten, up to four bytes erased, a tag byte's wire type
// changed (values of the wrong wire type, groups, invalid types), a byte inserted.
void mutate_input(std::string &bytes, Random &random);

}  // namespace quire_test
