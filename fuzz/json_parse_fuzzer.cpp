// SPDX-License-Identifier: MIT
// quire_json_parse against util::JsonStringToMessage (see format_differential.h). Allowances, where
// quire accepts what libprotobuf refuses:
//   bytes in URL-safe base64 ('-', '_') or without padding;
//   an integer in a string written with a fraction of zeros, an exponent, or as -0 for an unsigned
//     field ("1.0", "1e2", "-0"): libprotobuf takes these forms only as JSON numbers;
//   a missing required field with a generated default (quire takes the default, as when decoding).
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/type_resolver_util.h>

#include <algorithm>
#include <cctype>

#include "format_differential.h"

namespace {

quire::fuzzing::FormatStats stats{"json_parse"};

bool peer_parse(std::string_view text, google::protobuf::Message *out) {
  return google::protobuf::util::JsonStringToMessage(
             google::protobuf::StringPiece(text.data(), text.size()), out)
      .ok();
}

// A copy of a schema file, and of what it imports, with every required field made optional.
void add_relaxed(const google::protobuf::FileDescriptor *file,
                 google::protobuf::DescriptorPool &pool) {
  if (pool.FindFileByName(file->name()) != nullptr) return;
  for (int i = 0; i < file->dependency_count(); ++i)
    add_relaxed(file->dependency(i), pool);
  google::protobuf::FileDescriptorProto proto;
  file->CopyTo(&proto);
  std::vector<google::protobuf::DescriptorProto *> pending;
  for (auto &message : *proto.mutable_message_type())
    pending.push_back(&message);
  while (!pending.empty()) {
    google::protobuf::DescriptorProto *message = pending.back();
    pending.pop_back();
    for (auto &field : *message->mutable_field()) {
      if (field.label() == google::protobuf::FieldDescriptorProto::LABEL_REQUIRED)
        field.set_label(google::protobuf::FieldDescriptorProto::LABEL_OPTIONAL);
    }
    for (auto &nested : *message->mutable_nested_type())
      pending.push_back(&nested);
  }
  pool.BuildFile(proto);
}

// libprotobuf's JSON parse without its check of required fields: its JSON reader checks them
// itself, so the text is read against the relaxed schemas and the bytes parsed without the check.
bool peer_parse_partial(std::string_view text, google::protobuf::Message *out) {
  static google::protobuf::DescriptorPool relaxed;
  static google::protobuf::util::TypeResolver *const resolver = [] {
    for (const quire_message_descriptor *root : quire::fuzzing::kRoots)
      add_relaxed(quire::fuzzing::prototype_of(root).GetDescriptor()->file(), relaxed);
    return google::protobuf::util::NewTypeResolverForDescriptorPool("type.googleapis.com",
                                                                    &relaxed);
  }();
  std::string binary;
  return google::protobuf::util::JsonToBinaryString(
             resolver, "type.googleapis.com/" + out->GetDescriptor()->full_name(),
             google::protobuf::StringPiece(text.data(), text.size()), &binary)
             .ok() &&
         out->ParsePartialFromString(binary);
}

// Whether the text is a JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][-+]?[0-9]+)?
bool json_number(const std::string &text) {
  size_t i = 0;
  const size_t n = text.size();
  auto digits = [&] {
    const size_t start = i;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i])))
      ++i;
    return i > start;
  };
  if (i < n && text[i] == '-') ++i;
  if (i < n && text[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < n && text[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '-' || text[i] == '+')) ++i;
    if (!digits()) return false;
  }
  return i == n;
}

