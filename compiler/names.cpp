// SPDX-License-Identifier: MIT
#include "names.h"

#include <google/protobuf/descriptor.pb.h>

#include <algorithm>

namespace quire::compiler {

namespace {

// C99/C11/C23 and C++20 keywords, alternative operator spellings, the macros of the C and C++
// standard headers (object-like, and the function-like ones a name could meet as `name(`), and the
// lowercase macros GCC and Clang predefine in their GNU modes. Generated code includes only a few
// headers, but it is compiled next to whatever the user includes, so a member, type or constant
// with one of these names would not compile, or would silently expand into something else.
const std::set<std::string_view> &reserved_words() {
  static const std::set<std::string_view> words = {
      // C
      "auto", "break", "case", "char", "const", "continue", "default", "do", "double", "else",
      "enum", "extern", "float", "for", "goto", "if", "inline", "int", "long", "register",
      "restrict", "return", "short", "signed", "sizeof", "static", "struct", "switch", "typedef",
      "union", "unsigned", "void", "volatile", "while", "_Alignas", "_Alignof", "_Atomic", "_Bool",
      "_Complex", "_Generic", "_Imaginary", "_Noreturn", "_Static_assert", "_Thread_local",
      "alignas", "alignof", "bool", "constexpr", "false", "nullptr", "static_assert",
      "thread_local", "true", "typeof", "typeof_unqual", "_BitInt", "_Decimal32", "_Decimal64",
      "_Decimal128",
      // C++
      "and", "and_eq", "asm", "bitand", "bitor", "catch", "char8_t", "char16_t", "char32_t",
      "class", "co_await", "co_return", "co_yield", "compl", "concept", "consteval", "constinit",
      "const_cast", "decltype", "delete", "dynamic_cast", "explicit", "export", "friend", "mutable",
      "namespace", "new", "noexcept", "not", "not_eq", "operator", "or", "or_eq", "private",
      "protected", "public", "reinterpret_cast", "requires", "static_cast", "template", "this",
      "throw", "try", "typeid", "typename", "using", "virtual", "wchar_t", "xor", "xor_eq",
      // Predefined by GCC and Clang outside strict ISO modes, on one target or another
      "unix", "linux", "i386", "sun", "sparc", "mips", "vax", "hppa", "m68k", "mc68000", "pdp11",
      "ns32000", "pyr", "sequent", "u3b", "u3b2", "u3b5", "u3b15", "u370", "i860", "ibm032",
      // <stddef.h>, <errno.h>, <assert.h>, <setjmp.h>, <stdarg.h>, <locale.h>, <signal.h>,
      // <time.h>, <stdlib.h>, <stdio.h>, <wchar.h>, <complex.h>, <stdnoreturn.h>, <stdbool.h>
      "NULL", "offsetof", "errno", "EDOM", "ERANGE", "EILSEQ", "assert", "setjmp", "va_arg",
      "va_copy", "va_end", "va_start", "LC_ALL", "LC_COLLATE", "LC_CTYPE", "LC_MONETARY",
      "LC_NUMERIC", "LC_TIME", "SIGABRT", "SIGFPE", "SIGILL", "SIGINT", "SIGSEGV", "SIGTERM",
      "SIG_DFL", "SIG_ERR", "SIG_IGN", "CLOCKS_PER_SEC", "TIME_UTC", "EXIT_FAILURE", "EXIT_SUCCESS",
      "RAND_MAX", "MB_CUR_MAX", "EOF", "BUFSIZ", "FILENAME_MAX", "FOPEN_MAX", "L_tmpnam", "TMP_MAX",
      "SEEK_CUR", "SEEK_END", "SEEK_SET", "_IOFBF", "_IOLBF", "_IONBF", "stdin", "stdout", "stderr",
      "getc", "putc", "getchar", "putchar", "WEOF", "complex", "imaginary", "I", "_Complex_I",
      "_Imaginary_I", "CMPLX", "CMPLXF", "CMPLXL", "noreturn", "__bool_true_false_are_defined",
      "__alignas_is_defined", "__alignof_is_defined", "ATOMIC_VAR_INIT", "ATOMIC_FLAG_INIT",
      "kill_dependency",
      // <math.h>
      "INFINITY", "NAN", "HUGE_VAL", "HUGE_VALF", "HUGE_VALL", "FP_NAN", "FP_INFINITE", "FP_ZERO",
      "FP_SUBNORMAL", "FP_NORMAL", "FP_ILOGB0", "FP_ILOGBNAN", "FP_FAST_FMA", "FP_FAST_FMAF",
      "FP_FAST_FMAL", "MATH_ERRNO", "MATH_ERREXCEPT", "math_errhandling", "fpclassify", "isfinite",
      "isinf", "isnan", "isnormal", "signbit", "isgreater", "isgreaterequal", "isless",
      "islessequal", "islessgreater", "isunordered", "M_E", "M_LOG2E", "M_LOG10E", "M_LN2",
      "M_LN10", "M_PI", "M_PI_2", "M_PI_4", "M_1_PI", "M_2_PI", "M_2_SQRTPI", "M_SQRT2",
      "M_SQRT1_2",
      // <limits.h>, <float.h>
      "CHAR_BIT", "SCHAR_MIN", "SCHAR_MAX", "UCHAR_MAX", "CHAR_MIN", "CHAR_MAX", "MB_LEN_MAX",
      "SHRT_MIN", "SHRT_MAX", "USHRT_MAX", "INT_MIN", "INT_MAX", "UINT_MAX", "LONG_MIN", "LONG_MAX",
      "ULONG_MAX", "LLONG_MIN", "LLONG_MAX", "ULLONG_MAX", "FLT_RADIX", "FLT_ROUNDS",
      "FLT_EVAL_METHOD", "DECIMAL_DIG", "FLT_DECIMAL_DIG", "DBL_DECIMAL_DIG", "LDBL_DECIMAL_DIG",
      "FLT_MANT_DIG", "DBL_MANT_DIG", "LDBL_MANT_DIG", "FLT_DIG", "DBL_DIG", "LDBL_DIG",
      "FLT_MIN_EXP", "DBL_MIN_EXP", "LDBL_MIN_EXP", "FLT_MIN_10_EXP", "DBL_MIN_10_EXP",
      "LDBL_MIN_10_EXP", "FLT_MAX_EXP", "DBL_MAX_EXP", "LDBL_MAX_EXP", "FLT_MAX_10_EXP",
      "DBL_MAX_10_EXP", "LDBL_MAX_10_EXP", "FLT_MAX", "DBL_MAX", "LDBL_MAX", "FLT_EPSILON",
      "DBL_EPSILON", "LDBL_EPSILON", "FLT_MIN", "DBL_MIN", "LDBL_MIN", "FLT_TRUE_MIN",
      "DBL_TRUE_MIN", "LDBL_TRUE_MIN", "FLT_HAS_SUBNORM", "DBL_HAS_SUBNORM", "LDBL_HAS_SUBNORM",
      // <stdint.h>
      "INT8_MIN", "INT16_MIN", "INT32_MIN", "INT64_MIN", "INT8_MAX", "INT16_MAX", "INT32_MAX",
      "INT64_MAX", "UINT8_MAX", "UINT16_MAX", "UINT32_MAX", "UINT64_MAX", "INT_LEAST8_MIN",
      "INT_LEAST16_MIN", "INT_LEAST32_MIN", "INT_LEAST64_MIN", "INT_LEAST8_MAX", "INT_LEAST16_MAX",
      "INT_LEAST32_MAX", "INT_LEAST64_MAX", "UINT_LEAST8_MAX", "UINT_LEAST16_MAX",
      "UINT_LEAST32_MAX", "UINT_LEAST64_MAX", "INT_FAST8_MIN", "INT_FAST16_MIN", "INT_FAST32_MIN",
      "INT_FAST64_MIN", "INT_FAST8_MAX", "INT_FAST16_MAX", "INT_FAST32_MAX", "INT_FAST64_MAX",
      "UINT_FAST8_MAX", "UINT_FAST16_MAX", "UINT_FAST32_MAX", "UINT_FAST64_MAX", "INTPTR_MIN",
      "INTPTR_MAX", "UINTPTR_MAX", "INTMAX_MIN", "INTMAX_MAX", "UINTMAX_MAX", "PTRDIFF_MIN",
      "PTRDIFF_MAX", "SIZE_MAX", "SIG_ATOMIC_MIN", "SIG_ATOMIC_MAX", "WCHAR_MIN", "WCHAR_MAX",
      "WINT_MIN", "WINT_MAX", "INT8_C", "INT16_C", "INT32_C", "INT64_C", "UINT8_C", "UINT16_C",
      "UINT32_C", "UINT64_C", "INTMAX_C", "UINTMAX_C",
      // The type names of the C standard headers: a type, constant or member spelled like one
      // would redeclare it, or in C++ change its meaning inside the struct that uses it.
      "size_t", "ptrdiff_t", "max_align_t", "nullptr_t", "int8_t", "int16_t", "int32_t", "int64_t",
      "uint8_t", "uint16_t", "uint32_t", "uint64_t", "int_least8_t", "int_least16_t",
      "int_least32_t", "int_least64_t", "uint_least8_t", "uint_least16_t", "uint_least32_t",
      "uint_least64_t", "int_fast8_t", "int_fast16_t", "int_fast32_t", "int_fast64_t",
      "uint_fast8_t", "uint_fast16_t", "uint_fast32_t", "uint_fast64_t", "intptr_t", "uintptr_t",
      "intmax_t", "uintmax_t", "FILE", "fpos_t", "div_t", "ldiv_t", "lldiv_t", "time_t", "clock_t",
      "jmp_buf", "sig_atomic_t", "va_list", "wint_t", "mbstate_t", "wctrans_t", "wctype_t",
      "float_t", "double_t", "fenv_t", "fexcept_t", "rsize_t", "errno_t", "constraint_handler_t",
      "thrd_t", "thrd_start_t", "mtx_t", "cnd_t", "tss_t", "tss_dtor_t", "once_flag",
      "memory_order", "atomic_flag", "atomic_bool", "atomic_char", "atomic_schar", "atomic_uchar",
      "atomic_short", "atomic_ushort", "atomic_int", "atomic_uint", "atomic_long", "atomic_ulong",
      "atomic_llong", "atomic_ullong", "atomic_char8_t", "atomic_char16_t", "atomic_char32_t",
      "atomic_wchar_t", "atomic_int_least8_t", "atomic_uint_least8_t", "atomic_int_least16_t",
      "atomic_uint_least16_t", "atomic_int_least32_t", "atomic_uint_least32_t",
      "atomic_int_least64_t", "atomic_uint_least64_t", "atomic_int_fast8_t", "atomic_uint_fast8_t",
      "atomic_int_fast16_t", "atomic_uint_fast16_t", "atomic_int_fast32_t", "atomic_uint_fast32_t",
      "atomic_int_fast64_t", "atomic_uint_fast64_t", "atomic_intptr_t", "atomic_uintptr_t",
      "atomic_size_t", "atomic_ptrdiff_t", "atomic_intmax_t", "atomic_uintmax_t",
      "memory_order_relaxed", "memory_order_consume", "memory_order_acquire",
      "memory_order_release", "memory_order_acq_rel", "memory_order_seq_cst",
      // quire.h
      "QUIRE_API", "QUIRE_H", "QUIRE_VERSION", "QUIRE_VERSION_NUMBER",
      "QUIRE_MESSAGE_DESCRIPTOR_MAGIC", "QUIRE_ENUM_DESCRIPTOR_MAGIC",
      "QUIRE_SERVICE_DESCRIPTOR_MAGIC", "QUIRE_MAX_NESTING_DEPTH"};
  return words;
}

// Global names a member may keep, since the generated struct never spells them: the functions of
// the standard headers, the types, tags and variables that they declare beyond the standard in GNU
// modes (glibc's <stdlib.h>, <stdio.h> and <time.h> bring in <sys/types.h> and more), the
// standard's structure tags, and namespace std. As a type, constant or function name each would be
// redeclared. (A type
// named `quire`, whose namespace the header opens for C++, is refused: its functions would take the
// library's prefix.)
const std::set<std::string_view> &reserved_global_words() {
  static const std::set<std::string_view> words = {
      // Tags (a message or enum type is also its struct or enum tag)
      "tm", "timespec", "lconv", "timeval", "itimerspec", "timezone", "sigaction", "sigevent",
      "sigval", "sched_param", "random_data", "drand48_data",
      // <sys/types.h>, <sys/select.h>, <signal.h> and <pthread.h> types
      "ssize_t", "off_t", "off64_t", "loff_t", "pid_t", "uid_t", "gid_t", "id_t", "mode_t", "dev_t",
      "ino_t", "nlink_t", "blksize_t", "blkcnt_t", "fsblkcnt_t", "fsfilcnt_t", "fsid_t", "key_t",
      "clockid_t", "timer_t", "useconds_t", "suseconds_t", "locale_t", "sigset_t", "siginfo_t",
      "stack_t", "fd_set", "fd_mask", "register_t", "caddr_t", "daddr_t", "quad_t", "u_quad_t",
      "u_char", "u_short", "u_int", "u_long", "ushort", "uint", "ulong", "u_int8_t", "u_int16_t",
      "u_int32_t", "u_int64_t", "pthread_t", "pthread_attr_t", "pthread_mutex_t",
      "pthread_mutexattr_t", "pthread_cond_t", "pthread_condattr_t", "pthread_key_t",
      "pthread_once_t", "pthread_rwlock_t", "pthread_rwlockattr_t", "pthread_spinlock_t",
      "pthread_barrier_t", "pthread_barrierattr_t",
      // Variables of <time.h> and <math.h> in GNU modes
      "daylight", "tzname", "signgam",
      // Functions of the standard headers, and what glibc's headers add to them in GNU modes:
      // a type or function spelled like one would redeclare it (a package-less message `time`,
      // or `mtx`, whose init function is mtx_init).
      // <stdlib.h>
      "abort", "abs", "aligned_alloc", "at_quick_exit", "atexit", "atof", "atoi", "atol", "atoll",
      "bsearch", "calloc", "div", "exit", "_Exit", "free", "getenv", "labs", "ldiv", "llabs",
      "lldiv", "malloc", "mblen", "mbstowcs", "mbtowc", "qsort", "quick_exit", "rand", "realloc",
      "srand", "strtod", "strtof", "strtol", "strtold", "strtoll", "strtoul", "strtoull", "system",
      "wcstombs", "wctomb",
      // <string.h>
      "memchr", "memcmp", "memcpy", "memmove", "memset", "memccpy", "memset_explicit", "strcat",
      "strchr", "strcmp", "strcoll", "strcpy", "strcspn", "strdup", "strerror", "strlen", "strncat",
      "strncmp", "strncpy", "strndup", "strpbrk", "strrchr", "strspn", "strstr", "strtok",
      "strxfrm",
      // <time.h>
      "asctime", "clock", "ctime", "difftime", "gmtime", "gmtime_r", "localtime", "localtime_r",
      "mktime", "strftime", "time", "timegm", "timespec_get", "timespec_getres",
      // <stdio.h>
      "clearerr", "fclose", "feof", "ferror", "fflush", "fgetc", "fgetpos", "fgets", "fopen",
      "fprintf", "fputc", "fputs", "fread", "freopen", "fscanf", "fseek", "fsetpos", "ftell",
      "fwrite", "gets", "perror", "printf", "puts", "remove", "rename", "rewind", "scanf", "setbuf",
      "setvbuf", "snprintf", "sprintf", "sscanf", "tmpfile", "tmpnam", "ungetc", "vfprintf",
      "vfscanf", "vprintf", "vscanf", "vsnprintf", "vsprintf", "vsscanf",
      // <ctype.h>
      "isalnum", "isalpha", "isblank", "iscntrl", "isdigit", "isgraph", "islower", "isprint",
      "ispunct", "isspace", "isupper", "isxdigit", "tolower", "toupper",
      // <math.h>
      "acos", "acosh", "asin", "asinh", "atan", "atan2", "atanh", "cbrt", "ceil", "copysign", "cos",
      "cosh", "erf", "erfc", "exp", "exp2", "expm1", "fabs", "fdim", "floor", "fma", "fmax", "fmin",
      "fmod", "frexp", "hypot", "ilogb", "ldexp", "lgamma", "llrint", "llround", "log", "log10",
      "log1p", "log2", "logb", "lrint", "lround", "modf", "nan", "nearbyint", "nextafter",
      "nexttoward", "pow", "remainder", "remquo", "rint", "round", "scalbln", "scalbn", "sin",
      "sinh", "sqrt", "tan", "tanh", "tgamma", "trunc",
      // <signal.h>, <setjmp.h>, <locale.h>
      "signal", "raise", "longjmp", "setlocale", "localeconv",
      // <threads.h> and <stdatomic.h>
      "call_once", "cnd_broadcast", "cnd_destroy", "cnd_init", "cnd_signal", "cnd_timedwait",
      "cnd_wait", "mtx_destroy", "mtx_init", "mtx_lock", "mtx_timedlock", "mtx_trylock",
      "mtx_unlock", "thrd_create", "thrd_current", "thrd_detach", "thrd_equal", "thrd_exit",
      "thrd_join", "thrd_sleep", "thrd_yield", "tss_create", "tss_delete", "tss_get", "tss_set",
      "atomic_init", "atomic_thread_fence", "atomic_signal_fence", "atomic_is_lock_free",
      // POSIX and GNU additions of those headers in GNU modes
      "random", "srandom", "initstate", "setstate", "drand48", "erand48", "lrand48", "nrand48",
      "mrand48", "jrand48", "srand48", "seed48", "lcong48", "setenv", "unsetenv", "putenv",
      "mkstemp", "mkdtemp", "mktemp", "realpath", "alloca", "posix_memalign", "valloc",
      "reallocarray", "strtok_r", "stpcpy", "stpncpy", "strnlen", "strsignal", "strerror_r",
      "strcasecmp", "strncasecmp", "index", "rindex", "bcmp", "bcopy", "bzero", "ffs", "fileno",
      "fdopen", "popen", "pclose", "getline", "getdelim", "dprintf", "tzset", "nanosleep",
      "clock_gettime", "clock_settime", "clock_getres", "timer_create", "timer_delete", "asctime_r",
      "ctime_r", "j0", "j1", "jn", "y0", "y1", "yn", "gamma", "finite", "drem", "significand",
      "scalb",
      // C++
      "std"};
  return words;
}

std::string dotted_to_c(const std::string &full_name) {
  std::string out;
  for (char c : full_name) {
    if (c == '.') {
      out += "__";
    } else {
      out += c;
    }
  }
  return escape_identifier(out);
}

bool is_reserved_everywhere(std::string_view name) {
  // Names that begin with two underscores are the compilers' own (__linux__, __STDC__, __FILE__,
  // ...); one more underscore at the end takes any of them out of that set.
  return reserved_words().count(name) != 0 || name.rfind("__", 0) == 0;
}

// Names the members of one struct (or one union). A name is taken once; a later request for it
// gets underscores appended until it is free.
class MemberNamer {
 public:
  explicit MemberNamer(bool with_header) {
    if (with_header) taken_.insert("base");
  }
  std::string take(std::string_view wanted) {
    std::string name = escape_member(wanted);
    while (!taken_.insert(name).second)
      name += '_';
    return name;
  }

