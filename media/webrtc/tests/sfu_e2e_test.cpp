// Our peer connections against the real SFU (tools/testservice) on loopback: publish opus
// and VP8, consume them back, pause and resume, and key-frame requests reaching the encoder.
#include <fmt/format.h>
#include <gst/rtp/rtp.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string_view>
#include <thread>

#include "peer_pair.h"
#include "send_side_bwe.h"
#include "ploxa/media_testing/test_media.h"
#include "ploxa/media_testing/two_clients.h"
#include "slow_dtls_disposal.h"
#include "tsan_hand_over.h"

namespace ploxa::webrtc {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::await_done;
using testing::await_sdp;
using testing::wait_until;
using Clock = std::chrono::steady_clock;

// The id our offer gives an extension on the m-line of `mid`; 0 when it names none.
int offered_extension(const std::string& sdp, const std::string& mid, const std::string& uri) {
  const auto section = sdp.find("a=mid:" + mid + "\r\n");
  if (section == std::string::npos) return 0;
  const auto start = sdp.rfind("m=", section);
  const auto end = std::min(sdp.find("\r\nm=", section), sdp.size());
  const auto line = sdp.find(" " + uri + "\r\n", start);
  if (line == std::string::npos || line > end) return 0;
  const auto id = sdp.rfind("a=extmap:", line);
  return std::atoi(sdp.c_str() + id + 9);
}

// The SFU's producer finds the stream by the MID header extension alone: no SSRC in its
// encoding, and the MID extension in the answer and the producer's parameters.
struct ByMidOnly {
  std::string answer(std::string sdp, const std::string& offer) const {
    for (const auto& m : testing::read_offer(offer)) {
      const int id = offered_extension(offer, m.mid, kMid);
      const std::string anchor = "a=mid:" + m.mid + "\r\n";
      const auto at = sdp.find(anchor);
      if (id > 0 && at != std::string::npos)
        sdp.insert(at + anchor.size(), fmt::format("a=extmap:{} {}\r\n", id, kMid));
    }
    return sdp;
  }
  json parameters(json parameters, const testing::OfferedMedia& m, const std::string& offer) const {
    parameters["mid"] = m.mid;
    parameters["encodings"] = json::array({json::object()});
    // Without SSRCs the SFU could not tell retransmissions from media.
    json codecs = json::array();
    for (const auto& c : parameters["codecs"])
      if (c["mimeType"] != "video/rtx") codecs.push_back(c);
    parameters["codecs"] = codecs;
    parameters["headerExtensions"] =
        json::array({{{"uri", kMid}, {"id", offered_extension(offer, m.mid, kMid)}}});
    return parameters;
  }
  static constexpr const char* kMid = "urn:ietf:params:rtp-hdrext:sdes:mid";
};

class SfuTest : public testing::TwoClientFixture {
 protected:
  void publish(RtcConfiguration config = {}, const ByMidOnly* by_mid = nullptr) {
    ASSERT_NO_FATAL_FAILURE(open_publisher(config));
    auto audio_source = make_ref_counted<PloxaAudioSource>();
    auto video_source = make_ref_counted<PloxaVideoSource>();
    RtpTransceiverInit init;
    init.direction = RtpTransceiverDirection::kSendOnly;
    ASSERT_TRUE(pub->AddTransceiver(context->factory()->CreateAudioTrack(audio_source), init));
    ASSERT_TRUE(pub->AddTransceiver(context->factory()->CreateVideoTrack(video_source), init));
    pump =
        std::make_unique<testing::MediaPump>(audio_source, video_source, 640, 480, 440.0, detail);
    std::string local;
    ASSERT_NO_FATAL_FAILURE(offer(local));
    connect_transport(pub_transport, local);
    auto answer = testing::build_send_answer(local, pub_transport);
    if (by_mid != nullptr) answer = by_mid->answer(answer, local);
    ASSERT_NO_FATAL_FAILURE(apply_answer(answer));
    for (const auto& m : testing::read_offer(local)) {
      auto parameters = testing::produce_parameters(m);
      if (by_mid != nullptr) parameters = by_mid->parameters(parameters, m, local);
      const auto id = produce(m.kind, parameters);
      (m.kind == "audio" ? audio : video) = m;
      (m.kind == "audio" ? audio_producer : video_producer) = id;
    }
    ASSERT_TRUE(pub_observer.wait_for(PeerConnectionState::kConnected, 5s));
  }

  // `before_media` runs once the subscriber has its descriptions, before its transport connects.
  void subscribe(bool paused, RtcConfiguration config = {},
                 const std::function<void()>& before_media = {}) {
    ASSERT_NO_FATAL_FAILURE(open_subscriber(config));
    for (const auto& producer : {audio_producer, video_producer})
      consume(producer, router["rtpCapabilities"], paused);
    // The tracks exist before any media arrives.
    ASSERT_NO_FATAL_FAILURE(receive(testing::build_recv_offer(sub_transport, consumers)));
    ASSERT_EQ(sub_tracks.size(), 2U);
    if (before_media) {
      ASSERT_NO_FATAL_FAILURE(before_media());
    }
    connect_transport(sub_transport, sub->local_description().value());
    ASSERT_TRUE(sub_observer.wait_for(PeerConnectionState::kConnected, 5s));
  }

