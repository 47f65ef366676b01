// Facts about each grammar expression that let the parser skip hopeless searches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ploxa/sdp/grammar.h"
#include "scanners.h"

namespace ploxa::sdp::grammar {

struct RuleHint {
  bool anchored = false;  // starts with "^": can only match at the content's start
  // Literal texts an anchored match begins with one of; empty when any text may start it.
  std::vector<std::string> prefixes;
  // Reads the line in place of the expression, when the expression has a scanner.
  Scanner scan = nullptr;
  // The rule's field indices in the order of their names, as a JSON object keeps them:
  // a new object is filled at its end, without a search per field.
  std::vector<std::size_t> fieldOrder;
};

// The rules of `type`, as rulesMap holds them, or null when it has none; a table lookup.
const std::vector<Rule>* rulesOf(char type);

// Parallel to rulesMap.at(type).
const std::vector<RuleHint>& hintsOf(char type);

// The indices, in rule order, of the rules of `type` whose literal prefixes allow a content
// starting as `content` does: the others are skipped without a look.
const std::vector<std::uint8_t>& candidatesOf(char type, std::string_view content);

}  // namespace ploxa::sdp::grammar
