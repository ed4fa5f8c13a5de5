// SPDX-License-Identifier: MIT
// quire.hpp: a thin, header-only C++ layer over quire.h (C++17; std::span overloads under C++20).
//
// - quire::message_ptr<T>: an owning pointer to an unpacked message; its deleter calls
//   quire_message_free_unpacked with the allocator the message was unpacked with.
// - quire::unpack<T>(bytes[, allocator]): decodes a generated message type T, whose descriptor
//   the generated header names (quire::message_traits<T>); an empty pointer on failure.
// - quire::unpack<T>(descriptor, bytes[, allocator]): the same with an explicit descriptor; also
//   empty when the descriptor's instance size is not sizeof(T).
// - quire::text("literal"): a literal for a text member (char *) without a const_cast at every
//   assignment; encoding only reads it. Never pass a tree holding one to free_unpacked.
// - quire::unpack_ex<T>(descriptor, bytes[, allocator[, options]]): decodes and says why it failed:
//   an unpack_result<T>, false on failure, whose status() names the code, offset and field path
//   (`if (!r) puts(r.status().message);`).
// - quire::output_buffer<N>: a quire_buffer_simple with N bytes of inline storage that releases
//   whatever it grew into when it goes out of scope.
// - quire::packed_size / quire::pack: sizes and encodes any generated message or header.
// - quire::copy / equal / merge / clear, quire::read_delimited<T>(std::istream & or fd), and
//   quire::any_pack / any_is / any_unpack<T>: the everyday operations, typed.
//
// Nothing here throws; failures are empty results. T is a generated message struct (whose first
// member is the quire_message header) or quire_message itself.
#ifndef QUIRE_HPP
#define QUIRE_HPP

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <istream>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "quire.h"
#if __has_include("quire_any.h")
#include "quire_any.h"
#endif

#if __cplusplus >= 202002L && __has_include(<span>)
#include <span>
#define QUIRE_HPP_HAS_SPAN 1
#endif

namespace quire {

// The header of a generated message struct: it is the struct's first member.
template <class T>
inline const quire_message *header_of(const T &message) {
  static_assert(std::is_standard_layout_v<T>, "message structs are standard-layout");
  return reinterpret_cast<const quire_message *>(&message);
}
template <class T>
inline quire_message *header_of(T &message) {
  static_assert(std::is_standard_layout_v<T>, "message structs are standard-layout");
  return reinterpret_cast<quire_message *>(&message);
}

// Frees through the allocator the message was unpacked with (null: the default allocator).
struct message_deleter {
  const quire_allocator *allocator = nullptr;
  template <class T>
  void operator()(T *message) const noexcept {
    quire_message_free_unpacked(header_of(*message), allocator);
  }
};

template <class T = quire_message>
using message_ptr = std::unique_ptr<T, message_deleter>;

// A descriptor of another type than T would have the decoder write past the struct: such a pair
// is refused (an empty result) before any byte is read, as far as the sizes tell them apart.
template <class T = quire_message>
inline message_ptr<T> unpack(const quire_message_descriptor &descriptor, const uint8_t *data,
                             size_t len, const quire_allocator *allocator = nullptr) noexcept {
  if constexpr (!std::is_same_v<T, quire_message>) {
    if (descriptor.instance_size != sizeof(T)) return message_ptr<T>(nullptr, {allocator});
  }
  quire_message *message = quire_message_unpack(&descriptor, allocator, len, data);
  return message_ptr<T>(reinterpret_cast<T *>(message), message_deleter{allocator});
}

template <class T = quire_message>
inline message_ptr<T> unpack(const quire_message_descriptor &descriptor, std::string_view bytes,
                             const quire_allocator *allocator = nullptr) noexcept {
  return unpack<T>(descriptor, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(),
                   allocator);
}

#ifdef QUIRE_HPP_HAS_SPAN
template <class T = quire_message>
inline message_ptr<T> unpack(const quire_message_descriptor &descriptor,
                             std::span<const uint8_t> bytes,
                             const quire_allocator *allocator = nullptr) noexcept {
  return unpack<T>(descriptor, bytes.data(), bytes.size(), allocator);
}
#endif

// Specialised by every generated header for each message type it declares.
template <class T>
struct message_traits;

template <class T>
inline message_ptr<T> unpack(const uint8_t *data, size_t len,
                             const quire_allocator *allocator = nullptr) noexcept {
  return unpack<T>(*message_traits<T>::descriptor(), data, len, allocator);
}

template <class T>
inline message_ptr<T> unpack(std::string_view bytes,
                             const quire_allocator *allocator = nullptr) noexcept {
  return unpack<T>(*message_traits<T>::descriptor(), bytes, allocator);
}

#ifdef QUIRE_HPP_HAS_SPAN
template <class T>
inline message_ptr<T> unpack(std::span<const uint8_t> bytes,
                             const quire_allocator *allocator = nullptr) noexcept {
  return unpack<T>(*message_traits<T>::descriptor(), bytes.data(), bytes.size(), allocator);
}
#endif

// Text members are char * because decoded trees own and release them; a tree built for encoding
// may point them at literals, which the encoders only read.
inline char *text(const char *literal) noexcept {
  return const_cast<char *>(literal);
}

// A decoded message, or the reason there is none.
template <class T = quire_message>
class unpack_result {
 public:
  unpack_result(message_ptr<T> message, const quire_status &status) noexcept
      : message_(std::move(message)), status_(status) {}

