/*
 * Builds the table of SDP rules and the lookup tables that narrow down which rules to try on a
 * line. Each rule goes through add(), which stores it and its hint at the same index;
 * buildDispatch() then turns the hints into lists of rule indices per first byte, and
 * indexByType() points flat arrays at the results. This happens once, on the first call of
 * built(), and the tables are only read afterwards. rulesOf(), hintsOf() and candidatesOf() answer
 * from them by line type, while the format functions pick a writing template by asking
 * LineFields::has() which fields a line holds.
 */
#include "ploxa/sdp/grammar.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <re2/re2.h>

#include "rule_hints.h"

namespace ploxa::sdp::grammar {

namespace {

using json = nlohmann::json;
using FormatFunc = std::function<void(const LineFields&, std::string&)>;

// A rule together with its hint, held only until add() moves them into their separate lists.
struct Def {
  Rule rule;
  RuleHint hint;
};

// Per first byte of a content, and last for an empty one, the rules that may take it.
using Dispatch = std::array<std::vector<std::uint8_t>, 257>;

// For one letter, index i means the same rule in rules, in hints and in the lists of dispatch. The
// pointer arrays refer to the maps of this very object; in a copy they would still point into the
// original, so they are filled last.
struct Built {
  RulesMap rules;
  std::map<char, std::vector<RuleHint>> hints;
  std::map<char, Dispatch> dispatch;
  // The same by a line's first byte, for the parser's lookups per line; null where a letter
  // has no rules.
  std::array<const std::vector<Rule>*, 256> rulesByType{};
  std::array<const std::vector<RuleHint>*, 256> hintsByType{};
  std::array<const Dispatch*, 256> dispatchByType{};
};

// "^(sendrecv|recvonly|...)": the plain words of a leading group of alternatives that is
// not optional; empty for any other form.
std::vector<std::string> leadingWords(std::string_view reg) {
  std::vector<std::string> words;
  // "(?" opens a non-capturing group or sets flags, which this simple reading does not cover.
  if (reg.substr(0, 2) != "^(" || reg.substr(0, 3) == "^(?") return words;
  const auto close = reg.find(')');
  if (close == std::string_view::npos) return words;
  const std::string_view inner = reg.substr(2, close - 2);
  // An escape, a character class or a nested group makes the alternatives more than plain words.
  // "^(\d*) " is turned down here by its backslash.
  const bool plain = std::all_of(inner.begin(), inner.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '|';
  });
  const bool optional = close + 1 < reg.size() &&
                        std::string_view("*?{").find(reg[close + 1]) != std::string_view::npos;
  if (!plain || optional || inner.find('|') == std::string_view::npos) return words;
  // Cuts at each bar: "TIAS|AS|CT|RR|RS" gives five words, the last one taken when no further bar
  // is found, where substr() stops at the end of the text.
  std::size_t start = 0;
  for (auto bar = inner.find('|');; bar = inner.find('|', start)) {
    words.emplace_back(inner.substr(start, bar - start));
    // An empty alternative lets the group match nothing, so no word could be required of the
    // content.
    if (words.back().empty()) return {};
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return words;
}

// What the matcher may skip: an expression anchored with "^" can only match at the start,
// and only a content that begins with its literal prefix.
RuleHint literalHint(std::string_view reg) {
  RuleHint hint;
  // Without "^" a match may begin anywhere, as for the x-google-flag rule, so the hint stays empty
  // and excludes nothing.
  if (reg.empty() || reg[0] != '^') return hint;
  hint.anchored = true;
  hint.prefixes = leadingWords(reg);
  if (!hint.prefixes.empty()) return hint;
  constexpr std::string_view kSpecial = "\\()[].*+?{}|$^";
  constexpr std::string_view kQuantifier = "*+?{";
  // Opening capturing groups consume nothing, so "^(ice-lite)" must start with "ice-lite";
  // unless an alternative or an optional group somewhere may take another path.
  std::string prefix;
  // Starts behind the "^"; afterwards i is above 1 only if groups were skipped.
  std::size_t i = 1;
  while (i + 1 < reg.size() && reg[i] == '(' && reg[i + 1] != '?') ++i;
  if (i > 1) {
    if (reg.find('|') != std::string_view::npos) return hint;
    // Deliberately coarse: a quantifier after any closing parenthesis gives the prefix up. That
    // costs a shortcut but cannot make the parser miss a match.
    for (auto close = reg.find(')'); close != std::string_view::npos;
         close = reg.find(')', close + 1)) {
      if (close + 1 < reg.size() && kQuantifier.find(reg[close + 1]) != std::string_view::npos) {
        return hint;
      }
    }
  }
  for (; i < reg.size(); ++i) {
    if (kSpecial.find(reg[i]) != std::string_view::npos) break;
    // A character with a quantifier may be absent or repeated, so the prefix ends before it:
    // "^ab*c" gives only "a".
    if (i + 1 < reg.size() && kQuantifier.find(reg[i + 1]) != std::string_view::npos) break;
    prefix += reg[i];
  }
  // Typical results are "rtpmap:" for "^rtpmap:(\d*) ..." and "ice-lite" for "^(ice-lite)". An
  // expression such as "^(\d*)$" leaves nothing, and its rule is then tried on any content.
  if (!prefix.empty()) hint.prefixes.push_back(std::move(prefix));
  return hint;
}

// Both parts of the hint come from the same text that compile() gets, so a changed expression also
// changes its prefix.
RuleHint hintOf(std::string_view reg) {
  RuleHint hint = literalHint(reg);
  hint.scan = scannerFor(reg);
  return hint;
}

// Latin-1: the content is matched byte by byte, as SDP text is not necessarily UTF-8.
std::shared_ptr<const re2::RE2> compile(const char* reg) {
  re2::RE2::Options options;
  options.set_encoding(re2::RE2::Options::EncodingLatin1);
  // Lets "." stand for a newline too, so that "(.*)" takes every byte up to the end of the
  // content.
  options.set_dot_nl(true);
  auto compiled = std::make_shared<const re2::RE2>(reg, options);
  // RE2 reports a malformed expression through ok() and does not throw. As the table is built
  // while the program loads, a mistake in it stops the program at the start and not at the first
  // line that needs the rule.
  if (!compiled->ok()) throw std::logic_error("SDP grammar: " + compiled->error());
  return compiled;
}

// The list of names stays empty and there is one type: the captured value itself is stored under
// the name, with no object around it.
Def single(std::string name, const char* reg, char type, std::string format) {
  return {Rule{std::move(name), "", compile(reg), {}, {type}, std::move(format), nullptr},
          hintOf(reg)};
}

// The fields go into an object under the name. Names and types run parallel to the capturing
// groups, so a group added to the expression needs an entry in both. A func is passed together
// with an empty format.
Def object(std::string name, const char* reg, std::vector<std::string> names,
           std::vector<char> types, std::string format, FormatFunc func = nullptr) {
  return {Rule{std::move(name), "", compile(reg), std::move(names), std::move(types),
               std::move(format), std::move(func)},
          hintOf(reg)};
}

// Like object(), but with push set and name empty, so that repeated lines collect in an array.
Def pushed(std::string push, const char* reg, std::vector<std::string> names,
           std::vector<char> types, std::string format, FormatFunc func = nullptr) {
  return {Rule{"", std::move(push), compile(reg), std::move(names), std::move(types),
               std::move(format), std::move(func)},
          hintOf(reg)};
}

// The order of calls for a letter is the order in which its rules are tried. fieldOrder lists the
// field positions by alphabetical name, the order in which nlohmann::json keeps the keys of an
// object: payload, codec, rate, encoding gives 1, 3, 0, 2.
void add(Built& b, char type, Def def) {
  const auto& names = def.rule.names;
  auto& order = def.hint.fieldOrder;
  for (std::size_t i = 0; i < names.size(); ++i) order.push_back(i);
  std::sort(order.begin(), order.end(),
            [&](std::size_t x, std::size_t y) { return names[x] < names[y]; });
  // Must come after the sort, since names refers into def.rule. The two lists grow together, which
  // keeps their indices equal.
  b.rules[type].push_back(std::move(def.rule));
  b.hints[type].push_back(std::move(def.hint));
}

// "%v" consumes a field's place without writing it, so optional fields keep positions.
void extFormat(const LineFields& o, std::string& f) {
  f = "extmap:%d";
  f += o.has("direction") ? "/%s" : "%v";
  f += o.has("encrypt-uri") ? " %s" : "%v";
  f += " %s";
  if (o.has("config")) f += " %s";
}

// The first seven fields are always written. raddr and rport stand or fall together, hence one
// test and two "%v". A candidate that adds only a tcptype gets "typ %s%v%v tcptype %s%v%v%v".
void candidateFormat(const LineFields& o, std::string& f) {
  f = "candidate:%s %d %s %d %s %d typ %s";
  f += o.has("raddr") ? " raddr %s rport %d" : "%v%v";
  f += o.has("tcptype") ? " tcptype %s" : "%v";
  f += o.has("generation") ? " generation %d" : "%v";
  f += o.has("network-id") ? " network-id %d" : "%v";
  f += o.has("network-cost") ? " network-cost %d" : "%v";
}

// A value is written only behind an attribute: id 5 with cname and x gives "ssrc:5 cname:x", and
// the id alone gives "ssrc:5".
void ssrcFormat(const LineFields& o, std::string& f) {
  f = "ssrc:%d";
  if (o.has("attribute")) {
    f += " %s";
    if (o.has("value")) f += ":%s";
  }
}

// One table in grammar order, longer than a function should be: the order decides which
// rule takes a line, so it stays in one place.
void attributeRules(Built& b) {
  // "rtpmap:100 opus/48000/2" gives payload 100, codec opus, rate 48000 and encoding "2". The
  // encoding can only follow a rate, so the format tests it first and then needs no test of the
  // rate.
  add(b, 'a',
      pushed("rtp", R"~(^rtpmap:(\d*) ([\w\-\.]*)(?:\s*\/(\d*)(?:\s*\/(\S*))?)?)~",
             {"payload", "codec", "rate", "encoding"}, {'d', 's', 'd', 's'}, "",
             [](const LineFields& o, std::string& f) {
               f = o.has("encoding") ? "rtpmap:%d %s/%s/%s"
                   : o.has("rate")   ? "rtpmap:%d %s/%s"
                                     : "rtpmap:%d %s";
             }));
  add(b, 'a',
      pushed("fmtp", R"~(^fmtp:(\d*) (.*))~", {"payload", "config"}, {'d', 's'}, "fmtp:%d %s"));
  add(b, 'a', single("control", R"~(^control:(.*))~", 's', "control:%s"));
  add(b, 'a',
      // The long form needs an address: without one it is not read, so that what is
      // written ("rtcp:%d" alone) reads back the same.
      object("rtcp", R"~(^rtcp:(\d*)(?: (\S*) IP(\d) (\S+))?)~",
             {"port", "netType", "ipVer", "address"}, {'d', 's', 'd', 's'}, "",
             [](const LineFields& o, std::string& f) {
               f = o.has("address") ? "rtcp:%d %s IP%d %s" : "rtcp:%d";
             }));
  // Has to stay before the general rtcp-fb rule, which would also take "rtcp-fb:101 trr-int 100",
  // as type trr-int with subtype 100. The payload is a string because it may be "*".
  add(b, 'a',
      pushed("rtcpFbTrrInt", R"~(^rtcp-fb:(\*|\d*) trr-int (\d*))~", {"payload", "value"},
             {'s', 'd'}, "rtcp-fb:%s trr-int %d"));
  add(b, 'a',
      pushed("rtcpFb", R"~(^rtcp-fb:(\*|\d*) ([\w\-_]*)(?: ([\w\-_]*))?)~",
             {"payload", "type", "subtype"}, {'s', 's', 's'}, "",
             [](const LineFields& o, std::string& f) {
               f = o.has("subtype") ? "rtcp-fb:%s %s %s" : "rtcp-fb:%s %s";
             }));
  add(b, 'a',
      pushed(
          "ext",
          R"~(^extmap:(\d+)(?:\/(\w+))?(?: (urn:ietf:params:rtp-hdrext:encrypt))? (\S*)(?: (\S*))?)~",
          {"value", "direction", "encrypt-uri", "uri", "config"}, {'d', 's', 's', 's', 's'}, "",
          extFormat));
  // Flags without a value capture their own word, so the stored string is not empty and "%s"
  // writes the line back. The rules for ice-lite, end-of-candidates, rtcp-mux and rtcp-rsize work
  // the same way.
  add(b, 'a', single("extmapAllowMixed", R"~(^(extmap-allow-mixed))~", 's', "%s"));
  add(b, 'a',
      pushed("crypto", R"~(^crypto:(\d*) ([\w_]*) (\S*)(?: (\S*))?)~",
             {"id", "suite", "config", "sessionConfig"}, {'d', 's', 's', 's'}, "",
             [](const LineFields& o, std::string& f) {
               f = o.has("sessionConfig") ? "crypto:%d %s %s %s" : "crypto:%d %s %s";
             }));
  add(b, 'a', single("setup", R"~(^setup:(\w*))~", 's', "setup:%s"));
  add(b, 'a', single("mid", R"~(^mid:([^\s]*))~", 's', "mid:%s"));
  add(b, 'a', single("msid", R"~(^msid:(.*))~", 's', "msid:%s"));
  add(b, 'a', single("ptime", R"~(^ptime:(\d*))~", 'd', "ptime:%d"));
  add(b, 'a', single("maxptime", R"~(^maxptime:(\d*))~", 'd', "maxptime:%d"));
  add(b, 'a', single("direction", R"~(^(sendrecv|recvonly|sendonly|inactive))~", 's', "%s"));
  add(b, 'a', single("icelite", R"~(^(ice-lite))~", 's', "%s"));
  add(b, 'a', single("iceUfrag", R"~(^ice-ufrag:(\S*))~", 's', "ice-ufrag:%s"));
  add(b, 'a', single("icePwd", R"~(^ice-pwd:(\S*))~", 's', "ice-pwd:%s"));
  add(b, 'a',
      object("fingerprint", R"~(^fingerprint:(\S*) (\S*))~", {"type", "hash"}, {'s', 's'},
             "fingerprint:%s %s"));
  // The second raddr alternative accepts an empty address, "raddr  rport 0" with two spaces, and
  // captures nothing. The fields after it are still read, and writing leaves the pair out.
  add(b, 'a',
      pushed(
          "candidates",
          R"~(^candidate:(\S*) (\d*) (\S*) (\d*) (\S*) (\d*) typ (\S*)(?: raddr (\S+) rport (\d*)| raddr  rport \d*)?(?: tcptype (\S*))?(?: generation (\d*))?(?: network-id (\d*))?(?: network-cost (\d*))?)~",
          {"foundation", "component", "transport", "priority", "ip", "port", "type", "raddr",
           "rport", "tcptype", "generation", "network-id", "network-cost"},
          {'s', 'd', 's', 'd', 's', 'd', 's', 's', 'd', 's', 'd', 'd', 'd'}, "", candidateFormat));
  add(b, 'a', single("endOfCandidates", R"~(^(end-of-candidates))~", 's', "%s"));
  add(b, 'a',
      single("remoteCandidates", R"~(^remote-candidates:(.*))~", 's', "remote-candidates:%s"));
  add(b, 'a', single("iceOptions", R"~(^ice-options:(\S*))~", 's', "ice-options:%s"));
  add(b, 'a',
      // "ssrc:5" and "ssrc:5 " read as a source without attribute, written "ssrc:5"; an
      // empty attribute before a value ("ssrc:5 :v") is not read, as it could not be written.
      pushed("ssrcs", R"~(^ssrc:(\d*)(?: ([\w_-]+)(?::(.*))?|\b ?$))~",
             {"id", "attribute", "value"}, {'d', 's', 's'}, "", ssrcFormat));
  add(b, 'a',
      pushed("ssrcGroups", R"~(^ssrc-group:([!#$%&'*+-.\w]*) (.*))~", {"semantics", "ssrcs"},
             {'s', 's'}, "ssrc-group:%s %s"));
  // The space after the colon is optional when reading, but it is always written.
  add(b, 'a',
      object("msidSemantic", R"~(^msid-semantic:\s?(\w*) (\S*))~", {"semantic", "token"},
             {'s', 's'}, "msid-semantic: %s %s"));
  add(b, 'a',
      pushed("groups", R"~(^group:(\w*) (.*))~", {"type", "mids"}, {'s', 's'}, "group:%s %s"));
  add(b, 'a', single("rtcpMux", R"~(^(rtcp-mux))~", 's', "%s"));
  add(b, 'a', single("rtcpRsize", R"~(^(rtcp-rsize))~", 's', "%s"));
  add(b, 'a',
      object("sctpmap", R"~(^sctpmap:(\d+) (\S*)(?: (\d*))?)~",
             {"sctpmapNumber", "app", "maxMessageSize"}, {'d', 's', 'd'}, "",
             [](const LineFields& o, std::string& f) {
               f = o.has("maxMessageSize") ? "sctpmap:%s %s %s" : "sctpmap:%s %s";
             }));
  // The only attribute rule besides "invalid" without "^", so it is a candidate for every
  // attribute line, whatever its first byte.
  add(b, 'a', single("xGoogleFlag", R"~(x-google-flag:([^\s]*))~", 's', "x-google-flag:%s"));
  add(b, 'a',
      pushed("rids", R"~(^rid:([\d\w]+) (\w+)(?: (.*))?)~", {"id", "direction", "params"},
             {'s', 's', 's'}, "", [](const LineFields& o, std::string& f) {
               f = o.has("params") ? "rid:%s %s %s" : "rid:%s %s";
             }));
  // pt is a string because "*" is allowed in place of a number. The second direction and its list
  // are captured as one optional part, so testing dir2 covers both.
  add(b, 'a',
      pushed(
          "imageattrs",
          R"~(^imageattr:(\d+|\*)[\s\t]+(send|recv)[\s\t]+(\*|\[\S+\](?:[\s\t]+\[\S+\])*)(?:[\s\t]+(recv|send)[\s\t]+(\*|\[\S+\](?:[\s\t]+\[\S+\])*))?)~",
          {"pt", "dir1", "attrs1", "dir2", "attrs2"}, {'s', 's', 's', 's', 's'}, "",
          [](const LineFields& o, std::string& f) {
            f = "imageattr:%s %s %s";
            if (o.has("dir2")) f += " %s %s";
          }));
  add(b, 'a',
      object(
          "simulcast",
          R"~(^simulcast:(send|recv) ([a-zA-Z0-9\-_~;,]+)(?:\s?(send|recv) ([a-zA-Z0-9\-_~;,]+))?$)~",
          {"dir1", "list1", "dir2", "list2"}, {'s', 's', 's', 's'}, "",
          [](const LineFields& o, std::string& f) {
            f = "simulcast:%s %s";
            if (o.has("dir2")) f += " %s %s";
          }));
  // Cannot compete with the rule above: this one needs a space right after the colon, where the
  // other needs "send" or "recv".
  add(b, 'a', object("simulcast_03", R"~(^simulcast: (.+)$)~", {"value"}, {'s'}, "simulcast: %s"));
  // A whole number counts only if the line ends there, otherwise a fraction must follow: "30" and
  // "29.97" match, while "30fps" falls through to "invalid".
  add(b, 'a', single("framerate", R"~(^framerate:(\d+(?:$|\.\d+)))~", 'f', "framerate:%s"));
  add(b, 'a',
      object("sourceFilter", R"~(^source-filter:[\s\t]+(excl|incl) (\S*) (IP4|IP6|\*) (\S*) (.*))~",
             {"filterMode", "netType", "addressTypes", "destAddress", "srcList"},
             {'s', 's', 's', 's', 's'}, "source-filter: %s %s %s %s %s"));
  add(b, 'a', single("tsRefclk", R"~(^ts-refclk:(.*))~", 's', "ts-refclk:%s"));
  add(b, 'a', single("mediaclk", R"~(^mediaclk:(.*))~", 's', "mediaclk:%s"));
  // The data channel section's port and message size, last before "invalid" so that lines
  // read before keep their place; only plain numbers, anything else stays as it was.
  add(b, 'a', single("sctpPort", R"~(^sctp-port:(\d{1,18})$)~", 'd', "sctp-port:%d"));
  // Any number of 18 digits fits a signed 64-bit integer, whose largest value has 19. Longer ones
  // do not match and are kept as text by "invalid".
  add(b, 'a',
      single("maxMessageSize", R"~(^max-message-size:(\d{1,18})$)~", 'd', "max-message-size:%d"));
  // Matches any content, the empty one included, so it must stay last: an attribute rule added
  // behind it would never get a line.
  add(b, 'a', pushed("invalid", R"~((.*))~", {"value"}, {'s'}, "%s"));
}

// The lists only narrow the choice; a rule in them still has to match. Rules are visited in table
// order, so each list is ascending and the precedence of the table is kept.
void buildDispatch(Built& b) {
  for (const auto& [type, hints] : b.hints) {
    Dispatch& dispatch = b.dispatch[type];
    for (std::size_t i = 0; i < hints.size(); ++i) {
      const auto index = static_cast<std::uint8_t>(i);
      const RuleHint& hint = hints[i];
      // Such a rule can match whatever the first byte is, so it enters all 257 lists, the one for
      // empty content included.
      const bool anyStart = !hint.anchored || hint.prefixes.empty() ||
                            std::any_of(hint.prefixes.begin(), hint.prefixes.end(),
                                        [](const std::string& p) { return p.empty(); });
      // The direction rule, with its four words, lands under "s", "r" and "i", once each. Slot 256
      // stands for empty content, which no rule with a prefix can match.
      for (std::size_t first = 0; first < dispatch.size(); ++first) {
        const bool allowed =
            anyStart ||
            (first < 256 &&
             std::any_of(hint.prefixes.begin(), hint.prefixes.end(), [&](const std::string& p) {
               // p is not empty here, as anyStart has taken that case. The cast keeps bytes above
               // 127 from turning negative and missing their slot.
               return static_cast<unsigned char>(p[0]) == first;
             }));
        if (allowed) dispatch[first].push_back(index);
      }
    }
  }
}

Built buildRules() {
  Built b;
  add(b, 'v', single("version", R"~(^(\d*)$)~", 'd', "%d"));
  add(b, 'o',
      object("origin", R"~(^(\S*) (\d*) (\d*) (\S*) IP(\d) (\S*))~",
             {"username", "sessionId", "sessionVersion", "netType", "ipVer", "address"},
             {'s', 'u', 'u', 's', 'd', 's'}, "%s %d %d %s IP%d %s"));
  add(b, 's', single("name", R"~((.*))~", 's', "%s"));
  add(b, 'i', single("description", R"~((.*))~", 's', "%s"));
  add(b, 'u', single("uri", R"~((.*))~", 's', "%s"));
  add(b, 'e', single("email", R"~((.*))~", 's', "%s"));
  add(b, 'p', single("phone", R"~((.*))~", 's', "%s"));
  add(b, 'z', single("timezones", R"~((.*))~", 's', "%s"));
  add(b, 'r', single("repeats", R"~((.*))~", 's', "%s"));
  add(b, 't', object("timing", R"~(^(\d*) (\d*))~", {"start", "stop"}, {'d', 'd'}, "%d %d"));
  add(b, 'c',
      object("connection", R"~(^IN IP(\d) ([^\\S/]*)(?:/(\d*))?)~", {"version", "ip", "ttl"},
             {'d', 's', 'd'}, "", [](const LineFields& o, std::string& f) {
               f = o.has("ttl") ? "IN IP%d %s/%d" : "IN IP%d %s";
             }));
  add(b, 'b',
      pushed("bandwidth", R"~(^(TIAS|AS|CT|RR|RS):(\d*))~", {"type", "limit"}, {'s', 'd'},
             "%s:%d"));
  // "video 7 UDP/TLS/RTP/SAVPF 101 102" gives port 7 and the payloads "101 102" as one string.
  // Without numPorts the "%v" uses up its place, so that protocol and payloads still meet their
  // own "%s".
  add(b, 'm',
      object("", R"~(^(\w*) (\d*)(?:/(\d*))? ([\w\/]*)(?: (.*))?)~",
             {"type", "port", "numPorts", "protocol", "payloads"}, {'s', 'd', 'd', 's', 's'}, "",
             [](const LineFields& o, std::string& f) {
               f = o.has("numPorts") ? "%s %d/%d %s %s" : "%s %d%v %s %s";
             }));
  attributeRules(b);
  for (const auto& [type, rules] : b.rules) {
    // Rule indices are held in a byte by the dispatch.
    if (rules.size() > 255) throw std::logic_error("SDP grammar: too many rules of a type");
  }
  // Needs the complete lists, because it stores indices into them; rules added later would not be
  // found.
  buildDispatch(b);
  return b;
}

// Indexes the tables of `b` where it now stays.
void indexByType(Built& b) {
  for (const auto& [type, rules] : b.rules) {
    const auto index = static_cast<unsigned char>(type);
    b.rulesByType[index] = &rules;
    b.hintsByType[index] = &b.hints.at(type);
    b.dispatchByType[index] = &b.dispatch.at(type);
  }
}

// The static is initialised once even if several threads arrive together, and on first use, so
// static initialisers in other files may call in here too. The object is never deleted, which
// keeps the tables usable while other statics are destroyed at exit. Indexing follows the move to
// the heap, as the addresses are final only then.
const Built& built() {
  static const auto& b = *[] {
    auto* fresh = new Built(buildRules());
    indexByType(*fresh);
    return fresh;
  }();
  return b;
}

}  // namespace

// A copy that shares the compiled expressions but has its own Rule objects; the lookups below
// answer from built() and not from this map. Its initialisation is also what makes the tables get
// built while the program loads.
const RulesMap rulesMap = built().rules;

// Null for a letter without rules, unlike the two lookups below, which return an empty list.
const std::vector<Rule>* rulesOf(char type) {
  return built().rulesByType[static_cast<unsigned char>(type)];
}

const std::vector<RuleHint>& hintsOf(char type) {
  static const auto& none = *new std::vector<RuleHint>();
  const auto* hints = built().hintsByType[static_cast<unsigned char>(type)];
  return hints == nullptr ? none : *hints;
}

// Returns indices into rulesOf(type), in the order to try them. For an "a" line with "mid:0" they
// are those of mid, msid, maxptime, msidSemantic, xGoogleFlag, mediaclk, maxMessageSize and
// invalid.
const std::vector<std::uint8_t>& candidatesOf(char type, std::string_view content) {
  static const auto& none = *new std::vector<std::uint8_t>();
  const auto* dispatch = built().dispatchByType[static_cast<unsigned char>(type)];
  if (dispatch == nullptr) return none;
  return (*dispatch)[content.empty() ? 256 : static_cast<unsigned char>(content[0])];
}

namespace {

// The number 0 counts as a value, so "generation 0" is written. Null, booleans and empty strings
// do not count, and their optional part is left out.
bool holdsValue(const json& value) {
  return value.is_number() || (value.is_string() && !value.get_ref<const std::string&>().empty());
}

}  // namespace

// Stops at the first field of that name. A null pointer means that the line lacks the field, and a
// name without a matching entry in values counts as absent.
bool LineFields::has(std::string_view field) const {
  for (std::size_t i = 0; i < names.size() && i < values.size(); ++i) {
    if (names[i] == field) return values[i] != nullptr && holdsValue(*values[i]);
  }
  return false;
}

bool hasValue(const json& o, const std::string& key) {
  if (!o.is_object()) return false;
  auto it = o.find(key);
  return it != o.end() && holdsValue(*it);
}

}  // namespace ploxa::sdp::grammar
