// Hand scanners for the grammar's busiest expressions: a browser's offer holds thousands of
// rtpmap, rtcp-fb, fmtp, extmap, ssrc and candidate lines, and running the matcher with
// capture groups over each is most of a parse.
//
// A scanner fills the groups exactly as its expression would, or says it is unsure, and the
// parser then runs the expression itself. Scanners are found by the expression's own text,
// so an expression that changes loses its scanner instead of being read differently.
#pragma once

#include <string_view>
#include <vector>

#include <re2/re2.h>

namespace ploxa::sdp::grammar {

// A rule's capture groups, group 0 the whole match; an unmatched group has no data.
using Groups = std::vector<re2::StringPiece>;

enum class Scan { kMatch, kNoMatch, kUnsure };

// Searches `content` as the expression would (anchored or not); on kMatch `groups` holds
// 1 + the expression's group count entries.
using Scanner = Scan (*)(std::string_view content, Groups& groups);

// The scanner of `expression`, or nullptr when it has none.
[[nodiscard]] Scanner scannerFor(std::string_view expression);

}  // namespace ploxa::sdp::grammar