  explicit operator bool() const noexcept { return message_ != nullptr; }
  const quire_status &status() const noexcept { return status_; }

  T *get() const noexcept { return message_.get(); }
  T *operator->() const noexcept { return message_.get(); }
  T &operator*() const noexcept { return *message_; }
  // Hands the message over; the result is empty afterwards.
  message_ptr<T> take() noexcept { return std::move(message_); }

 private:
  message_ptr<T> message_;
  quire_status status_;
};

template <class T = quire_message>
inline unpack_result<T> unpack_ex(const quire_message_descriptor &descriptor, const uint8_t *data,
                                  size_t len, const quire_allocator *allocator = nullptr,
                                  const quire_unpack_options *options = nullptr) noexcept {
  quire_status status{};
  if constexpr (!std::is_same_v<T, quire_message>) {
    if (descriptor.instance_size != sizeof(T)) {
      status.code = QUIRE_ERROR_INVALID_ARGUMENT;
      const char reason[] = "the descriptor is not the type's (instance size differs)";
      static_assert(sizeof reason <= sizeof status.message);
      for (size_t i = 0; i < sizeof reason; ++i)
        status.message[i] = reason[i];
      return unpack_result<T>(message_ptr<T>(nullptr, {allocator}), status);
    }
  }
  quire_message *message =
      quire_message_unpack_ex(&descriptor, allocator, len, data, options, &status);
  return unpack_result<T>(message_ptr<T>(reinterpret_cast<T *>(message), {allocator}), status);
}

template <class T = quire_message>
inline unpack_result<T> unpack_ex(const quire_message_descriptor &descriptor,
                                  std::string_view bytes,
                                  const quire_allocator *allocator = nullptr,
                                  const quire_unpack_options *options = nullptr) noexcept {
  return unpack_ex<T>(descriptor, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(),
                      allocator, options);
}

#ifdef QUIRE_HPP_HAS_SPAN
template <class T = quire_message>
inline unpack_result<T> unpack_ex(const quire_message_descriptor &descriptor,
                                  std::span<const uint8_t> bytes,
                                  const quire_allocator *allocator = nullptr,
                                  const quire_unpack_options *options = nullptr) noexcept {
  return unpack_ex<T>(descriptor, bytes.data(), bytes.size(), allocator, options);
}
#endif

template <class T>
inline size_t packed_size(const T &message) noexcept {
  return quire_message_get_packed_size(header_of(message));
}

// Encodes into caller memory; an empty result when `capacity` is below the packed size (nothing is
// written then).
template <class T>
inline std::optional<size_t> pack(const T &message, uint8_t *out, size_t capacity) noexcept {
  const size_t size = quire_message_get_packed_size(header_of(message));
  if (size > capacity) return std::nullopt;
  return quire_message_pack(header_of(message), out);
}

#ifdef QUIRE_HPP_HAS_SPAN
template <class T>
inline std::optional<size_t> pack(const T &message, std::span<uint8_t> out) noexcept {
  return pack(message, out.data(), out.size());
}
#endif

// A growable output buffer: N bytes inline, then storage from `allocator` released on destruction.
// Not copyable or movable: the sink may point at its own inline storage.
template <size_t N = 256>
class output_buffer {
  static_assert(N > 0, "the simple sink needs a non-zero starting capacity");

