// SPDX-License-Identifier: MIT
#include "quire.h"

extern "C" {

// A single zero byte with C linkage, readable as a zero-length C string.
const char quire_empty_string[1] = {'\0'};

const char *quire_version(void) {
  return QUIRE_VERSION;
}

uint32_t quire_version_number(void) {
  return QUIRE_VERSION_NUMBER;
}
}
