// The OpenH264 temporal-layer encoder element: the layer of each picture, the profile the
// caps after it ask for, key frames on request, and the bitrate it is set to, also when set
// while playing; and the frame marks written from what it tells.
#include <gst/app/gstappsink.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <string>
#include <vector>

#include "frame_marking.h"
#include "gst_util.h"
#include "openh264_encoder.h"
#include "tsan_hand_over.h"

namespace ploxa::webrtc {
namespace {

struct Coded {
  unsigned temporal_id = 0;
  bool key = false;
  gsize size = 0;
  int first_nal = 0;    // type of the first NAL unit
  int profile_idc = 0;  // of the SPS, when the picture starts with one
};

// Codes `frames` of the test source at 640x360, 30 fps through the element; `at_frame` runs
// on the element before the frame of that index is pulled.
class EncoderRun {
 public:
  EncoderRun(const std::string& pattern, int frames, const std::string& settings,
             const char* profile) {
    gst::ensure_initialized();
    const std::string description = fmt::format(
        "videotestsrc pattern={} num-buffers={} ! "
        "video/x-raw,format=I420,width=640,height=360,framerate=30/1 ! {} name=enc {} ! "
        "video/x-h264,profile={} ! appsink name=sink sync=false max-buffers=4",
        pattern, frames, openh264::kFactory, settings, profile);
    GError* error = nullptr;
    pipeline_ = gst_parse_launch(description.c_str(), &error);
    if (error != nullptr) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
    }
  }
  ~EncoderRun() {
    if (pipeline_ == nullptr) return;
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(pipeline_);
  }
  EncoderRun(const EncoderRun&) = delete;
  EncoderRun& operator=(const EncoderRun&) = delete;

  GstElement* encoder() const { return gst_bin_get_by_name(GST_BIN(pipeline_), "enc"); }

  // The warnings and errors the pipeline posted so far.
  std::vector<std::string> complaints() {
    std::vector<std::string> out;
    if (pipeline_ == nullptr) return out;
    GstBus* bus = gst_element_get_bus(pipeline_);
    while (GstMessage* message = gst_bus_pop_filtered(
               bus, static_cast<GstMessageType>(GST_MESSAGE_WARNING | GST_MESSAGE_ERROR))) {
      GError* error = nullptr;
      gchar* debug = nullptr;
      if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
        gst_message_parse_warning(message, &error, &debug);
      } else {
        gst_message_parse_error(message, &error, &debug);
      }
      out.push_back(fmt::format("{} ({})", error != nullptr ? error->message : "",
                                debug != nullptr ? debug : ""));
      if (error != nullptr) g_error_free(error);
      g_free(debug);
      gst_message_unref(message);
    }
    gst_object_unref(bus);
    return out;
  }

  std::vector<Coded> run(const std::function<void(int, GstElement*)>& at_frame = {}) {
    std::vector<Coded> out;
    if (pipeline_ == nullptr) return out;
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline_), "sink");
    GstElement* enc = encoder();
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    for (;;) {
      if (at_frame) at_frame(static_cast<int>(out.size()), enc);
      GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND);
      if (sample == nullptr) break;
      out.push_back(read(gst_sample_get_buffer(sample)));
      gst_sample_unref(sample);
    }
    gst_object_unref(enc);
    gst_object_unref(sink);
    return out;
  }

 private:
  static Coded read(GstBuffer* buffer) {
    Coded c;
    c.temporal_id = openh264::temporal_id(buffer).value_or(99);
    c.key = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_READ);
    tsan::taken_back(map.data);  // from the encoder's thread, through appsink's queue
    c.size = map.size;
    // Annex B: 00 00 00 01 or 00 00 01 before the first unit.
    const gsize at = map.size > 3 && map.data[2] == 1 ? 3 : 4;
    if (map.size > at + 1) c.first_nal = map.data[at] & 0x1f;
    if (c.first_nal == 7) c.profile_idc = map.data[at + 1];
    gst_buffer_unmap(buffer, &map);
    return c;
  }

  GstElement* pipeline_ = nullptr;
};

struct LayerCase {
  unsigned layers;
  const char* profile;
  std::vector<unsigned> pattern;  // temporal ids of the first pictures
  int profile_idc;
};

class OpenH264LayersTest : public ::testing::TestWithParam<LayerCase> {};

TEST_P(OpenH264LayersTest, EachPictureCarriesItsLayerInTheAskedProfile) {
  const LayerCase& c = GetParam();
  EncoderRun run("ball", 12, fmt::format("temporal-layers={} key-int-max=3000", c.layers),
                 c.profile);
  const auto frames = run.run();
  ASSERT_EQ(frames.size(), 12U) << "a frame was skipped";
  EXPECT_TRUE(frames[0].key);
  EXPECT_EQ(frames[0].first_nal, 7) << "the key frame starts with its SPS";
  EXPECT_EQ(frames[0].profile_idc, c.profile_idc);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i].temporal_id, c.pattern[i % c.pattern.size()]);
    if (i > 0) {
      EXPECT_FALSE(frames[i].key);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, OpenH264LayersTest,
                         ::testing::Values(LayerCase{1, "constrained-baseline", {0}, 66},
                                           LayerCase{2, "constrained-baseline", {0, 1}, 66},
                                           LayerCase{2, "high", {0, 1}, 100},
                                           LayerCase{3, "high", {0, 2, 1, 2}, 100}));