 public:
  explicit output_buffer(const quire_allocator *allocator = nullptr) noexcept { reset(allocator); }
  output_buffer(const output_buffer &) = delete;
  output_buffer &operator=(const output_buffer &) = delete;
  ~output_buffer() { release(); }

  // Appends the message's encoding. False when the sink could not grow: the bytes it holds are
  // then not a valid encoding and the buffer should be cleared.
  template <class T>
  bool append(const T &message) noexcept {
    const size_t before = sink_.len;
    const size_t handed = quire_message_pack_to_buffer(header_of(message), &sink_.base);
    return sink_.len - before == handed;
  }

  void clear() noexcept { sink_.len = 0; }
  // Drops everything after the first `len` bytes.
  void truncate(size_t len) noexcept {
    if (len < sink_.len) sink_.len = len;
  }

  const uint8_t *data() const noexcept { return sink_.data; }
  size_t size() const noexcept { return sink_.len; }
  std::string_view view() const noexcept {
    return {reinterpret_cast<const char *>(sink_.data), sink_.len};
  }
#ifdef QUIRE_HPP_HAS_SPAN
  std::span<const uint8_t> span() const noexcept {
    return {sink_.data, sink_.len};
  }
#endif
  quire_buffer *sink() noexcept {
    return &sink_.base;
  }

 private:
  void reset(const quire_allocator *allocator) noexcept {
    sink_.base.append = quire_buffer_simple_append;
    sink_.capacity = N;
    sink_.len = 0;
    sink_.data = inline_;
    sink_.owns_data = 0;
    sink_.allocator = allocator;
  }
  void release() noexcept {
    if (sink_.owns_data) {
      const quire_allocator *allocator = sink_.allocator;
      if (allocator == nullptr) {
        std::free(sink_.data);  // the default allocator is malloc/free
      } else {
        allocator->free(allocator->context, sink_.data);
      }
    }
  }