  std::uint8_t detail = 0;  // the publisher's picture: see MediaPump
  testing::OfferedMedia audio;
  testing::OfferedMedia video;
  std::string audio_producer;
  std::string video_producer;
};

TEST_F(SfuTest, ProducerStatisticsCountOurAnnouncedSsrcs) {
  ASSERT_NO_FATAL_FAILURE(publish());
  for (const auto* media : {&audio, &video}) {
    SCOPED_TRACE(media->kind);
    const auto producer = media == &audio ? audio_producer : video_producer;
    EXPECT_TRUE(wait_until(
        [&] {
          for (const auto& stat : sfu->request("getProducerStats", {{"producerId", producer}})) {
            if (stat.value("ssrc", 0U) == media->ssrc && stat.value("packetCount", 0) > 10)
              return true;
          }
          return false;
        },
        5s));
  }
}

TEST_F(SfuTest, ConsumedToneAndFramesArriveIntact) {
  ASSERT_NO_FATAL_FAILURE(publish());
  ASSERT_NO_FATAL_FAILURE(subscribe(false));
  ASSERT_TRUE(
      wait_until([&] { return video_sink.frames() > 5 && audio_sink.chunk_count() > 50; }, 5s))
      << "frames " << video_sink.frames() << ", audio chunks " << audio_sink.chunk_count();
  const auto from = Clock::now();
  ASSERT_TRUE(wait_until([&] { return Clock::now() - from >= 2s; }, 3s));
  EXPECT_GE(video_sink.frames_between(from, from + 2s), 50 / testing::kSlowdown);
  EXPECT_EQ(video_sink.width(), 640);
  EXPECT_EQ(video_sink.height(), 480);
  EXPECT_FALSE(audio_sink.bad_chunk_size());
  EXPECT_NEAR(testing::estimate_frequency(audio_sink.samples(), 48000, 0.5), 440.0, 10.0);
  // The RFC 6464 level we wrote comes back: a tone at a quarter of full scale is about 15 dBov.
  auto sources = sub->GetTransceivers()[0]->receiver()->GetSources();
  ASSERT_EQ(sources.size(), 1U);
  ASSERT_TRUE(sources[0].audio_level.has_value());
  EXPECT_NEAR(*sources[0].audio_level, 15, 3);
}

TEST_F(SfuTest, EveryPacketCarriesItsMidSoTheSfuFindsStreamsWithoutSsrcs) {
  const ByMidOnly by_mid;
  ASSERT_NO_FATAL_FAILURE(publish({}, &by_mid));
  ASSERT_NE(offered_extension(pub->local_description().value(), audio.mid, ByMidOnly::kMid), 0);
  ASSERT_NE(offered_extension(pub->local_description().value(), video.mid, ByMidOnly::kMid), 0);
  ASSERT_NO_FATAL_FAILURE(subscribe(false));
  EXPECT_TRUE(
      wait_until([&] { return video_sink.frames() > 5 && audio_sink.chunk_count() > 50; }, 5s))
      << "frames " << video_sink.frames() << ", audio chunks " << audio_sink.chunk_count();
}

// The subscriber's inbound-rtp entry of a kind, from its whole report.
json inbound(PeerConnectionInterface& pc, const std::string& kind) {
  auto report = await_sdp([&](SdpCallback cb) { pc.GetStats(std::move(cb)); });
  if (!report) return {};
  for (const auto& stat : json::parse(report.value())) {
    if (stat.value("type", std::string()) == "inbound-rtp" &&
        stat.value("kind", std::string()) == kind)
      return stat;
  }
  return {};
}

// A stream that stalls for a second is one freeze of about that long; the key frame the SFU
// asks for on resuming is decoded and counted, and decoding takes time.
TEST_F(SfuTest, ReceivedVideoCountsKeyFramesDecodeTimeAndAFreezeWhenItStalls) {
  ASSERT_NO_FATAL_FAILURE(publish());
  ASSERT_NO_FATAL_FAILURE(subscribe(false));
  // A mean frame gap first: 30 gaps.
  ASSERT_TRUE(wait_until([&] { return video_sink.frames() > 45; }, testing::slowed(5s)));
  const json before = inbound(*sub, "video");
  ASSERT_TRUE(before.is_object());
  EXPECT_GE(before.value("keyFramesDecoded", 0.0), 1.0) << before.dump();
  EXPECT_GT(before.value("totalDecodeTime", 0.0), 0.0) << before.dump();
  EXPECT_LT(before.value("totalDecodeTime", 1e9), before.value("framesDecoded", 0.0) * 0.1)
      << "under 100 ms a frame";
  ASSERT_TRUE(before.contains("freezeCount")) << before.dump();
  // A sanitized receiver decodes behind real time, and the frames it still holds fill the
  // start of the stall (0.26-0.58 s of a 1 s stall were seen): the stall is scaled there, still
  // well short of a 5 s pause.
  const auto stall = testing::slowed(1s);
  sfu->request("pauseConsumer", {{"consumerId", consumers[1]["id"]}});
  const auto paused = Clock::now();
  ASSERT_TRUE(wait_until([&] { return Clock::now() - paused >= stall; }, stall + 1s));
  sfu->request("resumeConsumer", {{"consumerId", consumers[1]["id"]}});
  const auto resumed = Clock::now();
  ASSERT_TRUE(wait_until([&] { return video_sink.frames_between(resumed, Clock::now()) > 5; }, 3s));
  const json after = inbound(*sub, "video");
  EXPECT_GE(after.value("freezeCount", 0.0) - before.value("freezeCount", 0.0), 1.0)
      << after.dump();
  EXPECT_GE(after.value("totalFreezesDuration", 0.0) - before.value("totalFreezesDuration", 0.0),
            0.8);
  EXPECT_GT(after.value("keyFramesDecoded", 0.0), before.value("keyFramesDecoded", 0.0));
  EXPECT_EQ(after.value("framesDropped", -1.0), 0.0) << "nothing was lost on loopback";
}

TEST_F(SfuTest, PauseAndResumeAtTheSfuStopAndRestartMedia) {
  ASSERT_NO_FATAL_FAILURE(publish());
  ASSERT_NO_FATAL_FAILURE(subscribe(false));
  ASSERT_TRUE(wait_until([&] { return video_sink.frames() > 5; }, testing::slowed(5s)));
  for (const auto& c : consumers) sfu->request("pauseConsumer", {{"consumerId", c["id"]}});
  // What was in flight drains through the jitter buffer and the decoder (whose backlog in a
  // slowed build is not bounded by a multiple of the ordinary one's); then nothing comes: half
  // a second without a frame, which a stream still flowing at 30 fps never leaves.
  int seen = video_sink.frames();
  auto last = Clock::now();
  const auto quiet = [&] {
    if (const int now = video_sink.frames(); now != seen) {
      seen = now;
      last = Clock::now();
    }
    return Clock::now() - last >= 500ms;
  };
  EXPECT_TRUE(wait_until(quiet, testing::slowed(2s))) << "frames still came after the pause";
  const auto chunks = audio_sink.chunk_count();
  for (const auto& c : consumers) sfu->request("resumeConsumer", {{"consumerId", c["id"]}});
  const auto resumed = Clock::now();
  EXPECT_TRUE(wait_until([&] { return video_sink.first_frame_after(resumed).has_value(); }, 2s));
  EXPECT_TRUE(wait_until([&] { return audio_sink.chunk_count() > chunks + 20; }, 2s));
}

// When a new consumer's first picture passed each step on its way, for a failure's message:
// the request at the publisher's encoder, the key frame out of it, the stream's first packet
// into and out of the subscriber's jitter buffer, its decoder made, its first packet in and its
// first picture out. Written on streaming threads.
struct FirstPictureWay {
  using Clock = std::chrono::steady_clock;
  FirstPictureWay() { tsan::handed_over(this); }
  ~FirstPictureWay() { tsan::taken_back(this); }
  FirstPictureWay(const FirstPictureWay&) = delete;
  FirstPictureWay& operator=(const FirstPictureWay&) = delete;

