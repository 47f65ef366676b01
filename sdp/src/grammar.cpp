/*
 * Builds the table that describes how each kind of SDP line is split into JSON fields and written
 * back. buildRules files its rules under the letter that starts a line, and attributeRules
 * supplies the long list for 'a'. A rule joins a regular expression, whose capture groups give the
 * values, to field names, type letters and a printf-like format; where the format depends on which
 * optional fields are present, a function picks it with hasValue. Rule order matters to a reader
 * that takes the first match, because some patterns also accept lines meant for a more specific
 * rule.
 */
#include "ploxa/sdp/grammar.h"

#include <utility>

namespace ploxa::sdp::grammar {

namespace {

using json = nlohmann::json;
using FormatFunc = std::function<std::string(const json&)>;

// One capture group, one type letter and no field names, so the rule's own name is the only label
// for the value. std::regex throws on a malformed pattern, and as rulesMap is built during static
// initialization, that would end the program.
Rule single(std::string name, const char* reg, char type, std::string format) {
  return Rule{std::move(name), "", std::regex(reg), {}, {type}, std::move(format), nullptr};
}

// Capture group i+1 belongs to names[i] and types[i], so the three must agree in number and order.
// Optional parts of a pattern therefore use (?:...), which groups without capturing. A rule passes
// either a fixed format or a func; with a func the format stays empty.
Rule object(std::string name, const char* reg, std::vector<std::string> names,
            std::vector<char> types, std::string format, FormatFunc func = nullptr) {
  return Rule{
      std::move(name), "", std::regex(reg), std::move(names), std::move(types), std::move(format),
      std::move(func)};
}

// Leaves the name empty and fills push instead, which marks lines that may occur more than once,
// such as rtpmap or candidate. Groups, names and types pair up as in object().
Rule pushed(std::string push, const char* reg, std::vector<std::string> names,
            std::vector<char> types, std::string format, FormatFunc func = nullptr) {
  return Rule{"",
              std::move(push),
              std::regex(reg),
              std::move(names),
              std::move(types),
              std::move(format),
              std::move(func)};
}

// "%v" consumes a field's place without writing it, so optional fields keep positions.
std::string extFormat(const json& o) {
  // With value 3, direction "sendonly" and a uri, the result is "extmap:%d/%s%v %s": the %v stands
  // in for the missing encrypt-uri, so the uri still meets its own %s. The config comes last and
  // needs no placeholder when absent.
  std::string f = "extmap:%d";
  f += hasValue(o, "direction") ? "/%s" : "%v";
  f += hasValue(o, "encrypt-uri") ? " %s" : "%v";
  f += " %s";
  if (hasValue(o, "config")) f += " %s";
  return f;
}

std::string candidateFormat(const json& o) {
  // The placeholders must stay at thirteen, one for each name in the candidates rule. A host
  // candidate with only generation set gives seven fields, then "%v%v" for raddr and rport, "%v"
  // for tcptype, " generation %d" and "%v%v" for the network fields.
  std::string f = "candidate:%s %d %s %d %s %d typ %s";
  f += hasValue(o, "raddr") ? " raddr %s rport %d" : "%v%v";
  f += hasValue(o, "tcptype") ? " tcptype %s" : "%v";
  f += hasValue(o, "generation") ? " generation %d" : "%v";
  f += hasValue(o, "network-id") ? " network-id %d" : "%v";
  f += hasValue(o, "network-cost") ? " network-cost %d" : "%v";
  return f;
}

std::string ssrcFormat(const json& o) {
  std::string f = "ssrc:%d";
  // A value is looked at only when there is an attribute, since it is written behind one: "cname"
  // with "abc" ends in " %s:%s", while a bare attribute ends in " %s".
  if (hasValue(o, "attribute")) {
    f += " %s";
    if (hasValue(o, "value")) f += ":%s";
  }
  return f;
}

std::vector<Rule> attributeRules() {
  std::vector<Rule> a;
  // "rtpmap:111 opus/48000/2" yields 111, "opus", 48000 and "2". An encoding can be captured only
  // after a rate, so the lambda tests the longest form first.
  a.push_back(pushed("rtp", R"~(^rtpmap:(\d*) ([\w\-\.]*)(?:\s*\/(\d*)(?:\s*\/(\S*))?)?)~",
                     {"payload", "codec", "rate", "encoding"}, {'d', 's', 'd', 's'}, "",
                     [](const json& o) {
                       if (hasValue(o, "encoding")) return std::string("rtpmap:%d %s/%s/%s");
                       if (hasValue(o, "rate")) return std::string("rtpmap:%d %s/%s");
                       return std::string("rtpmap:%d %s");
                     }));
  a.push_back(
      pushed("fmtp", R"~(^fmtp:(\d*) (.*))~", {"payload", "config"}, {'d', 's'}, "fmtp:%d %s"));
  a.push_back(single("control", R"~(^control:(.*))~", 's', "control:%s"));
  a.push_back(object(
      "rtcp", R"~(^rtcp:(\d*)(?: (\S*) IP(\d) (\S*))?)~", {"port", "netType", "ipVer", "address"},
      {'d', 's', 'd', 's'}, "", [](const json& o) {
        return hasValue(o, "address") ? std::string("rtcp:%d %s IP%d %s") : std::string("rtcp:%d");
      }));
  // Has to stay ahead of rtcpFb, whose pattern would also accept "rtcp-fb:* trr-int 100" and split
  // it into type "trr-int" and subtype "100". The payload is a string because it may be "*".
  a.push_back(pushed("rtcpFbTrrInt", R"~(^rtcp-fb:(\*|\d*) trr-int (\d*))~", {"payload", "value"},
                     {'s', 'd'}, "rtcp-fb:%s trr-int %d"));
  a.push_back(pushed("rtcpFb", R"~(^rtcp-fb:(\*|\d*) ([\w\-_]*)(?: ([\w\-_]*))?)~",
                     {"payload", "type", "subtype"}, {'s', 's', 's'}, "", [](const json& o) {
                       return hasValue(o, "subtype") ? std::string("rtcp-fb:%s %s %s")
                                                     : std::string("rtcp-fb:%s %s");
                     }));
  // The encrypt URN is captured apart only when another URI follows it. If it stands alone, the
  // pattern backtracks and it becomes the uri.
  a.push_back(pushed(
      "ext",
      R"~(^extmap:(\d+)(?:\/(\w+))?(?: (urn:ietf:params:rtp-hdrext:encrypt))? (\S*)(?: (\S*))?)~",
      {"value", "direction", "encrypt-uri", "uri", "config"}, {'d', 's', 's', 's', 's'}, "",
      extFormat));
  // A flag has no value of its own, so the pattern captures the whole word and "%s" writes it
  // back. The ice-lite, end-of-candidates, rtcp-mux and rtcp-rsize rules work the same way.
  a.push_back(single("extmapAllowMixed", R"~(^(extmap-allow-mixed))~", 's', "%s"));
  a.push_back(pushed("crypto", R"~(^crypto:(\d*) ([\w_]*) (\S*)(?: (\S*))?)~",
                     {"id", "suite", "config", "sessionConfig"}, {'d', 's', 's', 's'}, "",
                     [](const json& o) {
                       return hasValue(o, "sessionConfig") ? std::string("crypto:%d %s %s %s")
                                                           : std::string("crypto:%d %s %s");
                     }));
  a.push_back(single("setup", R"~(^setup:(\w*))~", 's', "setup:%s"));
  a.push_back(single("mid", R"~(^mid:([^\s]*))~", 's', "mid:%s"));
  a.push_back(single("msid", R"~(^msid:(.*))~", 's', "msid:%s"));
  a.push_back(single("ptime", R"~(^ptime:(\d*))~", 'd', "ptime:%d"));
  a.push_back(single("maxptime", R"~(^maxptime:(\d*))~", 'd', "maxptime:%d"));
  a.push_back(single("direction", R"~(^(sendrecv|recvonly|sendonly|inactive))~", 's', "%s"));
  a.push_back(single("icelite", R"~(^(ice-lite))~", 's', "%s"));
  a.push_back(single("iceUfrag", R"~(^ice-ufrag:(\S*))~", 's', "ice-ufrag:%s"));
  a.push_back(single("icePwd", R"~(^ice-pwd:(\S*))~", 's', "ice-pwd:%s"));
  a.push_back(object("fingerprint", R"~(^fingerprint:(\S*) (\S*))~", {"type", "hash"}, {'s', 's'},
                     "fingerprint:%s %s"));
  // The optional parts are recognised only in the order written here, which is also the order of
  // the names and of the format from candidateFormat.
  a.push_back(pushed(
      "candidates",
      R"~(^candidate:(\S*) (\d*) (\S*) (\d*) (\S*) (\d*) typ (\S*)(?: raddr (\S*) rport (\d*))?(?: tcptype (\S*))?(?: generation (\d*))?(?: network-id (\d*))?(?: network-cost (\d*))?)~",
      {"foundation", "component", "transport", "priority", "ip", "port", "type", "raddr", "rport",
       "tcptype", "generation", "network-id", "network-cost"},
      {'s', 'd', 's', 'd', 's', 'd', 's', 's', 'd', 's', 'd', 'd', 'd'}, "", candidateFormat));
  a.push_back(single("endOfCandidates", R"~(^(end-of-candidates))~", 's', "%s"));
  a.push_back(
      single("remoteCandidates", R"~(^remote-candidates:(.*))~", 's', "remote-candidates:%s"));
  a.push_back(single("iceOptions", R"~(^ice-options:(\S*))~", 's', "ice-options:%s"));
  a.push_back(pushed("ssrcs", R"~(^ssrc:(\d*) ([\w_-]*)(?::(.*))?)~", {"id", "attribute", "value"},
                     {'d', 's', 's'}, "", ssrcFormat));
  // The list stays one string: "ssrc-group:FID 1 2" gives semantics "FID" and ssrcs "1 2". The
  // mids of a group line are kept the same way.
  a.push_back(pushed("ssrcGroups", R"~(^ssrc-group:([!#$%&'*+-.\w]*) (.*))~",
                     {"semantics", "ssrcs"}, {'s', 's'}, "ssrc-group:%s %s"));
  // Reading accepts the line with or without a space after the colon; writing puts the space in.
  a.push_back(object("msidSemantic", R"~(^msid-semantic:\s?(\w*) (\S*))~", {"semantic", "token"},
                     {'s', 's'}, "msid-semantic: %s %s"));
  a.push_back(
      pushed("groups", R"~(^group:(\w*) (.*))~", {"type", "mids"}, {'s', 's'}, "group:%s %s"));
  a.push_back(single("rtcpMux", R"~(^(rtcp-mux))~", 's', "%s"));
  a.push_back(single("rtcpRsize", R"~(^(rtcp-rsize))~", 's', "%s"));
  a.push_back(object("sctpmap", R"~(^sctpmap:(\d+) (\S*)(?: (\d*))?)~",
                     {"sctpmapNumber", "app", "maxMessageSize"}, {'d', 's', 'd'}, "",
                     [](const json& o) {
                       return hasValue(o, "maxMessageSize") ? std::string("sctpmap:%s %s %s")
                                                            : std::string("sctpmap:%s %s");
                     }));
  a.push_back(single("xGoogleFlag", R"~(x-google-flag:([^\s]*))~", 's', "x-google-flag:%s"));
  a.push_back(pushed("rids", R"~(^rid:([\d\w]+) (\w+)(?: (.*))?)~", {"id", "direction", "params"},
                     {'s', 's', 's'}, "", [](const json& o) {
                       return hasValue(o, "params") ? std::string("rid:%s %s %s")
                                                    : std::string("rid:%s %s");
                     }));
  // The second direction and its attribute list are captured together or not at all, so testing
  // dir2 alone decides whether both are written.
  a.push_back(pushed(
      "imageattrs",
      R"~(^imageattr:(\d+|\*)[\s\t]+(send|recv)[\s\t]+(\*|\[\S+\](?:[\s\t]+\[\S+\])*)(?:[\s\t]+(recv|send)[\s\t]+(\*|\[\S+\](?:[\s\t]+\[\S+\])*))?)~",
      {"pt", "dir1", "attrs1", "dir2", "attrs2"}, {'s', 's', 's', 's', 's'}, "", [](const json& o) {
        return std::string("imageattr:%s %s %s") + (hasValue(o, "dir2") ? " %s %s" : "");
      }));
  // "simulcast:send 1;2 recv 3" gives "send", "1;2", "recv" and "3". The pattern wants a direction
  // right after the colon, while simulcast_03 wants a space there, so no line fits both.
  a.push_back(object(
      "simulcast",
      R"~(^simulcast:(send|recv) ([a-zA-Z0-9\-_~;,]+)(?:\s?(send|recv) ([a-zA-Z0-9\-_~;,]+))?$)~",
      {"dir1", "list1", "dir2", "list2"}, {'s', 's', 's', 's'}, "", [](const json& o) {
        return std::string("simulcast:%s %s") + (hasValue(o, "dir2") ? " %s %s" : "");
      }));
  a.push_back(object("simulcast_03", R"~(^simulcast: (.+)$)~", {"value"}, {'s'}, "simulcast: %s"));
  // Takes "25" or "29.97": the digits must either end the line or go on with a decimal part.
  a.push_back(single("framerate", R"~(^framerate:(\d+(?:$|\.\d+)))~", 'f', "framerate:%s"));
  a.push_back(object("sourceFilter",
                     R"~(^source-filter:[\s\t]+(excl|incl) (\S*) (IP4|IP6|\*) (\S*) (.*))~",
                     {"filterMode", "netType", "addressTypes", "destAddress", "srcList"},
                     {'s', 's', 's', 's', 's'}, "source-filter: %s %s %s %s %s"));
  a.push_back(single("tsRefclk", R"~(^ts-refclk:(.*))~", 's', "ts-refclk:%s"));
  a.push_back(single("mediaclk", R"~(^mediaclk:(.*))~", 's', "mediaclk:%s"));
  // Accepts any attribute line, even an empty one, and so must remain the last rule; a rule added
  // after it would not be reached by a first-match search.
  a.push_back(pushed("invalid", R"~((.*))~", {"value"}, {'s'}, "%s"));
  return a;
}

RulesMap buildRules() {
  RulesMap m;
  m['v'].push_back(single("version", R"~(^(\d*)$)~", 'd', "%d"));
  // "IP" is literal text in both pattern and format, so only the digit after it is stored as
  // ipVer. The two session numbers carry the type letter 'u', unlike the other numeric fields
  // here.
  m['o'].push_back(
      object("origin", R"~(^(\S*) (\d*) (\d*) (\S*) IP(\d) (\S*))~",
             {"username", "sessionId", "sessionVersion", "netType", "ipVer", "address"},
             {'s', 'u', 'u', 's', 'd', 's'}, "%s %d %d %s IP%d %s"));
  m['s'].push_back(single("name", R"~((.*))~", 's', "%s"));
  m['i'].push_back(single("description", R"~((.*))~", 's', "%s"));
  m['u'].push_back(single("uri", R"~((.*))~", 's', "%s"));
  m['e'].push_back(single("email", R"~((.*))~", 's', "%s"));
  m['p'].push_back(single("phone", R"~((.*))~", 's', "%s"));
  m['z'].push_back(single("timezones", R"~((.*))~", 's', "%s"));
  m['r'].push_back(single("repeats", R"~((.*))~", 's', "%s"));
  m['t'].push_back(object("timing", R"~(^(\d*) (\d*))~", {"start", "stop"}, {'d', 'd'}, "%d %d"));
  m['c'].push_back(object("connection", R"~(^IN IP(\d) ([^\\S/]*)(?:/(\d*))?)~",
                          {"version", "ip", "ttl"}, {'d', 's', 'd'}, "", [](const json& o) {
                            // The slash belongs to the ttl: 127 is written as "/127" behind the
                            // address, and without a ttl the slash goes too.
                            return hasValue(o, "ttl") ? std::string("IN IP%d %s/%d")
                                                      : std::string("IN IP%d %s");
                          }));
  // Only these five bandwidth types match, and 'b' has no catch-all rule as 'a' has.
  m['b'].push_back(pushed("bandwidth", R"~(^(TIAS|AS|CT|RR|RS):(\d*))~", {"type", "limit"},
                          {'s', 'd'}, "%s:%d"));
  // The one rule with neither a name nor a push list, so its five fields have no key above them.
  // For "video 9 RTP/AVP 96 97" numPorts is empty, and the "%v" in the format uses up its place
  // before the protocol.
  m['m'].push_back(object("", R"~(^(\w*) (\d*)(?:/(\d*))? ([\w\/]*)(?: (.*))?)~",
                          {"type", "port", "numPorts", "protocol", "payloads"},
                          {'s', 'd', 'd', 's', 's'}, "", [](const json& o) {
                            return hasValue(o, "numPorts") ? std::string("%s %d/%d %s %s")
                                                           : std::string("%s %d%v %s %s");
                          }));
  m['a'] = attributeRules();
  return m;
}

}  // namespace

// Filled by a dynamic initializer, so static initializers in other source files must not rely on
// it being ready.
const RulesMap rulesMap = buildRules();

// A number counts as present even when it is 0, so "generation 0" or port 0 is still written.
// Empty strings, null, booleans, arrays and objects count as absent, as does any key when o is not
// an object.
bool hasValue(const json& o, const std::string& key) {
  if (!o.is_object()) return false;
  auto it = o.find(key);
  if (it == o.end()) return false;
  if (it->is_number()) return true;
  return it->is_string() && !it->get_ref<const std::string&>().empty();
}

}  // namespace ploxa::sdp::grammar