// The plain decimal integer a JSON number text stands for, when it is an exact integer written
// with a fraction, an exponent or as a negative zero; empty otherwise (plain integers included).
std::string plain_integer(const std::string &number) {
  if (!json_number(number)) return "";
  size_t i = 0;
  const bool negative = i < number.size() && number[i] == '-';
  if (negative) ++i;
  std::string digits;
  long point = -1;
  for (; i < number.size() &&
         (std::isdigit(static_cast<unsigned char>(number[i])) || (number[i] == '.' && point < 0));
       ++i) {
    if (number[i] == '.') {
      point = static_cast<long>(digits.size());
    } else {
      digits += number[i];
    }
  }
  if (digits.empty()) return "";
  long exponent = 0;
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    const bool down = i < number.size() && number[i] == '-';
    if (i < number.size() && (number[i] == '-' || number[i] == '+')) ++i;
    if (i == number.size()) return "";
    for (; i < number.size() && std::isdigit(static_cast<unsigned char>(number[i])); ++i) {
      exponent = exponent * 10 + (number[i] - '0');
      if (exponent > 400) return "";
    }
    if (down) exponent = -exponent;
  }
  if (i != number.size()) return "";
  const long whole = (point < 0 ? static_cast<long>(digits.size()) : point) + exponent;
  if (whole < 0) return "";
  if (whole > static_cast<long>(digits.size())) {
    digits.append(static_cast<size_t>(whole) - digits.size(), '0');
  } else if (digits.find_first_not_of('0', static_cast<size_t>(whole)) != std::string::npos) {
    return "";
  }
  std::string integer = digits.substr(0, static_cast<size_t>(whole));
  integer.erase(0, std::min(integer.find_first_not_of('0'), integer.size()));
  const bool zero = integer.empty();
  if (zero) integer = "0";
  const bool plain_already = point < 0 && exponent == 0 && !(negative && zero);
  if (plain_already) return "";
  return negative && !zero ? "-" + integer : integer;
}

// The text in the forms libprotobuf takes: every string that holds an exact integer in another
// form (map keys too) as a plain integer, and every other string value (a string not followed by
// ':') that is entirely base64 of either alphabet in the standard alphabet with padding. Which
// strings are bytes is not known here, and a signed integer such as "-5" is also URL-safe base64,
// so `numbers_as_base64` says whether strings that read as JSON numbers are rewritten too.
std::string standard_forms(std::string_view text, bool numbers_as_base64) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '"') {
      out += text[i++];
      continue;
    }
    size_t end = i + 1;
    while (end < text.size() && text[end] != '"')
      end += text[end] == '\\' ? 2 : 1;
    if (end >= text.size()) {
      out.append(text.substr(i));
      break;
    }
    std::string body(text.substr(i + 1, end - i - 1));
    size_t after = end + 1;
    while (after < text.size() && (text[after] == ' ' || text[after] == '\n' ||
                                   text[after] == '\t' || text[after] == '\r'))
      ++after;
    const bool key = after < text.size() && text[after] == ':';
    const std::string integer = plain_integer(body);
    if (!integer.empty()) {
      out += '"' + integer + '"';
      i = end + 1;
      continue;
    }
    const bool base64 = !body.empty() && body.find_first_not_of(
                                             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                             "0123456789+/-_") == std::string::npos;
    if (!key && base64 && body.size() % 4 != 1 && (numbers_as_base64 || !json_number(body))) {
      for (char &c : body) {
        if (c == '-') c = '+';
        if (c == '_') c = '/';
      }
      while (body.size() % 4 != 0)
        body += '=';
    }
    out += '"' + body + '"';
    i = end + 1;
  }
  return out;
}

const char *allowance(std::string_view text, const quire_message_descriptor *root) {
  std::unique_ptr<google::protobuf::Message> message(quire::fuzzing::prototype_of(root).New());
  for (const bool numbers_as_base64 : {false, true}) {
    const std::string standard = standard_forms(text, numbers_as_base64);
    message->Clear();
    if (!peer_parse_partial(standard, message.get())) continue;
    if (quire::fuzzing::only_defaulted_required_missing(*message, root))
      return "missing required field with a default";
    if (standard != text && message->IsInitialized())
      return "URL-safe or unpadded base64, or an integer string in another form";
  }
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return quire::fuzzing::check_format_input(
      stats, data, size,
      [](const quire_message_descriptor *root, const quire_allocator *allocator,
         std::string_view text, quire_status *status) {
        return quire_json_parse(root, allocator, text.size(), text.data(), nullptr, status);
      },
      peer_parse, allowance);
}
