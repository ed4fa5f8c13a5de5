// SPDX-License-Identifier: MIT
// quire_json_parse against util::JsonStringToMessage (see format_differential.h). Allowances, where
// quire accepts what libprotobuf refuses:
//   bytes in URL-safe base64 ('-', '_') or without padding.
#include <google/protobuf/util/json_util.h>

#include "format_differential.h"

namespace {

quire::fuzzing::FormatStats stats{"json_parse"};

bool peer_parse(std::string_view text, google::protobuf::Message *out) {
  return google::protobuf::util::JsonStringToMessage(
             google::protobuf::StringPiece(text.data(), text.size()), out)
      .ok();
}

// The text with every string value (a string not followed by ':') that is entirely base64 of
// either alphabet rewritten to the standard alphabet with padding.
std::string standard_base64(std::string_view text) {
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
    const bool base64 = !body.empty() && body.find_first_not_of(
                                             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                             "0123456789+/-_") == std::string::npos;
    if (!key && base64 && body.size() % 4 != 1) {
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

const char *allowance(std::string_view text, const google::protobuf::Message &prototype) {
  std::unique_ptr<google::protobuf::Message> message(prototype.New());
  if (peer_parse(standard_base64(text), message.get())) return "URL-safe or unpadded base64";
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
