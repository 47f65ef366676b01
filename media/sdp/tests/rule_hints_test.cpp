/*
 * Compares the hints, which let the parser pass over a rule cheaply, with the RE2 expressions they
 * are meant to agree with. One test runs a pool of line contents through the rules of all types
 * and requires that a hint admits whatever its expression matches. The other pins the exact hints
 * of a few attribute rules, so that a hint that has become too loose to help is noticed too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <re2/re2.h>

#include "ploxa/sdp/grammar.h"
#include "rule_hints.h"

namespace ploxa::sdp::grammar {
namespace {

// Line contents of every fixture, and lines that sit next to a rule's literal words.
std::vector<std::string> contents() {
  // Near misses stand beside full words, such as "ice-lite", "ice-litex" and "ice-", to show a
  // prefix that is one character too long or too short.
  std::vector<std::string> out = {"sendrecv",
                                  "sendonly x",
                                  "inactive",
                                  "sendrecvonly",
                                  "send",
                                  "recvonlyx",
                                  "ice-lite",
                                  "ice-litex",
                                  "ice-",
                                  "extmap-allow-mixed",
                                  "extmap-allow",
                                  "rtcp-mux",
                                  "rtcp-mu",
                                  "rtcp-rsize",
                                  "end-of-candidates",
                                  "TIAS:64",
                                  "AS:30",
                                  "RS:1",
                                  "ASX:1",
                                  "IN IP4 1.2.3.4",
                                  "simulcast: a",
                                  "x-google-flag:conference"};
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(PLOXA_SDP_FIXTURES))) {
    if (entry.path().extension() != ".sdp") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      // getline removes only the "\n", so the CR of a CRLF file has to go here.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Cuts off the type letter and "=", since rules see only what follows them.
      if (line.size() >= 2) out.push_back(line.substr(2));
    }
  }
  return out;
}

// The parser skips a rule whose hint refuses a line: a hint must never refuse a line its
// expression matches.
TEST(RuleHintsTest, NeverRefuseALineTheExpressionMatches) {
  const auto lines = contents();
  for (const auto& [type, rules] : rulesMap) {
    const auto& hints = hintsOf(type);
    // Hints are matched to rules by index, so the lists must be equally long before the loop uses
    // i on both.
    ASSERT_EQ(hints.size(), rules.size());
    for (std::size_t i = 0; i < rules.size(); ++i) {
      for (const auto& content : lines) {
        const bool matches =
            rules[i].reg->Match(content, 0, content.size(), re2::RE2::UNANCHORED, nullptr, 0);
        // The check runs one way only: a hint that admits a line its expression refuses costs time
        // but loses nothing.
        if (!matches) continue;
        SCOPED_TRACE(std::string(1, type) + " " + rules[i].reg->pattern() + " on " + content);
        const auto& prefixes = hints[i].prefixes;
        // An empty prefix list means that the hint sets no condition on how the line starts.
        EXPECT_TRUE(prefixes.empty() ||
                    std::any_of(prefixes.begin(), prefixes.end(),
                                [&](const std::string& p) { return content.starts_with(p); }));
        const auto& candidates = candidatesOf(type, content);
        EXPECT_NE(std::find(candidates.begin(), candidates.end(), i), candidates.end());
        // An anchored hint claims that a match can only begin at the first byte, so matching from
        // there must succeed as well.
        if (hints[i].anchored) {
          EXPECT_TRUE(
              rules[i].reg->Match(content, 0, content.size(), re2::RE2::ANCHOR_START, nullptr, 0));
        }
      }
    }
  }
}

TEST(RuleHintsTest, LiteralWordsOfLeadingGroupsNarrowTheSearch) {
  const auto& hints = hintsOf('a');
  const auto& rules = rulesMap.at('a');
  // Finds a rule by its single key or its list key. An unknown name is reported with ADD_FAILURE,
  // because ASSERT macros cannot be used in a function that returns a value; the empty hint lets
  // the test go on.
  const auto hintFor = [&](const std::string& name) {
    for (std::size_t i = 0; i < rules.size(); ++i) {
      if (rules[i].name == name || rules[i].push == name) return hints[i];
    }
    ADD_FAILURE() << "no rule " << name;
    return RuleHint{};
  };
  EXPECT_EQ(hintFor("direction").prefixes,
            (std::vector<std::string>{"sendrecv", "recvonly", "sendonly", "inactive"}));
  EXPECT_EQ(hintFor("icelite").prefixes, std::vector<std::string>{"ice-lite"});
  EXPECT_EQ(hintFor("rtp").prefixes, std::vector<std::string>{"rtpmap:"});
  // This word may stand later in the line, as in "foo x-google-flag:conference".
  EXPECT_FALSE(hintFor("xGoogleFlag").anchored);
  EXPECT_TRUE(hintFor("invalid").prefixes.empty());
}

}  // namespace
}  // namespace ploxa::sdp::grammar
