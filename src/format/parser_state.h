// SPDX-License-Identifier: MIT
// What the JSON and text parsers hold alike: the cursor over the input, the allocator the tree
// comes from, the one for temporaries, the call's options and the registry's name index; and the
// public entry point's checks and defaults, written once for both.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/allocator.h"
#include "core/status.h"
#include "format/parse_failure.h"
#include "quire.h"
#include "reflect/lookup.h"

namespace quire::detail {

template <typename Options>
class ParserState : protected ParseFailure {
 public:
  // Public so that a parser can take it over with `using` (inherited constructors keep the
  // access they had here).
  ParserState(const char *text, size_t len, const quire_allocator &allocator,
              const quire_allocator &scratch, const Options &options, quire_status *status)
      : ParseFailure(text, text + len, status),
        p_(text),
        end_(text + len),
        allocator_(allocator),
        scratch_(scratch),
        options_(options) {}

 protected:
  const char *p_;
  const char *const end_;
  const quire_allocator &allocator_;
  // Temporaries: unescaped keys and values, field sets, long number copies. (The message an Any
  // holds is built from allocator_, as its subtree is: it is released as one tree.)
  const quire_allocator &scratch_;
  const Options &options_;
  NameIndexes indexes_{scratch_, options_.types, options_.type_count};
  const uint32_t max_depth_ = QUIRE_MAX_NESTING_DEPTH;
};

// A public parse call: arguments checked, the default options when none are given, the tree from
// the call's allocator and temporaries from the options' one when given.
template <typename Parser, typename Options>
quire_message *run_parser(const quire_message_descriptor *descriptor,
                          const quire_allocator *allocator, size_t len, const char *text,
                          const Options *options, quire_status *status) {
  if (descriptor == nullptr || (text == nullptr && len != 0)) {
    set_status(status, QUIRE_ERROR_INVALID_ARGUMENT, 0, "null descriptor or text");
    return nullptr;
  }
  static const Options kDefaults{};
  const Options &settings = options != nullptr ? *options : kDefaults;
  Parser parser(text != nullptr ? text : "", len, allocator_or_default(allocator),
                allocator_or_default(settings.allocator), settings, status);
  return parser.parse(*descriptor);
}

}  // namespace quire::detail
