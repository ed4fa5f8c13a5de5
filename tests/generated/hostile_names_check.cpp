// The same generated code of hostile names, compiled as C++.
#include "hostile_names_check.c"
