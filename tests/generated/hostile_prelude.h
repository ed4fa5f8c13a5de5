/* SPDX-License-Identifier: MIT */
/* Every standard header whose macros a generated name could meet, included before the generated
 * code as a user's translation unit would. */
#ifndef QUIRE_TEST_HOSTILE_PRELUDE_H
#define QUIRE_TEST_HOSTILE_PRELUDE_H

#include <assert.h>
#include <ctype.h>
#include <errno.h>
#include <float.h>
#include <limits.h>
#include <locale.h>
#include <math.h>
#include <setjmp.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#ifndef __cplusplus
#include <complex.h>
#if defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L && !defined(__STDC_NO_ATOMICS__)
#include <stdatomic.h>
#endif
#endif

#endif
