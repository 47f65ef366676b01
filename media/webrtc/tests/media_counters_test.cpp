// Track figures for the statistics, the playout's interruptions, and the layer sizes of
// simulcast.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "gst_util.h"
#include "ploxa/webrtc/received_audio.h"
#include "stats/decode_counters.h"
#include "stats/media_counters.h"
#include "video_layers.h"

namespace ploxa::webrtc {
namespace {

using namespace std::chrono_literals;

TEST(AudioCountersTest, LevelEnergyAndDurationOfChunks) {
  stats::AudioCounters counters;
  EXPECT_FALSE(counters.figures().has_value());
  // Half of full scale, constant: RMS 0.5; 100 chunks of 10 ms at 48 kHz stereo.
  std::vector<std::int16_t> half(480 * 2, 16384);
  for (int i = 0; i < 100; ++i) counters.on_chunk(half.data(), 480, 2, 48000);
  auto f = counters.figures().value();
  EXPECT_DOUBLE_EQ(f.level, 0.5);
  EXPECT_NEAR(f.total_duration, 1.0, 1e-9);
  EXPECT_NEAR(f.total_energy, 0.25, 1e-9);
  EXPECT_DOUBLE_EQ(f.total_samples, 48000);
  // Silence brings the level down at once; energy and duration only grow.
  std::vector<std::int16_t> silence(480 * 2, 0);
  counters.on_chunk(silence.data(), 480, 2, 48000);
  f = counters.figures().value();
  EXPECT_DOUBLE_EQ(f.level, 0.0);
  EXPECT_NEAR(f.total_energy, 0.25, 1e-9);
  EXPECT_NEAR(f.total_duration, 1.01, 1e-9);
  // Empty or malformed chunks change nothing.
  counters.on_chunk(half.data(), 0, 2, 48000);
  counters.on_chunk(half.data(), 480, 2, 0);
  EXPECT_NEAR(counters.figures()->total_duration, 1.01, 1e-9);
}

// A run of concealment is an interruption once it reaches 150 ms, and its whole length counts;
// played audio ends a run, so short gaps never add up to one.
TEST(PlayoutCountersTest, RunsOf150MsOrMoreAreInterruptions) {
  struct Case {
    const char* name;
    std::vector<int> runs;  // 10 ms chunks concealed, a played chunk between runs
    double count;
    double seconds;
  };
  const Case cases[] = {
      {"140 ms is a glitch", {14}, 0, 0},
      {"150 ms is one", {15}, 1, 0.15},
      {"400 ms is one, all of it", {40}, 1, 0.4},
      {"two gaps of 100 ms apart", {10, 10}, 0, 0},
      {"a glitch and two interruptions", {5, 20, 30}, 2, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlayoutCounters counters;
    counters.on_emitted(480, 0.02);
    for (const int chunks : c.runs) {
      for (int i = 0; i < chunks; ++i) counters.on_concealed(480, 48000);
      counters.on_emitted(480, 0.02);
    }
    const auto f = counters.figures().value();
    EXPECT_EQ(f.concealment_events, static_cast<double>(c.runs.size()));
    EXPECT_EQ(f.interruption_count, c.count);
    EXPECT_NEAR(f.interruption_duration, c.seconds, 1e-9);
  }
}

TEST(VideoCountersTest, FramesPerSecondOverTheLastSecond) {
  stats::VideoCounters counters;
  const auto t0 = stats::VideoCounters::Clock::time_point{} + 100s;
  EXPECT_FALSE(counters.figures(t0).has_value());
  for (int i = 0; i < 60; ++i) counters.on_frame(640, 480, t0 + i * 33ms);
  const auto end = t0 + 59 * 33ms;
  auto f = counters.figures(end).value();
  EXPECT_EQ(f.frames, 60);
  EXPECT_EQ(f.width, 640);
  EXPECT_NEAR(f.frames_per_second, 31, 1);
  // No frames for two seconds: the rate falls to zero, the count stays.
  f = counters.figures(end + 2s).value();
  EXPECT_EQ(f.frames_per_second, 0);
  EXPECT_EQ(f.frames, 60);
}

TEST(DecodeCountersTest, DecodeTimeKeyFramesDropsAndFreezes) {
  using Clock = stats::DecodeCounters::Clock;
  stats::DecodeCounters counters;
  EXPECT_FALSE(counters.figures().has_value());
  const auto t0 = Clock::now();
  // A key frame decoded in 4 ms, then frames 33 ms apart, each decoded in 2 ms.
  counters.on_input(0, true, t0);
  counters.on_output(0, t0 + 4ms);
  auto at = t0;
  GstClockTime pts = 0;
  for (int i = 1; i <= 40; ++i) {
    at += 33ms;
    pts += 33 * GST_MSECOND;
    counters.on_input(pts, false, at);
    counters.on_output(pts, at + 2ms);
  }
  auto f = counters.figures().value();
  EXPECT_EQ(f.key_frames_decoded, 1);
  EXPECT_NEAR(f.total_decode_time, 0.004 + 40 * 0.002, 1e-9);
  EXPECT_EQ(f.frames_dropped, 0);
  EXPECT_EQ(f.freeze_count, 0) << "steady frames are no freeze";
  // Two frames enter and never come out (the decoder drops them after a loss), then a key
  // frame decodes 600 ms after the last frame: two drops and one freeze of 600 ms.
  counters.on_input(pts + 33 * GST_MSECOND, false, at + 33ms);
  counters.on_input(pts + 66 * GST_MSECOND, false, at + 66ms);
  counters.on_input(pts + 600 * GST_MSECOND, true, at + 598ms);
  counters.on_output(pts + 600 * GST_MSECOND, at + 602ms);
  f = counters.figures().value();
  EXPECT_EQ(f.frames_dropped, 2);
  EXPECT_EQ(f.key_frames_decoded, 2);
  EXPECT_EQ(f.freeze_count, 1);
  EXPECT_NEAR(f.total_freezes_duration, 0.6, 1e-9);
}

// Frames that reached the decoder without a time (the parser gave some none) matched no
// decoded frame: 64 decoded frames in a row read as 64 dropped with nothing lost.
TEST(DecodeCountersTest, FramesWithoutATimeAreMatchedInOrder) {
  using Clock = stats::DecodeCounters::Clock;
  stats::DecodeCounters counters;
  auto at = Clock::now();
  counters.on_input(0, true, at);
  counters.on_output(0, at + 2ms);
  for (int i = 1; i <= 100; ++i) {
    at += 33ms;
    counters.on_input(GST_CLOCK_TIME_NONE, false, at);
    // The decoder stamps its output itself.
    counters.on_output(static_cast<GstClockTime>(i) * 33 * GST_MSECOND, at + 2ms);
  }
  const auto f = counters.figures().value();
  EXPECT_EQ(f.frames_dropped, 0);
  EXPECT_NEAR(f.total_decode_time, 101 * 0.002, 1e-9);
}

// After a stall the jitter buffer's times stepped back, and the decoder, which never lets its
// output's time go back, put 15 frames out at its last frame's time: each read as dropped.
TEST(DecodeCountersTest, FramesTheDecoderRestampedAreDecodedNotDropped) {
  using Clock = stats::DecodeCounters::Clock;
  stats::DecodeCounters counters;
  auto at = Clock::now();
  GstClockTime pts = 0;
  counters.on_input(pts, true, at);
  counters.on_output(pts, at + 2ms);
  for (int i = 1; i <= 30; ++i) {
    at += 33ms;
    pts += 33 * GST_MSECOND;
    counters.on_input(pts, false, at);
    counters.on_output(pts, at + 2ms);
  }
  const GstClockTime last_out = pts;
  // A key frame, then 14 more, all 50 ms before the last time out; then times step forward
  // past it again.
  GstClockTime in = last_out - 50 * GST_MSECOND;
  for (int i = 0; i < 15; ++i) {
    at += 33ms;
    counters.on_input(in, i == 0, at);
    counters.on_output(last_out, at + 3ms);
  }
  for (int i = 0; i < 10; ++i) {
    at += 33ms;
    in += 33 * GST_MSECOND;
    counters.on_input(in, false, at);
    counters.on_output(std::max(in, last_out), at + 3ms);
  }
  // A frame lost on the way still counts once the next one is out.
  counters.on_input(in + 33 * GST_MSECOND, false, at + 33ms);
  counters.on_input(in + 66 * GST_MSECOND, false, at + 66ms);
  counters.on_output(in + 66 * GST_MSECOND, at + 69ms);
  const auto f = counters.figures().value();
  EXPECT_EQ(f.frames_dropped, 1);
  EXPECT_EQ(f.key_frames_decoded, 2);
  EXPECT_NEAR(f.total_decode_time, 31 * 0.002 + 26 * 0.003, 1e-9);
}

TEST(VideoLayersTest, DefaultScalesAndLayerSizes) {
  struct Row {
    const char* name;
    std::size_t index;
    std::size_t count;
    double scale;
  };
  for (const Row& row :
       {Row{"low of three", 0, 3, 4}, Row{"middle of three", 1, 3, 2}, Row{"top of three", 2, 3, 1},
        Row{"single", 0, 1, 1}, Row{"out of range", 5, 3, 1}}) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(VideoLayers::default_scale(row.index, row.count), row.scale);
  }
  struct Size {
    const char* name;
    int width;
    int height;
    double scale;
    int out_width;
    int out_height;
  };
  for (const Size& row : {Size{"720p by 4", 1280, 720, 4, 320, 180},
                          Size{"odd result rounds down to even", 1280, 720, 3, 426, 240},
                          Size{"below one is one", 640, 480, 0.5, 640, 480},
                          Size{"not a number is one", 640, 480, std::nan(""), 640, 480},
                          Size{"tiny stays at least 2x2", 4, 4, 100, 2, 2}}) {
    SCOPED_TRACE(row.name);
    const auto [w, h] = VideoLayers::scaled_size(row.width, row.height, row.scale);
    EXPECT_EQ(w, row.out_width);
    EXPECT_EQ(h, row.out_height);
  }
}

// Counts the buffers a sink receives, so a test can wait for more with a deadline.
class BufferCounter {
 public:
  static void on_handoff(GstElement*, GstBuffer*, GstPad*, gpointer self) {
    auto* counter = static_cast<BufferCounter*>(self);
    std::lock_guard lock(counter->mutex_);
    ++counter->count_;
    counter->changed_.notify_all();
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }
  bool wait_for(int count, std::chrono::seconds deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// The layer state the pad probes read was freed with the sender while the streaming threads
// still ran them: closing a sender must not pull the state from under a running pipeline.
TEST(VideoLayersTest, ProbesKeepTheirLayersAfterTheLayersObjectIsGone) {
  gst::ensure_initialized();
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* source = gst::make("videotestsrc");
  GstElement* caps = gst::make("capsfilter");
  GstElement* sink = gst::make("fakesink");
  ASSERT_TRUE(source != nullptr && caps != nullptr && sink != nullptr);
  g_object_set(source, "is-live", TRUE, nullptr);
  GstCaps* raw =
      gst_caps_from_string("video/x-raw,format=I420,width=160,height=120,framerate=30/1");
  g_object_set(caps, "caps", raw, nullptr);
  gst_caps_unref(raw);
  BufferCounter counter;
  g_object_set(sink, "signal-handoffs", TRUE, "sync", FALSE, nullptr);
  g_signal_connect(sink, "handoff", G_CALLBACK(&BufferCounter::on_handoff), &counter);
  gst_bin_add_many(GST_BIN(pipeline), source, caps, sink, nullptr);
  ASSERT_TRUE(gst_element_link(source, caps));

  auto layers = std::make_unique<VideoLayers>(std::make_shared<MidTag>());
  RtpEncodingParameters low;
  low.rid = "l";
  low.ssrc = 1111;
  RtpEncodingParameters high;
  high.rid = "h";
  high.ssrc = 2222;
  auto funnel_src = layers->prepare(GST_BIN(pipeline), caps);
  ASSERT_TRUE(funnel_src.ok()) << funnel_src.error().message;
  auto started = layers->start(VideoLayerConfig{}, {low, high});
  ASSERT_TRUE(started) << started.error().message;
  layers->set_rid_extension(4);
  GstPad* sink_pad = gst_element_get_static_pad(sink, "sink");
  ASSERT_EQ(gst_pad_link(funnel_src.value(), sink_pad), GST_PAD_LINK_OK);
  gst_object_unref(sink_pad);
  gst_object_unref(funnel_src.value());
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

  ASSERT_TRUE(counter.wait_for(4, 10s)) << "no packets before the layers object went away";
  layers.reset();
  const int before = counter.count();
  EXPECT_TRUE(counter.wait_for(before + 8, 10s)) << "packets stopped after it went away";

  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
}

}  // namespace
}  // namespace ploxa::webrtc
