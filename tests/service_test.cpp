// SPDX-License-Identifier: MIT
// Service objects: set-up writes the header and exactly method_count slots; dispatch reaches only
// the slot of the method index, once, with the arguments unchanged; destroy calls the hook once.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "quire.h"

namespace {

// A service object of three methods with a guard word after the last slot.
struct ThreeMethods {
  quire_service base;
  // The handler slots follow the header directly. Set-up clears them, and dispatch calls the one
  // at the method index.
  quire_service_handler slots[3];
  // Keeps the fill pattern only if set-up writes no more than method_count slots.
  uintptr_t guard;
};
// Set-up and dispatch find the slots right after the header, so these tests hold only if no
// padding separates the two.
static_assert(offsetof(ThreeMethods, slots) == sizeof(quire_service));

// One recorded dispatch. The defaulted equality lets a whole vector of calls be compared at once.
struct Call {
  int slot;
  quire_service *service;
  const void *input;
  void *argument;
  void *context;
  bool operator==(const Call &) const = default;
};
// Global because the handlers are bare function pointers with nowhere else to keep state; tests
// clear it before they inspect it.
std::vector<Call> calls;

// Each instantiation is a distinct handler that records its own slot number, so a call through the
// wrong slot shows up in the record.
template <int Slot>
void record(quire_service *service, const void *input, void *argument, void *context) {
  calls.push_back({Slot, service, input, argument, context});
}

std::vector<quire_service *> destroyed;
void destroy_hook(quire_service *service) {
  destroyed.push_back(service);
}

const quire_method_descriptor kMethods[3] = {
    {"Get", nullptr, nullptr}, {"Put", nullptr, nullptr}, {"Delete", nullptr, nullptr}};

// Value-initialized so the members not set here are zero. Every count shares the same three method
// names.
quire_service_descriptor service_descriptor(uint32_t method_count) {
  quire_service_descriptor d{};
  d.magic = QUIRE_SERVICE_DESCRIPTOR_MAGIC;
  d.method_count = method_count;
  d.methods = kMethods;
  return d;
}

TEST(Service, SetUpWritesTheHeaderAndClearsExactlyMethodCountSlots) {
  const quire_service_descriptor d = service_descriptor(3);
  ThreeMethods s;
  // Every byte that set-up does not write keeps 0xAB.
  std::memset(&s, 0xAB, sizeof s);
  quire_service_generated_init(&s.base, &d, destroy_hook);
  EXPECT_EQ(s.base.descriptor, &d);
  EXPECT_EQ(s.base.invoke, &quire_service_invoke_internal);
  EXPECT_EQ(s.base.destroy, &destroy_hook);
  for (quire_service_handler slot : s.slots)
    EXPECT_EQ(slot, nullptr);
  uintptr_t pattern;
  std::memset(&pattern, 0xAB, sizeof pattern);
  EXPECT_EQ(s.guard, pattern);
}

TEST(Service, SetUpWithoutMethodsWritesOnlyTheHeader) {
  const quire_service_descriptor d = service_descriptor(0);
  ThreeMethods s;
  std::memset(&s, 0xAB, sizeof s);
  quire_service_generated_init(&s.base, &d, nullptr);
  EXPECT_EQ(s.base.descriptor, &d);
  EXPECT_EQ(s.base.invoke, &quire_service_invoke_internal);
  EXPECT_EQ(s.base.destroy, nullptr);
  ThreeMethods untouched;
  std::memset(&untouched, 0xAB, sizeof untouched);
  // The slots and the guard must still match an untouched copy byte for byte.
  EXPECT_EQ(std::memcmp(s.slots, untouched.slots, sizeof s.slots + sizeof s.guard), 0);
}

TEST(Service, DispatchCallsOnlyTheSelectedSlotOnceWithTheArgumentsUnchanged) {
  const quire_service_descriptor d = service_descriptor(3);
  ThreeMethods s;
  quire_service_generated_init(&s.base, &d, destroy_hook);
  s.slots[0] = record<0>;
  s.slots[1] = record<1>;
  s.slots[2] = record<2>;
  int input = 0, argument = 0, context = 0;

  // Each index is dispatched both ways, with the record cleared first, so exactly one call is
  // expected each time.
  for (int k = 0; k < 3; ++k) {
    const Call expected{k, &s.base, &input, &argument, &context};
    // The header's invoke and the direct call are one and the same dispatch.
    calls.clear();
    s.base.invoke(&s.base, static_cast<uint32_t>(k), &input, &argument, &context);
    EXPECT_EQ(calls, std::vector<Call>{expected}) << "through invoke, index " << k;
    calls.clear();
    quire_service_invoke_internal(&s.base, static_cast<uint32_t>(k), &input, &argument, &context);
    EXPECT_EQ(calls, std::vector<Call>{expected}) << "direct, index " << k;
  }

  // Null pass-through arguments are forwarded as they are.
  calls.clear();
  quire_service_invoke_internal(&s.base, 2, nullptr, nullptr, nullptr);
  EXPECT_EQ(calls, (std::vector<Call>{{2, &s.base, nullptr, nullptr, nullptr}}));
  EXPECT_TRUE(destroyed.empty());
}

TEST(Service, DestroyCallsTheHookOnceWithTheServiceItself) {
  const quire_service_descriptor d = service_descriptor(3);
  ThreeMethods s;
  quire_service_generated_init(&s.base, &d, destroy_hook);
  calls.clear();
  // Other tests may have left entries in both globals.
  destroyed.clear();
  quire_service_destroy(&s.base);
  EXPECT_EQ(destroyed, std::vector<quire_service *>{&s.base});
  EXPECT_TRUE(calls.empty());
}

}  // namespace