TEST(OpenH264EncoderTest, AForcedKeyFrameComesWithItsHeaders) {
  EncoderRun run("ball", 20, "temporal-layers=2 key-int-max=3000", "constrained-baseline");
  const auto frames = run.run([](int index, GstElement* enc) {
    if (index != 8) return;
    GstPad* src = gst_element_get_static_pad(enc, "src");
    gst_pad_send_event(src,
                       gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, FALSE, 0));
    gst_object_unref(src);
  });
  ASSERT_EQ(frames.size(), 20U);
  int keys = 0;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    if (!frames[i].key) continue;
    ++keys;
    EXPECT_EQ(frames[i].first_nal, 7);
    EXPECT_EQ(frames[i].temporal_id, 0U);
  }
  EXPECT_EQ(keys, 1);
}

// Kilobits per second of the pictures [from, to) at 30 fps.
double kbps(const std::vector<Coded>& frames, std::size_t from, std::size_t to) {
  gsize bytes = 0;
  for (std::size_t i = from; i < to && i < frames.size(); ++i) bytes += frames[i].size;
  return static_cast<double>(bytes) * 8 / 1000 / (static_cast<double>(to - from) / 30);
}

struct RateCase {
  const char* name;
  std::vector<guint> steps;  // kbit/s, each for 60 pictures, measured over its last 45
};

class OpenH264RateTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(OpenH264RateTest, KeepsToTheBitrateAlsoWhenItChanges) {
  // Regression: a raised rate was set on the whole encoder before the layer's ceiling, which
  // OpenH264 refused with an error on stderr at every rise.
  const RateCase& c = GetParam();
  constexpr int kStep = 60;
  const int pictures = kStep * static_cast<int>(c.steps.size());
  // A moving zone plate needs some 4 Mbit/s left alone: what comes out is what the rate allows.
  EncoderRun run("zone-plate kt=2 kx2=20 ky2=20", pictures,
                 fmt::format("temporal-layers=2 key-int-max=3000 bitrate={}", c.steps[0]),
                 "constrained-baseline");
  const auto frames = run.run([&](int index, GstElement* enc) {
    if (index > 0 && index % kStep == 0 && index < pictures)
      g_object_set(enc, "bitrate", c.steps[index / kStep], nullptr);
  });
  EXPECT_EQ(run.complaints(), std::vector<std::string>{});
  // A picture the rate cannot afford is skipped, but only now and then: the rate is held by
  // the quantizer first.
  ASSERT_LE(frames.size(), static_cast<std::size_t>(pictures));
  ASSERT_GE(frames.size(), static_cast<std::size_t>(pictures) * 9 / 10);
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const double sent = kbps(frames, i * kStep + 15, (i + 1) * kStep);
    EXPECT_LT(sent, c.steps[i] * 1.25) << "step " << i;
    EXPECT_GT(sent, c.steps[i] * 0.6) << "step " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, OpenH264RateTest,
                         ::testing::Values(RateCase{"Steady", {600, 600}},
                                           RateCase{"Down", {1200, 300}},
                                           RateCase{"Up", {300, 1200}},
                                           RateCase{"UpAndDown", {200, 800, 300, 1000, 250}}),
                         [](const auto& row) { return std::string(row.param.name); });

struct MarkCase {
  FrameMarker::Frame frame;
  bool start;
  bool end;
  unsigned layers;
  std::vector<std::uint8_t> bytes;
};

class FrameMarkTest : public ::testing::TestWithParam<MarkCase> {};

TEST_P(FrameMarkTest, WritesTheFlagsTheLayerAndTheBaseIndex) {
  const MarkCase& c = GetParam();
  std::uint8_t out[3] = {};
  const std::size_t size = FrameMarker::encode(c.frame, c.start, c.end, c.layers, out);
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + size), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Frames, FrameMarkTest,
                         ::testing::Values(
                             // One layer: the short form, start, end and independent only.
                             MarkCase{{0, true, 0, 0}, true, true, 1, {0xe0}},
                             MarkCase{{0, false, 0, 0}, false, true, 1, {0x40}},
                             // Two layers: the base layer's key frame, then a layer-1 picture,
                             // discardable and a switching point, in its middle packet.
                             MarkCase{{0, true, 0, 7}, true, false, 2, {0xa0, 0x00, 0x07}},
                             MarkCase{{0, false, 1, 7}, false, false, 2, {0x19, 0x00, 0x07}},
                             // Three layers: layer 1 is referred to by layer 2, layer 2 is not;
                             // a layer-2 picture right after a base one is a switching point.
                             MarkCase{{0, false, 1, 3}, true, true, 3, {0xc9, 0x00, 0x03}},
                             MarkCase{{0, false, 2, 3}, true, true, 3, {0xd2, 0x00, 0x03}},
                             MarkCase{{0, false, 2, 3, true}, true, true, 3, {0xda, 0x00, 0x03}}));

}  // namespace
}  // namespace ploxa::webrtc
