// The running times a video sender stamps on its frames, from their capture times and the
// times they were pushed.
#include "capture_timeline.h"

#include <gtest/gtest.h>

#include <vector>

namespace ploxa::webrtc {
namespace {

using std::chrono::microseconds;

// One frame handed to the timeline. All times are in microseconds, but capture times run on the
// camera's own clock, so only their differences carry over to the stamps.
struct Push {
  std::int64_t capture_us;  // 0: the frame has none
  std::int64_t pushed_us;   // running time of the push
  std::int64_t stamp_us;    // expected
  bool new_track = false;   // the sender's track was replaced before this push
};

// The expected stamps are the capture time plus the smallest push-minus-capture offset since the
// clock last started over. None is later than its push, except where it must stay 1 ms after the
// stamp before it.
TEST(CaptureTimelineTest, StampsFollowCaptureTimesWithinTheirPushes) {
  struct Case {
    const char* name;
    std::vector<Push> pushes;
  };
  // In the first case the offset is 100'000 - 1'000'000 = -900'000, so the frame captured at
  // 1'033'333 gets 133'333 although it was pushed at 200'000. In the late-first-frame case the
  // second push lowers the offset from -850'000 to -873'333, which puts the third frame at
  // 193'333.
  const std::vector<Case> cases = {
      {"frames delivered late and together keep their spacing",
       {{1'000'000, 100'000, 100'000},
        {1'033'333, 200'000, 133'333},
        {1'066'666, 200'010, 166'666},
        {1'100'000, 200'020, 200'000},
        {1'133'333, 233'400, 233'333}}},
      {"frames without capture times are stamped when pushed, a millisecond apart at least",
       {{0, 100'000, 100'000}, {0, 100'200, 101'000}, {0, 150'000, 150'000}}},
      {"the first frame late: an earlier one, against its push, anchors the clock",
       {{1'000'000, 150'000, 150'000},
        {1'033'333, 160'000, 160'000},
        {1'066'666, 210'000, 193'333},
        {1'100'000, 226'700, 226'667}}},
      {"capture times going back (a restarted camera) start over at the push",
       {{5'000'000, 100'000, 100'000},
        {5'033'333, 133'400, 133'333},
        {1'000'000, 170'000, 170'000},
        {1'033'333, 203'400, 203'333}}},
      {"a repeated capture time is stamped at its push",
       {{1'000'000, 100'000, 100'000}, {1'000'000, 100'500, 101'000}}},
      {"capture times left more than a second behind their pushes start over",
       {{1'000'000, 100'000, 100'000},
        {1'033'333, 133'400, 133'333},
        {1'066'666, 1'500'000, 1'500'000},
        {1'100'000, 1'533'400, 1'533'334}}},
      {"capture times jumping ahead of their pushes start over",
       {{1'000'000, 100'000, 100'000},
        {9'000'000, 133'400, 133'400},
        {9'033'333, 166'800, 166'733}}},
      {"capture times switching to none and back",
       {{1'000'000, 100'000, 100'000},
        {0, 133'400, 133'400},
        {1'066'666, 166'800, 166'800},
        {1'100'000, 200'200, 200'134}}},
      {"a new track's capture times do not follow the last one's",
       {{1'000'000, 100'000, 100'000},
        {1'033'333, 133'400, 133'333},
        {1'050'000, 300'000, 300'000, true},
        {1'083'333, 333'400, 333'333}}},
      {"a new track's stamps still increase",
       {{1'000'000, 100'000, 100'000}, {7'000'000, 100'300, 101'000, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Stamps depend on the pushes before them, so each case needs a fresh timeline and its pushes
    // in order.
    CaptureTimeline timeline;
    for (std::size_t i = 0; i < c.pushes.size(); ++i) {
      const Push& p = c.pushes[i];
      // Drops the capture offset but not the last stamp: in the final case a push at 100'300 still
      // gets 101'000, 1 ms after 100'000.
      if (p.new_track) timeline.reset();
      EXPECT_EQ(timeline.stamp(p.capture_us, microseconds(p.pushed_us)), microseconds(p.stamp_us))
          << "push " << i;
    }
  }
}

}  // namespace
}  // namespace ploxa::webrtc
