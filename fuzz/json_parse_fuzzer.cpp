// SPDX-License-Identifier: MIT
// quire_json_parse against util::JsonStringToMessage (see format_differential.h), with
// ignore_unknown_fields and a registry from the input on both sides. Allowances, where quire
// accepts what libprotobuf refuses (docs/formats.md lists the same):
//   an integer in a string written with a fraction of zeros, an exponent, or as -0 for an unsigned
//     field ("1.0", "1e0", "0E-2", "-0"): libprotobuf takes these forms only as JSON numbers;
//   bytes in URL-safe base64 whose bits after the last whole byte are not zero ("-_"), as the
//     conformance suite recommends (libprotobuf takes URL-safe and unpadded base64, but not these);
//   a missing required field with a generated default (quire takes the default, as when decoding);
//   with ignore_unknown_fields, an empty key among a message's members, skipped as any unknown key
//     is (libprotobuf refuses it: "Proto fields must have a name").
// Each is shown to hold by rewriting the text to the form libprotobuf takes, guided by the schema:
// the rewrite knows which strings are integers, which are bytes and which are something else (an
// enum name, "NaN"), so it leaves the others alone.
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/type_resolver_util.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>

#include "format_differential.h"
#include "group_twins.h"

namespace {

quire::fuzzing::FormatStats stats{"json_parse"};

namespace pb = google::protobuf;

pb::util::JsonParseOptions peer_options(uint8_t options) {
  pb::util::JsonParseOptions peer;
  peer.ignore_unknown_fields = (options & quire::fuzzing::kIgnoreUnknown) != 0;
  return peer;
}

// libprotobuf's JSON util cannot read groups; a type that holds them is read as its twin, whose
// groups are ordinary message fields, as the JSON mapping has them (tests/group_twins.h).
bool peer_parse(std::string_view text, uint8_t options, pb::Message *out) {
  if (quire_test::reaches_group(out->GetDescriptor())) {
    static quire_test::GroupTwins twins;
    return twins.json_to_message(std::string(text), out, peer_options(options));
  }
  return pb::util::JsonStringToMessage(pb::StringPiece(text.data(), text.size()), out,
                                       peer_options(options))
      .ok();
}

// A copy of a schema file, and of what it imports, with every required field made optional and
// every group an ordinary message field (the twin of group_twins.h).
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
      if (field.type() == google::protobuf::FieldDescriptorProto::TYPE_GROUP)
        field.set_type(google::protobuf::FieldDescriptorProto::TYPE_MESSAGE);
    }
    for (auto &nested : *message->mutable_nested_type())
      pending.push_back(&nested);
  }
  pool.BuildFile(proto);
}

// libprotobuf's JSON parse without its check of required fields: its JSON reader checks them
// itself, so the text is read against the relaxed schemas and the bytes parsed without the check
// (as the relaxed type, whose values then move into `out` by field number).
bool peer_parse_partial(std::string_view text, uint8_t options, google::protobuf::Message *out) {
  static google::protobuf::DescriptorPool relaxed;
  static google::protobuf::DynamicMessageFactory factory(&relaxed);
  static google::protobuf::util::TypeResolver *const resolver = [] {
    for (const quire_message_descriptor *root : quire::fuzzing::kRootDescriptors)
      add_relaxed(quire::fuzzing::prototype_of(root).GetDescriptor()->file(), relaxed);
    return google::protobuf::util::NewTypeResolverForDescriptorPool("type.googleapis.com",
                                                                    &relaxed);
  }();
  std::string binary;
  if (!google::protobuf::util::JsonToBinaryString(
           resolver, "type.googleapis.com/" + out->GetDescriptor()->full_name(),
           google::protobuf::StringPiece(text.data(), text.size()), &binary, peer_options(options))
           .ok())
    return false;
  std::unique_ptr<google::protobuf::Message> read(
      factory.GetPrototype(relaxed.FindMessageTypeByName(out->GetDescriptor()->full_name()))
          ->New());
  if (!read->ParsePartialFromString(binary)) return false;
  quire_test::copy_by_number(*read, out);
  return true;
}