  enum Step {
    kRequestIn,
    kAsked,
    kKeyFrame,
    kBufferIn,
    kRepairAsked,
    kBufferOut,
    kDecoderMade,
    kDecoderIn,
    kDecoderOut,
    kSteps
  };
  static constexpr const char* kNames[kSteps] = {"PLI or FIR at the publisher's session",
                                                 "asked at the encoder",
                                                 "key frame coded",
                                                 "first packet at the jitter buffer",
                                                 "retransmission asked",
                                                 "first packet out of the jitter buffer",
                                                 "decoder made",
                                                 "first packet decoded",
                                                 "first picture decoded"};
  void mark(Step step) {
    std::int64_t none = 0;
    if (armed.load())
      at[step].compare_exchange_strong(none, Clock::now().time_since_epoch().count());
  }
  // Each step's time since `from`, in milliseconds.
  std::string since(Clock::time_point from) const {
    std::string out;
    for (int i = 0; i < kSteps; ++i) {
      const auto t = at[i].load();
      out += fmt::format(
          "{}{}: {}", i == 0 ? "" : ", ", kNames[i],
          t == 0 ? std::string("never")
                 : fmt::format("{} ms", std::chrono::duration_cast<std::chrono::milliseconds>(
                                            Clock::time_point(Clock::duration(t)) - from)
                                            .count()));
    }
    return out;
  }

  std::atomic<bool> armed{false};
  std::atomic<std::int64_t> at[kSteps] = {};
  std::atomic<int> video_payload_type{-1};  // set before any packet comes
  // How long the subscriber's audio decoder holds its first sound.
  std::atomic<std::chrono::milliseconds> first_sound_held{std::chrono::milliseconds(0)};
};

// `data` for a callback, handed over as made: the thread that calls the callback gets it
// through GLib's locks, which the sanitizer does not see.
template <typename T>
T* handed_over_as_made(T* data) {
  tsan::handed_over(data);
  return data;
}

// Marks `step` on the first buffer through `pad` once the way is armed (and `key_only`: the
// first key frame).
void mark_first_buffer(GstPad* pad, const std::shared_ptr<FirstPictureWay>& way,
                       FirstPictureWay::Step step, bool key_only = false) {
  struct Probe {
    std::shared_ptr<FirstPictureWay> way;
    FirstPictureWay::Step step;
    bool key_only;
  };
  gst_pad_add_probe(
      pad, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo* info, gpointer data) {
        const auto* probe = static_cast<Probe*>(data);
        tsan::taken_back(probe);
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        if (!probe->key_only || !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT))
          probe->way->mark(probe->step);
        tsan::handed_over(probe);
        return GST_PAD_PROBE_OK;
      },
      handed_over_as_made(new Probe{way, step, key_only}),
      [](gpointer data) {
        tsan::taken_back(data);
        delete static_cast<Probe*>(data);
      });
}

// Connects `handler` to `signal` of `instance` with a hold on `way` of its own as its data,
// let go with the handler.
void connect_way(gpointer instance, const char* signal, GCallback handler,
                 const std::shared_ptr<FirstPictureWay>& way) {
  g_signal_connect_data(
      instance, signal, handler, handed_over_as_made(new std::shared_ptr<FirstPictureWay>(way)),
      [](gpointer data, GClosure*) {
        tsan::taken_back(data);
        delete static_cast<std::shared_ptr<FirstPictureWay>*>(data);
      },
      GConnectFlags(0));
}

