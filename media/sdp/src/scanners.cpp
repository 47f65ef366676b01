/*
 * Reads the content of SDP lines by hand, standing in for RE2 on a fixed table of expression
 * texts. scannerFor() finds an expression by its exact text and returns its function, or null. A
 * scanner puts a Cursor over the content, which resets the caller's groups, then moves left to
 * right through literals and class runs, stepping back only out of optional parts. It reports a
 * match, no match, or that RE2 must decide. Groups come out in RE2's form, views into the content
 * with null data where a group took no part, so the parser treats both sources alike.
 */
#include "scanners.h"

#include <cstddef>
#include <string_view>
#include <utility>

namespace ploxa::sdp::grammar {

namespace {

// The expressions' classes, in RE2's ASCII meanings. Each is a type of its own, so a run
// over a class is compiled with the test in the loop rather than called per character.
constexpr auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
// Bytes above 0x7F fail each of these ranges whether char is signed or not, so a word is ASCII
// only. isNonSpace does accept such bytes.
constexpr auto isWord = [](char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
};
constexpr auto isSpace = [](char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
};
constexpr auto isNonSpace = [](char c) { return !isSpace(c); };
// Unlike "." in RE2 this would also take a '\n', but parse() cuts the text at each '\n' before a
// line's content gets here.
constexpr auto isAny = [](char) { return true; };
constexpr auto isWordOrDash = [](char c) { return isWord(c) || c == '-'; };  // [\w\-_]
constexpr auto isTokenOrDot = [](char c) {                                   // [\w\-\.]
  return isWord(c) || c == '-' || c == '.';
};
// [!#$%&'*+-.\w]: the range "+-." is "+,-."
constexpr auto isSemanticsChar = [](char c) {
  return isWord(c) || std::string_view("!#$%&'*+,-.").find(c) != std::string_view::npos;
};
// [^\\S/] as written: neither '\', 'S' nor '/'
constexpr auto isNotBackslashSOrSlash = [](char c) { return c != '\\' && c != 'S' && c != '/'; };
constexpr auto isWordOrSlash = [](char c) { return isWord(c) || c == '/'; };  // [\w\/]

// Reads the content left to right. Every quantifier below is followed by a character its
// class cannot hold (or by nothing the match needs), so the longest run is the one the
// expression takes and no backtracking is ever needed.
class Cursor {
 public:
  Cursor(std::string_view content, Groups& groups, std::size_t groupCount)
      : s_(content), groups_(groups) {
    // Gives the vector the size RE2 would be handed, group 0 plus the captures, and wipes what an
    // earlier rule left behind. A scanner that fails midway may leave some groups filled;
    // applyLine() reads them only after a match.
    groups_.assign(groupCount + 1, {});
  }

  // Moves past the text or stays put, so a failed try costs nothing and another literal can be
  // tried at once. pos_ grows only over characters that were found, so it never exceeds the size
  // and substr() cannot throw.
  bool literal(std::string_view text) {
    if (s_.substr(pos_).substr(0, text.size()) != text) return false;
    pos_ += text.size();
    return true;
  }
  bool at(std::string_view text) const { return s_.substr(pos_).substr(0, text.size()) == text; }
  bool atEnd() const { return pos_ == s_.size(); }

  // Plays the part of "class*": an empty run is a valid result. Where the expression says "+", the
  // scanner must itself test for an empty group or an unmoved position.
  template <typename Class>
  std::string_view run(Class inClass) {
    const std::size_t start = pos_;
    while (pos_ < s_.size() && inClass(s_[pos_])) ++pos_;
    return s_.substr(start, pos_ - start);
  }
  template <typename Class>
  void capture(std::size_t k, Class inClass) {
    set(k, run(inClass));
  }
  // One character of the class as group k.
  template <typename Class>
  bool captureChar(std::size_t k, Class inClass) {
    // Exactly one character, as in "IP(\d) ": "IP4 " passes, while "IP46 " captures the 4 and then
    // fails at the space.
    if (pos_ >= s_.size() || !inClass(s_[pos_])) return false;
    set(k, s_.substr(pos_++, 1));
    return true;
  }
  void set(std::size_t k, std::string_view text) {
    groups_[k] = re2::StringPiece(text.data(), text.size());
  }
  std::size_t pos() const { return pos_; }
  // Restores the position only. Groups captured since then keep their text and need clear() if the
  // abandoned part set them.
  void rewind(std::size_t pos) { pos_ = pos; }
  // Null data is what matched() in the parser takes for "took no part"; an empty run, by contrast,
  // still points into the content.
  void clear(std::size_t k) { groups_[k] = re2::StringPiece(); }

