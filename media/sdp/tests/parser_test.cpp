/*
 * Exercises the reading side: how text is cut into lines, where fields land, how text becomes
 * typed JSON values, and which input is refused. Lines belong to the session until the first "m="
 * line and to the latest section after it. Lines that fit no rule are tolerated, while oversized
 * text and a stray CR or NUL throw. Later tests also run write and parse in turn to compare what
 * was read before and after.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "ploxa/sdp/sdp.h"

namespace ploxa::sdp {
namespace {

using json = nlohmann::json;

// A line counts only if it starts with one lowercase letter and "=", so the uppercase, two-letter,
// letterless and indented lines are skipped. The "k=" line is well formed but has no rule, so it
// leaves nothing either.
TEST(ParserTest, LinesAndLevels) {
  const json s = parse(
      "v=0\n"
      "a=ice-lite\n"
      "\r\n"
      "A=skipped\n"
      "ab=skipped\n"
      "=skipped\n"
      " a=skipped\n"
      "k=no rules\n"
      "m=audio 9 UDP/TLS/RTP/SAVPF 111 103\n"
      "a=mid:0\n"
      "m=video 9/2 RTP/AVP 96\n"
      "a=fingerprint:sha-1 AA\n"
      "a=fingerprint:sha-256 BB\n"
      "a=mid:1");
  EXPECT_EQ(s.at("version"), 0);
  EXPECT_TRUE(s.at("version").is_number_integer());
  EXPECT_EQ(s.at("icelite"), "ice-lite");
  ASSERT_EQ(s.at("media").size(), 2u);
  const json& audio = s.at("media").at(0);
  // The rtp and fmtp arrays exist even though the section has no such lines, so readers can loop
  // over them without a lookup.
  EXPECT_EQ(audio, (json{{"type", "audio"},
                         {"port", 9},
                         {"protocol", "UDP/TLS/RTP/SAVPF"},
                         {"payloads", "111 103"},
                         {"rtp", json::array()},
                         {"fmtp", json::array()},
                         {"mid", "0"}}));
  const json& video = s.at("media").at(1);
  EXPECT_EQ(video.at("numPorts"), 2);
  // A fingerprint is a single member, not a list, so the second line replaces the first.
  EXPECT_EQ(video.at("fingerprint"), (json{{"type", "sha-256"}, {"hash", "BB"}}));
  EXPECT_EQ(video.at("mid"), "1");  // the last line has no "\n"
  // The three keys are version, icelite and media, which proves that the skipped lines left no
  // trace.
  EXPECT_EQ(s.size(), 3u);
}

TEST(ParserTest, CarriageReturnsAreOptional) {
  const std::string lf = "v=0\no=- 1 2 IN IP4 1.2.3.4\ns=-\nt=0 0\nm=audio 9 RTP/AVP 0\na=mid:a\n";
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(parse(lf), parse(crlf));
  // JSON equality ignores the kind of number, so the unsigned kind of the session id needs its own
  // check.
  EXPECT_TRUE(parse(lf).at("origin").at("sessionId").is_number_unsigned());
}

// The media array is there even when nothing was read. "v=x" has no digits for the version, so it
// adds no key.
TEST(ParserTest, EmptyTextGivesEmptyMedia) {
  EXPECT_EQ(parse(""), (json{{"media", json::array()}}));
  EXPECT_EQ(parse("v=x\n"), (json{{"media", json::array()}}));
}

// If the failed line opened no section, the mid after it would land in the session, or in the
// previous section of a longer text.
TEST(ParserTest, UnmatchedMediaLineStillStartsASection) {
  const json s = parse("m=!!\na=mid:x\n");
  ASSERT_EQ(s.at("media").size(), 1u);
  EXPECT_EQ(s.at("media").at(0),
            (json{{"rtp", json::array()}, {"fmtp", json::array()}, {"mid", "x"}}));
}

// Text that is not entirely a number, or does not fit the kind, becomes 0 instead of raising an
// error. A leading plus is accepted, but a space on either side is not. 18446744073709551615 is
// the largest 64-bit unsigned value and must survive intact; an unknown type letter gives null.
TEST(ParserTest, ToType) {
  const struct {
    const char* text;
    char type;
    json expected;
  } rows[] = {
      {"42", 'd', 42},
      {"-7", 'd', -7},
      {"+7", 'd', 7},
      {" 1", 'd', 0},
      {"1 ", 'd', 0},
      {"", 'd', 0},
      {"0x1f", 'd', 0},
      {"99999999999999999999", 'd', 0},
      {"18446744073709551615", 'u', 18446744073709551615ULL},
      {"-1", 'u', 0u},
      {"1.5", 'f', 1.5},
      {"x", 'f', 0.0},
      {"abc", 's', "abc"},
      {"1", 'q', nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.text) + " as " + row.type);
    const json v = toType(row.text, row.type);
    EXPECT_EQ(v.dump(), row.expected.dump());
    // Needed besides the dump, since a signed 0 and an unsigned 0 both print as "0".
    EXPECT_EQ(v.type(), row.expected.type());
  }
}

TEST(ParserTest, IsIntAndIsFloat) {
  EXPECT_TRUE(isInt("10"));
  EXPECT_TRUE(isInt("-10"));
  EXPECT_FALSE(isInt(" 10"));
  EXPECT_FALSE(isInt("10 "));
  EXPECT_FALSE(isInt("0x1f"));
  EXPECT_FALSE(isInt(""));
  EXPECT_TRUE(isFloat("1e3"));
  EXPECT_TRUE(isFloat("1.5"));
  // 1e39 is beyond the largest 32-bit float, about 3.4e38, so it is refused although a double
  // could hold it. parseParams then keeps such a value as text.
  EXPECT_FALSE(isFloat("1e39"));
  EXPECT_FALSE(isFloat(""));
}

// A key without "=" gets an empty string, an empty key or a value with a space inside is dropped,
// and a repeated key keeps its last value. Numeric text becomes a number, except that profile-id
// keeps "0" as text; packetization-mode without a value becomes 0.
TEST(ParserTest, ParseParams) {
  const struct {
    const char* text;
    json expected;
  } rows[] = {
      {"minptime=10; useinbandfec=1", {{"minptime", 10}, {"useinbandfec", 1}}},
      {"a=1.5;b=x;c", {{"a", 1.5}, {"b", "x"}, {"c", ""}}},
      {"=1;d=a b;e=2", {{"e", 2}}},
      {"", json::object()},
      {";;", json::object()},
      {"profile-level-id=42e01f;profile-id=0;packetization-mode=1",
       {{"profile-level-id", "42e01f"}, {"profile-id", "0"}, {"packetization-mode", 1}}},
      {"packetization-mode", {{"packetization-mode", 0}}},
      {"x=1e39", {{"x", "1e39"}}},
      {"apt=96;apt=97", {{"apt", 97}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const json p = parseParams(row.text);
    EXPECT_EQ(p, row.expected);
    EXPECT_EQ(p.dump(), row.expected.dump());
  }
  EXPECT_TRUE(parseParams("a=1.5").at("a").is_number_float());
}

// Lines over 4096 bytes were refused (the regex engine recursed once per character), which
// failed a whole answer with about a thousand bundled sections.
TEST(ParserTest, LongLinesAreReadOnlyTheWholeTextIsBounded) {
  const std::string value(100000, 'x');
  const json s = parse("m=audio 9 RTP/AVP 0\na=" + value + "\n");
  EXPECT_EQ(s.at("media").at(0).at("invalid").at(0).at("value"), value);
  EXPECT_EQ(parseParams("k=" + value).at("k"), value);

  std::string bundle = "a=group:BUNDLE";
  std::string sections;
  // With 1040 sections the numbers and their spaces take 20 + 270 + 3600 + 200 = 4090 bytes, which
  // with the 14 of "a=group:BUNDLE" makes 4104, just over 4096.
  for (int i = 0; i < 1040; ++i) {
    bundle += " " + std::to_string(i);
    sections += "m=audio 9 RTP/AVP 0\na=mid:" + std::to_string(i) + "\n";
  }
  const json answer = parse("v=0\n" + bundle + "\n" + sections);
  EXPECT_EQ(answer.at("media").size(), 1040u);
  // The 15 is "a=group:BUNDLE" plus the space after it, so the whole list of mids must have
  // survived.
  EXPECT_EQ(answer.at("groups").at(0).at("mids").get<std::string>().size(), bundle.size() - 15);

  // One byte over the limit is enough for both entry points to throw.
  const std::string huge(kMaxDescriptionSize + 1, 'a');
  EXPECT_THROW((void)parse(huge), std::invalid_argument);
  EXPECT_THROW((void)parseParams(huge), std::invalid_argument);
}

// Lines the parser accepted were written in a form that read back differently.
TEST(ParserTest, AcceptedLinesReadBackTheSame) {
  struct Row {
    const char* label;
    const char* text;
    const char* written;  // the media section's or session's line as written
  };
  // An empty semantic still takes its slot, hence the two spaces before WMS, which tell the parser
  // that WMS is the token. Empty optional parts go the other way and vanish, as raddr does
  // together with its rport.
  const Row rows[] = {
      {"identifier-less msid-semantic", "v=0\na=msid-semantic: WMS\n", "a=msid-semantic:  WMS\r\n"},
      {"msid-semantic with identifier", "v=0\na=msid-semantic:WMS *\n",
       "a=msid-semantic: WMS *\r\n"},
      {"ssrc with trailing space", "v=0\nm=audio 9 RTP/AVP 0\na=ssrc:1 \n", "a=ssrc:1\r\n"},
      {"ssrc with empty attribute", "v=0\nm=audio 9 RTP/AVP 0\na=ssrc:1 :v\n", "a=ssrc:1 :v\r\n"},
      {"rtcp with empty address", "v=0\nm=audio 9 RTP/AVP 0\na=rtcp:9 IN IP4 \n", "a=rtcp:9\r\n"},
      {"candidate with empty raddr",
       "v=0\nm=audio 9 RTP/AVP 0\na=candidate:1 1 udp 5 1.2.3.4 9 typ srflx raddr  rport 5 "
       "generation 0\n",
       "a=candidate:1 1 udp 5 1.2.3.4 9 typ srflx generation 0\r\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    json first = parse(row.text);
    const std::string written = write(first);
    EXPECT_NE(written.find(row.written), std::string::npos) << written;
    // This holds because write has put its defaults into first, for example the name "-" that it
    // prints as "s=-".
    EXPECT_EQ(parse(written), first);
  }
  EXPECT_EQ(parse("v=0\na=msid-semantic: WMS\n").at("msidSemantic"), (json{{"token", "WMS"}}));
}

// Lines of other types after the first "m=" line were dropped instead of being kept in their
// media section; a media section writes only its i, c, b and a lines.
TEST(ParserTest, OtherLineTypesInAMediaSectionAreKeptButNotWritten) {
  json session = parse("v=0\nm=audio 9 RTP/AVP 0\ns=x\nt=1 2\nk=no rules\na=mid:0\n");
  const json& media = session.at("media").at(0);
  EXPECT_EQ(media.at("name"), "x");
  EXPECT_EQ(media.at("timing"), (json{{"start", 1}, {"stop", 2}}));
  EXPECT_EQ(media.at("mid"), "0");
  EXPECT_FALSE(session.contains("name"));
  // The "s=-" is the session's default name, not the section's "x", and the section's "t=" line is
  // gone as well.
  EXPECT_EQ(write(session), "v=0\r\ns=-\r\nm=audio 9 RTP/AVP 0\r\na=mid:0\r\n");
}

// A CR inside a line silently cut the value at the CR; a NUL could not be written back.
TEST(ParserTest, CarriageReturnOrNulInsideALineIsRefused) {
  using namespace std::string_literals;
  // The s suffix keeps the text after the NUL, where a plain C string would end. In "\r\r\n" only
  // the second CR belongs to the line end, so the first counts as inside the line.
  for (const std::string& text : {"v=0\na=mid:a\rb\n"s, "a=mid:a\r\r\n"s, "a=mid:a\0b\n"s}) {
    SCOPED_TRACE(text);
    EXPECT_THROW((void)parse(text), std::invalid_argument);
  }
  EXPECT_EQ(parse("a=mid:a\r\n").at("mid"), "a");
}

}  // namespace
}  // namespace ploxa::sdp
