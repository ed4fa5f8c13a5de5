// SPDX-License-Identifier: MIT
// One frame of a delimited stream: the packed size as a varint, then the message, through a sink.
#include "encode/writers.h"
#include "quire.h"

extern "C" size_t quire_message_pack_delimited(const quire_message *message, quire_buffer *sink) {
  const size_t size = quire_message_get_packed_size(message);
  uint8_t prefix[10];
  const size_t prefix_len = quire::detail::write_varint64(size, prefix);
  sink->append(sink, prefix_len, prefix);
  return prefix_len + quire_message_pack_to_buffer(message, sink);
}