 private:
  std::set<std::string> taken_;
};

void collect_messages(const pb::Descriptor *message, std::vector<const pb::Descriptor *> *out) {
  out->push_back(message);
  for (int i = 0; i < message->nested_type_count(); ++i) {
    collect_messages(message->nested_type(i), out);
  }
}

std::string describe(const pb::FieldDescriptor *field) {
  return "field " + field->full_name();
}

}  // namespace

std::string escape_identifier(std::string_view name) {
  std::string out(name);
  if (is_reserved_everywhere(name) || reserved_global_words().count(name) != 0) out += '_';
  return out;
}

std::string escape_member(std::string_view name) {
  std::string out(name);
  if (is_reserved_everywhere(name)) out += '_';
  return out;
}

std::string c_type_name(const pb::Descriptor *message) {
  return dotted_to_c(message->full_name());
}
std::string c_type_name(const pb::EnumDescriptor *enumeration) {
  return dotted_to_c(enumeration->full_name());
}
std::string c_type_name(const pb::ServiceDescriptor *service) {
  return dotted_to_c(service->full_name());
}
// Composed names are escaped whole: a type and a value that are harmless alone can still spell a
// macro together (enum FP, value NAN: FP_NAN).
std::string c_enum_constant(const pb::EnumValueDescriptor *value) {
  return escape_identifier(c_type_name(value->type()) + "_" + value->name());
}
std::string c_method_function(const pb::MethodDescriptor *method) {
  return escape_identifier(c_type_name(method->service()) + "_" + method->name());
}

namespace {
std::string strip_proto(const std::string &path) {
  const std::string suffix = ".proto";
  if (path.size() > suffix.size() &&
      path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return path.substr(0, path.size() - suffix.size());
  }
  return path;
}
}  // namespace

std::string header_file_name(const pb::FileDescriptor *file) {
  return strip_proto(file->name()) + ".quire.h";
}
std::string source_file_name(const pb::FileDescriptor *file) {
  return strip_proto(file->name()) + ".quire.c";
}

// Letters and digits stay; every other byte becomes _XX (its hex code), so distinct paths give
// distinct guards.
std::string include_guard(const pb::FileDescriptor *file) {
  static const char hex[] = "0123456789ABCDEF";
  std::string guard = "QUIRE_GENERATED_";
  for (unsigned char c : header_file_name(file)) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      guard += static_cast<char>(c);
    } else {
      guard += '_';
      guard += hex[c >> 4];
      guard += hex[c & 15];
    }
  }
  return guard;
}

