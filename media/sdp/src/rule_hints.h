// Facts about each grammar expression that let the parser skip hopeless searches.
#pragma once

#include <string>
#include <vector>

#include "scanners.h"

namespace ploxa::sdp::grammar {

struct RuleHint {
  bool anchored = false;  // starts with "^": can only match at the content's start
  // Literal texts an anchored match begins with one of; empty when any text may start it.
  std::vector<std::string> prefixes;
  // Reads the line in place of the expression, when the expression has a scanner.
  Scanner scan = nullptr;
};

// Parallel to rulesMap.at(type).
const std::vector<RuleHint>& hintsOf(char type);

}  // namespace ploxa::sdp::grammar
