// The video codec list: its entries and order, which formats match an entry, what a sender
// encodes for a negotiated m-line, the offer's video formats, and a cap's ceiling given to a
// playing encoder.
#include <gst/app/gstappsink.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>

#include "gst_util.h"
#include "peer_pair.h"
#include "ploxa/media_testing/strict_observer.h"
#include "ploxa/media_testing/test_media.h"
#include "ploxa/testing/runtime_test_support.h"
#include "ploxa/webrtc/peer_connection_factory.h"
#include "ploxa/webrtc/webrtc_context.h"
#include "sdp_edit.h"
#include "tsan_hand_over.h"
#include "video_codecs.h"
#include "video_encoder_settings.h"

namespace ploxa::webrtc {
namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

SdpVideoFormat h264(const char* profile_level_id, const char* mode) {
  return {"H264",
          {{"profile-level-id", profile_level_id},
           {"level-asymmetry-allowed", "1"},
           {"packetization-mode", mode}},
          {"L1T1", "L1T2"}};
}

TEST(VideoCodecListTest, SixEntriesInOrderWithTheirParametersAndModes) {
  const std::vector<SdpVideoFormat> expected = {
      h264("640c1f", "1"), h264("42e01f", "1"), h264("640c1f", "0"),
      h264("42e01f", "0"), {"H265", {}, {}},    {"VP8", {}, {"L1T1", "L1T2", "L1T3"}}};
  EXPECT_EQ(video_codec_list(), expected);
  // The machine's GStreamer (scripts/install-deps) has every coder the list needs.
  EXPECT_EQ(supported_video_encoder_formats(), expected);
  EXPECT_EQ(supported_video_decoder_formats(), expected);
}

TEST(VideoCodecListTest, EntriesWhoseElementsAreMissingAreLeftOutWithOneLogLineEach) {
  const auto left_out = [](const char* entry, const char* what) {
    return fmt::format("video codec {} left out: this GStreamer has no {} for it", entry, what);
  };
  struct Case {
    const char* label;
    std::set<std::string> missing;  // element factories the lookup does not find
    CodecUse use;
    std::vector<std::size_t> kept;  // entries of the list, by index
    std::vector<std::string> logged;
  };
  const Case cases[] = {
      {"everything there", {}, CodecUse::kEncode, {0, 1, 2, 3, 4, 5}, {}},
      {"no x265", {"x265enc"}, CodecUse::kEncode, {0, 1, 2, 3, 5}, {left_out("H265", "encoder")}},
      {"no H.264 payloader",
       {"rtph264pay"},
       CodecUse::kEncode,
       {4, 5},
       {left_out("H264 640c1f mode 1", "encoder"), left_out("H264 42e01f mode 1", "encoder"),
        left_out("H264 640c1f mode 0", "encoder"), left_out("H264 42e01f mode 0", "encoder")}},
      {"openh264 without FFmpeg decodes Baseline only",
       {"avdec_h264", "avdec_h265"},
       CodecUse::kDecode,
       {1, 3, 4, 5},
       {left_out("H264 640c1f mode 1", "decoder"), left_out("H264 640c1f mode 0", "decoder")}},
      {"no H.265 decoder",
       {"avdec_h265", "libde265dec"},
       CodecUse::kDecode,
       {0, 1, 2, 3, 5},
       {left_out("H265", "decoder")}},
      {"no VP8 decoder",
       {"vp8dec"},
       CodecUse::kDecode,
       {0, 1, 2, 3, 4},
       {left_out("VP8", "decoder")}},
      {"an encoder missing leaves decoding alone",
       {"vp8enc"},
       CodecUse::kDecode,
       {0, 1, 2, 3, 4, 5},
       {}},
  };
  const auto list = video_codec_list();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto logs = common_utils::testing::LogRecorder::install();
    std::vector<SdpVideoFormat> expected;
    for (std::size_t i : c.kept) expected.push_back(list[i]);
    const ElementLookup has = [&](const char* factory) { return !c.missing.contains(factory); };
    std::once_flag logged;
    EXPECT_EQ(installed_video_formats(c.use, has, logged), expected);
    // Asked again: the same list, and nothing more in the log.
    EXPECT_EQ(installed_video_formats(c.use, has, logged), expected);
    common_utils::log::set_subscriber(nullptr);
    std::vector<std::string> lines;
    for (const auto& r : logs->records()) {
      if (r.target != gst::kLogTarget) continue;
      EXPECT_EQ(r.level, common_utils::log::Level::Warn) << r.message;
      lines.push_back(r.message);
    }
    EXPECT_EQ(lines, c.logged);
  }
}