// A header name has no escapes: a double quote or a line break ends it, a backslash is read
// differently by different compilers (the standard leaves it undefined), and a trigraph is replaced
// before the line is read (strict C99 and C11 modes do that). Other bytes, `'`, `/*` and `//`
// included, every compiler quire supports reads as they are.
std::string include_path_problem(const std::string &path) {
  for (size_t i = 0; i < path.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    if (c == '"') return "a double quote";
    if (c == '\\') return "a backslash";
    if (c < 0x20 || c == 0x7f) return "a control character or line break";
    if (c == '?' && i + 2 < path.size() && path[i + 1] == '?' &&
        std::string_view("=/'()!<>-").find(path[i + 2]) != std::string_view::npos)
      return "a trigraph (" + path.substr(i, 3) + ")";
  }
  return "";
}

namespace {
bool omit_groups = false;
}

void set_omit_groups(bool omit) {
  omit_groups = omit;
}

bool field_is_generated(const pb::FieldDescriptor *field) {
  return !(omit_groups && is_group(field));
}

bool is_group(const pb::FieldDescriptor *field) {
  return field->type() == pb::FieldDescriptor::TYPE_GROUP;
}

bool is_message_valued(const pb::FieldDescriptor *field) {
  return field->type() == pb::FieldDescriptor::TYPE_MESSAGE || is_group(field);
}

