// SPDX-License-Identifier: MIT
// Both parsers read an Any as the message it holds; this stores it in the Any's two members: the
// type URL as written, and the held message packed. One rule, so that the two formats give the
// same Any for the same input.
#pragma once

#include <cstddef>

#include "quire.h"

namespace quire::detail {

// Sets type_url (field 1) to a copy of the `url_len` bytes at `url` and value (field 2) to the
// packed `held`. False when memory runs out; what was stored is then owned by `any` all the same.
bool store_any(quire_message *any, const quire_field_descriptor &url_field,
               const quire_field_descriptor &value_field, const char *url, size_t url_len,
               const quire_message *held, const quire_allocator &allocator);

}  // namespace quire::detail