TEST(VideoCodecListTest, FormatsMatchAnEntryByNameProfileAndPacketizationMode) {
  struct Case {
    const char* label;
    SdpVideoFormat format;
    bool in_list;
  };
  const Case cases[] = {
      {"constrained baseline, mode 1", {"H264", {{"profile-level-id", "42e01f"}, {"packetization-mode", "1"}}}, true},
      {"name in another case", {"h264", {{"profile-level-id", "42e01f"}, {"packetization-mode", "1"}}}, true},
      {"another level of the same profile", {"H264", {{"profile-level-id", "42e034"}, {"packetization-mode", "1"}}}, true},
      {"constrained baseline spelled as main", {"H264", {{"profile-level-id", "4d801f"}, {"packetization-mode", "1"}}}, true},
      {"no profile means constrained baseline", {"H264", {{"packetization-mode", "1"}}}, true},
      {"no mode means mode 0", {"H264", {{"profile-level-id", "640c1f"}}}, true},
      {"level-asymmetry-allowed does not identify", {"H264", {{"profile-level-id", "640c1f"}, {"packetization-mode", "0"}, {"level-asymmetry-allowed", "0"}}}, true},
      {"baseline without constraint", {"H264", {{"profile-level-id", "42001f"}, {"packetization-mode", "1"}}}, false},
      {"high without constraint", {"H264", {{"profile-level-id", "64001f"}, {"packetization-mode", "1"}}}, false},
      {"main", {"H264", {{"profile-level-id", "4d001f"}, {"packetization-mode", "1"}}}, false},
      {"mode 2", {"H264", {{"profile-level-id", "42e01f"}, {"packetization-mode", "2"}}}, false},
      {"profile that is not hexadecimal", {"H264", {{"profile-level-id", "42e0zz"}, {"packetization-mode", "1"}}}, false},
      {"profile of the wrong length", {"H264", {{"profile-level-id", "42e01"}, {"packetization-mode", "1"}}}, false},
      {"H265", {"H265", {}}, true},
      {"VP8", {"VP8", {}}, true},
      {"vp8 in lower case", {"vp8", {}}, true},
      {"VP9", {"VP9", {}}, false},
      {"AV1", {"AV1", {}}, false},
  };
  const auto list = video_codec_list();
  for (const auto& c : cases) {
    EXPECT_EQ(is_codec_in_list(c.format, list), c.in_list) << c.label;
  }
}

