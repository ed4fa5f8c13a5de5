// SPDX-License-Identifier: MIT
// The read functions for quire_message_read_delimited over a FILE * and a file descriptor, in an
// object of their own: a static link of the reader with a read function of the program's own
// carries neither stdio's reading nor the platform's read(). Without <unistd.h> (a bare-metal
// toolchain) the descriptor reader reports every read as failed.
#include <cstdio>

#include "quire.h"

#if __has_include(<unistd.h>)
#include <unistd.h>

#include <cerrno>
#define QUIRE_HAS_POSIX_READ 1
#endif

extern "C" ptrdiff_t quire_file_read(void *context, uint8_t *buffer, size_t capacity) {
  if (context == nullptr || (buffer == nullptr && capacity != 0)) [[unlikely]]
    return -1;
  auto *file = static_cast<FILE *>(context);
  const size_t n = std::fread(buffer, 1, capacity, file);
  if (n == 0 && std::ferror(file)) return -1;
  return static_cast<ptrdiff_t>(n);
}

extern "C" ptrdiff_t quire_fd_read(void *context, uint8_t *buffer, size_t capacity) {
#ifdef QUIRE_HAS_POSIX_READ
  if (context == nullptr || (buffer == nullptr && capacity != 0)) [[unlikely]]
    return -1;
  const int fd = *static_cast<const int *>(context);
  for (;;) {
    const ssize_t n = ::read(fd, buffer, capacity);
    if (n >= 0 || errno != EINTR) return n < 0 ? -1 : static_cast<ptrdiff_t>(n);
  }
#else
  (void)context;
  (void)buffer;
  (void)capacity;
  return -1;
#endif
}
