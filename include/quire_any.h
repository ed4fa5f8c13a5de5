/* SPDX-License-Identifier: MIT */
/*
 * quire_any.h: packing a message into a google.protobuf.Any and back. Compiles as C11 and as C++.
 *
 * The type URL is a prefix ending in '/' followed by the message type's full name
 * ("type.googleapis.com/pkg.Type"); a type is recognised by the text after the URL's last '/'.
 */
#ifndef QUIRE_ANY_H
#define QUIRE_ANY_H

#include "google/protobuf/any.quire.h"
#include "quire.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Sets `any` to hold `message`: type URL `type_url_prefix` (null: "type.googleapis.com/"; a '/' is
 * added when it does not end in one) plus the type's full name, value the message's encoding. The
 * new text and bytes come from `allocator` (null: the default), and whatever `any` owned before is
 * released through it, so `any` must own its members through that allocator (an initialised Any
 * owns nothing). On failure (0: no memory, a null argument, or an Any that was never
 * initialised: a null descriptor in its header) `any` is unchanged.
 */
QUIRE_API quire_boolean quire_any_pack(google__protobuf__Any *any, const quire_message *message,
                                       const char *type_url_prefix,
                                       const quire_allocator *allocator);

/*
 * Decodes the value of `any` as `descriptor`'s type, like quire_message_unpack_ex(); refuses
 * (null, QUIRE_ERROR_INVALID_ARGUMENT) an Any whose type URL names another type. Release the
 * result with quire_message_free_unpacked().
 */
QUIRE_API quire_message *quire_any_unpack(const google__protobuf__Any *any,
                                          const quire_message_descriptor *descriptor,
                                          const quire_allocator *allocator, quire_status *status);

/* 1 when the type URL of `any` names `descriptor`'s type. */
QUIRE_API quire_boolean quire_any_is(const google__protobuf__Any *any,
                                     const quire_message_descriptor *descriptor);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QUIRE_ANY_H */