bool is_map_entry_field(const pb::FieldDescriptor *field) {
  return field->containing_type() != nullptr && field->containing_type()->options().map_entry();
}

// Peers write both key and value of every map entry, whatever they hold, and read a missing one as
// its default. A value the user sets must not need a flag to be written, so scalars, enums, texts
// and bytes are always written (required, with a default that stands in when the input lacks
// them). A message value stays a reference: null is omitted, which every peer reads as an empty
// message, and a decoded value, empty or not, is written back.
bool map_entry_always_written(const pb::FieldDescriptor *field) {
  return is_map_entry_field(field) && !is_message_valued(field);
}

Presence field_presence(const pb::FieldDescriptor *field) {
  const bool by_reference =
      field->type() == pb::FieldDescriptor::TYPE_STRING || is_message_valued(field);
  if (field->is_repeated()) return Presence::kCount;
  if (field->real_containing_oneof() != nullptr) return Presence::kOneofCase;
  if (field->is_required() || map_entry_always_written(field)) return Presence::kNone;
  if (field->has_presence() || is_map_entry_field(field)) {
    return by_reference ? Presence::kReference : Presence::kHasFlag;
  }
  return Presence::kNone;
}

bool field_is_required(const pb::FieldDescriptor *field) {
  return field->is_required() || map_entry_always_written(field);
}

