// SPDX-License-Identifier: MIT
// quire_text_parse against TextFormat::Parser (see format_differential.h). Allowances, where quire
// accepts what libprotobuf refuses:
//   a missing required field with a generated default (quire takes the default, as when decoding);
//   `-0` for an unsigned integer field (0 for every integer type in quire).
#include <google/protobuf/text_format.h>

#include <cctype>

#include "format_differential.h"

namespace {

quire::fuzzing::FormatStats stats{"text_parse"};

bool peer_parse(std::string_view text, google::protobuf::Message *out, bool partial) {
  google::protobuf::TextFormat::Parser parser;
  parser.AllowPartialMessage(partial);
  return parser.ParseFromString(std::string(text), out);
}

// The text with every `-0` integer literal (`-00`, `-0x0` too) written `0`. Inside string
// literals too: that changes a string's value, never whether it parses.
std::string without_negative_zero(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '-') {
      size_t j = i + 1;
      while (j < text.size() && (text[j] == ' ' || text[j] == '\t' || text[j] == '\n'))
        ++j;
      size_t k = j;
      if (k + 1 < text.size() && text[k] == '0' && (text[k + 1] == 'x' || text[k + 1] == 'X'))
        k += 2;
      const size_t zeros = k;
      while (k < text.size() && text[k] == '0')
        ++k;
      const bool ends = k == text.size() || !(std::isalnum(static_cast<unsigned char>(text[k])) ||
                                              text[k] == '.' || text[k] == '_');
      if (k > zeros && ends) {
        out.append(text.substr(j, k - j));
        i = k;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

const char *allowance(std::string_view text, const quire_message_descriptor *root) {
  const std::string plain = without_negative_zero(text);
  std::unique_ptr<google::protobuf::Message> message(quire::fuzzing::prototype_of(root).New());
  if (!peer_parse(plain, message.get(), true)) return nullptr;
  if (quire::fuzzing::only_defaulted_required_missing(*message, root))
    return "missing required field with a default";
  if (plain != text && message->IsInitialized()) return "-0 for an unsigned field";
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return quire::fuzzing::check_format_input(
      stats, data, size,
      [](const quire_message_descriptor *root, const quire_allocator *allocator,
         std::string_view text, quire_status *status) {
        return quire_text_parse(root, allocator, text.size(), text.data(), nullptr, status);
      },
      [](std::string_view text, google::protobuf::Message *out) {
        return peer_parse(text, out, false);
      },
      allowance);
}
