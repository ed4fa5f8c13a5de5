// SPDX-License-Identifier: MIT
// quire_text_parse against TextFormat::Parser (see format_differential.h). Allowances, where quire
// accepts what libprotobuf refuses: none so far.
#include <google/protobuf/text_format.h>

#include "format_differential.h"

namespace {

quire::fuzzing::FormatStats stats{"text_parse"};

const char *allowance(std::string_view, const google::protobuf::Message &) {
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
        google::protobuf::TextFormat::Parser parser;
        return parser.ParseFromString(std::string(text), out);
      },
      allowance);
}
