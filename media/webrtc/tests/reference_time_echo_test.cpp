// Answers to the SFU's receiver reference times: what a compound packet leaving carries.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "reference_time_echo.h"

namespace ploxa::webrtc {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

void put32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

std::uint32_t get32(const Bytes& in, std::size_t at) {
  return (static_cast<std::uint32_t>(in[at]) << 24) |
         (static_cast<std::uint32_t>(in[at + 1]) << 16) |
         (static_cast<std::uint32_t>(in[at + 2]) << 8) | in[at + 3];
}

// A sender report of `ssrc` without report blocks (28 bytes).
Bytes senderReport(std::uint32_t ssrc) {
  Bytes out{0x80, 200, 0, 6};
  put32(out, ssrc);
  for (int i = 0; i < 5; ++i) put32(out, 0);
  return out;
}

// A receiver report (no blocks) and an extended report from `reporter` with a reference time.
Bytes referenceTime(std::uint32_t seconds, std::uint32_t fraction, std::uint32_t reporter = 1) {
  Bytes out{0x80, 201, 0, 1};
  put32(out, reporter);
  for (std::uint8_t b : {0x80, 207, 0, 4}) out.push_back(b);
  put32(out, reporter);
  for (std::uint8_t b : {4, 0, 0, 2}) out.push_back(b);
  put32(out, seconds);
  put32(out, fraction);
  return out;
}

TEST(ReferenceTimeEchoTest, EachSenderReportGetsTheAnswerToTheLastReferenceTime) {
  const ReferenceTimeEcho::Clock::time_point t0{};
  ReferenceTimeEcho echo;
  Bytes outgoing = senderReport(0xaaaa0001);
  const Bytes second = senderReport(0xbbbb0002);
  outgoing.insert(outgoing.end(), second.begin(), second.end());
  EXPECT_FALSE(echo.answer(outgoing, t0)) << "no reference time yet";
  // The SFU's reports name no SSRC of their own (0).
  echo.on_received(referenceTime(0x12345678, 0x9abcdef0, 0), t0 + 1s);
  EXPECT_FALSE(echo.answer(Bytes{0x81, 205, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2}, t0 + 2s))
      << "feedback alone carries no sender report to answer for";
  const auto answer = echo.answer(outgoing, t0 + 1s + 250ms);
  ASSERT_TRUE(answer);
  // The packet as it was, then an extended report from each stream: header, the stream, a
  // block header and one answer.
  ASSERT_EQ(answer->size(), outgoing.size() + 2 * 24);
  EXPECT_TRUE(std::equal(outgoing.begin(), outgoing.end(), answer->begin()));
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const std::size_t xr = outgoing.size() + i * 24;
    EXPECT_EQ((*answer)[xr], 0x80);
    EXPECT_EQ((*answer)[xr + 1], 207);
    EXPECT_EQ(((*answer)[xr + 2] << 8 | (*answer)[xr + 3]), 5) << "length in words less one";
    EXPECT_EQ(get32(*answer, xr + 4), i == 0 ? 0xaaaa0001U : 0xbbbb0002U) << "the stream";
    EXPECT_EQ((*answer)[xr + 8], 5) << "a DLRR block";
    EXPECT_EQ(((*answer)[xr + 10] << 8 | (*answer)[xr + 11]), 3);
    EXPECT_EQ(get32(*answer, xr + 12), 0U) << "the sender of the reference time";
    EXPECT_EQ(get32(*answer, xr + 16), 0x56789abcU) << "the middle of the reference time";
    EXPECT_EQ(get32(*answer, xr + 20), 65536U / 4) << "a quarter second in 1/65536 s";
  }
  // A later reference time from another reporter is the one answered.
  echo.on_received(referenceTime(0x12345679, 0, 0x77), t0 + 2s);
  const auto next = echo.answer(outgoing, t0 + 2s + 500ms);
  ASSERT_TRUE(next);
  EXPECT_EQ(get32(*next, outgoing.size() + 12), 0x77U);
  EXPECT_EQ(get32(*next, outgoing.size() + 16), 0x56790000U);
  EXPECT_EQ(get32(*next, outgoing.size() + 20), 65536U / 2);
}

TEST(ReferenceTimeEchoTest, NothingIsAnsweredFromAStaleOrBrokenReport) {
  const ReferenceTimeEcho::Clock::time_point t0{};
  const Bytes outgoing = senderReport(7);
  struct Case {
    const char* label;
    Bytes received;
    std::chrono::milliseconds later;
    bool answered;
  };
  Bytes cut = referenceTime(1, 2);
  cut.resize(cut.size() - 4);
  Bytes otherBlock = referenceTime(1, 2);
  otherBlock[8 + 8] = 6;  // a statistics summary block, not a reference time
  const Case cases[] = {
      {"a fresh reference time", referenceTime(1, 2), 100ms, true},
      {"one the SFU stopped sending long ago", referenceTime(1, 2), 11000ms, false},
      {"a packet cut short", cut, 100ms, false},
      {"another kind of block", otherBlock, 100ms, false},
      {"not RTCP at all", Bytes{0x00, 0x01, 0x02}, 100ms, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ReferenceTimeEcho echo;
    echo.on_received(c.received, t0);
    EXPECT_EQ(echo.answer(outgoing, t0 + c.later).has_value(), c.answered);
  }
  // The delay is never 0, which would say no reference time came.
  ReferenceTimeEcho echo;
  echo.on_received(referenceTime(1, 2), t0);
  const auto answer = echo.answer(outgoing, t0);
  ASSERT_TRUE(answer);
  EXPECT_EQ(get32(*answer, answer->size() - 4), 1U);
}

}  // namespace
}  // namespace ploxa::webrtc