// Marks the video jitter buffer's steps on `way`.
void watch_video_jitter_buffer(GstElement* jitterbuffer,
                               const std::shared_ptr<FirstPictureWay>& way) {
  using Holder = std::shared_ptr<FirstPictureWay>;
  const auto release = [](gpointer data) {
    tsan::taken_back(data);
    delete static_cast<Holder*>(data);
  };
  // Whether `buffer` is a packet of the video payload type.
  static constexpr auto is_video = [](const FirstPictureWay& w, GstBuffer* buffer) {
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) return false;
    const bool video = gst_rtp_buffer_get_payload_type(&rtp) == w.video_payload_type.load();
    gst_rtp_buffer_unmap(&rtp);
    return video;
  };
  GstPad* sink = gst_element_get_static_pad(jitterbuffer, "sink");
  gst_pad_add_probe(
      sink, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo* info, gpointer data) {
        tsan::taken_back(data);
        const tsan::HandOverOnReturn hand_over(data);
        auto& w = **static_cast<Holder*>(data);
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        if (is_video(w, buffer) &&
            !GST_BUFFER_FLAG_IS_SET(buffer, GST_RTP_BUFFER_FLAG_RETRANSMISSION))
          w.mark(FirstPictureWay::kBufferIn);
        return GST_PAD_PROBE_OK;
      },
      handed_over_as_made(new Holder(way)), release);
  gst_pad_add_probe(
      sink, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
      [](GstPad*, GstPadProbeInfo* info, gpointer data) {
        tsan::taken_back(data);
        const tsan::HandOverOnReturn hand_over(data);
        auto& w = **static_cast<Holder*>(data);
        const GstStructure* s = gst_event_get_structure(GST_PAD_PROBE_INFO_EVENT(info));
        if (s != nullptr && gst_structure_has_name(s, "GstRTPRetransmissionRequest"))
          w.mark(FirstPictureWay::kRepairAsked);
        return GST_PAD_PROBE_OK;
      },
      handed_over_as_made(new Holder(way)), release);
  gst_object_unref(sink);
  GstPad* src = gst_element_get_static_pad(jitterbuffer, "src");
  gst_pad_add_probe(
      src, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo* info, gpointer data) {
        tsan::taken_back(data);
        const tsan::HandOverOnReturn hand_over(data);
        auto& w = **static_cast<Holder*>(data);
        if (is_video(w, GST_PAD_PROBE_INFO_BUFFER(info))) w.mark(FirstPictureWay::kBufferOut);
        return GST_PAD_PROBE_OK;
      },
      handed_over_as_made(new Holder(way)), release);
  gst_object_unref(src);
}

// Holds the first sound out of `decoder` for `way->first_sound_held`, as a decoder slow to
// start would.
void hold_first_sound(GstElement* decoder, const std::shared_ptr<FirstPictureWay>& way) {
  struct Hold {
    std::shared_ptr<FirstPictureWay> way;
    std::atomic<bool> held{false};
  };
  GstPad* src = gst_element_get_static_pad(decoder, "src");
  gst_pad_add_probe(
      src, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo*, gpointer data) {
        auto* hold = static_cast<Hold*>(data);
        const tsan::HandOverOnReturn hand_over(hold);
        tsan::taken_back(hold);
        if (!hold->held.exchange(true))
          std::this_thread::sleep_for(hold->way->first_sound_held.load());
        return GST_PAD_PROBE_OK;
      },
      handed_over_as_made(new Hold{way}),
      [](gpointer data) {
        tsan::taken_back(data);
        delete static_cast<Hold*>(data);
      });
  gst_object_unref(src);
}

// Marks the steps of the subscriber's first picture on `way` as its elements are made.
void watch_first_picture(GstElement* pipeline, const std::shared_ptr<FirstPictureWay>& way) {
  connect_way(
      pipeline, "deep-element-added",
      G_CALLBACK(+[](GstBin*, GstBin*, GstElement* element, gpointer data) {
        auto* w = static_cast<std::shared_ptr<FirstPictureWay>*>(data);
        tsan::taken_back(w);
        GstElementFactory* factory = gst_element_get_factory(element);
        const std::string_view made =
            factory != nullptr ? GST_OBJECT_NAME(factory) : std::string_view();
        if (made == "rtpjitterbuffer") watch_video_jitter_buffer(element, *w);
        if (made == "opusdec" && (*w)->first_sound_held.load() > 0ms) hold_first_sound(element, *w);
        if (made == "vp8dec") {
          (*w)->mark(FirstPictureWay::kDecoderMade);
          for (const auto& [name, step] : {std::pair{"sink", FirstPictureWay::kDecoderIn},
                                           std::pair{"src", FirstPictureWay::kDecoderOut}}) {
            GstPad* pad = gst_element_get_static_pad(element, name);
            mark_first_buffer(pad, *w, step);
            gst_object_unref(pad);
          }
        }
        tsan::handed_over(w);
      }),
      way);
}

// The payload type the SFU gives the subscriber's video.
int consumed_video_payload_type(const std::vector<json>& consumers) {
  for (const auto& c : consumers)
    if (c["kind"] == "video") return c["rtpParameters"]["codecs"][0]["payloadType"];
  return -1;
}

