// SPDX-License-Identifier: MIT
// Generic service objects: the quire_service header is followed directly by one handler slot per
// method of its descriptor, and a call is forwarded by method index to its slot. The library never
// looks at what it forwards and owns none of the object's storage. A call that has no handler to
// reach (null service, index beyond the methods, empty slot) returns without calling anything.
#include "core/preconditions.h"
#include "quire.h"

namespace {

inline quire_service_handler *handler_slots(quire_service *service) {
  return reinterpret_cast<quire_service_handler *>(service + 1);
}

}  // namespace

extern "C" void quire_service_generated_init(quire_service *service,
                                             const quire_service_descriptor *descriptor,
                                             quire_service_destroy_function destroy) {
  if (service == nullptr || descriptor == nullptr) [[unlikely]]
    return;
  QUIRE_EXPECT(descriptor->magic == QUIRE_SERVICE_DESCRIPTOR_MAGIC,
               "descriptor must be a service descriptor");
  service->descriptor = descriptor;
  service->invoke = quire_service_invoke_internal;
  service->destroy = destroy;
  // Exactly method_count slots: the caller's storage may end right after the last one.
  quire_service_handler *slots = handler_slots(service);
  for (uint32_t k = 0; k < descriptor->method_count; ++k)
    slots[k] = nullptr;
}

extern "C" void quire_service_invoke_internal(quire_service *service, uint32_t method_index,
                                              const void *input, void *argument, void *context) {
  // The index often comes from a peer (a method number in a request), so one beyond the slots is
  // answered like an empty slot rather than trusted.
  if (service == nullptr || service->descriptor == nullptr ||
      method_index >= service->descriptor->method_count) [[unlikely]]
    return;
  const quire_service_handler handler = handler_slots(service)[method_index];
  if (handler == nullptr) [[unlikely]]
    return;
  handler(service, input, argument, context);
}

extern "C" void quire_service_destroy(quire_service *service) {
  // The set-up stores a null hook as given, so a service without one is destroyed by doing nothing.
  if (service == nullptr || service->destroy == nullptr) [[unlikely]]
    return;
  service->destroy(service);
}
