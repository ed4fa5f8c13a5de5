// SPDX-License-Identifier: MIT
// The Any helpers. Packing builds the new type URL and value completely before the Any is touched,
// so a failed pack leaves it as it was.
#include <cstring>

#include "core/allocator.h"
#include "core/status.h"
#include "core/tree.h"
#include "quire_any.h"

namespace {

// This prefix is used whenever the caller passes no prefix of its own.
constexpr char kDefaultPrefix[] = "type.googleapis.com/";

// The full name a type URL names: the text after its last '/', or null without one.
const char *named_type(const char *url) {
  if (url == nullptr) return nullptr;
  const char *slash = std::strrchr(url, '/');
  return slash != nullptr ? slash + 1 : nullptr;
}

}  // namespace

extern "C" quire_boolean quire_any_is(const google__protobuf__Any *any,
                                      const quire_message_descriptor *descriptor) {
  if (any == nullptr || descriptor == nullptr) return 0;
  const char *name = named_type(any->type_url);
  // The name is compared with the descriptor's name exactly. "type.googleapis.com/pkg.Foo" matches
  // only a descriptor named "pkg.Foo", and a URL without '/' never matches.
  return name != nullptr && std::strcmp(name, descriptor->name) == 0;
}

extern "C" quire_boolean quire_any_pack(google__protobuf__Any *any, const quire_message *message,
                                        const char *type_url_prefix,
                                        const quire_allocator *allocator) {
  using namespace quire::detail;
  if (any == nullptr || any->base.descriptor == nullptr || message == nullptr ||
      message->descriptor == nullptr)
    return 0;
  const quire_allocator &use = allocator_or_default(allocator);
  const char *prefix = type_url_prefix != nullptr ? type_url_prefix : kDefaultPrefix;
  const size_t prefix_len = std::strlen(prefix);
  // A separating '/' is added only when the prefix does not end in one. "example.com/types" (17
  // bytes) with name "pkg.Foo" (7) gives url_len 25 and a 26-byte block. An empty prefix gives
  // "/pkg.Foo".
  const bool slash = prefix_len != 0 && prefix[prefix_len - 1] == '/';
  const char *name = message->descriptor->name;
  const size_t name_len = std::strlen(name);
  const size_t url_len = prefix_len + (slash ? 0 : 1) + name_len;

  auto *url = static_cast<char *>(use.alloc(use.context, url_len + 1));
  if (url == nullptr) return 0;
  std::memcpy(url, prefix, prefix_len);
  if (!slash) url[prefix_len] = '/';
  // The name is copied with its NUL, so the URL is terminated without a separate store.
  std::memcpy(url + url_len - name_len, name, name_len + 1);

  const size_t size = quire_message_get_packed_size(message);
  uint8_t *value = nullptr;
  // An empty message packs to zero bytes, so value stays null and nothing is allocated for it.
  if (size != 0) {
    value = static_cast<uint8_t *>(use.alloc(use.context, size));
    if (value == nullptr) {
      use.free(use.context, url);
      return 0;
    }
    quire_message_pack(message, value);
  }

  // The Any's own header names its fields, so the release needs no link to the generated type.
  const quire_message_descriptor &any_type = *any->base.descriptor;
  // The old members are released only after both new blocks exist; any failure above returns with
  // the Any unchanged.
  for (uint32_t i = 0; i < any_type.field_count; ++i) {
    const quire_field_descriptor &field = any_type.fields[i];
    release_member(field, reinterpret_cast<char *>(any) + field.offset, use);
  }
  any->type_url = url;
  any->value.len = size;
  any->value.data = value;
  return 1;
}

extern "C" quire_message *quire_any_unpack(const google__protobuf__Any *any,
                                           const quire_message_descriptor *descriptor,
                                           const quire_allocator *allocator, quire_status *status) {
  using quire::detail::set_status;
  if (any == nullptr || descriptor == nullptr) {
    set_status(status, QUIRE_ERROR_INVALID_ARGUMENT, 0, "null Any or descriptor");
    return nullptr;
  }
  if (!quire_any_is(any, descriptor)) {
    set_status(status, QUIRE_ERROR_INVALID_ARGUMENT, 0, "the Any holds \"%s\", not %s",
               any->type_url != nullptr ? any->type_url : "", descriptor->name);
    return nullptr;
  }
  // The value bytes are decoded as the descriptor's type, and status carries the decoder's error
  // when that fails.
  return quire_message_unpack_ex(descriptor, allocator, any->value.len, any->value.data, nullptr,
                                 status);
}