TEST_F(SfuTest, NewConsumerDecodesSoonBecauseKeyFrameRequestsReachTheEncoder) {
  RtcConfiguration config;
  config.keyframe_interval_frames = 900;  // 30 s at 30 fps: only a request can bring one sooner
  ASSERT_NO_FATAL_FAILURE(publish(config));
  auto way = std::make_shared<FirstPictureWay>();
  {
    GstElement* encoder = testing::element_made_by(pub, "vp8enc");
    ASSERT_NE(encoder, nullptr);
    GstPad* src = gst_element_get_static_pad(encoder, "src");
    gst_object_unref(encoder);
    mark_first_buffer(src, way, FirstPictureWay::kKeyFrame, true);
    gst_pad_add_probe(
        src, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
        [](GstPad*, GstPadProbeInfo* info, gpointer data) {
          auto* w = static_cast<std::shared_ptr<FirstPictureWay>*>(data);
          tsan::taken_back(w);
          if (gst_video_event_is_force_key_unit(GST_PAD_PROBE_INFO_EVENT(info)))
            (*w)->mark(FirstPictureWay::kAsked);
          tsan::handed_over(w);
          return GST_PAD_PROBE_OK;
        },
        handed_over_as_made(new std::shared_ptr<FirstPictureWay>(way)),
        [](gpointer data) {
          tsan::taken_back(data);
          delete static_cast<std::shared_ptr<FirstPictureWay>*>(data);
        });
    gst_object_unref(src);
    // Whether the SFU's request arrived at all: the publisher's bundled session parses it.
    GstElement* session = testing::element_made_by(pub, "rtpsession");
    ASSERT_NE(session, nullptr);
    GObject* internal = nullptr;
    g_object_get(session, "internal-session", &internal, nullptr);
    gst_object_unref(session);
    ASSERT_NE(internal, nullptr);
    connect_way(internal, "on-feedback-rtcp",
                G_CALLBACK(+[](GObject*, guint type, guint fbtype, guint, guint, GstBuffer*,
                               gpointer data) {
                  auto* w = static_cast<std::shared_ptr<FirstPictureWay>*>(data);
                  tsan::taken_back(w);
                  if (type == GST_RTCP_TYPE_PSFB &&
                      (fbtype == GST_RTCP_PSFB_TYPE_PLI || fbtype == GST_RTCP_PSFB_TYPE_FIR))
                    (*w)->mark(FirstPictureWay::kRequestIn);
                  tsan::handed_over(w);
                }),
                way);
    g_object_unref(internal);
  }
  // What the SFU itself sent the publisher: its PLIs and FIRs for the stream.
  const auto sfu_requests = [&] {
    std::uint64_t pli = 0;
    std::uint64_t fir = 0;
    for (const auto& stat : sfu->request("getProducerStats", {{"producerId", video_producer}})) {
      pli += stat.value("pliCount", std::uint64_t{0});
      fir += stat.value("firCount", std::uint64_t{0});
    }
    return fmt::format("; the SFU sent {} PLI and {} FIR", pli, fir);
  };
  // Let the stream's first key frame age, so only a request can bring the next one.
  const auto published = Clock::now();
  ASSERT_TRUE(wait_until([&] { return Clock::now() - published >= 1500ms; }, 2s));
  ASSERT_NO_FATAL_FAILURE(subscribe(true, {}, [&] {
    way->video_payload_type.store(consumed_video_payload_type(consumers));
    watch_first_picture(static_cast<PeerConnectionImpl*>(sub.get())->pipeline(), way);
  }));
  way->armed.store(true);
  for (const auto& c : consumers) sfu->request("resumeConsumer", {{"consumerId", c["id"]}});
  const auto resumed = Clock::now();
  ASSERT_TRUE(wait_until([&] { return video_sink.first_frame_after(resumed).has_value(); }, 3s))
      << way->since(resumed) << sfu_requests();
  const auto delay = *video_sink.first_frame_after(resumed) - resumed;
  EXPECT_LT(delay, testing::slowed(500ms))
      << std::chrono::duration_cast<std::chrono::milliseconds>(delay).count() << " ms; "
      << way->since(resumed) << sfu_requests();
}

// Each receive branch's sink, made while media flowed, put the subscriber's whole pipeline back
// to PAUSED until it had a first sample; a video jitter buffer made meanwhile stayed paused, and
// held a new consumer's first picture as long (0.3 s under load). Here the first sound is slow.
TEST_F(SfuTest, ASlowFirstSoundDoesNotHoldTheNewConsumersFirstPicture) {
  detail = 0x1f;
  ASSERT_NO_FATAL_FAILURE(publish());
  auto way = std::make_shared<FirstPictureWay>();
  way->first_sound_held.store(1500ms);
  ASSERT_NO_FATAL_FAILURE(subscribe(true, {}, [&] {
    way->video_payload_type.store(consumed_video_payload_type(consumers));
    watch_first_picture(static_cast<PeerConnectionImpl*>(sub.get())->pipeline(), way);
  }));
  way->armed.store(true);
  const auto chunks = audio_sink.chunk_count();
  for (const auto& c : consumers) sfu->request("resumeConsumer", {{"consumerId", c["id"]}});
  const auto resumed = Clock::now();
  ASSERT_TRUE(wait_until([&] { return video_sink.first_frame_after(resumed).has_value(); }, 3s))
      << way->since(resumed);
  // From the stream's first packet: how soon the SFU forwards the key frame is not the point.
  const Clock::time_point first_packet(Clock::duration(way->at[FirstPictureWay::kBufferIn].load()));
  ASSERT_NE(first_packet, Clock::time_point()) << way->since(resumed);
  const auto delay = *video_sink.first_frame_after(resumed) - first_packet;
  EXPECT_LT(delay, testing::slowed(500ms))
      << std::chrono::duration_cast<std::chrono::milliseconds>(delay).count()
      << " ms from the first packet; " << way->since(resumed);
  // The sound comes once its decoder lets it go.
  EXPECT_TRUE(wait_until([&] { return audio_sink.chunk_count() > chunks + 20; }, 4s));
}

// A call's end crashed now and then on GStreamer's clock thread (SIGSEGV, once in some 5,600).
// Left right after both handshakes, with each decoder's disposal stretched over the end of the
// retransmission timers its handshake left, which hold its connection: the connection's
// disposal must not meet the decoder's.
TEST_F(SfuTest, ACallLeftRightAfterItsHandshakesReleasesItsDtlsElements) {
  testing::SlowDtlsDecoderDisposal slow(2s);
  ASSERT_NO_FATAL_FAILURE(publish());
  ASSERT_NO_FATAL_FAILURE(subscribe(false));
  // Left as a user leaves: both connections closed and every handle to them dropped.
  for (auto* pc : {&sub, &pub}) {
    (*pc)->Close();
    *pc = PeerConnection();
  }
  sub_tracks.clear();
  sub_observer.drop_transceivers();
  pump.reset();
  EXPECT_TRUE(slow.wait_all_disposed(30s)) << slow.counts();
}

}  // namespace
}  // namespace ploxa::webrtc