// Whether the text is a JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][-+]?[0-9]+)?
bool json_number(std::string_view text) {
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
// with a fraction, an exponent (of any size, 0 included) or as a negative zero; empty otherwise
// (plain integers included, and integers too long for any field, which quire refuses anyway).
std::string plain_integer(std::string_view number) {
  if (!json_number(number)) return "";
  size_t i = 0;
  const bool negative = number[0] == '-';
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
  const bool has_exponent = i < number.size();
  long exponent = 0;
  if (has_exponent) {
    ++i;  // 'e' or 'E'
    const bool down = number[i] == '-';
    if (number[i] == '-' || number[i] == '+') ++i;
    // Saturates: beyond a few hundred the value is 0 (all digits zero) or out of every range.
    for (; i < number.size(); ++i)
      exponent = std::min(exponent * 10 + (number[i] - '0'), 100000L);
    if (down) exponent = -exponent;
  }
  const bool zero = digits.find_first_not_of('0') == std::string::npos;
  if (point < 0 && !has_exponent && !(negative && zero)) return "";
  if (zero) return "0";
  const long whole = (point < 0 ? static_cast<long>(digits.size()) : point) + exponent;
  if (whole < 0 || whole > 40) return "";
  if (whole > static_cast<long>(digits.size())) {
    digits.append(static_cast<size_t>(whole) - digits.size(), '0');
  } else if (digits.find_first_not_of('0', static_cast<size_t>(whole)) != std::string::npos) {
    return "";
  }
  std::string integer = digits.substr(0, static_cast<size_t>(whole));
  integer.erase(0, std::min(integer.find_first_not_of('0'), integer.size()));
  return negative ? "-" + integer : integer;
}

// URL-safe base64 (padded or not) with the bits after its last whole byte cleared, or empty when
// the text is not that or the bits are clear already. Only a text with '-' or '_' may leave them
// set; in the standard alphabet quire refuses them as libprotobuf does.
std::string canonical_base64(std::string_view body) {
  static constexpr std::string_view kStandard =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t data_len = body.size();
  if (data_len != 0 && body[data_len - 1] == '=') {
    if (body.size() % 4 != 0) return "";
    --data_len;
    if (data_len != 0 && body[data_len - 1] == '=') --data_len;
  }
  if (data_len % 4 == 0 || data_len % 4 == 1) return "";
  auto value = [](char c) -> int {
    if (c == '-') return 62;
    if (c == '_') return 63;
    const size_t at = kStandard.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
  };
  bool url_safe = false;
  for (size_t k = 0; k < data_len; ++k) {
    if (value(body[k]) < 0 || body[k] == '+' || body[k] == '/') return "";
    url_safe = url_safe || body[k] == '-' || body[k] == '_';
  }
  if (!url_safe) return "";
  const int last = value(body[data_len - 1]);
  const int kept = last & (data_len % 4 == 2 ? 0x30 : 0x3C);
  if (kept == last) return "";
  std::string out(body);
  out[data_len - 1] = kStandard[static_cast<size_t>(kept)];  // a letter or digit either way
  return out;
}

// The text with every integer string and every bytes string in the form libprotobuf takes,
// walking the JSON along the schema. Unknown keys and anything unexpected are copied as they are.
class StandardForms {
 public:
  explicit StandardForms(std::string_view text) : in_(text) {}

  std::string rewrite(const pb::Descriptor *root) {
    space();
    if (!object(root)) return std::string(in_);
    out_.append(in_.substr(i_));
    return out_;
  }
  bool rewrote_integer = false, rewrote_base64 = false, rewrote_empty_key = false;

 private:
  void space() {
    while (i_ < in_.size() &&
           (in_[i_] == ' ' || in_[i_] == '\t' || in_[i_] == '\n' || in_[i_] == '\r'))
      out_ += in_[i_++];
  }
  bool at(char c) const { return i_ < in_.size() && in_[i_] == c; }
  bool take(char c) {
    if (!at(c)) return false;
    out_ += in_[i_++];
    space();
    return true;
  }
  // The body of a string at the cursor (escapes as written), which is consumed but not copied.
  bool string_body(std::string_view &body) {
    if (!at('"')) return false;
    size_t end = i_ + 1;
    while (end < in_.size() && in_[end] != '"')
      end += in_[end] == '\\' ? 2 : 1;
    if (end >= in_.size()) return false;
    body = in_.substr(i_ + 1, end - i_ - 1);
    i_ = end + 1;
    return true;
  }
  void put_string(std::string_view body) {
    out_ += '"';
    out_.append(body);
    out_ += '"';
    space();
  }

  // Any value, copied.
  bool copy_value() {
    if (at('"')) {
      std::string_view body;
      if (!string_body(body)) return false;
      put_string(body);
      return true;
    }
    if (at('{') || at('[')) {
      const char close = in_[i_] == '{' ? '}' : ']';
      take(in_[i_]);
      if (take(close)) return true;
      do {
        if (close == '}') {
          std::string_view key;
          if (!string_body(key)) return false;
          put_string(key);
          if (!take(':')) return false;
        }
        if (!copy_value()) return false;
      } while (take(','));
      return take(close);
    }
    const size_t start = i_;
    while (i_ < in_.size() && std::strchr(",]} \t\n\r", in_[i_]) == nullptr)
      ++i_;
    if (i_ == start) return false;
    out_.append(in_.substr(start, i_ - start));
    space();
    return true;
  }

  bool object(const pb::Descriptor *type) {
    if (!take('{')) return false;
    if (take('}')) return true;
    do {
      std::string_view key;
      if (!string_body(key)) return false;
      if (key.empty()) {
        // libprotobuf refuses an empty key among a message's members even when told to skip
        // unknown ones; any other unknown name stands for it.
        key = "_";
        rewrote_empty_key = true;
      }
      put_string(key);
      if (!take(':')) return false;
      const std::string name(key);
      const pb::FieldDescriptor *field = nullptr;
      for (int k = 0; k < type->field_count() && field == nullptr; ++k) {
        if (type->field(k)->json_name() == name || type->field(k)->name() == name)
          field = type->field(k);
      }
      if (field == nullptr ? !copy_value() : !field_value(field)) return false;
    } while (take(','));
    return take('}');
  }

  bool field_value(const pb::FieldDescriptor *field) {
    if (field->is_map() && at('{')) {
      const pb::FieldDescriptor *key = field->message_type()->map_key();
      const pb::FieldDescriptor *value = field->message_type()->map_value();
      take('{');
      if (take('}')) return true;
      do {
        std::string_view body;
        if (!string_body(body)) return false;
        put_string(rewritten(key, body));
        if (!take(':') || !single_value(value)) return false;
      } while (take(','));
      return take('}');
    }
    if (field->is_repeated() && at('[')) {
      take('[');
      if (take(']')) return true;
      do {
        if (!single_value(field)) return false;
      } while (take(','));
      return take(']');
    }
    return single_value(field);
  }

  bool single_value(const pb::FieldDescriptor *field) {
    if (field->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE) {
      const bool well_known =
          field->message_type()->file()->name().rfind("google/protobuf/", 0) == 0;
      return at('{') && !well_known ? object(field->message_type()) : copy_value();
    }
    if (!at('"')) return copy_value();
    std::string_view body;
    if (!string_body(body)) return false;
    put_string(rewritten(field, body));
    return true;
  }

  std::string rewritten(const pb::FieldDescriptor *field, std::string_view body) {
    switch (field->cpp_type()) {
      case pb::FieldDescriptor::CPPTYPE_INT32:
      case pb::FieldDescriptor::CPPTYPE_INT64:
      case pb::FieldDescriptor::CPPTYPE_UINT32:
      case pb::FieldDescriptor::CPPTYPE_UINT64:
        if (std::string integer = plain_integer(body); !integer.empty()) {
          rewrote_integer = true;
          return integer;
        }
        break;
      case pb::FieldDescriptor::CPPTYPE_STRING:
        if (field->type() != pb::FieldDescriptor::TYPE_BYTES) break;
        if (std::string canonical = canonical_base64(body); !canonical.empty()) {
          rewrote_base64 = true;
          return canonical;
        }
        break;
      default:
        break;
    }
    return std::string(body);
  }

  std::string_view in_;
  size_t i_ = 0;
  std::string out_;
};

const char *allowance(std::string_view text, const quire_message_descriptor *root,
                      uint8_t options) {
  std::unique_ptr<pb::Message> message(quire::fuzzing::prototype_of(root).New());
  StandardForms forms(text);
  const std::string standard = forms.rewrite(message->GetDescriptor());
  if (!peer_parse_partial(standard, options, message.get())) return nullptr;
  if (quire::fuzzing::only_defaulted_required_missing(*message, root))
    return "missing required field with a default";
  if (!message->IsInitialized()) return nullptr;
  if (forms.rewrote_integer) return "an integer string in another form";
  if (forms.rewrote_base64) return "base64 with bits set after its last byte";
  if (forms.rewrote_empty_key) return "an empty key skipped as unknown";
  return nullptr;
}

}  // namespace
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return quire::fuzzing::check_format_input(
      stats, data, size,
      [](const quire_message_descriptor *root, uint8_t options, const quire_allocator *allocator,
         std::string_view text, quire_status *status) {
        quire_json_options json = {};
        json.ignore_unknown_fields = (options & quire::fuzzing::kIgnoreUnknown) != 0;
        if (options & quire::fuzzing::kRegistry) {
          json.types = quire::fuzzing::kRegistryTypes;
          json.type_count = std::size(quire::fuzzing::kRegistryTypes);
        }
        json.allocator = allocator;
        return quire_json_parse(root, allocator, text.size(), text.data(), &json, status);
      },
      peer_parse, allowance);
}
