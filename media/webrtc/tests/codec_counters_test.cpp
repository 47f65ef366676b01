// Figures the engine reads from coded frames and their timing: the quantizer of frames that
// real encoders coded at a fixed QP, the encoder's time, huge frames and target bytes, and
// pauses told from freezes at the decoder.
#include <gst/app/gstappsink.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "gst_util.h"
#include "stats/decode_counters.h"
#include "stats/encode_counters.h"
#include "stats/qp_reader.h"

namespace ploxa::webrtc {
namespace {

using namespace std::chrono_literals;

// The coded frames of a short test pattern through `encoder`, as the encoder hands them out.
std::vector<std::vector<std::uint8_t>> encode(const std::string& encoder, int frames) {
  gst::ensure_initialized();
  const std::string description =
      "videotestsrc pattern=ball num-buffers=" + std::to_string(frames) +
      " ! video/x-raw,format=I420,width=320,height=240,framerate=30/1 ! " + encoder +
      " ! appsink name=out sync=false";
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (pipeline == nullptr) {
    ADD_FAILURE() << (error != nullptr ? error->message : "no pipeline");
    g_clear_error(&error);
    return {};
  }
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  std::vector<std::vector<std::uint8_t>> out;
  while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)) {
    GstMapInfo map;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      out.emplace_back(map.data, map.data + map.size);
      gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  return out;
}

struct FixedQp {
  const char* name;
  stats::QpCodec codec;
  const char* element;  // the encoder, told to code every frame at one quantizer
  const char* needs;
  int qp;                   // as the bitstream carries it
  int nal_length_size = 0;  // each NAL unit behind its length, not a start code
};

class QpReaderTest : public ::testing::TestWithParam<FixedQp> {};

TEST_P(QpReaderTest, ReadsTheQuantizerTheEncoderWasToldToUse) {
  const FixedQp& c = GetParam();
  if (!gst::has_element(c.needs)) GTEST_SKIP() << c.needs << " is not installed";
  const auto frames = encode(c.element, 10);
  ASSERT_EQ(frames.size(), 10U);
  stats::QpReader reader(c.codec);
  reader.set_nal_length_size(c.nal_length_size);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reader.read(frames[i].data(), frames[i].size()), c.qp);
  }
  // Too short for a frame of the codec: no quantizer.
  const std::vector<std::uint8_t> junk(2, 0xff);
  stats::QpReader fresh(c.codec);
  EXPECT_EQ(fresh.read(junk.data(), junk.size()), std::nullopt);
  EXPECT_EQ(fresh.read(nullptr, 0), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, QpReaderTest,
    ::testing::Values(
        // libvpx's quantizer 40 is the bitstream's index 59.
        FixedQp{"Vp8", stats::QpCodec::kVp8,
                "vp8enc min-quantizer=40 max-quantizer=40 deadline=1 end-usage=cq cq-level=40",
                "vp8enc", 59},
        FixedQp{"H264", stats::QpCodec::kH264,
                "x264enc pass=quant quantizer=30 option-string=ipratio=1.0:pbratio=1.0:aq-mode=0 "
                "speed-preset=ultrafast tune=zerolatency ! video/x-h264,stream-format=byte-stream,"
                "alignment=au",
                "x264enc", 30},
        // The form an encoder takes when its peer prefers it (x264enc before rtph264pay).
        FixedQp{"H264LengthPrefixed", stats::QpCodec::kH264,
                "x264enc pass=quant quantizer=33 option-string=ipratio=1.0:pbratio=1.0:aq-mode=0 "
                "speed-preset=ultrafast tune=zerolatency ! video/x-h264,stream-format=avc,"
                "alignment=au",
                "x264enc", 33, 4},
        FixedQp{"H265", stats::QpCodec::kH265,
                "x265enc qp=30 option-string=ipratio=1.0:pbratio=1.0:aq-mode=0 "
                "speed-preset=ultrafast tune=zerolatency ! video/x-h265,stream-format=byte-stream,"
                "alignment=au",
                "x265enc", 30}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// An H.264 slice read before its parameter sets gives nothing; once they came it is read.
TEST(QpReaderTest, AnH264SliceNeedsItsParameterSets) {
  if (!gst::has_element("x264enc")) GTEST_SKIP() << "x264enc is not installed";
  const auto frames = encode(
      "x264enc pass=quant quantizer=24 option-string=ipratio=1.0:pbratio=1.0:aq-mode=0 "
      "speed-preset=ultrafast tune=zerolatency key-int-max=100 ! "
      "video/x-h264,stream-format=byte-stream,alignment=au",
      3);
  ASSERT_EQ(frames.size(), 3U);
  stats::QpReader reader(stats::QpCodec::kH264);
  EXPECT_EQ(reader.read(frames[1].data(), frames[1].size()), std::nullopt);
  EXPECT_EQ(reader.read(frames[0].data(), frames[0].size()), 24);
  EXPECT_EQ(reader.read(frames[2].data(), frames[2].size()), 24);
}

constexpr GstClockTime kFrame = GST_SECOND / 30;

TEST(EncodeCountersTest, EncodeTimeQpHugeFramesAndTargetBytes) {
  stats::EncodeCounters counters;
  EXPECT_FALSE(counters.figures().has_value());
  const auto t0 = stats::EncodeCounters::Clock::time_point{} + 100s;
  // 40 frames of 1000 bytes at 30 fps, each 5 ms in the encoder, QP 20, at 240 kbit/s: a
  // target of 1000 bytes a frame.
  for (int i = 0; i < 40; ++i) {
    const auto in = t0 + i * 33ms;
    counters.on_input(i * kFrame, in);
    counters.on_output(i * kFrame, 1000, /*key=*/i == 0, 20, 240000, in + 5ms);
  }
  auto f = counters.figures().value();
  EXPECT_EQ(f.frames_encoded, 40);
  EXPECT_EQ(f.key_frames_encoded, 1);
  EXPECT_NEAR(f.total_encode_time, 40 * 0.005, 1e-9);
  EXPECT_EQ(f.qp_sum, 40 * 20);
  EXPECT_EQ(f.huge_frames_sent, 0);
  EXPECT_NEAR(f.total_encoded_bytes_target, 40 * 1000, 1);
  // A frame of 2.4 times the mean is not huge; one of 2.5 times the new mean (1046.7 bytes)
  // is; a frame without QP adds none.
  counters.on_output(40 * kFrame, 2400, false, std::nullopt, 240000, t0 + 2s);
  EXPECT_EQ(counters.figures()->huge_frames_sent, 0);
  EXPECT_EQ(counters.figures()->qp_sum, 40 * 20);
  counters.on_output(41 * kFrame, 2620, true, 30, 240000, t0 + 2s);
  EXPECT_EQ(counters.figures()->huge_frames_sent, 1);
  EXPECT_EQ(counters.figures()->key_frames_encoded, 2);
  EXPECT_EQ(counters.figures()->frames_encoded, 42);
  // A frame the encoder skipped takes no time of the next one's; a stalled source grants at
  // most a second of target.
  counters.on_input(42 * kFrame, t0 + 3s);
  counters.on_input(43 * kFrame, t0 + 3s + 30ms);
  counters.on_output(43 * kFrame, 1000, false, 20, 240000, t0 + 3s + 40ms);
  counters.on_output(43 * kFrame + 10 * GST_SECOND, 1000, false, 20, 240000, t0 + 14s);
  f = counters.figures().value();
  EXPECT_NEAR(f.total_encode_time, 40 * 0.005 + 0.010, 1e-9);
  EXPECT_NEAR(f.total_encoded_bytes_target, 44 * 1000 + 30000, 1);
}

// A gap of five seconds or more between decoded frames is a pause, never a freeze; a shorter
// long gap is a freeze.
TEST(DecodeCountersTest, PausesAreToldFromFreezes) {
  struct Row {
    std::chrono::milliseconds gap;
    double freezes;
    double pauses;
  };
  const std::vector<Row> rows = {{1000ms, 1, 0}, {4900ms, 1, 0}, {5000ms, 0, 1}, {7000ms, 0, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.gap.count());
    stats::DecodeCounters counters;
    auto now = stats::DecodeCounters::Clock::time_point{} + 100s;
    GstClockTime pts = 0;
    const auto frame = [&](std::chrono::milliseconds after) {
      now += after;
      pts += kFrame;
      counters.on_input(pts, false, now);
      counters.on_qp(25);
      counters.on_output(pts, now);
    };
    for (int i = 0; i < 40; ++i) frame(33ms);
    frame(row.gap);
    const auto f = counters.figures().value();
    EXPECT_EQ(f.freeze_count, row.freezes);
    EXPECT_EQ(f.pause_count, row.pauses);
    EXPECT_NEAR(f.total_pauses_duration, row.pauses * row.gap.count() / 1000.0, 1e-9);
    // Every gap between decoded frames, the long one too.
    EXPECT_NEAR(f.total_inter_frame_delay, 39 * 0.033 + row.gap.count() / 1000.0, 1e-9);
    EXPECT_EQ(f.qp_sum, 41 * 25);
  }
}

}  // namespace
}  // namespace ploxa::webrtc