TEST(VideoCodecListTest, SenderEncodesTheFirstNegotiatedFormatOfOursOrThePreferredOne) {
  const SdpVideoFormat high1{"H264", {{"profile-level-id", "640c1f"}, {"packetization-mode", "1"}}};
  const SdpVideoFormat baseline0{"H264", {{"profile-level-id", "42e01f"}, {"packetization-mode", "0"}}};
  const SdpVideoFormat plain_baseline{"H264", {{"profile-level-id", "42001f"}, {"packetization-mode", "1"}}};
  const SdpVideoFormat vp8{"VP8", {}};
  struct Case {
    const char* label;
    std::vector<NegotiatedFormat> negotiated;
    std::string preferred;
    std::optional<VideoCodecSetting> expected;
  };
  const Case cases[] = {
      {"first of the answer", {{100, high1}, {96, vp8}}, "", VideoCodecSetting{VideoCodecKind::kH264, true, 1, 100, 1}},
      {"preferred name when negotiated", {{100, high1}, {96, vp8}}, "VP8", VideoCodecSetting{VideoCodecKind::kVp8, false, 1, 96, 1}},
      {"preference not negotiated", {{100, high1}}, "VP8", VideoCodecSetting{VideoCodecKind::kH264, true, 1, 100, 1}},
      {"formats outside the list skipped", {{98, {"VP9", {}}}, {120, plain_baseline}, {106, baseline0}}, "", VideoCodecSetting{VideoCodecKind::kH264, false, 0, 106, 1}},
      {"the answer's payload type", {{45, {"H265", {}}}}, "", VideoCodecSetting{VideoCodecKind::kH265, false, 1, 45, 1}},
      {"nothing of ours", {{98, {"VP9", {}}}, {35, {"AV1", {}}}}, "VP8", std::nullopt},
      {"empty answer", {}, "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_send_codec(c.negotiated, c.preferred), c.expected) << c.label;
  }
}

TEST(VideoCodecListTest, ScalabilityModesGiveTemporalLayers) {
  EXPECT_EQ(temporal_layers_of("L1T1"), 1U);
  EXPECT_EQ(temporal_layers_of("L1T2"), 2U);
  EXPECT_EQ(temporal_layers_of("L1T3"), 3U);
  EXPECT_EQ(temporal_layers_of("L2T3"), std::nullopt);
  EXPECT_EQ(temporal_layers_of(""), std::nullopt);
}

TEST(VideoCodecListTest, RtpFormatsOfAnMLineInItsOrderWithFmtp) {
  const std::string sdp =
      "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:0\r\na=rtpmap:111 OPUS/48000/2\r\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 106 97 96\r\na=mid:1\r\na=rtpmap:96 VP8/90000\r\n"
      "a=rtpmap:97 rtx/90000\r\na=fmtp:97 apt=106\r\na=rtpmap:106 H264/90000\r\n"
      "a=fmtp:106 profile-level-id=42e01f; packetization-mode=0\r\n";
  const auto formats = sdp_edit::rtp_formats(sdp, "1");
  ASSERT_EQ(formats.size(), 3U);
  EXPECT_EQ(formats[0].payload_type, 106);
  EXPECT_EQ(formats[0].name, "H264");
  EXPECT_EQ(formats[0].parameters,
            (Params{{"profile-level-id", "42e01f"}, {"packetization-mode", "0"}}));
  EXPECT_EQ(formats[1].name, "rtx");
  EXPECT_EQ(formats[2].payload_type, 96);
  EXPECT_EQ(formats[2].name, "VP8");
  EXPECT_TRUE(sdp_edit::rtp_formats(sdp, "2").empty());
}

// A video m-line's formats in an offer: H.264 (High and Baseline, mode 1 then 0), H.265, VP8,
// each with its payload type and parameters.
TEST(VideoCodecListTest, OffersNameTheListInOrder) {
  auto created = WebRtcContext::create({});
  ASSERT_EQ(created.index(), 0U);
  auto context = std::move(std::get<0>(created));
  testing::StrictObserver observer(testing::all_callbacks());
  auto pc = context->factory()->CreatePeerConnection({}, &observer);
  ASSERT_TRUE(pc);
  ASSERT_TRUE(pc.value()->AddTransceiver(MediaKind::kVideo));
  auto offer =
      testing::await_sdp([&](SdpCallback cb) { pc.value()->CreateOffer({}, std::move(cb)); });
  ASSERT_TRUE(offer) << offer.error().message;
  std::string mid;
  for (const auto& line : sdp_edit::split_lines(offer.value())) {
    if (line.starts_with("a=mid:")) mid = line.substr(6);
  }
  std::vector<SdpVideoFormat> offered;
  for (const auto& f : sdp_edit::rtp_formats(offer.value(), mid)) {
    if (f.name == "rtx") continue;
    offered.push_back({f.name, f.parameters, {}});
  }
  const auto list = video_codec_list();
  ASSERT_EQ(offered.size(), list.size()) << offer.value();
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(offered[i].name, list[i].name) << i;
    EXPECT_TRUE(is_codec_in_list(offered[i], {list[i]})) << i << "\n" << offer.value();
  }
  pc.value()->Close();
}

// A live test picture coded by x265enc ("enc") into an appsink ("out"), for the ceiling's
// restarts.
struct X265Pipeline {
  X265Pipeline() {
    gst::ensure_initialized();
    GError* failure = nullptr;
    pipeline = gst_parse_launch(
        "videotestsrc is-live=true ! video/x-raw,format=I420,width=160,height=120,framerate=30/1 "
        "! x265enc name=enc speed-preset=ultrafast tune=zerolatency ! "
        "appsink name=out sync=false async=false",
        &failure);
    if (failure != nullptr) {
      error = failure->message;
      g_error_free(failure);
    }
    if (pipeline == nullptr) return;
    encoder = gst_bin_get_by_name(GST_BIN(pipeline), "enc");
    sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  }
  ~X265Pipeline() {
    if (pipeline == nullptr) return;
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(encoder);
    gst_object_unref(pipeline);
  }
  X265Pipeline(const X265Pipeline&) = delete;
  X265Pipeline& operator=(const X265Pipeline&) = delete;