  quire_buffer_simple sink_{};
  uint8_t inline_[N];
};

// Everyday operations on whole trees: copy, equal, merge, clear, reading a delimited stream, and
// typed Any pack/unpack (the C functions of quire.h and quire_any.h, with the types filled in).
// There is no operator==: generated structs are C structs in the global namespace, where an
// operator template would match every type; call quire::equal.

// A deep copy, released by its message_ptr through the same allocator; empty when out of memory.
template <class T>
inline message_ptr<T> copy(const T &message, const quire_allocator *allocator = nullptr) noexcept {
  quire_message *result = quire_message_copy(header_of(message), allocator);
  return message_ptr<T>(reinterpret_cast<T *>(result), message_deleter{allocator});
}

template <class T>
inline bool equal(const T &a, const T &b) noexcept {
  return quire_message_equal(header_of(a), header_of(b)) != 0;
}

// False (and `destination` unchanged) when out of memory.
template <class T>
inline bool merge(T &destination, const T &source,
                  const quire_allocator *allocator = nullptr) noexcept {
  return quire_message_merge(header_of(destination), header_of(source), allocator) != 0;
}

template <class T>
inline void clear(T &message, const quire_allocator *allocator = nullptr) noexcept {
  quire_message_clear(header_of(message), allocator);
}

namespace detail {
// A quire_read_fn over a std::istream: no exception escapes into the C caller.
inline ptrdiff_t istream_read(void *context, uint8_t *buffer, size_t capacity) noexcept {
  auto &in = *static_cast<std::istream *>(context);
#if defined(__cpp_exceptions)
  try {
#endif
    const std::streamsize want = capacity > static_cast<size_t>(PTRDIFF_MAX)
                                     ? static_cast<std::streamsize>(PTRDIFF_MAX)
                                     : static_cast<std::streamsize>(capacity);
    in.read(reinterpret_cast<char *>(buffer), want);
    if (in.bad()) return -1;
    return static_cast<ptrdiff_t>(in.gcount());
#if defined(__cpp_exceptions)
  } catch (...) {
    return -1;
  }
#endif
}

template <class T>
inline unpack_result<T> read_delimited_with(const quire_message_descriptor &descriptor,
                                            quire_read_fn read, void *context,
                                            const quire_allocator *allocator,
                                            const quire_unpack_options *options) noexcept {
  quire_status status{};
  if constexpr (!std::is_same_v<T, quire_message>) {
    if (descriptor.instance_size != sizeof(T)) {
      status.code = QUIRE_ERROR_INVALID_ARGUMENT;
      return unpack_result<T>(message_ptr<T>(nullptr, {allocator}), status);
    }
  }
  quire_message *message =
      quire_message_read_delimited(&descriptor, allocator, read, context, options, &status);
  return unpack_result<T>(message_ptr<T>(reinterpret_cast<T *>(message), {allocator}), status);
}
}  // namespace detail

// Reads one delimited frame (and not a byte more) from a stream. An empty result whose status code
// is QUIRE_OK is the clean end of the stream; any other empty result is a failure.
template <class T = quire_message>
inline unpack_result<T> read_delimited(const quire_message_descriptor &descriptor, std::istream &in,
                                       const quire_allocator *allocator = nullptr,
                                       const quire_unpack_options *options = nullptr) noexcept {
  return detail::read_delimited_with<T>(descriptor, detail::istream_read, &in, allocator, options);
}

// The same from a file descriptor (a file, pipe or socket).
template <class T = quire_message>
inline unpack_result<T> read_delimited(const quire_message_descriptor &descriptor, int fd,
                                       const quire_allocator *allocator = nullptr,
                                       const quire_unpack_options *options = nullptr) noexcept {
  return detail::read_delimited_with<T>(descriptor, quire_fd_read, &fd, allocator, options);
}

template <class T>
inline unpack_result<T> read_delimited(std::istream &in, const quire_allocator *allocator = nullptr,
                                       const quire_unpack_options *options = nullptr) noexcept {
  return read_delimited<T>(*message_traits<T>::descriptor(), in, allocator, options);
}

template <class T>
inline unpack_result<T> read_delimited(int fd, const quire_allocator *allocator = nullptr,
                                       const quire_unpack_options *options = nullptr) noexcept {
  return read_delimited<T>(*message_traits<T>::descriptor(), fd, allocator, options);
}

#ifdef QUIRE_ANY_H
// Typed Any: T is a generated message type.
template <class T>
inline bool any_pack(google__protobuf__Any &any, const T &message,
                     const char *type_url_prefix = nullptr,
                     const quire_allocator *allocator = nullptr) noexcept {
  return quire_any_pack(&any, header_of(message), type_url_prefix, allocator) != 0;
}

template <class T>
inline bool any_is(const google__protobuf__Any &any) noexcept {
  return quire_any_is(&any, message_traits<T>::descriptor()) != 0;
}

// Empty, with the reason, when the Any holds another type or its value does not decode.
template <class T>
inline unpack_result<T> any_unpack(const google__protobuf__Any &any,
                                   const quire_allocator *allocator = nullptr) noexcept {
  quire_status status{};
  quire_message *message =
      quire_any_unpack(&any, message_traits<T>::descriptor(), allocator, &status);
  return unpack_result<T>(message_ptr<T>(reinterpret_cast<T *>(message), {allocator}), status);
}
#endif

// -- Formats and delimited streams ---------------------------------------------------------------
// - quire::print_json / print_text(message, out[, options]): append JSON or the text format to an
//   output_buffer; a status_result, false on failure (nothing of a failed print stays in `out`).
// - quire::parse_json / parse_text<T>([descriptor,] text[, allocator[, options]]): an
//   unpack_result<T>, as unpack_ex gives for bytes.
// - quire::write_delimited(message, out) / read_delimited<T>([descriptor,] stream[, ...]): length-
//   prefixed frames; a delimited_result<T> also says how many bytes its frame took (consumed()).

// The outcome of an operation that yields no message: true on success, else status() says why.
class status_result {
 public:
  explicit status_result(const quire_status &status) noexcept : status_(status) {}
  explicit operator bool() const noexcept { return status_.code == QUIRE_OK; }
  const quire_status &status() const noexcept { return status_; }

