// SDP edits for slot reuse, simulcast announcement and stream ids.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "sdp_edit.h"

namespace ploxa::webrtc {
namespace {

// Compares whole lines, which split_lines hands back without their CRLF, so a line that merely
// starts with the wanted text does not count: "a=group:BUNDLE 0 2" is not found once the group
// reads "0 2 1".
bool has_line(const std::string& sdp, const std::string& line) {
  const auto lines = sdp_edit::split_lines(sdp);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The SFU's offer after the media client library closed the section "1" and disabled "0".
constexpr const char* kRemoteOffer =
    "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0 2\r\n"
    "m=audio 7 UDP/TLS/RTP/SAVPF 100\r\na=mid:0\r\na=inactive\r\n"
    "m=video 0 UDP/TLS/RTP/SAVPF 101\r\na=mid:1\r\na=inactive\r\n"
    "m=video 7 UDP/TLS/RTP/SAVPF 101\r\na=mid:2\r\na=sendonly\r\n"
    "a=msid:stream2 track2\r\na=ssrc:22 msid:stream2 track2\r\n";

TEST(SdpSlotsTest, ClosedAndInactiveSectionsStayOpenForWebrtcbin) {
  const auto open = sdp_edit::keep_sections_open(kRemoteOffer, "sendonly");
  // Mid 1 was missing from the group, as its section was closed; reopened, it joins at the end,
  // behind the mids already there.
  EXPECT_TRUE(has_line(open, "a=group:BUNDLE 0 2 1"));
  EXPECT_TRUE(has_line(open, "m=video 9 UDP/TLS/RTP/SAVPF 101")) << open;
  EXPECT_TRUE(has_line(open, "m=audio 7 UDP/TLS/RTP/SAVPF 100")) << "an open port stays";
  EXPECT_FALSE(has_line(open, "a=inactive"));
  // Equal newline counts show that the edit rewrites lines where they stand: a port, a direction
  // or the group changes, but no line is added or dropped.
  const std::string given = kRemoteOffer;
  EXPECT_EQ(std::count(open.begin(), open.end(), '\n'),
            std::count(given.begin(), given.end(), '\n'));
  // An answer's sections reopen receiving; an open description is left as it is.
  EXPECT_TRUE(has_line(sdp_edit::keep_sections_open(kRemoteOffer, "recvonly"), "a=recvonly"));
  EXPECT_EQ(sdp_edit::keep_sections_open(open, "sendonly"), open);
  // webrtcbin's own bundled m-lines have port 0 with a=bundle-only: those are open.
  const std::string bundled =
      "v=0\r\na=group:BUNDLE a b\r\nm=audio 9 X 1\r\na=mid:a\r\n"
      "m=video 0 X 2\r\na=bundle-only\r\na=mid:b\r\na=sendonly\r\n";
  EXPECT_EQ(sdp_edit::keep_sections_open(bundled, "sendonly"), bundled);
}

TEST(SdpSlotsTest, RidsAnnouncedInTheirSectionOnly) {
  auto sdp = sdp_edit::add_rids(kRemoteOffer, "2", {"r0", "r1", "r2"});
  const auto lines = sdp_edit::split_lines(sdp);
  const auto at = std::find(lines.begin(), lines.end(), "a=simulcast:send r0;r1;r2");
  ASSERT_NE(at, lines.end());
  EXPECT_TRUE(has_line(sdp, "a=rid:r1 send"));
  // Counted over the whole description, so a rid line that strayed into another section would make
  // this more than three.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("a=rid:"); }),
            3);
  // Section 2 is the last one, so a simulcast line after its mid lies inside it. Were the mid line
  // lost, find would give end(), which is not before `at`, and the check would fail.
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "a=mid:2") < at, true);
  // Announcing again replaces, never doubles.
  sdp = sdp_edit::add_rids(sdp, "2", {"a", "b"});
  EXPECT_FALSE(has_line(sdp, "a=rid:r0 send"));
  EXPECT_TRUE(has_line(sdp, "a=simulcast:send a;b"));
  EXPECT_EQ(sdp_edit::add_rids(kRemoteOffer, "9", {"r0"}), kRemoteOffer) << "no such mid";
}

TEST(SdpSlotsTest, SsrcsByTheMidOfTheirSection) {
  // SSRC 11 has two lines but gives one entry. 4294967295 is the largest 32-bit value and counts;
  // 4294967296 is one too many and must be dropped, not wrapped to 0. In "24x" the digits alone
  // must not pass as 24.
  const std::string sdp =
      "v=0\r\na=ssrc:9 cname:session\r\n"
      "m=audio 7 X 100\r\na=mid:0\r\na=ssrc:11 cname:a\r\na=ssrc:11 msid:s t\r\n"
      "m=video 7 X 101\r\na=mid:v\r\na=ssrc:22 cname:b\r\na=ssrc:23 cname:b\r\n"
      "a=ssrc:4294967295 cname:b\r\n"
      "a=ssrc:4294967296 cname:b\r\na=ssrc:x cname:b\r\na=ssrc:24x cname:b\r\na=ssrc:\r\n"
      "m=video 7 X 101\r\na=ssrc:33 cname:c\r\n";
  // The maps are compared whole, so an entry too many fails as surely as a missing one.
  const std::map<std::uint32_t, std::string> expected = {
      {11, "0"}, {22, "v"}, {23, "v"}, {4294967295U, "v"}};
  EXPECT_EQ(sdp_edit::ssrc_mids(sdp), expected)
      << "session-level, malformed, out-of-range and mid-less lines name nothing";
}

TEST(SdpSlotsTest, StreamIdOfASection) {
  struct Row {
    const char* name;
    std::string sdp;
    const char* mid;
    std::optional<std::string> stream;
  };
  // The "ssrc msid" row has no a=msid line, so its stream can only come from the ssrc attribute.
  // In the "no stream" row the "-" stands for no stream and must give nullopt, not the text "-".
  const Row rows[] = {
      {"msid line", kRemoteOffer, "2", "stream2"},
      {"no msid", kRemoteOffer, "0", std::nullopt},
      {"unknown mid", kRemoteOffer, "7", std::nullopt},
      {"ssrc msid", "v=0\r\nm=audio 9 X 1\r\na=mid:a\r\na=ssrc:1 msid:s1 t1\r\n", "a", "s1"},
      {"no stream", "v=0\r\nm=audio 9 X 1\r\na=mid:a\r\na=msid:- t1\r\n", "a", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(sdp_edit::msid_stream(row.sdp, row.mid), row.stream);
  }
}

}  // namespace
}  // namespace ploxa::webrtc