  GstElement* pipeline = nullptr;
  GstElement* encoder = nullptr;
  GstElement* sink = nullptr;
  std::string error;
};

// The ceiling's option string was made on the caller's thread and read by the encoder's
// restart on the streaming thread, a hand-over ThreadSanitizer was not told of.
TEST(EncoderCeilingTest, ACeilingSetWhileFramesFlowRestartsTheEncoderWithIt) {
  using namespace std::chrono_literals;
  // The option string at each coded frame, read on the streaming thread that the restart
  // writes it on (from here, only the object's lock would order the read, which the sanitizer
  // does not see). Outlives the pipeline and its probe. Made before the pipeline starts and
  // freed after it stops, both ordered by GLib's locks only, and streaming threads come from
  // GLib's pool, started by earlier tests: so it tells the sanitizer of each hand-over.
  struct Coded {
    Coded() { tsan::handed_over(this); }
    ~Coded() { tsan::taken_back(this); }
    Coded(const Coded&) = delete;
    Coded& operator=(const Coded&) = delete;
    std::mutex mutex;
    std::string options;
  } coded;
  X265Pipeline x265;
  ASSERT_NE(x265.pipeline, nullptr) << x265.error;
  GstElement* pipeline = x265.pipeline;
  GstElement* encoder = x265.encoder;
  GstPad* encoder_src = gst_element_get_static_pad(encoder, "src");
  gst_pad_add_probe(
      encoder_src, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad* pad, GstPadProbeInfo*, gpointer data) {
        auto& c = *static_cast<Coded*>(data);
        tsan::taken_back(&c);
        gchar* text = nullptr;
        g_object_get(GST_PAD_PARENT(pad), "option-string", &text, nullptr);
        {
          const std::lock_guard lock(c.mutex);
          c.options = text != nullptr ? text : "";
        }
        g_free(text);
        tsan::handed_over(&c);
        return GST_PAD_PROBE_OK;
      },
      &coded, nullptr);
  gst_object_unref(encoder_src);
  // The first frame waits in the encoder's sink, so the feed is busy when the ceiling comes and
  // the restart runs on the streaming thread once the push is over. Relaxed flags: the only
  // order between the threads is the pad's lock, which ThreadSanitizer does not see.
  // Made and freed around the pipeline as `coded` is, and told so the same way.
  struct Gate {
    Gate() { tsan::handed_over(this); }
    ~Gate() { tsan::taken_back(this); }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    std::atomic<bool> held{false};
    std::atomic<bool> open{false};
  } gate;
  GstPad* encoder_sink = gst_element_get_static_pad(encoder, "sink");
  gst_pad_add_probe(
      encoder_sink, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo*, gpointer data) {
        auto& g = *static_cast<Gate*>(data);
        tsan::taken_back(&g);
        g.held.store(true, std::memory_order_relaxed);
        while (!g.open.load(std::memory_order_relaxed)) g_usleep(1000);
        tsan::handed_over(&g);
        return GST_PAD_PROBE_REMOVE;
      },
      &gate, nullptr);
  gst_object_unref(encoder_sink);
  // Playing before the first frame: no state change of the pipeline's own meets the restart.
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstState state = GST_STATE_NULL;
  gst_element_get_state(pipeline, &state, nullptr, 0);
  EXPECT_EQ(state, GST_STATE_PLAYING);

  const auto poll = [](const auto& condition, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition() && std::chrono::steady_clock::now() < end) g_usleep(10000);
    return condition();
  };
  const bool held =
      poll([&] { return gate.held.load(std::memory_order_relaxed); }, testing::slowed(10s));
  EXPECT_TRUE(held) << "no frame reached the encoder";
  if (held) set_encoder_ceiling(encoder, {VideoCodecKind::kH265}, 300000);
  gate.open.store(true, std::memory_order_relaxed);

  // Restarted with the string, it codes again.
  const auto coded_with = [&] {
    const std::lock_guard lock(coded.mutex);
    return coded.options;
  };
  const std::string expected = "vbv-maxrate=300:vbv-bufsize=150";
  EXPECT_TRUE(poll([&] { return coded_with() == expected; }, testing::slowed(10s)))
      << "last coded with \"" << coded_with() << "\"";
}