namespace ploxa::webrtc {
namespace {

std::uint64_t packets_at_sfu(testing::SfuProcess& sfu, const std::string& producer) {
  std::uint64_t count = 0;
  for (const auto& stat : sfu.request("getProducerStats", {{"producerId", producer}})) {
    count += stat.value("packetCount", std::uint64_t{0});
  }
  return count;
}

TEST_F(SfuTest, IceRestartThroughTheAgentKeepsMediaFlowing) {
  ASSERT_NO_FATAL_FAILURE(publish());
  ASSERT_TRUE(wait_until([&] { return packets_at_sfu(*sfu, video_producer) > 30; }, 5s));
  const auto ice =
      sfu->request("restartIce", {{"transportId", pub_transport["id"]}})["iceParameters"];
  const auto ice_changes = pub_observer.ice_states().size();
  auto restarted = pub->RestartIce(ice["usernameFragment"], ice["password"]);
  ASSERT_TRUE(restarted) << restarted.error().message;
  // The agent runs its checks again against the new credentials and comes back.
  EXPECT_TRUE(wait_until(
      [&] {
        const auto seen = pub_observer.ice_states();
        return seen.size() > ice_changes && (seen.back() == IceConnectionState::kConnected ||
                                             seen.back() == IceConnectionState::kCompleted);
      },
      5s));
  const auto before = packets_at_sfu(*sfu, video_producer);
  EXPECT_TRUE(wait_until([&] { return packets_at_sfu(*sfu, video_producer) > before + 60; }, 5s));
  EXPECT_EQ(pub->peer_connection_state(), PeerConnectionState::kConnected);
  EXPECT_FALSE(pub->RestartIce("", "x")) << "credentials are required";
}

TEST_F(SfuTest, StatisticsReportOurOutboundStreams) {
  ASSERT_NO_FATAL_FAILURE(publish());
  ASSERT_TRUE(
      wait_until([&] { return packets_at_sfu(*sfu, video_producer) > 30; }, testing::slowed(5s)));
  auto report = await_sdp([&](SdpCallback cb) { pub->GetStats(std::move(cb)); });
  ASSERT_TRUE(report) << report.error().message;
  const auto doc = json::parse(report.value());
  bool video_ssrc = false;
  for (const auto& [id, stat] : doc.items()) {
    if (stat.is_object() && stat.value("type", std::string()) == "outbound-rtp" &&
        stat.value("ssrc", 0U) == video.ssrc) {
      video_ssrc = true;
    }
  }
  EXPECT_TRUE(video_ssrc) << report.value().substr(0, 2000);
}

// Calls `each` with every UDP socket this process holds (the ICE agents' sockets).
template <typename Each>
void for_each_udp_socket(Each each) {
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return;
  while (const dirent* entry = readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    int type = 0;
    socklen_t length = sizeof type;
    if (fd <= 2 || getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_DGRAM)
      continue;
    each(fd);
  }
  closedir(fds);
}

// The type-of-service bytes of this process's UDP sockets.
std::multiset<int> udp_tos() {
  std::multiset<int> out;
  for_each_udp_socket([&](int fd) {
    int tos = 0;
    socklen_t length = sizeof tos;
    if (getsockopt(fd, IPPROTO_IP, IP_TOS, &tos, &length) == 0) out.insert(tos);
  });
  return out;
}

// Packets the kernel dropped because this process's UDP sockets were full.
std::uint64_t udp_drops() {
  std::uint64_t out = 0;
  for_each_udp_socket([&](int fd) {
    std::uint32_t memory[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof memory;
    if (getsockopt(fd, SOL_SOCKET, SO_MEMINFO, memory, &length) == 0)
      out += memory[SK_MEMINFO_DROPS];
  });
  return out;
}

// The packets the SFU sent a subscriber's consumers.
std::uint64_t packets_sent(testing::SfuProcess& sfu, const std::vector<json>& consumers) {
  std::uint64_t count = 0;
  for (const auto& c : consumers) {
    for (const auto& stat : sfu.request("getConsumerStats", {{"consumerId", c["id"]}})) {
      if (stat.value("type", "") == "outbound-rtp")
        count += stat.value("packetCount", std::uint64_t{0});
    }
  }
  return count;
}

// A subscriber whose receiving thread waited for a CPU lost what came meanwhile beyond about 90
// packets of video: its socket had the kernel's default buffer, and under a sanitizer's
// slowness the losses, their late repairs and the key frames asked for instead froze the
// picture for seconds. Here that thread is held while 150 packets of the call arrive.
TEST_F(SfuTest, ASubscriberHeldUpKeepsEveryPacketThatCameMeanwhile) {
  detail = 0x1f;
  ASSERT_NO_FATAL_FAILURE(publish());
  ASSERT_NO_FATAL_FAILURE(subscribe(false));
  ASSERT_TRUE(wait_until([&] { return video_sink.frames() > 5 && audio_sink.chunk_count() > 50; },
                         testing::slowed(5s)));
  GstElement* source = testing::element_made_by(sub, "nicesrc");
  ASSERT_NE(source, nullptr);
  GstPad* pad = gst_element_get_static_pad(source, "src");
  gst_object_unref(source);
  // The probe's state lives until GStreamer lets the probe go, after its last call.
  struct Hold {
    std::atomic<bool> hold{false};
    std::atomic<bool> held{false};
  };
  auto* state = new Hold;
  tsan::handed_over(state);
  const gulong probe = gst_pad_add_probe(
      pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      [](GstPad*, GstPadProbeInfo*, gpointer data) {
        auto* s = static_cast<Hold*>(data);
        tsan::taken_back(s);
        while (s->hold.load()) {
          s->held.store(true);
          std::this_thread::sleep_for(1ms);
        }
        tsan::handed_over(s);
        return GST_PAD_PROBE_OK;
      },
      state,
      [](gpointer data) {
        tsan::taken_back(data);
        delete static_cast<Hold*>(data);
      });
  const auto drops = udp_drops();
  state->hold = true;
  const bool held = wait_until([&] { return state->held.load(); }, 2s);
  const auto from = packets_sent(*sfu, consumers);
  const bool came = held && wait_until([&] { return packets_sent(*sfu, consumers) >= from + 150; },
                                       testing::slowed(3s));
  state->hold = false;
  ASSERT_TRUE(held) << "no packet reached the subscriber's socket reader";
  ASSERT_TRUE(came) << packets_sent(*sfu, consumers) - from << " packets sent while held";
  const auto released = Clock::now();
  EXPECT_TRUE(wait_until([&] { return video_sink.frames_between(released, Clock::now()) > 5; },
                         testing::slowed(2s)));
  EXPECT_EQ(udp_drops() - drops, 0U);
  gst_pad_remove_probe(pad, probe);
  gst_object_unref(pad);
}

// Each transport-wide number the subscriber received, and when our feedback first reported it.
struct FeedbackLog {
  std::mutex mutex;
  int extension_id = 0;
  std::map<int, std::int64_t> arrived;                    // number -> µs
  std::map<int, std::pair<std::int64_t, bool>> reported;  // number -> µs, as arrived
  int twice = 0;                                          // numbers reported again
  std::string twice_seen;
  // Until the pause: what arrived, and the RTCP sent (packets with feedback among them).
  bool counting = true;
  std::size_t rtp_bytes = 0;
  std::size_t rtcp_bytes = 0;
  int rtcp_packets = 0;
  int feedback_packets = 0;

  void on_rtp(GstBuffer* buffer) {
    {
      std::lock_guard lock(mutex);
      if (counting) rtp_bytes += gst_buffer_get_size(buffer);
    }
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) return;
    gpointer data = nullptr;
    guint length = 0;
    if (gst_rtp_buffer_get_extension_onebyte_header(&rtp, static_cast<guint8>(extension_id), 0,
                                                    &data, &length) &&
        length == 2) {
      const auto* b = static_cast<const std::uint8_t*>(data);
      std::lock_guard lock(mutex);
      arrived.emplace((b[0] << 8) | b[1], g_get_monotonic_time());
    }
    gst_rtp_buffer_unmap(&rtp);
  }
  void on_rtcp(GstBuffer* buffer) {
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
    const std::span<const std::uint8_t> rtcp(map.data, map.size);
    const std::int64_t now = g_get_monotonic_time();
    std::lock_guard lock(mutex);
    bool feedback = false;
    for (std::size_t at = 0; at + 12 <= rtcp.size();) {
      const std::size_t length = ((rtcp[at + 2] << 8 | rtcp[at + 3]) + 1) * 4;
      if (at + length > rtcp.size()) break;
      if (rtcp[at + 1] == 205 && (rtcp[at] & 0x1f) == 15) {
        feedback = true;
        if (const auto report = parse_twcc_feedback(rtcp.subspan(at + 12, length - 12))) {
          for (std::size_t i = 0; i < report->arrivals_us.size(); ++i) {
            const int number = (report->base_sequence + static_cast<int>(i)) & 0xffff;
            if (!reported.emplace(number, std::pair(now, report->arrivals_us[i].has_value()))
                     .second &&
                ++twice <= 5)
              twice_seen += " " + std::to_string(number) + " (message " +
                            std::to_string(report->feedback_count) + ")";
          }
        }
      }
      at += length;
    }
    if (counting) {
      rtcp_bytes += map.size;
      ++rtcp_packets;
      if (feedback) ++feedback_packets;
    }
    gst_buffer_unmap(buffer, &map);
  }
};

// Feedback on the packets before a pause waited for the next numbered packet: once the SFU
// stopped the video (audio carries no number) that was seconds; and the SFU's first probes,
// which come before any stream's caps, were never reported at all. Every number that arrives
// is now reported, once and as arrived, within a second of its arrival (the pacer's interval,
// at most 250 ms, unloaded); and the feedback goes out once per interval, not per burst.
TEST_F(SfuTest, EveryPacketTheSfuNumbersIsReportedSoonAfterItArrives) {
  detail = 0x1f;
  ASSERT_NO_FATAL_FAILURE(publish());
  auto log = std::make_shared<FeedbackLog>();
  GstPad* received = nullptr;
  GstPad* leaving = nullptr;
  ASSERT_NO_FATAL_FAILURE(subscribe(false, {}, [&] {
    const std::string remote = sub->remote_description().value_or("");
    const auto at = remote.find(std::string(" ") + kTransportCcUri);
    ASSERT_NE(at, std::string::npos) << "the SFU's offer has no transport-wide numbers";
    log->extension_id = std::atoi(remote.c_str() + remote.rfind("a=extmap:", at) + 9);
    GstElement* rtpbin = testing::element_made_by(sub, "rtpbin");
    ASSERT_NE(rtpbin, nullptr);
    received = gst_element_get_static_pad(rtpbin, "recv_rtp_sink_0");
    leaving = gst_element_get_static_pad(rtpbin, "send_rtcp_src_0");
    gst_object_unref(rtpbin);
    ASSERT_NE(received, nullptr);
    ASSERT_NE(leaving, nullptr);
    using Holder = std::shared_ptr<FeedbackLog>;
    const auto release = [](gpointer data) {
      tsan::taken_back(data);
      delete static_cast<Holder*>(data);
    };
    gst_pad_add_probe(
        received,
        static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        [](GstPad*, GstPadProbeInfo* info, gpointer data) {
          tsan::taken_back(data);
          const tsan::HandOverOnReturn hand_over(data);
          auto& l = **static_cast<Holder*>(data);
          if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
            GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
            for (guint i = 0; i < gst_buffer_list_length(list); ++i)
              l.on_rtp(gst_buffer_list_get(list, i));
          } else {
            l.on_rtp(GST_PAD_PROBE_INFO_BUFFER(info));
          }
          return GST_PAD_PROBE_OK;
        },
        handed_over_as_made(new Holder(log)), release);
    gst_pad_add_probe(
        leaving, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo* info, gpointer data) {
          tsan::taken_back(data);
          (*static_cast<Holder*>(data))->on_rtcp(GST_PAD_PROBE_INFO_BUFFER(info));
          tsan::handed_over(data);
          return GST_PAD_PROBE_OK;
        },
        handed_over_as_made(new Holder(log)), release);
  }));
  const auto subscribed = Clock::now();
  ASSERT_TRUE(wait_until([&] { return video_sink.frames() > 30; }, testing::slowed(10s)));
  // The SFU stops the video; the audio it goes on sending has no number.
  {
    std::lock_guard lock(log->mutex);
    log->counting = false;
  }
  const double counted_s = std::chrono::duration<double>(Clock::now() - subscribed).count();
  sfu->request("pauseConsumer", {{"consumerId", consumers[1]["id"]}});
  const auto paused = Clock::now();
  ASSERT_TRUE(wait_until([&] { return Clock::now() - paused >= 3s; }, 4s));
  gst_object_unref(received);
  gst_object_unref(leaving);
  std::lock_guard lock(log->mutex);
  // Far over the 250 ms a report may wait, for a loaded machine's stalls; far under the
  // seconds a packet before the pause waited for the next one.
  const auto bound = std::chrono::duration_cast<std::chrono::microseconds>(
                         testing::slowed(std::chrono::milliseconds(1000)))
                         .count();
  const std::int64_t until = g_get_monotonic_time() - 2 * bound;
  int unreported = 0;
  std::string first_unreported;
  int as_lost = 0;
  int late = 0;
  std::int64_t latest = 0;
  for (const auto& [number, at] : log->arrived) {
    if (at > until) continue;
    const auto it = log->reported.find(number);
    if (it == log->reported.end()) {
      if (++unreported <= 10) first_unreported += " " + std::to_string(number);
      continue;
    }
    if (!it->second.second) ++as_lost;
    latest = std::max(latest, it->second.first - at);
    if (it->second.first - at > bound) ++late;
  }
  EXPECT_GT(log->arrived.size(), 100U);
  EXPECT_EQ(unreported, 0) << "of " << log->arrived.size() << " numbers that arrived, from "
                           << log->arrived.begin()->first << ", not reported:" << first_unreported;
  EXPECT_EQ(as_lost, 0);
  EXPECT_EQ(late, 0) << "reported over " << bound / 1000 << " ms after they came, the latest "
                     << latest / 1000 << " ms";
  EXPECT_EQ(log->twice, 0) << "again:" << log->twice_seen;
  // One RTCP packet of feedback per 50 ms at most while the video flows (a few more: the
  // session's own reports carry what is pending too), not one per burst of packets.
  EXPECT_LE(log->feedback_packets, static_cast<int>(counted_s * 20) + 3)
      << "received " << 8e-3 * static_cast<double>(log->rtp_bytes) / counted_s << " kbit/s, sent "
      << 8e-3 * static_cast<double>(log->rtcp_bytes) / counted_s << " kbit/s of RTCP in "
      << log->rtcp_packets << " packets over " << counted_s << " s";
}

