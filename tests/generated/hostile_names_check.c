/* The generated code of a schema full of hostile names, compiled after the standard headers in
 * every language mode the build asks for; using each member and constant by its documented name
 * proves the names are spelled as the documentation says. */
#include "hostile_prelude.h"

#include "hostile/names.quire.c"

int hostile_names_use(void);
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
  h.fp = (int)FP_NAN_ + (int)FP_INFINITE_ + (int)FP_NORMAL_ + (int)FP_ZERO_ + (int)FP_SUBNORMAL_;
  h.size = (int)SIZE_MAX_ + (int)INT32_MIN_ + (int)INT32_C_;
  h.n_va_start = 0;
  h.va_start_ = NULL;
  h.LC_case = Hostile_LC_case_ALL;
  h.LC.ALL = 1;
  atomic.value = 1;
  count.n_items = 1;
  count.n_items_ = 0;
  flag.has_x = 1;
  flag.has_has_x = 1;
  flag.has_x_ = 1;
  oneof_case.o_case = 1;
  oneof_case.o_case_ = CaseLast_o_case_a;
  escaped.int_ = 1;
  escaped.int__ = 2;
  return (int)(Hostile_get_packed_size(&h) + ATOMIC_VAR_get_packed_size(&atomic) +
               CountFirst_get_packed_size(&count) + FlagLast_get_packed_size(&flag) +
               CaseLast_get_packed_size(&oneof_case) + EscapedFirst_get_packed_size(&escaped));
}