const MessageLayout::Field &MessageLayout::field(const pb::FieldDescriptor *descriptor) const {
  for (const Field &f : fields) {
    if (f.descriptor == descriptor) return f;
  }
  static const Field none{nullptr, {}, {}};
  return none;
}

const MessageLayout::Oneof *MessageLayout::oneof_of(const pb::FieldDescriptor *descriptor) const {
  const pb::OneofDescriptor *oneof = descriptor->real_containing_oneof();
  if (oneof == nullptr) return nullptr;
  for (const Oneof &o : oneofs) {
    if (o.descriptor == oneof) return &o;
  }
  return nullptr;
}

// Names are given in three rounds, so that a schema's own names never depend on declaration order:
// first every field and oneof keeps the name it was declared with (protoc makes those unique),
// then the names that had to be escaped find a free spelling, and only then the companions the
// generator adds (has_, n_, _case) take what is left. Within a round, declaration order decides.
MessageLayout layout_message(const pb::Descriptor *message) {
  MessageLayout layout;
  std::vector<const pb::FieldDescriptor *> fields;
  for (int i = 0; i < message->field_count(); ++i) {
    if (field_is_generated(message->field(i))) fields.push_back(message->field(i));
  }
  for (const pb::FieldDescriptor *field : fields) {
    layout.fields.push_back({field, {}, {}});
    const pb::OneofDescriptor *oneof = field->real_containing_oneof();
    if (oneof == nullptr) continue;
    auto found = std::find_if(layout.oneofs.begin(), layout.oneofs.end(),
                              [&](const MessageLayout::Oneof &o) { return o.descriptor == oneof; });
    if (found == layout.oneofs.end()) {
      layout.oneofs.push_back({oneof, {}, {}, {}});
      found = layout.oneofs.end() - 1;
    }
    found->fields.push_back(field);
  }

  auto oneof_entry = [&](const pb::OneofDescriptor *oneof) -> MessageLayout::Oneof & {
    return *std::find_if(layout.oneofs.begin(), layout.oneofs.end(),
                         [&](const MessageLayout::Oneof &o) { return o.descriptor == oneof; });
  };
  // The struct's own members: fields outside a real oneof, and each oneof's union.
  struct Declared {
    const std::string *wanted;
    std::string *member;
  };
  std::vector<Declared> declared;
  std::map<const pb::OneofDescriptor *, std::vector<Declared>> union_declared;
  for (MessageLayout::Field &entry : layout.fields) {
    const pb::OneofDescriptor *oneof = entry.descriptor->real_containing_oneof();
    if (oneof == nullptr) {
      declared.push_back({&entry.descriptor->name(), &entry.member});
      continue;
    }
    union_declared[oneof].push_back({&entry.descriptor->name(), &entry.member});
    MessageLayout::Oneof &o = oneof_entry(oneof);
    if (o.fields.front() == entry.descriptor) declared.push_back({&oneof->name(), &o.member});
  }
  // `base`, the header, counts as escaped: the field of that name cannot have it either.
  auto name_round = [](MemberNamer *namer, std::vector<Declared> &names, bool with_header) {
    for (bool escaped : {false, true}) {
      for (Declared &d : names) {
        const bool needs_escape =
            escape_member(*d.wanted) != *d.wanted || (with_header && *d.wanted == "base");
        if (needs_escape == escaped) *d.member = namer->take(*d.wanted);
      }
    }
  };
  MemberNamer struct_members(true);
  name_round(&struct_members, declared, true);
  for (auto &[oneof, names] : union_declared) {
    MemberNamer union_members(true);
    name_round(&union_members, names, true);
  }

  for (MessageLayout::Field &entry : layout.fields) {
    const pb::FieldDescriptor *field = entry.descriptor;
    switch (field_presence(field)) {
      case Presence::kHasFlag:
        entry.companion = struct_members.take("has_" + field->name());
        break;
      case Presence::kCount:
        entry.companion = struct_members.take("n_" + field->name());
        break;
      case Presence::kOneofCase: {
        MessageLayout::Oneof &o = oneof_entry(field->real_containing_oneof());
        if (o.case_word.empty()) o.case_word = struct_members.take(o.descriptor->name() + "_case");
        entry.companion = o.case_word;
        break;
      }
      case Presence::kNone:
      case Presence::kReference:
        break;
    }
  }
  return layout;
}

