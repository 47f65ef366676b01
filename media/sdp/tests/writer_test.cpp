/*
 * Checks the SDP writer by comparing its text exactly and by sending text through parse, write and
 * parse again. `write` takes its session by reference and fills in missing defaults, so the
 * round-trip tests hand it a copy and keep the first parse for comparison. Small hand-made
 * sessions pin defaults, line order and refused values. A generated browser offer and fixture
 * files then check that whole sessions keep both their parsed form and their lines.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "browser_offer.h"
#include "ploxa/sdp/sdp.h"

namespace ploxa::sdp {
namespace {

using json = nlohmann::json;

// Binary mode keeps the file's own line endings. A file that cannot be opened comes back as an
// empty string, so the caller has to check for that.
std::string readFixture(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The empty `media` array is added to the object too, though it yields no line in the text.
TEST(WriterTest, EmptyObjectGainsDefaults) {
  json s = json::object();
  EXPECT_EQ(write(s), "v=0\r\ns=-\r\n");
  EXPECT_EQ(s, (json{{"version", 0}, {"name", "-"}, {"media", json::array()}}));
}

TEST(WriterTest, NonObjectIsRefusedAndLeftUnchanged) {
  json s = json::array({1});
  try {
    (void)write(s);
    // Reached only if `write` did not throw; FAIL() also returns from the test, so the check after
    // the catch is skipped.
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "given session is not a JSON object");
  }
  EXPECT_EQ(s, json::array({1}));
}

// `numPorts` joins the port after a slash, as in `9/2`. Without payloads the space after the
// protocol is still written, hence the trailing blank in the last row.
TEST(WriterTest, MediaLines) {
  const struct {
    const char* label;
    json media;
    const char* line;
  } rows[] = {
      {"plain",
       {{"type", "audio"}, {"port", 9}, {"protocol", "UDP/TLS/RTP/SAVPF"}, {"payloads", "111 103"}},
       "m=audio 9 UDP/TLS/RTP/SAVPF 111 103\r\n"},
      {"numPorts",
       {{"type", "audio"},
        {"port", 9},
        {"numPorts", 2},
        {"protocol", "UDP/TLS/RTP/SAVPF"},
        {"payloads", "111 103"}},
       "m=audio 9/2 UDP/TLS/RTP/SAVPF 111 103\r\n"},
      {"no payloads",
       {{"type", "audio"}, {"port", 9}, {"protocol", "RTP/AVP"}},
       "m=audio 9 RTP/AVP \r\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    json s = {{"media", json::array({row.media})}};
    EXPECT_EQ(write(s), std::string("v=0\r\ns=-\r\n") + row.line);
  }
}

// A null `mid` and an `ssrcs` that is not an array give no line at all. The m-line is still
// written with its three separators around four empty fields, which is where `m=   ` comes from.
TEST(WriterTest, NullSingleValueAndNonArrayPushWriteNothing) {
  json s = {{"media", {{{"mid", nullptr}, {"ssrcs", json::object()}, {"payloads", ""}}}}};
  EXPECT_EQ(write(s), "v=0\r\ns=-\r\nm=   \r\n");
}

// The input is shuffled within its session and media parts. In the output rtpmap comes before fmtp
// although it was read after it, the unknown `a=weird` goes last, and the `t=1 2` below the m-line
// is not written.
TEST(WriterTest, LineOrderIsFixed) {
  json s = parse(
      "a=group:BUNDLE 0\r\n"
      "t=0 0\r\n"
      "o=- 1 2 IN IP4 1.2.3.4\r\n"
      "v=0\r\n"
      "s=-\r\n"
      "m=audio 9 RTP/AVP 111\r\n"
      "a=weird\r\n"
      "a=mid:0\r\n"
      "a=fmtp:111 minptime=10\r\n"
      "a=rtpmap:111 opus/48000/2\r\n"
      "b=AS:30\r\n"
      "t=1 2\r\n"
      "c=IN IP4 0.0.0.0\r\n");
  EXPECT_EQ(write(s),
            "v=0\r\n"
            "o=- 1 2 IN IP4 1.2.3.4\r\n"
            "s=-\r\n"
            "t=0 0\r\n"
            "a=group:BUNDLE 0\r\n"
            "m=audio 9 RTP/AVP 111\r\n"
            "c=IN IP4 0.0.0.0\r\n"
            "b=AS:30\r\n"
            "a=rtpmap:111 opus/48000/2\r\n"
            "a=fmtp:111 minptime=10\r\n"
            "a=mid:0\r\n"
            "a=weird\r\n");
}

// A value from outside must not be able to end its line and add lines of its own.
TEST(WriterTest, RefusesLineBreaksAndNulInValues) {
  // The rows place the bad character at different depths: a session field, a media field and items
  // of nested lists. A lone CR or a lone LF is enough for refusal. The NUL row passes its length,
  // 5, because a string built from the bare literal would stop at `ab`.
  const struct {
    const char* label;
    json session;
  } rows[] = {
      {"CR LF in a mid", {{"media", {{{"mid", "0\r\na=ice-lite"}}}}}},
      {"LF in a cname",
       {{"media",
         {{{"ssrcs", {{{"id", 1}, {"attribute", "cname"}, {"value", "x\na=setup:active"}}}}}}}}},
      {"NUL in an ice-pwd", {{"icePwd", std::string("ab\0cd", 5)}}},
      {"CR in a codec parameter",
       {{"media", {{{"fmtp", {{{"payload", 96}, {"config", "apt=1\rb"}}}}}}}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    json s = row.session;
    EXPECT_THROW((void)write(s), std::invalid_argument);
  }
}

// A line whose optional part held an empty field lost the part's other fields when written,
// and a frame rate too large for plain JSON notation came back as another number.
TEST(WriterTest, OddButReadableLinesReadBackTheSame) {
  const struct {
    const char* label;
    const char* line;
  } rows[] = {
      {"rtcp address empty", "a=rtcp:9 IN IP4  .0.0.0"},
      {"rtcp net type empty", "a=rtcp:9  IP4 1.2.3.4"},
      {"candidate raddr empty", "a=candidate:1 1 udp 5 1.2.3.4 9 typ srflx raddr  rport 5"},
      // A large frame rate was written with an exponent, which the grammar does not read.
      {"frame rate of 21 digits", "a=framerate:300004000900071222000"},
      {"tiny frame rate", "a=framerate:0.0000001"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    json first = parse(std::string("v=0\r\nm=audio 9 RTP/AVP 0\r\n") + row.line + "\r\n");
    json copy = first;
    const std::string written = write(copy);
    // Compared with `copy`, not `first`: the input has no `s=` line, so `write` adds the default
    // name to `copy` and to the text alike.
    EXPECT_EQ(parse(written), copy) << written;
  }
}

// The lines of each section (the session part first), sorted: the writer groups a
// section's lines by rule, so only their order may differ from a browser's.
std::vector<std::vector<std::string>> sortedSections(const std::string& text) {
  // Starts with one section for the lines before the first `m=`; each m-line then opens a new
  // section and is stored in it. Sorting keeps repeated lines, so losing one of two equal lines
  // still shows.
  std::vector<std::vector<std::string>> sections(1);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("m=", 0) == 0) sections.emplace_back();
    sections.back().push_back(line);
  }
  for (auto& section : sections) std::sort(section.begin(), section.end());
  return sections;
}

// The sizes are checked first because an entry dropped by `parse` would be missing from both
// objects and the round trip would still compare equal.
TEST(BrowserOfferTest, ThirtyFullSectionsRoundTripLineForLine) {
  const std::string text = fixtures::browserOffer(30);
  json first = parse(text);
  ASSERT_EQ(first["media"].size(), 30U);
  const json& video = first["media"][1];
  EXPECT_EQ(video["rtp"].size(), 14U);
  EXPECT_EQ(video["fmtp"].size(), 12U);
  EXPECT_EQ(video["rtcpFb"].size(), 30U);
  EXPECT_EQ(video["ext"].size(), 12U);
  EXPECT_EQ(video["ssrcs"].size(), 4U);
  EXPECT_EQ(video["ssrcGroups"].size(), 1U);
  EXPECT_EQ(video["candidates"].size(), 4U);
  EXPECT_FALSE(video.contains("invalid"));
  EXPECT_EQ(first["media"][0]["rtp"].size(), 12U);
  EXPECT_FALSE(first["media"][0].contains("invalid"));

  json copy = first;
  const std::string written = write(copy);
  EXPECT_EQ(parse(written), first);
  json again = parse(written);
  // Writing the reparsed object must give identical bytes, so the line order settles after one
  // pass.
  EXPECT_EQ(write(again), written);
  EXPECT_EQ(sortedSections(written), sortedSections(text));
}

class FixtureRoundTripTest : public testing::TestWithParam<std::string> {};

TEST_P(FixtureRoundTripTest, ParseWriteParseKeepsTheObject) {
  const std::string text = readFixture(std::filesystem::path(PLOXA_SDP_FIXTURES) / GetParam());
  // Stops here on a missing or empty fixture, before the parser gets an empty text.
  ASSERT_FALSE(text.empty());
  json first = parse(text);
  json copy = first;
  const std::string written = write(copy);
  EXPECT_EQ(parse(written), first);
  json again = parse(written);
  EXPECT_EQ(write(again), written);
  // Every line of the fixture survives (the writer may only reorder lines).
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Removes the CR that getline leaves, so fixtures with either line ending are compared against
    // the CRLF the writer emits.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("a=framerate:", 0) == 0) continue;  // read as a double, written as 30.0
    if (line == "a=rtcp-mux-only") continue;           // the "rtcp-mux" rule takes its prefix
    EXPECT_NE(written.find(line + "\r\n"), std::string::npos) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureRoundTripTest,
                         testing::Values("webrtcbin_opus_vp8.sdp", "webrtcbin_opus_vp8_rtx.sdp",
                                         "webrtcbin_opus_h264_rtx.sdp",
                                         "webrtcbin_recv_vp8_h264_rtx.sdp",
                                         "hand_simulcast_rid.sdp", "hand_simulcast_ssrc_rtx.sdp"),
                         [](const auto& param) {
                           // Test names may hold only letters, digits and underscores. The four
                           // characters of `.sdp` are cut and other dots replaced, so
                           // `hand_simulcast_rid.sdp` becomes `hand_simulcast_rid`. A new fixture
                           // name with a hyphen would need handling here.
                           std::string name = param.param.substr(0, param.param.size() - 4);
                           for (char& c : name) c = c == '.' ? '_' : c;
                           return name;
                         });

}  // namespace
}  // namespace ploxa::sdp
