/* SPDX-License-Identifier: MIT */
/* The generated code of a schema full of hostile names, compiled after the standard headers in
 * every language mode the build asks for; using each member and constant by its documented name
 * proves the names are spelled as the documentation says. */
#include "hostile_prelude.h"

#include "hostile/names.quire.c"

/* A prototype precedes the definition, so the function is declared before use in C and C++ alike. */
int hostile_names_use(void);
/* Each member and constant is set or read once by its documented name, so a generated name spelled
   any other way fails to compile here; the returned sum only keeps every use live. */
int hostile_names_use(void) {
  Hostile h = Hostile_INIT;
  ATOMIC_VAR atomic = ATOMIC_VAR_INIT_;
  CountFirst count = CountFirst_INIT;
  FlagLast flag = FlagLast_INIT;
  CaseLast oneof_case = CaseLast_INIT;
  EscapedFirst escaped = EscapedFirst_INIT;
  h.unix_ = 1;
  h.linux_ = 2;
  h.i386_ = 3;
  h.errno_ = 4;
  h.assert_ = 5;
  h.stdin_ = 6;
  h.stdout_ = 7;
  h.EOF_ = 8;
  h.I_ = 9;
  h.complex_ = 10;
  h.INT_MAX_ = 11;
  h.CHAR_BIT_ = 12;
  h.DBL_MAX_ = 13;
  h.SIGINT_ = 14;
  h.setjmp_ = 15;
  h.isnan_ = 16;
  /* Every FP_ constant is named once and cast to int before the addition. */
  h.fp = (int)FP_NAN_ + (int)FP_INFINITE_ + (int)FP_NORMAL_ + (int)FP_ZERO_ + (int)FP_SUBNORMAL_;
  h.size = (int)SIZE_MAX_ + (int)INT32_MIN_ + (int)INT32_C_;
  h.n_va_start = 0;
  h.va_start_ = NULL;
  /* The oneof case is set to ALL before the ALL member is written, so the case and the stored
     member agree. */
  h.LC_case = Hostile_LC_case_ALL;
  h.LC.ALL = 1;
  atomic.value = 1;
  count.n_items = 1;
  count.n_items_ = 0;
  flag.has_x = 1;
  /* has_x, has_has_x and has_x_ are three distinct members, which compiles only if the generator
     keeps their names apart. */
  flag.has_has_x = 1;
  flag.has_x_ = 1;
  oneof_case.o_case = 1;
  oneof_case.o_case_ = CaseLast_o_case_a;
  escaped.int_ = 1;
  escaped.int__ = 2;
  /* Declarations after statements need C99 or later, or C++. */
  size_t_ size_message = size_t__INIT;
  FILE_ file_message = FILE__INIT;
  tm_ tm_message = tm__INIT;
  uint_ uint_message = uint__INIT;
  std_ std_message = std__INIT;
  TypeFields fields = TypeFields_INIT;
  static uint64_t numbers[1] = {7};
  size_message.value = 1;
  file_message.value = 2;
  tm_message.value = 3;
  uint_message.value = 4;
  std_message.value = 5;
  fields.size_t_ = 1;
  fields.int32_t_ = 2;
  fields.uint32_t_ = 3u;
  fields.int64_t_ = 4;
  /* n_uint64_t counts the elements behind uint64_t_, here the one in numbers. */
  fields.n_uint64_t = 1;
  fields.uint64_t_ = numbers;
  fields.FILE_ = 6;
  fields.uint8_t_case = TypeFields_uint8_t_case_intptr_t;
  fields.uint8_t_.intptr_t_ = (int32_t)uint64_t__UINT64_ZERO + (int32_t)int8_t_ + (int32_t)int8_u;
  fields.uint = &size_message;
  fields.tm = &tm_message;
  time_ time_message = time__INIT;
  div_ div_message = div__INIT;
  free_ free_message = free__INIT;
  strlen_ strlen_message = strlen__INIT;
  time_ *times[1] = {NULL};
  time_message.time = 1;
  div_message.free = 2;
  free_message.div = &div_message;
  times[0] = &time_message;
  /* n_memcpy is 1 because times holds one pointer, set to time_message just above. */
  strlen_message.n_memcpy = 1;
  strlen_message.memcpy = times;
  GroupNames groups = GroupNames_INIT;
  GroupNames__Register register_group = GroupNames__Register_INIT;
  GroupNames__Errno *errno_groups[1] = {NULL};
  GroupNames__Errno errno_group = GroupNames__Errno_INIT;
  errno_groups[0] = &errno_group;
  groups.register_ = &register_group;
  groups.n_errno = 1;
  groups.errno_ = errno_groups;
  /* sizeof and offsetof reach the type name uint64_t_ and the member ptrdiff_t_.size_t_ without
     building a value of either. */
  return (int)(GroupNames_get_packed_size(&groups) + Hostile_get_packed_size(&h) +
               ATOMIC_VAR_get_packed_size(&atomic) + CountFirst_get_packed_size(&count) +
               FlagLast_get_packed_size(&flag) + CaseLast_get_packed_size(&oneof_case) +
               EscapedFirst_get_packed_size(&escaped) + size_t__get_packed_size(&size_message) +
               FILE__get_packed_size(&file_message) + tm__get_packed_size(&tm_message) +
               std__get_packed_size(&std_message) + TypeFields_get_packed_size(&fields)) +
         (int)sizeof(uint64_t_) + (int)offsetof(ptrdiff_t_, size_t_) +
         uint__get_packed_size(&uint_message) + (int)free__get_packed_size(&free_message) +
         (int)strlen__get_packed_size(&strlen_message) + (int)quick_exit_;
}
