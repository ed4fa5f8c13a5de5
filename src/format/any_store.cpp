// SPDX-License-Identifier: MIT
#include "format/any_store.h"

#include "core/layout.h"
#include "format/builder.h"

namespace quire::detail {

bool store_any(quire_message *any, const quire_field_descriptor &url_field,
               const quire_field_descriptor &value_field, const char *url, size_t url_len,
               const quire_message *held, const quire_allocator &allocator) {
  char *url_copy = copy_text(allocator, url, url_len);
  if (url_copy == nullptr) return false;
  // The URL is stored and marked present before the held message is packed, so a later allocation
  // failure leaves `any` holding a member that freeing `any` will release.
  member_at<char *>(any, url_field.offset) = url_copy;
  mark_present(any, url_field);
  const size_t size = quire_message_get_packed_size(held);
  // An empty held message packs to zero bytes: nothing is allocated and the value member is left
  // as it was, but field 2 is still marked present below.
  if (size != 0) {
    uint8_t *bytes = static_cast<uint8_t *>(allocator.alloc(allocator.context, size));
    if (bytes == nullptr) return false;
    quire_message_pack(held, bytes);
    member_at<quire_binary_data>(any, value_field.offset) = quire_binary_data{size, bytes};
  }
  mark_present(any, value_field);
  return true;
}

}  // namespace quire::detail