std::vector<const pb::Descriptor *> all_messages(const pb::FileDescriptor *file) {
  std::vector<const pb::Descriptor *> out;
  for (int i = 0; i < file->message_type_count(); ++i)
    collect_messages(file->message_type(i), &out);
  return out;
}

std::vector<const pb::EnumDescriptor *> all_enums(const pb::FileDescriptor *file) {
  std::vector<const pb::EnumDescriptor *> out;
  for (int i = 0; i < file->enum_type_count(); ++i)
    out.push_back(file->enum_type(i));
  for (const pb::Descriptor *message : all_messages(file)) {
    for (int i = 0; i < message->enum_type_count(); ++i)
      out.push_back(message->enum_type(i));
  }
  return out;
}

MessageSymbols::MessageSymbols(const pb::Descriptor *message) {
  type = c_type_name(message);
  descriptor = escape_identifier(type + "_descriptor");
  init_macro = escape_identifier(type + "_INIT");
  init = escape_identifier(type + "_init");
  get_packed_size = escape_identifier(type + "_get_packed_size");
  pack = escape_identifier(type + "_pack");
  pack_to_buffer = escape_identifier(type + "_pack_to_buffer");
  unpack = escape_identifier(type + "_unpack");
  unpack_ex = escape_identifier(type + "_unpack_ex");
  check_ex = escape_identifier(type + "_check_ex");
  free_unpacked = escape_identifier(type + "_free_unpacked");
  fields = escape_identifier(type + "_fields");
  field_order_by_name = escape_identifier(type + "_field_order_by_name");
  number_ranges = escape_identifier(type + "_number_ranges");
  init_message = escape_identifier(type + "_init_message");
  field_formats = escape_identifier(type + "_field_formats");
  oneof_names = escape_identifier(type + "_oneof_names");
  format = escape_identifier(type + "_format");
  group_fields = escape_identifier(type + "_group_fields");
  extras = escape_identifier(type + "_extras");
  speed = escape_identifier(type + "_speed");
  speed_get_packed_size = escape_identifier(type + "_speed_get_packed_size");
  speed_pack = escape_identifier(type + "_speed_pack");
  speed_pack_within = escape_identifier(type + "_speed_pack_within");
  decode = escape_identifier(type + "_decode");
  decode_by_number = escape_identifier(type + "_decode_by_number");
  decode_fields = escape_identifier(type + "_decode_fields");
  decode_steps = escape_identifier(type + "_decode_steps");
  decode_dispatch = escape_identifier(type + "_decode_dispatch");
  speed_release_fields = escape_identifier(type + "_speed_release_fields");
}

