/*
 * Pins the SDP rule table from both sides: what parse reads from a line, and which line write
 * makes of an object. The larger tests walk tables of rows, so covering another form of an
 * attribute means adding a row. Reading tests place a line in a media section or at session level
 * and look up one member of the JSON result; the writing test starts from hand-built JSON and
 * searches the text. The rest check the table's shape, hasValue, and lines that more than one rule
 * could claim.
 */
#include <gtest/gtest.h>

#include <string>

#include "ploxa/sdp/grammar.h"
#include "ploxa/sdp/sdp.h"

namespace ploxa::sdp {
namespace {

using json = nlohmann::json;

// Walks the table once, counting rules and collecting type letters, so an added or lost rule shows
// as a changed number. The totals fit together: 42 of the 55 rules belong to "a", which leaves 13
// for the 13 other letters.
TEST(GrammarTest, HoldsFourteenLineTypesAndFiftyFiveRules) {
  std::size_t rules = 0;
  std::string letters;
  for (const auto& [type, list] : grammar::rulesMap) {
    letters += type;
    rules += list.size();
    for (const auto& rule : list) {
      // The two sides must differ, so a rule has either a format string or a formatFunc, not both
      // and not neither. With an empty format the left side is true, and the right is false only
      // if formatFunc is set.
      EXPECT_NE(rule.format.empty(), rule.formatFunc == nullptr) << type << " " << rule.name;
      EXPECT_FALSE(!rule.name.empty() && !rule.push.empty());
    }
  }
  // This fixes the iteration order too, since letters are gathered as the map yields them and must
  // come out ascending.
  EXPECT_EQ(letters, "abceimoprstuvz");
  EXPECT_EQ(rules, 55u);
  EXPECT_EQ(grammar::rulesMap.at('a').size(), 42u);
}

// A number counts as present even when it is 0, so a port of 0 is not taken for a missing field,
// while "", false, null and empty containers count as absent.
TEST(GrammarTest, HasValue) {
  const json o = {{"zero", 0},       {"text", "x"},          {"empty", ""},           {"no", false},
                  {"null", nullptr}, {"arr", json::array()}, {"obj", json::object()}, {"f", 1.5}};
  const struct {
    const char* key;
    bool expected;
  } rows[] = {{"zero", true},  {"text", true}, {"f", true},    {"empty", false},  {"no", false},
              {"null", false}, {"arr", false}, {"obj", false}, {"missing", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(grammar::hasValue(o, row.key), row.expected);
  }
  // The key is looked up in objects only: the array has an element at index 0, yet "0" finds
  // nothing.
  EXPECT_FALSE(grammar::hasValue(json::array({1}), "0"));
}

// Each row: one SDP line inside a media section, and the member it must leave there.
TEST(GrammarTest, AttributeRulesParseTheirFields) {
  // Rows that expect an array hold attributes collected into a list; the others hold a single
  // value or object. Optional parts that a line lacks leave no key, as in "a=ssrc:5 ", which
  // yields only the id. The payload of rtcp-fb stays text, unlike that of rtpmap, since "*" also
  // fits there.
  const struct {
    const char* line;
    const char* key;
    // A number cut short or followed by other text still gives a value: "a=ptime:" gives 0, and
    // "a=ptime:20x" gives 20.
    json expected;
  } rows[] = {
      {"a=rtpmap:111 opus/48000/2", "rtp",
       json::array({{{"payload", 111}, {"codec", "opus"}, {"rate", 48000}, {"encoding", "2"}}})},
      {"a=fmtp:96 apt=100", "fmtp", json::array({{{"payload", 96}, {"config", "apt=100"}}})},
      {"a=control:streamid=0", "control", "streamid=0"},
      {"a=rtcp:9 IN IP4 0.0.0.0",
       "rtcp",
       {{"port", 9}, {"netType", "IN"}, {"ipVer", 4}, {"address", "0.0.0.0"}}},
      {"a=rtcp-fb:* trr-int 5", "rtcpFbTrrInt", json::array({{{"payload", "*"}, {"value", 5}}})},
      {"a=rtcp-fb:96 nack pli", "rtcpFb",
       json::array({{{"payload", "96"}, {"type", "nack"}, {"subtype", "pli"}}})},
      {"a=extmap:5/sendonly urn:x", "ext",
       json::array({{{"value", 5}, {"direction", "sendonly"}, {"uri", "urn:x"}}})},
      {"a=extmap:1 urn:ietf:params:rtp-hdrext:encrypt urn:y cfg", "ext",
       json::array({{{"value", 1},
                     {"encrypt-uri", "urn:ietf:params:rtp-hdrext:encrypt"},
                     {"uri", "urn:y"},
                     {"config", "cfg"}}})},
      {"a=extmap-allow-mixed", "extmapAllowMixed", "extmap-allow-mixed"},
      {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:abc", "crypto",
       json::array({{{"id", 1}, {"suite", "AES_CM_128_HMAC_SHA1_80"}, {"config", "inline:abc"}}})},
      {"a=setup:actpass", "setup", "actpass"},
      {"a=mid:video1", "mid", "video1"},
      {"a=msid:s t", "msid", "s t"},
      {"a=ptime:", "ptime", 0},
      {"a=ptime:20x", "ptime", 20},
      {"a=maxptime:120", "maxptime", 120},
      {"a=recvonly", "direction", "recvonly"},
      {"a=ice-lite", "icelite", "ice-lite"},
      {"a=ice-ufrag:F7gI", "iceUfrag", "F7gI"},
      {"a=ice-pwd:x9cml", "icePwd", "x9cml"},
      {"a=fingerprint:sha-256 AA:BB", "fingerprint", {{"type", "sha-256"}, {"hash", "AA:BB"}}},
      {"a=candidate:0 1 UDP 2113667327 203.0.113.1 54400 typ host", "candidates",
       json::array({{{"foundation", "0"},
                     {"component", 1},
                     {"transport", "UDP"},
                     {"priority", 2113667327},
                     {"ip", "203.0.113.1"},
                     {"port", 54400},
                     {"type", "host"}}})},
      {"a=end-of-candidates", "endOfCandidates", "end-of-candidates"},
      {"a=remote-candidates:1 1.2.3.4 5", "remoteCandidates", "1 1.2.3.4 5"},
      {"a=ice-options:trickle", "iceOptions", "trickle"},
      {"a=ssrc:1234 cname:a:b", "ssrcs",
       json::array({{{"id", 1234}, {"attribute", "cname"}, {"value", "a:b"}}})},
      {"a=ssrc-group:FID 1 2", "ssrcGroups",
       json::array({{{"semantics", "FID"}, {"ssrcs", "1 2"}}})},
      {"a=msid-semantic:WMS *", "msidSemantic", {{"semantic", "WMS"}, {"token", "*"}}},
      {"a=group:BUNDLE 0 1", "groups", json::array({{{"type", "BUNDLE"}, {"mids", "0 1"}}})},
      {"a=rtcp-mux", "rtcpMux", "rtcp-mux"},
      {"a=rtcp-rsize", "rtcpRsize", "rtcp-rsize"},
      {"a=sctpmap:5000 webrtc-datachannel 1024",
       "sctpmap",
       {{"sctpmapNumber", 5000}, {"app", "webrtc-datachannel"}, {"maxMessageSize", 1024}}},
      {"a=foo x-google-flag:conference", "xGoogleFlag", "conference"},
      {"a=rid:1 send max-width=1280", "rids",
       json::array({{{"id", "1"}, {"direction", "send"}, {"params", "max-width=1280"}}})},
      {"a=imageattr:97 send [x=800,y=640] recv *", "imageattrs",
       json::array({{{"pt", "97"},
                     {"dir1", "send"},
                     {"attrs1", "[x=800,y=640]"},
                     {"dir2", "recv"},
                     {"attrs2", "*"}}})},
      {"a=simulcast:send 1;2", "simulcast", {{"dir1", "send"}, {"list1", "1;2"}}},
      {"a=simulcast: send rid=1;2", "simulcast_03", {{"value", "send rid=1;2"}}},
      {"a=framerate:30", "framerate", 30.0},
      {"a=source-filter: incl IN IP4 * 10.0.0.1",
       "sourceFilter",
       {{"filterMode", "incl"},
        {"netType", "IN"},
        {"addressTypes", "IP4"},
        {"destAddress", "*"},
        {"srcList", "10.0.0.1"}}},
      {"a=ts-refclk:ptp=IEEE1588-2008", "tsRefclk", "ptp=IEEE1588-2008"},
      {"a=mediaclk:direct=0", "mediaclk", "direct=0"},
      {"a=sctp-port:5000", "sctpPort", 5000},
      {"a=max-message-size:262144", "maxMessageSize", 262144},
      {"a=x-unknown:5000", "invalid", json::array({{{"value", "x-unknown:5000"}}})},
      // Browser forms that fell through to "invalid".
      {"a=ssrc:5 ", "ssrcs", json::array({{{"id", 5}}})},
      {"a=msid-semantic: WMS", "msidSemantic", {{"token", "WMS"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    // The "m=" line comes first so that the tested line falls into media[0] and not into the
    // session.
    const json session = parse(std::string("m=audio 9 RTP/AVP 0\r\n") + row.line + "\r\n");
    const json& media = session.at("media").at(0);
    // ASSERT, because at() below throws on a missing key. A failure ends the whole test, so later
    // rows do not run; the dump shows where the line went instead.
    ASSERT_TRUE(media.contains(row.key)) << media.dump();
    EXPECT_EQ(media.at(row.key), row.expected);
    // JSON equality compares numbers by value, so 30 equals 30.0 and the check above would accept
    // the wrong kind. The dumps differ, "30" against "30.0".
    EXPECT_EQ(media.at(row.key).dump(), row.expected.dump()) << "JSON kinds differ";
  }
}

// Covers the line types other than "a" and "m". With no "m=" line in the text, the fields land in
// the session object itself.
TEST(GrammarTest, SessionRulesParseTheirFields) {
  const struct {
    const char* line;
    const char* key;
    json expected;
  } rows[] = {
      {"v=0", "version", 0},
      {"o=- 20518 0 IN IP4 203.0.113.1",
       "origin",
       {{"username", "-"},
        {"sessionId", 20518u},
        {"sessionVersion", 0u},
        {"netType", "IN"},
        {"ipVer", 4},
        {"address", "203.0.113.1"}}},
      {"s=session", "name", "session"},
      {"i=info", "description", "info"},
      {"u=http://x", "uri", "http://x"},
      {"e=a@b", "email", "a@b"},
      {"p=+1 555", "phone", "+1 555"},
      {"z=2882844526 -1h", "timezones", "2882844526 -1h"},
      {"r=7d 1h 0 25h", "repeats", "7d 1h 0 25h"},
      {"t=0 0", "timing", {{"start", 0}, {"stop", 0}}},
      {"c=IN IP4 10.0.0.1/127", "connection", {{"version", 4}, {"ip", "10.0.0.1"}, {"ttl", 127}}},
      {"b=AS:30", "bandwidth", json::array({{{"type", "AS"}, {"limit", 30}}})},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    const json session = parse(row.line);
    ASSERT_TRUE(session.contains(row.key)) << session.dump();
    // Signed and unsigned numbers print alike, so the u suffixes in the origin row have no effect
    // on this check.
    EXPECT_EQ(session.at(row.key).dump(), row.expected.dump());
  }
}

// Each row: an object and the line the writer makes of it.
TEST(GrammarTest, TemplatesChosenPerObject) {
  // The writer picks the parts of a line from the members an object has, and a part that needs a
  // missing member is dropped with its companions. An ssrc value without an attribute gives just
  // "a=ssrc:5", and an rtcp object without an address loses its net type and IP version too.
  const struct {
    const char* label;
    json session;
    // An empty slot is kept where position carries meaning: an encoding without a rate gives
    // "x//2", so the 2 stays in third place and does not look like a rate. An empty encoding
    // counts as absent.
    const char* expectedLine;
  } rows[] = {
      {"connection without ttl",
       {{"connection", {{"version", 4}, {"ip", "1.2.3.4"}}}},
       "c=IN IP4 1.2.3.4"},
      {"connection with ttl",
       {{"connection", {{"version", 4}, {"ip", "1.2.3.4"}, {"ttl", 127}}}},
       "c=IN IP4 1.2.3.4/127"},
      {"rtpmap with encoding but no rate",
       {{"media", {{{"rtp", {{{"payload", 1}, {"codec", "x"}, {"encoding", "2"}}}}}}}},
       "a=rtpmap:1 x//2"},
      {"rtpmap with empty encoding",
       {{"media",
         {{{"rtp", {{{"payload", 111}, {"codec", "opus"}, {"rate", 48000}, {"encoding", ""}}}}}}}},
       "a=rtpmap:111 opus/48000"},
      {"rtpmap with numeric encoding",
       {{"media",
         {{{"rtp", {{{"payload", 111}, {"codec", "opus"}, {"rate", 48000}, {"encoding", 2}}}}}}}},
       "a=rtpmap:111 opus/48000/2"},
      {"extmap value and uri only",
       {{"media", {{{"ext", {{{"value", 1}, {"uri", "urn:x"}}}}}}}},
       "a=extmap:1 urn:x"},
      {"extmap with direction and config",
       {{"media",
         {{{"ext",
            {{{"value", 1}, {"direction", "recvonly"}, {"uri", "urn:x"}, {"config", "c"}}}}}}}},
       "a=extmap:1/recvonly urn:x c"},
      {"ssrc with value but no attribute",
       {{"media", {{{"ssrcs", {{{"id", 5}, {"value", "v"}}}}}}}},
       "a=ssrc:5"},
      {"candidate with network-id but no generation",
       {{"media",
         {{{"candidates",
            {{{"foundation", "f"},
              {"component", 1},
              {"transport", "udp"},
              {"priority", 7},
              {"ip", "1.2.3.4"},
              {"port", 9},
              {"type", "host"},
              {"network-id", 3}}}}}}}},
       "a=candidate:f 1 udp 7 1.2.3.4 9 typ host network-id 3"},
      {"framerate", {{"media", {{{"framerate", 30.0}}}}}, "a=framerate:30.0"},
      {"rtcp without address",
       {{"media", {{{"rtcp", {{"port", 9}, {"netType", "IN"}, {"ipVer", 4}}}}}}},
       "a=rtcp:9"},
      {"candidate with rport but no raddr",
       {{"media",
         {{{"candidates",
            {{{"foundation", "f"},
              {"component", 1},
              {"transport", "udp"},
              {"priority", 7},
              {"ip", "1.2.3.4"},
              {"port", 9},
              {"type", "srflx"},
              {"rport", 5}}}}}}}},
       "a=candidate:f 1 udp 7 1.2.3.4 9 typ srflx"},
      {"msid-semantic without token",
       {{"msidSemantic", {{"semantic", "WMS"}}}},
       "a=msid-semantic: WMS "},
      {"data channel section",
       {{"media", {{{"sctpPort", 5000}, {"maxMessageSize", 262144}}}}},
       "a=sctp-port:5000\r\na=max-message-size:262144"},
      {"origin without username",
       {{"origin",
         {{"sessionId", 1},
          {"sessionVersion", 2},
          {"netType", "IN"},
          {"ipVer", 4},
          {"address", "x"}}}},
       "o= 1 2 IN IP4 x"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // A copy is needed because the rows are const and write fills its defaults into the object it
    // is given.
    json session = row.session;
    const std::string text = write(session);
    // The added "\r\n" pins the end of the line; without it "a=ssrc:5" would also be found inside
    // "a=ssrc:5 v". A search leaves room for other lines the writer emits, such as the default
    // "s=-".
    EXPECT_NE(text.find(std::string(row.expectedLine) + "\r\n"), std::string::npos) << text;
  }
}

// A narrow rule has to be tried before a general one that fits the same line. For example,
// "trr-int 5" has the same shape as "nack pli" and could be read as a feedback type and subtype.
TEST(GrammarTest, RuleOrderDecidesWhichRuleTakesALine) {
  const json media = parse(
                         "m=video 9 RTP/AVP 96\n"
                         "a=rtcp-fb:* trr-int 5\n"
                         "a=extmap-allow-mixed\n"
                         "a=simulcast:send 1;2\n"
                         "a=unknown-thing:1\n")
                         .at("media")
                         .at(0);
  EXPECT_FALSE(media.contains("rtcpFb"));
  EXPECT_EQ(media.at("rtcpFbTrrInt").size(), 1u);
  EXPECT_FALSE(media.contains("ext"));
  EXPECT_FALSE(media.contains("simulcast_03"));
  // A line that no specific rule takes is kept as its text without the leading "a=".
  EXPECT_EQ(media.at("invalid"), json::array({{{"value", "unknown-thing:1"}}}));
}

}  // namespace
}  // namespace ploxa::sdp
