// SPDX-License-Identifier: MIT
// quire_text_parse against TextFormat::Parser (see format_differential.h), with a registry from
// the input. Allowances, where quire accepts what libprotobuf refuses (docs/formats.md lists the
// same):
//   a missing required field with a generated default (quire takes the default, as when decoding);
//   `-0` for an unsigned integer field (0 for every integer type in quire);
//   any int32 number for an enum field of a proto2 message, the enum closed or declared in a proto3
//     file: quire keeps it, as decoding keeps it (so a printed tree reads back), where
//     libprotobuf's text parser refuses a number the enum does not name.
// Each is shown to hold by rewriting the text until libprotobuf takes it: `-0` as `0`, and each
// number libprotobuf reports as unknown for such an enum field as one of the enum's names.
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/text_format.h>

#include <cctype>
#include <iterator>
#include <map>
#include <set>
#include <utility>

#include "format_differential.h"

namespace {

namespace pb = google::protobuf;

quire::fuzzing::FormatStats stats{"text_parse"};

// Keeps the first error libprotobuf's parser reports.
class FirstError : public pb::io::ErrorCollector {
 public:
  void AddError(int line, int column, const std::string &message) override {
    if (!seen) {
      seen = true;
      this->line = line;
      this->column = column;
      this->message = message;
    }
  }
  bool seen = false;
  int line = 0, column = 0;
  std::string message;
};

bool peer_parse(std::string_view text, pb::Message *out, bool partial,
                FirstError *error = nullptr) {
  pb::TextFormat::Parser parser;
  parser.AllowPartialMessage(partial);
  if (error != nullptr) parser.RecordErrorsTo(error);
  return parser.ParseFromString(std::string(text), out);
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The text with every `-0` integer literal (`-00`, `-0x0` too) written `0`, whatever whitespace
// stands between the sign and the digits. Inside string literals too: that changes a string's
// value, never whether it parses.
std::string without_negative_zero(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '-') {
      size_t j = i + 1;
      while (j < text.size() && is_space(text[j]))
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

// Enum fields of proto2 messages reachable from `type`, by name, with the name of one of the
// enum's values.
void proto2_enum_fields(const pb::Descriptor *type, std::set<const pb::Descriptor *> &seen,
                        std::map<std::string, std::string> &out) {
  if (!seen.insert(type).second) return;
  for (int i = 0; i < type->field_count(); ++i) {
    const pb::FieldDescriptor *field = type->field(i);
    if (field->message_type() != nullptr) proto2_enum_fields(field->message_type(), seen, out);
    if (field->enum_type() != nullptr &&
        type->file()->syntax() == pb::FileDescriptor::SYNTAX_PROTO2)
      out.emplace(field->name(), field->enum_type()->value(0)->name());
  }
}

// The byte offset of libprotobuf's (line, column), both from 0, a tab advancing the column to the
// next multiple of 8 as its tokenizer counts.
size_t offset_of(std::string_view text, int line, int column) {
  size_t i = 0;
  for (int l = 0; l < line && i < text.size(); ++i)
    if (text[i] == '\n') ++l;
  for (int c = 0; i < text.size() && text[i] != '\n'; ++i) {
    if (c >= column) break;
    c = text[i] == '\t' ? c + 8 - c % 8 : c + 1;
  }
  return i;
}

// The extent [start, end) of the last token of the text that ends at or before `limit` (whitespace
// and comments are not tokens; a quoted string is one), or an empty extent.
std::pair<size_t, size_t> token_before(std::string_view text, size_t limit) {
  std::pair<size_t, size_t> last{0, 0};
  size_t i = 0;
  while (i < limit && i < text.size()) {
    const char c = text[i];
    if (is_space(c)) {
      ++i;
      continue;
    }
    if (c == '#') {
      while (i < text.size() && text[i] != '\n')
        ++i;
      continue;
    }
    const size_t start = i++;
    const auto word = [](char w) {
      return std::isalnum(static_cast<unsigned char>(w)) || w == '_' || w == '.';
    };
    if (c == '"' || c == '\'') {
      while (i < text.size() && text[i] != c && text[i] != '\n')
        i += text[i] == '\\' ? 2 : 1;
      ++i;
    } else if (word(c)) {
      while (i < text.size() && word(text[i]))
        ++i;
    }
    if (i > limit) break;
    last = {start, i};
  }
  return last;
}

// Names, one by one, the numbers libprotobuf refuses for an enum in a proto2 message, until
// it takes the text or refuses it for another reason. True when at least one was named and the
// text is then taken.
bool name_enum_numbers(std::string &text, const quire_message_descriptor *root) {
  std::unique_ptr<pb::Message> message(quire::fuzzing::prototype_of(root).New());
  std::set<const pb::Descriptor *> seen;
  std::map<std::string, std::string> fields;
  proto2_enum_fields(message->GetDescriptor(), seen, fields);
  static constexpr std::string_view kUnknown = "Unknown enumeration value of \"";
  static constexpr std::string_view kField = "\" for field \"";
  bool named = false;
  for (int round = 0; round < 1000; ++round) {
    FirstError error;
    message->Clear();
    if (peer_parse(text, message.get(), true, &error)) return named;
    if (error.message.rfind(kUnknown, 0) != 0) return false;
    const size_t field_at = error.message.find(kField);
    if (field_at == std::string::npos) return false;
    const size_t name_at = field_at + kField.size();
    const std::string field =
        error.message.substr(name_at, error.message.find('"', name_at) - name_at);
    const auto found = fields.find(field);
    if (found == fields.end()) return false;
    // libprotobuf reports the token after the number: the number before it (comments may come
    // between), its sign and what lies between them give way to the name.
    auto [start, end] = token_before(text, offset_of(text, error.line, error.column));
    if (start == end) return false;
    for (size_t i = start; i < end; ++i)
      if (!std::isalnum(static_cast<unsigned char>(text[i]))) return false;
    const auto [sign, after_sign] = token_before(text, start);
    if (after_sign == sign + 1 && text[sign] == '-') start = sign;
    text.replace(start, end - start, found->second);
    named = true;
  }
  return false;
}

const char *allowance(std::string_view text, const quire_message_descriptor *root, uint8_t) {
  std::string plain = without_negative_zero(text);
  const bool negative_zero = plain != text;
  const bool enum_number = name_enum_numbers(plain, root);
  std::unique_ptr<pb::Message> message(quire::fuzzing::prototype_of(root).New());
  if (!peer_parse(plain, message.get(), true)) return nullptr;
  if (quire::fuzzing::only_defaulted_required_missing(*message, root))
    return "missing required field with a default";
  if (!message->IsInitialized()) return nullptr;
  if (enum_number) return "an undeclared number for an enum field of a proto2 message";
  if (negative_zero) return "-0 for an unsigned field";
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return quire::fuzzing::check_format_input(
      stats, data, size,
      [](const quire_message_descriptor *root, uint8_t options, const quire_allocator *allocator,
         std::string_view text, quire_status *status) {
        quire_text_options parse = {};
        if (options & quire::fuzzing::kRegistry) {
          parse.types = quire::fuzzing::kRegistryTypes;
          parse.type_count = std::size(quire::fuzzing::kRegistryTypes);
        }
        parse.allocator = allocator;
        return quire_text_parse(root, allocator, text.size(), text.data(), &parse, status);
      },
      [](std::string_view text, uint8_t, pb::Message *out) { return peer_parse(text, out, false); },
      allowance);
}
