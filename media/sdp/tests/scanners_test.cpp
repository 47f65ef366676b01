/*
 * Holds the hand-written scanners to the RE2 expressions they replace. A pool of contents is built
 * from edge cases, fixture files and a generated offer, then enlarged with random edits. For each
 * rule that has a scanner, both readers get the same bytes, and their verdicts and group positions
 * must agree unless the scanner says it is unsure. Final counts guard against the comparison
 * passing because little was compared.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "browser_offer.h"
#include "ploxa/sdp/grammar.h"
#include "rule_hints.h"

namespace ploxa::sdp::grammar {
namespace {

// Splits text into lines, drops a trailing CR and the two bytes of type letter and "=", and
// appends the rest to out. Lines shorter than two bytes are left out; a line of exactly two gives
// an empty content, which is a case of its own.
void addContents(std::vector<std::string>& out, const std::string& text) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() >= 2) out.push_back(line.substr(2));
  }
}

// Contents of every fixture and of the browser-size offer, and lines at the edges of the
// scanned expressions: optional parts cut short, given back, or doubled.
std::vector<std::string> corpus() {
  // Many entries break off inside an optional part, where an expression backs up and matches
  // without it. In "raddr x rport" the second word has no value, so a scanner that has already
  // noted the address must undo that as the expression does.
  std::vector<std::string> out = {
      "ssrc:5",
      "ssrc:5 ",
      "ssrc:",
      "ssrc: ",
      "ssrc: x",
      "ssrc:5 :v",
      "ssrc:5 a:",
      "ssrc:5a",
      "ssrc:5  x",
      "ssrc:5 a-b_c:x:y\t",
      "extmap:1/ x",
      "extmap:/send x",
      "extmap: x",
      "extmap:1 urn:ietf:params:rtp-hdrext:encrypt",
      "extmap:1 urn:ietf:params:rtp-hdrext:encrypt ",
      "extmap:1 urn:ietf:params:rtp-hdrext:encrypt x y z",
      "extmap:1/sendonly urn:ietf:params:rtp-hdrext:encrypt x",
      "extmap:1 urn:ietf:params:rtp-hdrext:encryptx y",
      "extmap:1/send-only x",
      "extmap:12",
      "rtcp-fb:* nack",
      "rtcp-fb:** nack",
      "rtcp-fb: nack",
      "rtcp-fb:*",
      "rtcp-fb:96 nack ",
      "rtcp-fb:96 trr-int 100",
      "rtcp-fb:* trr-int ",
      "rtcp-fb:96  trr-int 1",
      "rtcp-fb:96 a b c",
      "rtpmap:96 VP8 / 90000 /  2",
      "rtpmap:96 VP8/",
      "rtpmap:96 VP8/90000/",
      "rtpmap:96 VP8 x",
      "rtpmap:96",
      "rtpmap: ",
      "rtpmap:96 a.b-c_d/1 /2 3",
      "fmtp:96",
      "fmtp: x",
      "fmtp:96 ",
      "candidate:1 1 udp 2 192.0.2.1 9 typ host raddr  rport 9 generation 0",
      "candidate:1 1 udp 2 192.0.2.1 9 typ host raddr x rport",
      "candidate:1 1 udp 2 192.0.2.1 9 typ host raddr  rport",
      "candidate:1 1 udp 2 192.0.2.1 9 typ host raddr x port 5 tcptype a",
      "candidate:1 1 udp 2 192.0.2.1 9 typ host network-cost 5 generation 1",
      "candidate:1 1 udp 2 192.0.2.1 9 typ",
      "candidate:     typ ",
      "rtcp:9 IN IP4",
      "rtcp:9 IN IPx 1",
      "rtcp:9 IN IP4 ",
      "rtcp:9 IN IP44 a",
      "rtcp:9  IP4 a",
      "rtcp:",
      "rtcp:9 x",
      "msid-semantic:WMS x",
      "msid-semantic:\tWMS *",
      "msid-semantic: WMSx",
      "msid-semantic:  WMS",
      "msid-semantic: ",
      "group:BUNDLE",
      "group: 0 1",
      "fingerprint:sha-256",
      "fingerprint: ",
      "ssrc-group:FID",
      "ssrc-group:!#$%&'*+,-./ 1",
      "mid:",
      "mid:a b",
      "setup:act-pass",
      "ice-ufrag:a\tb",
      "msid:",
      "sendrecvx",
      "rtcp-muxx",
      "video 9/2 RTP/AVP 96",
      "video 9/2x RTP/AVP",
      "video 9/ RTP",
      "video 9",
      "video  ",
      " 9 RTP/AVP",
      "video 9 RTP/AVP",
      "IN IP4 a/b",
      "IN IP4 a/",
      "IN IPx",
      "IN IP4",
      "IN IP4 \\S",
      "IN IP4 1.2.3.4/127/2",
      "0",
      "0 ",
      "",
      "x",
      "1 2 3",
      "- 1 2 IN IP4 a",
      "- 1 2 IN IP4",
      "-  2 IN IP 4 a",
      "a b c d IP5 e f"};
  // The order of directory entries is unspecified, so the same random seed may pair edits with
  // different lines on another machine. A failing line should be taken from the message, not from
  // its position.
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(PLOXA_SDP_FIXTURES))) {
    if (entry.path().extension() != ".sdp") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    addContents(out, text.str());
  }
  addContents(out, fixtures::browserOffer(3));
  return out;
}

// Edits drawn from the characters and words the expressions turn on.
std::string mutate(std::string line, std::mt19937& rng) {
  // Insertion uses a whole piece, overwriting only its first byte. The words are those that open
  // optional parts, and "\xe9" alone is not valid UTF-8.
  static const char* const kPieces[] = {" ",
                                        "  ",
                                        "/",
                                        ":",
                                        "*",
                                        "\t",
                                        "-",
                                        "_",
                                        ".",
                                        "0",
                                        "7",
                                        "a",
                                        "S",
                                        "\\",
                                        "!",
                                        " IP4 ",
                                        " IP",
                                        " typ ",
                                        " raddr ",
                                        " rport ",
                                        " tcptype ",
                                        " generation ",
                                        "\n",
                                        " trr-int ",
                                        " network-id ",
                                        " network-cost ",
                                        " urn:ietf:params:rtp-hdrext:encrypt",
                                        "\xe9",
                                        "/sendonly"};
  const int edits = 1 + static_cast<int>(rng() % 3);
  for (int i = 0; i < edits; ++i) {
    // The range includes the position after the last byte, so pieces can be appended. Erasing and
    // overwriting need an existing byte, hence their checks against the size.
    const std::size_t at = line.empty() ? 0 : rng() % (line.size() + 1);
    switch (rng() % 3) {
      case 0:
        line.insert(at, kPieces[rng() % std::size(kPieces)]);
        break;
      case 1:
        // Takes out one to four bytes; erase stops at the end of the string if fewer remain.
        if (at < line.size()) line.erase(at, 1 + rng() % 4);
        break;
      default:
        if (at < line.size()) line[at] = kPieces[rng() % std::size(kPieces)][0];
        break;
    }
  }
  return line;
}

// The group as an offset and a size, or -1 when it did not take part in the match.
std::pair<long, long> place(const re2::StringPiece& group, std::string_view content) {
  // RE2 marks a group that took no part with a null pointer, while a group that matched nothing
  // has a real position and size 0. For example, an empty group at offset 5 gives {5, 0}, not {-1,
  // -1}, and the two must not be mixed up.
  if (group.data() == nullptr) return {-1, -1};
  return {static_cast<long>(group.data() - content.data()), static_cast<long>(group.size())};
}

// A scanner stands in for its expression: whatever it is sure of, it must read exactly as
// the expression does, down to which groups took part and where.
TEST(ScannersTest, ReadEveryLineAsTheirExpression) {
  std::vector<std::string> lines = corpus();
  std::mt19937 rng(20261214);
  // Taken before the list grows, so that each round edits the original lines and not the results
  // of earlier rounds. After 40 rounds the list is 41 times its first size.
  const std::size_t seeds = lines.size();
  for (int round = 0; round < 40; ++round) {
    for (std::size_t i = 0; i < seeds; ++i) lines.push_back(mutate(lines[i], rng));
  }

  std::size_t scanned = 0;
  std::size_t compared = 0;
  // Reused, and the trace text made only on a failure: under ASan every allocation walks the
  // stack, and a million of them outran the entry's time-out.
  Groups byScanner;
  Groups byExpression;
  for (const auto& [type, rules] : rulesMap) {
    const auto& hints = hintsOf(type);
    for (std::size_t r = 0; r < rules.size(); ++r) {
      // A rule without a scanner has nothing to compare.
      if (hints.at(r).scan == nullptr) continue;
      ++scanned;
      const re2::RE2& reg = *rules[r].reg;
      for (const std::string& line : lines) {
        const std::string_view content(line);
        const Scan scan = hints[r].scan(content, byScanner);
        // Being unsure is a permitted answer and makes no claim about the line, so it is neither
        // compared nor counted.
        if (scan == Scan::kUnsure) continue;
        ++compared;
        // Slot 0 is the whole match, hence the extra one. Assigning afresh also clears the groups
        // of the previous line.
        byExpression.assign(1 + static_cast<std::size_t>(reg.NumberOfCapturingGroups()), {});
        // The match runs on the same buffer that the scanner saw, because place turns pointers
        // into offsets from content.
        const bool matched = reg.Match(re2::StringPiece(content.data(), content.size()), 0,
                                       content.size(), re2::RE2::UNANCHORED, byExpression.data(),
                                       static_cast<int>(byExpression.size()));
        const auto where = [&] {
          return std::string(1, type) + " " + reg.pattern() + " on \"" + line + "\"";
        };
        // Both directions count: a scanner may neither claim a line its expression refuses nor
        // refuse one it matches.
        ASSERT_EQ(scan == Scan::kMatch, matched) << where();
        // Without a match the groups carry no meaning.
        if (!matched) continue;
        // Must stop here on a difference, since the loop below indexes both lists by the same k.
        ASSERT_EQ(byScanner.size(), byExpression.size()) << where();
        for (std::size_t k = 0; k < byExpression.size(); ++k) {
          EXPECT_EQ(place(byScanner[k], content), place(byExpression[k], content))
              << where() << ", group " << k;
        }
      }
    }
  }
  // The rules a browser's offer is made of have scanners; a changed expression loses its
  // own and shows here.
  EXPECT_EQ(scanned, 37U);
  // A scanner that answered kUnsure to everything would pass the loop without a single check; this
  // lower bound catches a broad slide in that direction.
  EXPECT_GT(compared, 100000U);
}

}  // namespace
}  // namespace ploxa::sdp::grammar