  // Group 0 from the start of the content to here.
  Scan match() {
    groups_[0] = re2::StringPiece(s_.data(), pos_);
    return Scan::kMatch;
  }

 private:
  std::string_view s_;
  Groups& groups_;
  std::size_t pos_ = 0;
};

// "^prefix(class*)" and "(.*)": a literal, then the longest run of one class.
template <const std::string_view& kPrefix, auto kClass>
Scan prefixRun(std::string_view content, Groups& groups) {
  // With kNothing the literal has length zero and succeeds without moving, so group 1 is the whole
  // content. That equals an unanchored "(.*)", whose leftmost match also starts at 0.
  Cursor c(content, groups, 1);
  if (!c.literal(kPrefix)) return Scan::kNoMatch;
  c.capture(1, kClass);
  return c.match();
}

// "^(word)": the literal as group 1.
template <const std::string_view& kWord>
Scan word(std::string_view content, Groups& groups) {
  Cursor c(content, groups, 1);
  // Nothing is asked of the text after the word, as the expression has no "$": "rtcp-muxed" still
  // yields "rtcp-mux".
  if (!c.literal(kWord)) return Scan::kNoMatch;
  c.set(1, content.substr(0, kWord.size()));
  return c.match();
}

// ^rtpmap:(\d*) ([\w\-\.]*)(?:\s*\/(\d*)(?:\s*\/(\S*))?)?
Scan rtpmap(std::string_view content, Groups& groups) {
  // "rtpmap:111 opus/48000/2" gives 111, opus, 48000 and 2; "rtpmap:96 VP8/90000" leaves group 4
  // unmatched.
  Cursor c(content, groups, 4);
  if (!c.literal("rtpmap:")) return Scan::kNoMatch;
  c.capture(1, isDigit);
  if (!c.literal(" ")) return Scan::kNoMatch;
  c.capture(2, isTokenOrDot);
  const std::size_t afterCodec = c.pos();
  c.run(isSpace);
  if (!c.literal("/")) {
    // The white space belongs to the optional part, so without its slash it is given back. Only
    // the end of group 0 depends on this.
    c.rewind(afterCodec);
    return c.match();
  }
  c.capture(3, isDigit);
  const std::size_t afterRate = c.pos();
  c.run(isSpace);
  if (!c.literal("/")) {
    c.rewind(afterRate);
    return c.match();
  }
  c.capture(4, isNonSpace);
  return c.match();
}

// ^fmtp:(\d*) (.*)
Scan fmtp(std::string_view content, Groups& groups) {
  Cursor c(content, groups, 2);
  if (!c.literal("fmtp:")) return Scan::kNoMatch;
  c.capture(1, isDigit);
  if (!c.literal(" ")) return Scan::kNoMatch;
  c.capture(2, isAny);
  return c.match();
}

constexpr auto isStar = [](char c) { return c == '*'; };

// "rtcp-fb:(\*|\d*)": one star, or else the digits.
void feedbackPayload(Cursor& c) {
  // Digits cannot start with a star, so trying the star first settles the alternative. With
  // neither present, group 1 is matched but empty.
  if (!c.captureChar(1, isStar)) c.capture(1, isDigit);
}

// ^rtcp-fb:(\*|\d*) trr-int (\d*)
Scan rtcpFbTrrInt(std::string_view content, Groups& groups) {
  // "rtcp-fb:* trr-int 100" gives "*" and 100. The general rtcpFb below accepts that line too, as
  // type "trr-int" with 100 after it, so the order of the grammar's rules decides which applies,
  // not the order of kScanners.
  Cursor c(content, groups, 2);
  if (!c.literal("rtcp-fb:")) return Scan::kNoMatch;
  feedbackPayload(c);
  if (!c.literal(" trr-int ")) return Scan::kNoMatch;
  c.capture(2, isDigit);
  return c.match();
}

// ^rtcp-fb:(\*|\d*) ([\w\-_]*)(?: ([\w\-_]*))?
Scan rtcpFb(std::string_view content, Groups& groups) {
  Cursor c(content, groups, 3);
  if (!c.literal("rtcp-fb:")) return Scan::kNoMatch;
  feedbackPayload(c);
  if (!c.literal(" ")) return Scan::kNoMatch;
  c.capture(2, isWordOrDash);
  if (c.literal(" ")) c.capture(3, isWordOrDash);
  return c.match();
}

// ^extmap:(\d+)(?:\/(\w+))?(?: (urn:ietf:params:rtp-hdrext:encrypt))? (\S*)(?: (\S*))?
Scan extmap(std::string_view content, Groups& groups) {
  Cursor c(content, groups, 5);
  if (!c.literal("extmap:")) return Scan::kNoMatch;
  c.capture(1, isDigit);
  // 7 is the length of "extmap:"; a position still there means no digit was read, and "\d+" needs
  // one.
  if (c.pos() == 7) return Scan::kNoMatch;
  if (c.literal("/")) {
    c.capture(2, isWord);
    // "/" without a word, or a word not followed by the space, fails the whole match.
    if (groups[2].empty()) return Scan::kNoMatch;
  }
  constexpr std::string_view kEncrypt = " urn:ietf:params:rtp-hdrext:encrypt";
  const std::size_t before = c.pos();
  if (c.literal(kEncrypt)) {
    // Only looks at the space, since the literal before the URI has to consume it. With "extmap:3
    // " followed by the marker and then "urn:x", group 3 is the marker and group 4 is urn:x; with
    // the marker alone, it becomes group 4.
    if (c.at(" ")) {
      c.set(3, content.substr(before + 1, kEncrypt.size() - 1));
    } else {
      c.rewind(before);  // the URI is the extension's own, not the encryption marker
    }
  }
  if (!c.literal(" ")) return Scan::kNoMatch;
  c.capture(4, isNonSpace);
  if (c.literal(" ")) c.capture(5, isNonSpace);
  return c.match();
}

// ^ssrc:(\d*)(?: ([\w_-]+)(?::(.*))?|\b ?$)
Scan ssrc(std::string_view content, Groups& groups) {
  Cursor c(content, groups, 3);
  if (!c.literal("ssrc:")) return Scan::kNoMatch;
  c.capture(1, isDigit);
  const std::size_t afterId = c.pos();
  // "ssrc:1001 cname:abc" gives 1001, cname and abc. "ssrc:1001 " has a space but no name, so
  // group 2 is dropped and the space is read again by the second alternative.
  if (c.literal(" ")) {
    c.capture(2, isWordOrDash);
    if (!groups[2].empty()) {
      if (c.literal(":")) c.capture(3, isAny);
      return c.match();
    }
    c.clear(2);
    c.rewind(afterId);
  }
  // "\b ?$": a word boundary needs the id's last digit before it.
  if (afterId == 5) return Scan::kNoMatch;
  // The result is ignored on purpose: the space is optional, and the end test that follows
  // decides.
  c.literal(" ");
  if (!c.atEnd()) return Scan::kNoMatch;
  return c.match();
}

// ^ssrc-group:([!#$%&'*+-.\w]*) (.*)
Scan ssrcGroup(std::string_view content, Groups& groups) {
  Cursor c(content, groups, 2);
  if (!c.literal("ssrc-group:")) return Scan::kNoMatch;
  c.capture(1, isSemanticsChar);
  if (!c.literal(" ")) return Scan::kNoMatch;
  c.capture(2, isAny);
  return c.match();
}

// " name (class)" when it is there; the group stays unmatched otherwise.
template <typename Class>
void optionalField(Cursor& c, std::string_view name, std::size_t k, Class inClass) {
  if (c.literal(name)) c.capture(k, inClass);
}

// ^candidate:(\S*) (\d*) (\S*) (\d*) (\S*) (\d*) typ (\S*)(?: raddr (\S+) rport (\d*)|
//   raddr  rport \d*)?(?: tcptype (\S*))?(?: generation (\d*))?(?: network-id (\d*))?
//   (?: network-cost (\d*))?
Scan candidate(std::string_view content, Groups& groups) {
  Cursor c(content, groups, 13);
  if (!c.literal("candidate:")) return Scan::kNoMatch;
  c.capture(1, isNonSpace);
  if (!c.literal(" ")) return Scan::kNoMatch;
  c.capture(2, isDigit);
  if (!c.literal(" ")) return Scan::kNoMatch;
  c.capture(3, isNonSpace);
  if (!c.literal(" ")) return Scan::kNoMatch;
  c.capture(4, isDigit);
  if (!c.literal(" ")) return Scan::kNoMatch;
  c.capture(5, isNonSpace);
  if (!c.literal(" ")) return Scan::kNoMatch;
  c.capture(6, isDigit);
  if (!c.literal(" typ ")) return Scan::kNoMatch;
  c.capture(7, isNonSpace);
  const std::size_t afterType = c.pos();
  // After "typ srflx", the tail " raddr x rport 9 generation 0" sets group 8 to x, 9 to 9 and 11
  // to 0.
  if (c.literal(" raddr ")) {
    c.capture(8, isNonSpace);
    if (!groups[8].empty() && c.literal(" rport ")) {
      c.capture(9, isDigit);
    } else {
      c.clear(8);
      c.rewind(afterType);
      // Both values are missing, or only the port is there: the text is skipped without a capture
      // so that the fields after it are still reached. If this literal fails too, the position
      // stays after the type.
      if (c.literal(" raddr  rport ")) c.run(isDigit);
    }
  }
  // These are tried once each, in this order. In " network-id 1 generation 0" the generation comes
  // too late: group 12 is 1, group 11 stays unmatched, and the line still matches.
  optionalField(c, " tcptype ", 10, isNonSpace);
  optionalField(c, " generation ", 11, isDigit);
  optionalField(c, " network-id ", 12, isDigit);
  optionalField(c, " network-cost ", 13, isDigit);
  return c.match();
}

// ^fingerprint:(\S*) (\S*)
Scan fingerprint(std::string_view content, Groups& groups) {
  Cursor c(content, groups, 2);
  if (!c.literal("fingerprint:")) return Scan::kNoMatch;
  c.capture(1, isNonSpace);
  if (!c.literal(" ")) return Scan::kNoMatch;
  c.capture(2, isNonSpace);
  return c.match();
}

// ^rtcp:(\d*)(?: (\S*) IP(\d) (\S+))?
Scan rtcp(std::string_view content, Groups& groups) {
  Cursor c(content, groups, 4);
  if (!c.literal("rtcp:")) return Scan::kNoMatch;
  c.capture(1, isDigit);
  const std::size_t afterPort = c.pos();
  if (c.literal(" ")) {
    c.capture(2, isNonSpace);
    if (c.literal(" IP") && c.captureChar(3, isDigit)) {
      if (c.literal(" ")) {
        c.capture(4, isNonSpace);
        if (!groups[4].empty()) return c.match();
      }
    }
    // The address part counts as a whole or not at all. "rtcp:9 IN IP4" has already filled groups
    // 2 and 3 when it breaks off, so they are cleared and only port 9 remains.
    for (std::size_t k = 2; k <= 4; ++k) c.clear(k);
    c.rewind(afterPort);
  }
  return c.match();
}

// ^(sendrecv|recvonly|sendonly|inactive)
Scan direction(std::string_view content, Groups& groups) {
  // No word here is a prefix of another, so their order does not affect the result.
  for (std::string_view word : {"sendrecv", "recvonly", "sendonly", "inactive"}) {
    Cursor c(content, groups, 1);
    if (c.literal(word)) {
      c.set(1, content.substr(0, word.size()));
      return c.match();
    }
  }
  return Scan::kNoMatch;
}

// ^group:(\w*) (.*)
Scan group(std::string_view content, Groups& groups) {
  Cursor c(content, groups, 2);
  if (!c.literal("group:")) return Scan::kNoMatch;
  c.capture(1, isWord);
  if (!c.literal(" ")) return Scan::kNoMatch;
  c.capture(2, isAny);
  return c.match();
}

// ^msid-semantic:\s?(\w*) (\S*), for its usual form; a text that needs the optional space
// given back is left to the expression.
Scan msidSemantic(std::string_view content, Groups& groups) {
  Cursor c(content, groups, 2);
  if (!c.literal("msid-semantic:")) return Scan::kNoMatch;
  if (!c.literal(" ")) return Scan::kUnsure;
  c.capture(1, isWord);
  // For "msid-semantic: x" the first space was taken as the optional one and none follows x. The
  // expression would give it back and match with an empty group 1, so kUnsure makes searchRule()
  // run RE2, which refills the groups.
  if (!c.literal(" ")) return Scan::kUnsure;
  c.capture(2, isNonSpace);
  return c.match();
}

// ^(\d*)$
Scan version(std::string_view content, Groups& groups) {
  Cursor c(content, groups, 1);
  c.capture(1, isDigit);
  // The "$" rejects "0 " and "0a"; empty content matches with an empty group.
  if (!c.atEnd()) return Scan::kNoMatch;
  return c.match();
}

// ^(\S*) (\d*) (\d*) (\S*) IP(\d) (\S*)
Scan origin(std::string_view content, Groups& groups) {
  Cursor c(content, groups, 6);
  c.capture(1, isNonSpace);
  if (!c.literal(" ")) return Scan::kNoMatch;
  c.capture(2, isDigit);
  if (!c.literal(" ")) return Scan::kNoMatch;
  c.capture(3, isDigit);
  if (!c.literal(" ")) return Scan::kNoMatch;
  c.capture(4, isNonSpace);
  // The tests move the cursor as they run, so their order is the order of the text.
  if (!c.literal(" IP") || !c.captureChar(5, isDigit) || !c.literal(" ")) return Scan::kNoMatch;
  c.capture(6, isNonSpace);
  return c.match();
}

// ^(\d*) (\d*)
Scan timing(std::string_view content, Groups& groups) {
  Cursor c(content, groups, 2);
  c.capture(1, isDigit);
  if (!c.literal(" ")) return Scan::kNoMatch;
  c.capture(2, isDigit);
  return c.match();
}

// ^IN IP(\d) ([^\\S/]*)(?:/(\d*))?
Scan connection(std::string_view content, Groups& groups) {
  Cursor c(content, groups, 3);
  if (!c.literal("IN IP") || !c.captureChar(1, isDigit) || !c.literal(" ")) return Scan::kNoMatch;
  c.capture(2, isNotBackslashSOrSlash);
  if (c.literal("/")) c.capture(3, isDigit);
  return c.match();
}

// ^(\w*) (\d*)(?:/(\d*))? ([\w\/]*)(?: (.*))?
Scan mediaLine(std::string_view content, Groups& groups) {
  // "video 49170/2 RTP/AVP 31 32" gives video, 49170, 2, RTP/AVP and "31 32"; without "/2", group
  // 3 stays unmatched.
  Cursor c(content, groups, 5);
  c.capture(1, isWord);
  if (!c.literal(" ")) return Scan::kNoMatch;
  c.capture(2, isDigit);
  if (c.literal("/")) c.capture(3, isDigit);
  if (!c.literal(" ")) return Scan::kNoMatch;
  c.capture(4, isWordOrSlash);
  if (c.literal(" ")) c.capture(5, isAny);
  return c.match();
}

// Named objects at namespace scope because the templates take them by reference, which needs
// static storage; a string literal cannot be passed there.
constexpr std::string_view kNothing;
constexpr std::string_view kMid = "mid:";
constexpr std::string_view kMsid = "msid:";
constexpr std::string_view kSetup = "setup:";
constexpr std::string_view kIceUfrag = "ice-ufrag:";
constexpr std::string_view kIcePwd = "ice-pwd:";
constexpr std::string_view kIceOptions = "ice-options:";
constexpr std::string_view kRtcpMux = "rtcp-mux";
constexpr std::string_view kRtcpRsize = "rtcp-rsize";
constexpr std::string_view kAllowMixed = "extmap-allow-mixed";
constexpr std::string_view kEndOfCandidates = "end-of-candidates";
constexpr std::string_view kIceLite = "ice-lite";

struct Entry {
  std::string_view expression;
  Scanner scanner;
};

// The text is the key, so it must equal the grammar's expression character for character. If the
// grammar's text changes alone, the lookup misses and RE2 does the work; if an entry's text
// changes, its scanner must be changed to agree.
constexpr Entry kScanners[] = {
    {R"~(^rtpmap:(\d*) ([\w\-\.]*)(?:\s*\/(\d*)(?:\s*\/(\S*))?)?)~", rtpmap},
    {R"~(^fmtp:(\d*) (.*))~", fmtp},
    {R"~(^rtcp-fb:(\*|\d*) trr-int (\d*))~", rtcpFbTrrInt},
    {R"~(^rtcp-fb:(\*|\d*) ([\w\-_]*)(?: ([\w\-_]*))?)~", rtcpFb},
    {R"~(^extmap:(\d+)(?:\/(\w+))?(?: (urn:ietf:params:rtp-hdrext:encrypt))? (\S*)(?: (\S*))?)~",
     extmap},
    {R"~(^ssrc:(\d*)(?: ([\w_-]+)(?::(.*))?|\b ?$))~", ssrc},
    {R"~(^ssrc-group:([!#$%&'*+-.\w]*) (.*))~", ssrcGroup},
    {R"~(^candidate:(\S*) (\d*) (\S*) (\d*) (\S*) (\d*) typ (\S*)(?: raddr (\S+) rport (\d*)| raddr  rport \d*)?(?: tcptype (\S*))?(?: generation (\d*))?(?: network-id (\d*))?(?: network-cost (\d*))?)~",
     candidate},
    {R"~(^fingerprint:(\S*) (\S*))~", fingerprint},
    {R"~(^rtcp:(\d*)(?: (\S*) IP(\d) (\S+))?)~", rtcp},
    {R"~(^(sendrecv|recvonly|sendonly|inactive))~", direction},
    {R"~(^group:(\w*) (.*))~", group},
    {R"~(^msid-semantic:\s?(\w*) (\S*))~", msidSemantic},
    {R"~(^mid:([^\s]*))~", prefixRun<kMid, isNonSpace>},
    {R"~(^msid:(.*))~", prefixRun<kMsid, isAny>},
    {R"~(^setup:(\w*))~", prefixRun<kSetup, isWord>},
    {R"~(^ice-ufrag:(\S*))~", prefixRun<kIceUfrag, isNonSpace>},
    {R"~(^ice-pwd:(\S*))~", prefixRun<kIcePwd, isNonSpace>},
    {R"~(^ice-options:(\S*))~", prefixRun<kIceOptions, isNonSpace>},
    {R"~(^(rtcp-mux))~", word<kRtcpMux>},
    {R"~(^(rtcp-rsize))~", word<kRtcpRsize>},
    {R"~(^(extmap-allow-mixed))~", word<kAllowMixed>},
    {R"~(^(end-of-candidates))~", word<kEndOfCandidates>},
    {R"~(^(ice-lite))~", word<kIceLite>},
    {R"~((.*))~", prefixRun<kNothing, isAny>},
    {R"~(^(\d*)$)~", version},
    {R"~(^(\S*) (\d*) (\d*) (\S*) IP(\d) (\S*))~", origin},
    {R"~(^(\d*) (\d*))~", timing},
    {R"~(^IN IP(\d) ([^\\S/]*)(?:/(\d*))?)~", connection},
    {R"~(^(\w*) (\d*)(?:/(\d*))? ([\w\/]*)(?: (.*))?)~", mediaLine},
};

}  // namespace

// A linear search over whole strings. Null is a normal answer: with no scanner in its hint, a rule
// is matched by RE2.
Scanner scannerFor(std::string_view expression) {
  for (const auto& entry : kScanners) {
    if (entry.expression == expression) return entry.scanner;
  }
  return nullptr;
}

}  // namespace ploxa::sdp::grammar
