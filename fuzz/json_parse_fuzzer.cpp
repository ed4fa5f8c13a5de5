// quire_json_parse against util::JsonStringToMessage (see format_differential.h). Allowances, where
// quire accepts what libprotobuf refuses:
//   bytes in URL-safe base64 ('-', '_') or without padding.
#include <google/protobuf/util/json_util.h>

#include "format_differential.h"

namespace {

quire::fuzzing::FormatStats stats{"json_parse"};

const char *allowance(std::string_view text) {
  if (text.find_first_of("-_") != std::string_view::npos) return "URL-safe base64";
  return "unpadded base64";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return quire::fuzzing::check_format_input(
      stats, data, size,
      [](const quire_message_descriptor *root, const quire_allocator *allocator,
         std::string_view text, quire_status *status) {
        return quire_json_parse(root, allocator, text.size(), text.data(), nullptr, status);
      },
      [](std::string_view text, google::protobuf::Message *out) {
        return google::protobuf::util::JsonStringToMessage(
                   google::protobuf::StringPiece(text.data(), text.size()), out)
            .ok();
      },
      allowance);
}