// A sender's network priority marks what the transport sends with the DSCP of that priority
// and kind; bundled, every m-line shares the one transport's sockets, so the last one set
// holds for all.
TEST_F(SfuTest, NetworkPrioritySetsTheDscpOfTheTransport) {
  ASSERT_NO_FATAL_FAILURE(publish());
  ASSERT_TRUE(wait_until([&] { return packets_at_sfu(*sfu, audio_producer) > 10; }, 5s));
  const auto before = udp_tos();
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(before.count(0), before.size()) << "low priority is the default: no marking";
  // Audio's DSCP for each priority: EF for high, CS1 for very low, none for low.
  auto sender = pub->GetTransceivers().at(0)->sender();
  struct Case {
    NetworkPriority priority;
    int dscp;
  };
  for (const Case c : {Case{NetworkPriority::kHigh, 46}, Case{NetworkPriority::kVeryLow, 8},
                       Case{NetworkPriority::kLow, 0}}) {
    SCOPED_TRACE(static_cast<int>(c.priority));
    auto parameters = sender->GetParameters();
    parameters.encodings.at(0).network_priority = c.priority;
    ASSERT_TRUE(sender->SetParameters(parameters));
    // Only the publisher has sockets; its agent applies the marking on its own thread.
    EXPECT_TRUE(wait_until(
        [&] {
          const auto tos = udp_tos();
          return std::all_of(tos.begin(), tos.end(), [&](int t) { return t >> 2 == c.dscp; });
        },
        2s));
  }
  EXPECT_TRUE(wait_until([&] { return packets_at_sfu(*sfu, audio_producer) > 60; }, 5s));
}

}  // namespace
}  // namespace ploxa::webrtc