// The pipeline, still on its way to PLAYING, started the encoder again between the restart's
// stop and its option string, which x265enc then refused without a word: the cap never held.
TEST(EncoderCeilingTest, APipelineStartingDuringTheRestartLeavesTheEncoderItsCeiling) {
#ifdef PLOXA_TSAN
  // The pipeline's state change made from within the encoder's own takes the bus's and the
  // state locks in the opposite order to a plain one, which the sanitizer reports.
  GTEST_SKIP() << "the hook's nested state change is a lock-order inversion under TSan";
#endif
  using namespace std::chrono_literals;
  X265Pipeline x265;
  ASSERT_NE(x265.pipeline, nullptr) << x265.error;
  GstElement* pipeline = x265.pipeline;
  GstElement* encoder = x265.encoder;
  GstElement* sink = x265.sink;
  // Paused, the live source sends nothing: the feed is idle and the restart runs on this
  // thread, where the pipeline's move to PLAYING is made from the encoder's stop, the moment
  // between the stop and the string.
  struct Hook {
    GstElement* pipeline;
    GstElement* encoder;
    bool moved = false;
  } hook{pipeline, encoder};
  GstBus* bus = gst_element_get_bus(pipeline);
  gst_bus_set_sync_handler(
      bus,
      [](GstBus*, GstMessage* message, gpointer data) {
        auto& h = *static_cast<Hook*>(data);
        if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_STATE_CHANGED ||
            GST_MESSAGE_SRC(message) != GST_OBJECT(h.encoder))
          return GST_BUS_PASS;
        GstState from = GST_STATE_NULL;
        GstState to = GST_STATE_NULL;
        gst_message_parse_state_changed(message, &from, &to, nullptr);
        if (from == GST_STATE_PAUSED && to == GST_STATE_READY && !h.moved) {
          h.moved = true;
          gst_element_set_state(h.pipeline, GST_STATE_PLAYING);
        }
        return GST_BUS_PASS;
      },
      &hook, nullptr);
  // Taken off before the hook and the pipeline go, whichever way the test ends.
  struct Unhook {
    GstBus* bus;
    ~Unhook() {
      gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
      gst_object_unref(bus);
    }
  } unhook{bus};
  gst_element_set_state(pipeline, GST_STATE_PAUSED);
  // The source sends its caps once paused, then waits for PLAYING: from then on the feed stays
  // idle, and an idle probe runs within the call that adds it.
  GstPad* encoder_sink = gst_element_get_static_pad(encoder, "sink");
  GstPad* feed = gst_pad_get_peer(encoder_sink);
  const auto end = std::chrono::steady_clock::now() + testing::slowed(10s);
  std::atomic<bool> idle{false};
  while (!idle && std::chrono::steady_clock::now() < end) {
    if (gst_pad_has_current_caps(encoder_sink)) {
      const gulong waiting = gst_pad_add_probe(
          feed, GST_PAD_PROBE_TYPE_IDLE,
          [](GstPad*, GstPadProbeInfo*, gpointer ran) {
            static_cast<std::atomic<bool>*>(ran)->store(true);
            return GST_PAD_PROBE_REMOVE;
          },
          &idle, nullptr);
      if (waiting != 0) gst_pad_remove_probe(feed, waiting);
    }
    if (!idle) g_usleep(10000);
  }
  gst_object_unref(feed);
  gst_object_unref(encoder_sink);
  ASSERT_TRUE(idle) << "the source did not settle";

  set_encoder_ceiling(encoder, {VideoCodecKind::kH265}, 300000);
  EXPECT_TRUE(hook.moved) << "the restart did not run during the call";
  gchar* options = nullptr;
  g_object_get(encoder, "option-string", &options, nullptr);
  EXPECT_STREQ(options, "vbv-maxrate=300:vbv-bufsize=150");
  g_free(options);
  GstMessage* warning = gst_bus_pop_filtered(bus, GST_MESSAGE_WARNING);
  EXPECT_EQ(warning, nullptr);
  if (warning != nullptr) gst_message_unref(warning);
  GstState state = GST_STATE_NULL;
  gst_element_get_state(encoder, &state, nullptr, 0);
  EXPECT_EQ(state, GST_STATE_PLAYING);
  GstSample* sample =
      gst_app_sink_try_pull_sample(GST_APP_SINK(sink), testing::slowed(10s).count() * GST_MSECOND);
  EXPECT_NE(sample, nullptr) << "no frame coded after the restart";
  if (sample != nullptr) gst_sample_unref(sample);

}

}  // namespace
}  // namespace ploxa::webrtc