std::string default_symbol(const pb::FieldDescriptor *field) {
  return escape_identifier(c_type_name(field->containing_type()) + "_" + field->name() +
                           "_default");
}
std::string default_data_symbol(const pb::FieldDescriptor *field) {
  return escape_identifier(c_type_name(field->containing_type()) + "_" + field->name() +
                           "_default_data");
}
std::string oneof_case_constant(const pb::OneofDescriptor *oneof,
                                const pb::FieldDescriptor *field) {
  return escape_identifier(c_type_name(oneof->containing_type()) + "_" + oneof->name() + "_case_" +
                           field->name());
}
std::string oneof_not_set_constant(const pb::OneofDescriptor *oneof) {
  return escape_identifier(c_type_name(oneof->containing_type()) + "_" + oneof->name() +
                           "_case_NOT_SET");
}

void SymbolTable::add(const std::string &identifier, const std::string &owner) {
  auto [it, inserted] = owners_.emplace(identifier, owner);
  if (!inserted && it->second != owner) {
    collisions_.push_back("the C name " + identifier + " of " + owner + " is also the name of " +
                          it->second);
  }
  // The library's own names live under these prefixes.
  if (inserted && (identifier.rfind("quire_", 0) == 0 || identifier.rfind("QUIRE_", 0) == 0)) {
    collisions_.push_back("the C name " + identifier + " of " + owner +
                          " lies in the runtime library's namespace");
  }
}

