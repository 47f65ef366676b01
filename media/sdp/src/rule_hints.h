// Facts about each grammar expression that let the parser skip hopeless searches.
#pragma once

#include <string>
#include <vector>

namespace ploxa::sdp::grammar {

struct RuleHint {
  bool anchored = false;  // starts with "^": can only match at the content's start
  std::string prefix;     // literal text an anchored match must begin with
};

// Parallel to rulesMap.at(type).
const std::vector<RuleHint>& hintsOf(char type);

}  // namespace ploxa::sdp::grammar
