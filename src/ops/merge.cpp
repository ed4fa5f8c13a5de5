// SPDX-License-Identifier: MIT
// Merge and clear. Merging applies the decoder's rule for a message that occurs twice
// (merge_messages), so a merge of two trees gives what decoding the two encodings one after the
// other gives. That rule moves values out of the earlier message and may fail part way (joining
// two arrays allocates), so it runs on copies: the destination is touched only once the merged
// tree is complete, and then only by releases and a byte copy, which cannot fail.
#include <cstring>

#include "core/allocator.h"
#include "core/init.h"
#include "core/tree.h"
#include "decode/merge.h"
#include "ops/tree_ops.h"

namespace quire::detail {
namespace {

// An allocator that passes everything on except the release of one block: free_message then
// releases what a message owns and leaves the message's own storage, which may be the caller's.
struct KeepOneBlock {
  const quire_allocator *inner;
  const void *kept;
};

void *keep_alloc(void *context, size_t size) {
  const auto *keep = static_cast<const KeepOneBlock *>(context);
  return keep->inner->alloc(keep->inner->context, size);
}

void keep_free(void *context, void *block) {
  const auto *keep = static_cast<const KeepOneBlock *>(context);
  if (block != keep->kept) keep->inner->free(keep->inner->context, block);
}

}  // namespace

void release_contents(quire_message *message, const quire_allocator &allocator) {
  KeepOneBlock keep{&allocator, message};
  const quire_allocator keeping{keep_alloc, keep_free, &keep};
  free_message(message, keeping);
}

}  // namespace quire::detail

extern "C" quire_boolean quire_message_merge(quire_message *destination,
                                             const quire_message *source,
                                             const quire_allocator *allocator) {
  using namespace quire::detail;
  if (destination == nullptr || source == nullptr || destination->descriptor == nullptr ||
      destination->descriptor != source->descriptor)
    return 0;
  const quire_allocator &use = allocator_or_default(allocator);
  const quire_message_descriptor &descriptor = *destination->descriptor;
  quire_message *later = copy_message(source, use);
  if (later == nullptr) return 0;
  quire_message *earlier = copy_message(destination, use);
  if (earlier == nullptr) {
    free_message(later, use);
    return 0;
  }
  // Whatever the merge leaves in `earlier` is what the source replaced; it goes either way.
  const bool merged = merge_messages(earlier, later, use);
  free_message(earlier, use);
  if (!merged) {
    free_message(later, use);
    return 0;
  }
  release_contents(destination, use);
  std::memcpy(static_cast<void *>(destination), later, descriptor.instance_size);
  use.free(use.context, later);
  return 1;
}

extern "C" void quire_message_clear(quire_message *message, const quire_allocator *allocator) {
  using namespace quire::detail;
  if (message == nullptr || message->descriptor == nullptr) return;
  const quire_message_descriptor &descriptor = *message->descriptor;
  release_contents(message, allocator_or_default(allocator));
  message_init_any(descriptor, message);
}