void SymbolTable::add_file(const pb::FileDescriptor *file, bool with_source) {
  for (const pb::Descriptor *message : all_messages(file)) {
    const std::string owner = "message " + message->full_name();
    const MessageSymbols s(message);
    for (const std::string *name :
         {&s.type, &s.descriptor, &s.init_macro, &s.init, &s.get_packed_size, &s.pack,
          &s.pack_to_buffer, &s.unpack, &s.unpack_ex, &s.check_ex, &s.free_unpacked}) {
      add(*name, owner);
    }
    if (with_source) {
      for (const std::string *name :
           {&s.fields, &s.field_order_by_name, &s.number_ranges, &s.init_message, &s.field_formats,
            &s.oneof_names, &s.format, &s.group_fields, &s.extras, &s.speed,
            &s.speed_get_packed_size, &s.speed_pack, &s.speed_pack_within, &s.decode,
            &s.decode_by_number, &s.decode_fields, &s.decode_steps, &s.decode_dispatch,
            &s.speed_release_fields}) {
        add(*name, owner);
      }
    }
    for (int i = 0; i < message->field_count(); ++i) {
      const pb::FieldDescriptor *field = message->field(i);
      if (!field_is_generated(field)) continue;
      // Default symbols exist only for some fields; reserving them for all keeps the check simple
      // and independent of default values.
      add(default_symbol(field), describe(field));
      add(default_data_symbol(field), describe(field));
    }
    for (int i = 0; i < message->real_oneof_decl_count(); ++i) {
      const pb::OneofDescriptor *oneof = message->oneof_decl(i);
      add(oneof_not_set_constant(oneof), "oneof " + oneof->full_name());
      for (int j = 0; j < oneof->field_count(); ++j) {
        if (!field_is_generated(oneof->field(j))) continue;
        add(oneof_case_constant(oneof, oneof->field(j)), describe(oneof->field(j)));
      }
    }
  }
  for (const pb::EnumDescriptor *enumeration : all_enums(file)) {
    const std::string owner = "enum " + enumeration->full_name();
    add(c_type_name(enumeration), owner);
    add(c_type_name(enumeration) + "_descriptor", owner);
    if (with_source) {
      add(c_type_name(enumeration) + "_values", owner);
      add(c_type_name(enumeration) + "_name_index", owner);
      add(c_type_name(enumeration) + "_number_ranges", owner);
    }
    for (int i = 0; i < enumeration->value_count(); ++i) {
      add(c_enum_constant(enumeration->value(i)),
          "enum value " + enumeration->full_name() + "." + enumeration->value(i)->name());
    }
  }
  for (int i = 0; i < file->service_count(); ++i) {
    const pb::ServiceDescriptor *service = file->service(i);
    const std::string owner = "service " + service->full_name();
    const std::string type = c_type_name(service);
    add(type, owner);
    add(type + "_descriptor", owner);
    add(type + "_init", owner);
    if (with_source) {
      add(type + "_methods", owner);
      add(type + "_method_order_by_name", owner);
    }
    for (int j = 0; j < service->method_count(); ++j) {
      add(c_method_function(service->method(j)), "method " + service->method(j)->full_name());
    }
  }
}

}  // namespace quire::compiler