 private:
  quire_status status_;
};

namespace detail {

// A sink in front of another that counts what it is handed, so that a growable sink which had to
// drop bytes is noticed.
struct counting_sink {
  quire_buffer base;
  quire_buffer *inner;
  size_t handed;

  static void append(quire_buffer *buffer, size_t len, const uint8_t *data) {
    counting_sink *self = reinterpret_cast<counting_sink *>(buffer);
    self->handed += len;
    self->inner->append(self->inner, len, data);
  }
};

inline status_result out_of_room() noexcept {
  quire_status status{};
  status.code = QUIRE_ERROR_NO_MEMORY;
  const char reason[] = "the output buffer could not grow";
  static_assert(sizeof reason <= sizeof status.message);
  for (size_t i = 0; i < sizeof reason; ++i)
    status.message[i] = reason[i];
  return status_result(status);
}

// Runs `print(sink, status)` into `out`; what a failed print wrote is taken back.
template <size_t N, class Print>
status_result print_into(output_buffer<N> &out, Print print) noexcept {
  const size_t before = out.size();
  counting_sink counter{{counting_sink::append}, out.sink(), 0};
  quire_status status{};
  const bool printed = print(&counter.base, &status) != 0;
  const bool kept = out.size() - before == counter.handed;
  if (!printed || !kept) out.truncate(before);
  if (printed && !kept) return out_of_room();
  return status_result(status);
}

// The refusal of a descriptor that is not T's, as unpack_ex gives it (it reads nothing then).
template <class T>
inline unpack_result<T> wrong_type(const quire_message_descriptor &descriptor,
                                   const quire_allocator *allocator) noexcept {
  return unpack_ex<T>(descriptor, static_cast<const uint8_t *>(nullptr), 0, allocator);
}

}  // namespace detail

// Appends the message as JSON (null options: the defaults).
template <class T, size_t N>
inline status_result print_json(const T &message, output_buffer<N> &out,
                                const quire_json_options *options = nullptr) noexcept {
  return detail::print_into(out, [&](quire_buffer *sink, quire_status *status) {
    return quire_json_print(header_of(message), sink, options, status);
  });
}

// Appends the message in the protobuf text format (null options: the defaults).
template <class T, size_t N>
inline status_result print_text(const T &message, output_buffer<N> &out,
                                const quire_text_options *options = nullptr) noexcept {
  return detail::print_into(out, [&](quire_buffer *sink, quire_status *status) {
    return quire_text_print(header_of(message), sink, options, status);
  });
}

// Builds a message from JSON text; the tree comes from `allocator` (null: the default one).
template <class T = quire_message>
inline unpack_result<T> parse_json(const quire_message_descriptor &descriptor,
                                   std::string_view text,
                                   const quire_allocator *allocator = nullptr,
                                   const quire_json_options *options = nullptr) noexcept {
  quire_status status{};
  if constexpr (!std::is_same_v<T, quire_message>) {
    if (descriptor.instance_size != sizeof(T)) return detail::wrong_type<T>(descriptor, allocator);
  }
  quire_message *message =
      quire_json_parse(&descriptor, allocator, text.size(), text.data(), options, &status);
  return unpack_result<T>(message_ptr<T>(reinterpret_cast<T *>(message), {allocator}), status);
}

template <class T>
inline unpack_result<T> parse_json(std::string_view text,
                                   const quire_allocator *allocator = nullptr,
                                   const quire_json_options *options = nullptr) noexcept {
  return parse_json<T>(*message_traits<T>::descriptor(), text, allocator, options);
}

// Builds a message from the protobuf text format, as parse_json does from JSON.
template <class T = quire_message>
inline unpack_result<T> parse_text(const quire_message_descriptor &descriptor,
                                   std::string_view text,
                                   const quire_allocator *allocator = nullptr,
                                   const quire_text_options *options = nullptr) noexcept {
  quire_status status{};
  if constexpr (!std::is_same_v<T, quire_message>) {
    if (descriptor.instance_size != sizeof(T)) return detail::wrong_type<T>(descriptor, allocator);
  }
  quire_message *message =
      quire_text_parse(&descriptor, allocator, text.size(), text.data(), options, &status);
  return unpack_result<T>(message_ptr<T>(reinterpret_cast<T *>(message), {allocator}), status);
}

template <class T>
inline unpack_result<T> parse_text(std::string_view text,
                                   const quire_allocator *allocator = nullptr,
                                   const quire_text_options *options = nullptr) noexcept {
  return parse_text<T>(*message_traits<T>::descriptor(), text, allocator, options);
}

// Appends one frame (the packed size as a varint, then the message).
template <class T, size_t N>
inline status_result write_delimited(const T &message, output_buffer<N> &out) noexcept {
  return detail::print_into(out, [&](quire_buffer *sink, quire_status *) {
    quire_message_pack_delimited(header_of(message), sink);
    return 1;
  });
}

// A message read from the front of a stream, and the bytes its frame took (consumed()): 0 when the
// frame is cut short (status QUIRE_ERROR_TRUNCATED: read more and call again) or its prefix is
// malformed; the frame's length when only its message failed to decode, so it can be skipped.
template <class T = quire_message>
class delimited_result : public unpack_result<T> {
 public:
  delimited_result(unpack_result<T> result, size_t consumed) noexcept
      : unpack_result<T>(std::move(result)), consumed_(consumed) {}
  size_t consumed() const noexcept { return consumed_; }

 private:
  size_t consumed_;
};

template <class T = quire_message>
inline delimited_result<T> read_delimited(const quire_message_descriptor &descriptor,
                                          std::string_view stream,
                                          const quire_allocator *allocator = nullptr,
                                          const quire_unpack_options *options = nullptr) noexcept {
  if constexpr (!std::is_same_v<T, quire_message>) {
    if (descriptor.instance_size != sizeof(T)) {
      return delimited_result<T>(detail::wrong_type<T>(descriptor, allocator), 0);
    }
  }
  quire_status status{};
  size_t consumed = 0;
  quire_message *message = quire_message_unpack_delimited(
      &descriptor, allocator, stream.size(), reinterpret_cast<const uint8_t *>(stream.data()),
      &consumed, options, &status);
  return delimited_result<T>(
      unpack_result<T>(message_ptr<T>(reinterpret_cast<T *>(message), {allocator}), status),
      consumed);
}

template <class T>
inline delimited_result<T> read_delimited(std::string_view stream,
                                          const quire_allocator *allocator = nullptr,
                                          const quire_unpack_options *options = nullptr) noexcept {
  return read_delimited<T>(*message_traits<T>::descriptor(), stream, allocator, options);
}

}  // namespace quire

#endif  // QUIRE_HPP
