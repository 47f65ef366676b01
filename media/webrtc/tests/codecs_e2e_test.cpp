// Every entry of the video codec list carries a moving picture through the local SFU to a
// second peer connection, H.264 and H.265 simulcast layers each decode at their size, VP8's
// and H.264's temporal layers let the SFU thin the frame rate, and a receiver that takes only H.264
// Constrained Baseline gets that form from a sender whose offer prefers High.
#include <gst/rtp/gstrtpbuffer.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <iostream>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include "peer_pair.h"
#include "ploxa/media_testing/hidden_element.h"
#include "ploxa/media_testing/simulcast_sdp.h"
#include "ploxa/media_testing/test_media.h"
#include "ploxa/media_testing/two_clients.h"
#include "tsan_hand_over.h"
#include "video_codecs.h"

namespace ploxa::webrtc {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::await_done;
using testing::await_sdp;
using testing::wait_until;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 640;
constexpr int kHeight = 360;

struct CodecForm {
  const char* name;
  std::vector<std::string> fmtp;  // parts the chosen offer format's fmtp must have
  const char* encoder;
  const char* payloader;
  const char* h264_profile;  // profile_idc of the SPS sent; null for the other codecs
};

const CodecForm kHigh1{
    "H264", {"profile-level-id=640c1f", "packetization-mode=1"}, "x264enc", "rtph264pay", "64"};
const CodecForm kBaseline1{
    "H264", {"profile-level-id=42e01f", "packetization-mode=1"}, "x264enc", "rtph264pay", "42"};
const CodecForm kHigh0{
    "H264", {"profile-level-id=640c1f", "packetization-mode=0"}, "x264enc", "rtph264pay", "64"};
const CodecForm kBaseline0{
    "H264", {"profile-level-id=42e01f", "packetization-mode=0"}, "x264enc", "rtph264pay", "42"};
const CodecForm kH265{"H265", {}, "x265enc", "rtph265pay", nullptr};
const CodecForm kVp8{"VP8", {}, "vp8enc", "rtpvp8pay", nullptr};

// Counts the payloader's packets that aggregate or fragment NAL units (STAP-A, FU-A), which
// packetization mode 0 forbids, and reads the profile_idc of the SPS sent.
struct NalPacketCounter {
  std::atomic<int> packets{0};
  std::atomic<int> aggregated_or_fragmented{0};
  std::atomic<int> sps_profile{0};

  // An SPS alone in its packet or in a STAP-A.
  static int sps_profile_of(const guint8* payload, guint len) {
    if (len > 1 && (payload[0] & 0x1f) == 7) return payload[1];
    if (len == 0 || (payload[0] & 0x1f) != 24) return 0;
    for (guint at = 1; at + 3 < len;) {
      const guint size = (payload[at] << 8) | payload[at + 1];
      if ((payload[at + 2] & 0x1f) == 7) return payload[at + 3];
      at += 2 + size;
    }
    return 0;
  }

  static void count(GstBuffer* buffer, NalPacketCounter& self) {
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) return;
    if (gst_rtp_buffer_get_payload_len(&rtp) > 0) {
      const auto* payload = static_cast<const guint8*>(gst_rtp_buffer_get_payload(&rtp));
      const int type = payload[0] & 0x1f;
      if (const int profile = sps_profile_of(payload, gst_rtp_buffer_get_payload_len(&rtp)))
        self.sps_profile.store(profile);
      self.packets.fetch_add(1);
      if (type == 24 || type == 28) self.aggregated_or_fragmented.fetch_add(1);
    }
    gst_rtp_buffer_unmap(&rtp);
  }

  static GstPadProbeReturn probe(GstPad* /*pad*/, GstPadProbeInfo* info, gpointer self) {
    auto& counter = *static_cast<NalPacketCounter*>(self);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
      GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
      for (guint i = 0; i < gst_buffer_list_length(list); ++i)
        count(gst_buffer_list_get(list, i), counter);
    } else {
      count(GST_PAD_PROBE_INFO_BUFFER(info), counter);
    }
    return GST_PAD_PROBE_OK;
  }
};

// A receiver's H.264 pictures from its first packet on: the distinct RTP timestamps its
// depayloader takes in from a key frame's parameter sets or slice on (what came before cannot be
// decoded and is dropped), and the frames its decoder gives out. A gap the jitter buffer gave up
// on (a starved receiver took the packet past its latency) breaks the picture it fell in, and the
// depayloader drops what follows until the next key frame: those pictures are not counted.
struct PictureCounter {
  std::mutex mutex;
  std::set<guint32> timestamps;  // guarded by mutex, like the rest
  bool keyed = false;
  std::optional<guint32> last;  // the last packet's timestamp, while its picture is incomplete
  std::optional<guint32> broken;
  int gaps = 0;
  std::set<guint32> given_up;  // pictures broken by a gap or between it and the next key frame
  std::atomic<int> decoded{0};

  // Hooks the probes onto the depayloader and decoder as the receive chain is made.
  void watch(const PeerConnection& pc) {
    GstElement* pipeline = static_cast<PeerConnectionImpl*>(pc.get())->pipeline();
    g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(&PictureCounter::added), this);
  }

  static void added(GstBin* /*bin*/, GstBin* /*sub_bin*/, GstElement* element, gpointer self) {
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory == nullptr) return;
    const std::string_view name = GST_OBJECT_NAME(factory);
    if (name == "rtph264depay") {
      GstPad* pad = gst_element_get_static_pad(element, "sink");
      gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &PictureCounter::packet, self, nullptr);
      gst_object_unref(pad);
    } else if (name == h264_decoder()) {
      GstPad* pad = gst_element_get_static_pad(element, "src");
      gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &PictureCounter::frame, self, nullptr);
      gst_object_unref(pad);
    }
  }

  static GstPadProbeReturn packet(GstPad* /*pad*/, GstPadProbeInfo* info, gpointer self) {
    auto& counter = *static_cast<PictureCounter*>(self);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!gst_rtp_buffer_map(GST_PAD_PROBE_INFO_BUFFER(info), GST_MAP_READ, &rtp))
      return GST_PAD_PROBE_OK;
    // The (first) NAL unit's type: of the packet, the first unit of a STAP-A or the unit a
    // FU-A fragments.
    const guint len = gst_rtp_buffer_get_payload_len(&rtp);
    const auto* payload = static_cast<const guint8*>(gst_rtp_buffer_get_payload(&rtp));
    int type = len > 0 ? payload[0] & 0x1f : 0;
    if (type == 24) type = len > 3 ? payload[3] & 0x1f : 0;
    if (type == 28) type = len > 1 ? payload[1] & 0x1f : 0;
    const guint32 timestamp = gst_rtp_buffer_get_timestamp(&rtp);
    const bool marker = gst_rtp_buffer_get_marker(&rtp);
    gst_rtp_buffer_unmap(&rtp);
    std::lock_guard lock(counter.mutex);
    if (GST_BUFFER_FLAG_IS_SET(GST_PAD_PROBE_INFO_BUFFER(info), GST_BUFFER_FLAG_DISCONT) &&
        counter.keyed) {
      counter.keyed = false;
      ++counter.gaps;
      if (counter.last && counter.timestamps.erase(*counter.last) > 0) {
        counter.broken = counter.last;
        counter.given_up.insert(*counter.last);
      }
    }
    if ((type == 5 || type == 7) && timestamp != counter.broken) counter.keyed = true;
    if (counter.keyed) {
      counter.timestamps.insert(timestamp);
    } else if (counter.gaps > 0) {
      counter.given_up.insert(timestamp);
    }
    counter.last = marker ? std::nullopt : std::optional<guint32>(timestamp);
    return GST_PAD_PROBE_OK;
  }
  static GstPadProbeReturn frame(GstPad* /*pad*/, GstPadProbeInfo* /*info*/, gpointer self) {
    static_cast<PictureCounter*>(self)->decoded.fetch_add(1);
    return GST_PAD_PROBE_OK;
  }
  int pictures() {
    std::lock_guard lock(mutex);
    return static_cast<int>(timestamps.size());
  }
  // For a failure's message.
  std::string gaps_seen() {
    std::lock_guard lock(mutex);
    return fmt::format("{} gaps given up on, {} pictures not counted after them", gaps,
                       given_up.size());
  }
};

// The key frames a receiver's H.265 decoder takes in and the frames it gives out, by
// presentation time, with when each key frame came.
struct H265DecoderLog {
  struct KeyFrame {
    Clock::time_point at;
    GstClockTime pts;
  };
  std::mutex mutex;
  std::vector<KeyFrame> key_frames;  // guarded by mutex
  std::set<GstClockTime> shown;      // guarded by mutex

  void watch(const PeerConnection& pc) {
    GstElement* pipeline = static_cast<PeerConnectionImpl*>(pc.get())->pipeline();
    g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(&H265DecoderLog::added), this);
  }

  // The key frames that came since `since`, and how many of them the decoder gave out.
  std::pair<int, int> key_frames_since(Clock::time_point since) {
    std::lock_guard lock(mutex);
    int came = 0;
    int out = 0;
    for (const auto& k : key_frames) {
      if (k.at < since) continue;
      ++came;
      out += shown.count(k.pts) > 0 ? 1 : 0;
    }
    return {came, out};
  }

 private:
  static void added(GstBin* /*bin*/, GstBin* /*sub_bin*/, GstElement* element, gpointer self) {
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory == nullptr || h265_decoder() == nullptr ||
        std::string_view(GST_OBJECT_NAME(factory)) != h265_decoder())
      return;
    GstPad* in = gst_element_get_static_pad(element, "sink");
    gst_pad_add_probe(in, GST_PAD_PROBE_TYPE_BUFFER, &H265DecoderLog::input, self, nullptr);
    gst_object_unref(in);
    GstPad* out = gst_element_get_static_pad(element, "src");
    gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_BUFFER, &H265DecoderLog::output, self, nullptr);
    gst_object_unref(out);
  }
  static GstPadProbeReturn input(GstPad* /*pad*/, GstPadProbeInfo* info, gpointer self) {
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT)) return GST_PAD_PROBE_OK;
    auto& log = *static_cast<H265DecoderLog*>(self);
    std::lock_guard lock(log.mutex);
    log.key_frames.push_back({Clock::now(), GST_BUFFER_PTS(buffer)});
    return GST_PAD_PROBE_OK;
  }
  static GstPadProbeReturn output(GstPad* /*pad*/, GstPadProbeInfo* info, gpointer self) {
    auto& log = *static_cast<H265DecoderLog*>(self);
    std::lock_guard lock(log.mutex);
    log.shown.insert(GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info)));
    return GST_PAD_PROBE_OK;
  }
};

// The pictures a payloader sends or a jitter buffer takes in: each packet's RTP timestamp and
// SSRC, and when it passed. A frame rate read by RTP timestamps is the stream's own, however
// late or in whatever bursts a slowed pipeline passes the packets on.
struct RtpPictureLog {
  struct Packet {
    Clock::time_point at;
    guint32 ssrc;
    guint32 timestamp;
  };
  // Of the elements `factories` names, the probes watch the pad `pad`.
  RtpPictureLog(std::set<std::string> factories, const char* pad)
      : factories_(std::move(factories)), pad_(pad) {}

  std::mutex mutex;
  std::vector<Packet> packets;  // guarded by mutex

  // Hooks the probes on as the pipeline makes the elements.
  void watch(const PeerConnection& pc) {
    GstElement* pipeline = static_cast<PeerConnectionImpl*>(pc.get())->pipeline();
    g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(&RtpPictureLog::added), this);
  }

  // Pictures per second by their RTP timestamps (90 kHz) among the packets of `ssrc` (any
  // when 0) that passed in [from, to).
  double rate(Clock::time_point from, Clock::time_point to, guint32 ssrc = 0) {
    std::lock_guard lock(mutex);
    std::set<std::int64_t> pictures;
    std::optional<guint32> first;
    for (const Packet& p : packets) {
      if (p.at < from || p.at >= to || (ssrc != 0 && p.ssrc != ssrc)) continue;
      if (!first) first = p.timestamp;
      pictures.insert(static_cast<std::int32_t>(p.timestamp - *first));  // across a wrap
    }
    if (pictures.size() < 2) return 0;
    return static_cast<double>(pictures.size() - 1) * 90000.0 /
           static_cast<double>(*pictures.rbegin() - *pictures.begin());
  }

  // Whether a packet of `ssrc` with a picture later than `timestamp` passed.
  bool passed_after(guint32 ssrc, guint32 timestamp) {
    std::lock_guard lock(mutex);
    return std::any_of(packets.begin(), packets.end(), [&](const Packet& p) {
      return p.ssrc == ssrc && static_cast<std::int32_t>(p.timestamp - timestamp) > 0;
    });
  }

  // The pictures (RTP timestamps) among the packets that passed in [from, to).
  std::set<guint32> pictures(Clock::time_point from, Clock::time_point to) {
    std::lock_guard lock(mutex);
    std::set<guint32> seen;
    for (const Packet& p : packets) {
      if (p.at >= from && p.at < to) seen.insert(p.timestamp);
    }
    return seen;
  }

 private:
  static void added(GstBin* /*bin*/, GstBin* /*sub_bin*/, GstElement* element, gpointer self) {
    auto& log = *static_cast<RtpPictureLog*>(self);
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory == nullptr || log.factories_.count(GST_OBJECT_NAME(factory)) == 0) return;
    GstPad* pad = gst_element_get_static_pad(element, log.pad_);
    gst_pad_add_probe(
        pad,
        static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        &RtpPictureLog::probe, self, nullptr);
    gst_object_unref(pad);
  }

  void record(GstBuffer* buffer, Clock::time_point at) {
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) return;
    const Packet p{at, gst_rtp_buffer_get_ssrc(&rtp), gst_rtp_buffer_get_timestamp(&rtp)};
    gst_rtp_buffer_unmap(&rtp);
    std::lock_guard lock(mutex);
    packets.push_back(p);
  }

  static GstPadProbeReturn probe(GstPad* /*pad*/, GstPadProbeInfo* info, gpointer self) {
    auto& log = *static_cast<RtpPictureLog*>(self);
    const auto at = Clock::now();
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
      GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
      for (guint i = 0; i < gst_buffer_list_length(list); ++i)
        log.record(gst_buffer_list_get(list, i), at);
    } else {
      log.record(GST_PAD_PROBE_INFO_BUFFER(info), at);
    }
    return GST_PAD_PROBE_OK;
  }

  // Made before the pipelines (and their threads) are.
  const std::set<std::string> factories_;
  const char* const pad_;
};

class CodecTest : public testing::TwoClientFixture {
 protected:
  // Publishes the moving pattern; the answer takes the offered format `choose` picks. With
  // `layers` > 1 the video is simulcast with the engine's default scales, rids "r0", "r1", ...
  void publish(const std::function<bool(testing::OfferedMedia&)>& choose,
               const std::string& scalability_mode = "", std::size_t layers = 1) {
    ASSERT_NO_FATAL_FAILURE(open_publisher());
    sent.watch(pub);
    auto source = make_ref_counted<PloxaVideoSource>();
    RtpTransceiverInit init;
    init.direction = RtpTransceiverDirection::kSendOnly;
    for (std::size_t i = 0; layers > 1 && i < layers; ++i) {
      init.send_encodings.emplace_back();
      init.send_encodings.back().rid = "r" + std::to_string(i);
    }
    if (!scalability_mode.empty()) {
      if (init.send_encodings.empty()) init.send_encodings.emplace_back();
      init.send_encodings[0].scalability_mode = scalability_mode;
    }
    ASSERT_TRUE(pub->AddTransceiver(context->factory()->CreateVideoTrack(source), init));
    pump = std::make_unique<testing::MediaPump>(ScopedRefPtr<PloxaAudioSource>(), source, kWidth,
                                                kHeight);
    std::string local;
    ASSERT_NO_FATAL_FAILURE(offer(local));
    auto media = testing::read_offer(local);
    ASSERT_EQ(media.size(), 1U);
    offered = media[0];
    ASSERT_TRUE(choose(media[0])) << local;
    media[0].scalability_mode = scalability_mode;
    connect_transport(pub_transport, local);
    const auto rids = testing::read_rids(local, media[0].mid);
    std::string answer = testing::build_send_answer(media, pub_transport);
    if (!rids.rids.empty()) answer = testing::with_simulcast(answer, media[0].mid, rids);
    ASSERT_NO_FATAL_FAILURE(apply_answer(answer));
    producer =
        produce("video", rids.rids.empty() ? testing::produce_parameters(media[0])
                                           : testing::simulcast_produce_parameters(media[0], rids));
    const auto state = pub_observer.connection_outcome();
    ASSERT_EQ(state, PeerConnectionState::kConnected)
        << to_string(state) << ", ICE " << pub_observer.ice_history();
    ASSERT_GT(count_encoder_input(), 0U) << "no video encoder in the publisher";
  }

  // Probes every video encoder of the publisher's pipeline, counting the frames it takes in;
  // answers how many it probed.
  std::size_t count_encoder_input() {
    const std::vector<GstElement*> encoders = testing::video_encoders_of(pub);
    for (GstElement* element : encoders) {
      EncoderInput& input = encoder_input.emplace_back(payloader_after(element));
      GstPad* sink = gst_element_get_static_pad(element, "sink");
      gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_BUFFER, &EncoderInput::counted, &input, nullptr);
      gst_object_unref(sink);
    }
    return encoders.size();
  }

  // The first element downstream of `element` with an "ssrc" property: the layer's payloader.
  static GstElement* payloader_after(GstElement* element) {
    for (int hops = 0; element != nullptr && hops < 4; ++hops) {
      GstPad* src = gst_element_get_static_pad(element, "src");
      GstPad* peer = src != nullptr ? gst_pad_get_peer(src) : nullptr;
      if (src != nullptr) gst_object_unref(src);
      element = peer != nullptr ? gst_pad_get_parent_element(peer) : nullptr;
      if (peer != nullptr) gst_object_unref(peer);
      if (element == nullptr) return nullptr;
      gst_object_unref(element);  // the pipeline holds it until TearDown
      if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), "ssrc") != nullptr)
        return element;
    }
    return nullptr;
  }

  // The least frame rate the subscriber takes in: 22 of the camera's 30 in the plain build. A
  // sanitizer slows the sender's threads by as much as the machine's load decides, and each
  // layer's queue drops the frames its encoder cannot take: there the same share of the frames
  // the encoder took in over the same window (`taken`, frames a second).
  static double least_fps(double taken) {
    return testing::kSlowdown == 1.0 ? 22.0 : 22.0 / 30 * taken;
  }

  void subscribe(const json& capabilities) {
    ASSERT_NO_FATAL_FAILURE(open_subscriber());
    pictures.watch(sub);
    h265_decoded.watch(sub);
    received.watch(sub);
    jitter_out.watch(sub);
    consume(producer, capabilities);
    ASSERT_NO_FATAL_FAILURE(receive(testing::build_recv_offer(sub_transport, consumers)));
    connect_transport(sub_transport, sub->local_description().value());
    const auto state = sub_observer.connection_outcome();
    ASSERT_EQ(state, PeerConnectionState::kConnected)
        << to_string(state) << ", ICE " << sub_observer.ice_history();
  }

  // Frames the subscriber decoded per second over `window`, once `settle` has passed.
  double received_rate(std::chrono::milliseconds settle, std::chrono::milliseconds window) {
    const auto from = Clock::now() + settle;
    EXPECT_TRUE(wait_until([&] { return Clock::now() >= from + window; }, settle + window + 1s));
    return video_sink.frames_between(from, from + window) * 1000.0 /
           static_cast<double>(window.count());
  }

  // Frames the publisher's encoders (of the layer with `ssrc`, all when 0) took in per second
  // from `from` over `window`; returns once the window has passed.
  double encoder_input_rate(Clock::time_point from, std::chrono::milliseconds window,
                            guint32 ssrc = 0) {
    std::vector<std::atomic<int>*> counted;
    for (auto& input : encoder_input) {
      guint layer_ssrc = 0;
      if (ssrc != 0 && input.payloader != nullptr)
        g_object_get(input.payloader, "ssrc", &layer_ssrc, nullptr);
      if (ssrc == 0 || layer_ssrc == ssrc) counted.push_back(&input.frames);
    }
    const auto total = [&] {
      int frames = 0;
      for (const auto* count : counted) frames += count->load();
      return frames;
    };
    std::this_thread::sleep_until(from);
    const int before = total();
    std::this_thread::sleep_until(from + window);
    return (total() - before) * 1000.0 / static_cast<double>(window.count());
  }

  // Pictures per second the publisher sent (of the layer with `ssrc`, any when 0) and the
  // subscriber took in over `window` once `settle` has passed, both by RTP timestamps: the
  // share a temporal layer keeps, which a count of frames by arrival overstates when a slowed
  // pipeline drains a backlog, and which an encoder skipping frames under load leaves alone.
  struct Rates {
    double sent;
    double received;
    double taken = 0;  // frames into the layer's encoder a second (all layers' with no ssrc)
    double share() const { return sent > 0 ? received / sent : 0; }
  };
  Rates picture_rates(std::chrono::milliseconds settle, std::chrono::milliseconds window,
                      guint32 ssrc = 0) {
    const auto from = Clock::now() + settle;
    const double taken = encoder_input_rate(from, window, ssrc);
    // The consumer's own SSRC: the SFU's probation packets reach a jitter buffer too.
    const auto received_ssrc =
        consumers[0]["rtpParameters"]["encodings"][0].value("ssrc", guint32{0});
    return {sent.rate(from, from + window, ssrc), received.rate(from, from + window, received_ssrc),
            taken};
  }

  // The publisher's estimate and, per layer, its frame rate and what limits it, for a failure's
  // message.
  std::string sender_layers() {
    auto report = await_sdp([&](SdpCallback cb) { pub->GetStats(std::move(cb)); });
    if (!report) return "no statistics";
    std::string text;
    for (const auto& o : json::parse(report.value())) {
      if (o.contains("availableOutgoingBitrate"))
        text += fmt::format("estimate {:.0f} kbit/s",
                            o["availableOutgoingBitrate"].get<double>() / 1000);
    }
    for (const auto& o : json::parse(report.value())) {
      if (o.value("type", "") != "outbound-rtp" || o.value("kind", "") != "video") continue;
      text += fmt::format(", {} {:.1f} fps {}x{} limited by {}", o.value("rid", ""),
                          o.value("framesPerSecond", -1.0), o.value("frameWidth", 0),
                          o.value("frameHeight", 0), o.value("qualityLimitationReason", "?"));
    }
    return text;
  }

  // The subscriber's video inbound-rtp statistics.
  json inbound_video() {
    auto report = await_sdp([&](SdpCallback cb) { sub->GetStats(std::move(cb)); });
    if (!report) return json::object();
    for (const auto& o : json::parse(report.value())) {
      if (o.value("type", "") == "inbound-rtp" && o.value("kind", "") == "video") return o;
    }
    return json::object();
  }

  // For a failure's message: how many of the pictures sent in the window [from, to) reached
  // the subscriber's jitter buffer and left it, the frames the sink took in the window and
  // since, the jitter buffer's counters and the subscriber's statistics before and after.
  std::string where_frames_went(const std::set<guint32>& window, Clock::time_point from,
                                Clock::time_point to, const json& inbound_before) {
    const auto of_window = [&](const std::set<guint32>& seen) {
      return std::count_if(window.begin(), window.end(),
                           [&](guint32 t) { return seen.count(t) > 0; });
    };
    const auto end = Clock::now();
    std::string jitter_buffer = "none";
    if (GstElement* jb = testing::element_made_by(sub, "rtpjitterbuffer")) {
      GstStructure* stats = nullptr;
      g_object_get(jb, "stats", &stats, nullptr);
      if (stats != nullptr) {
        gchar* text = gst_structure_to_string(stats);
        jitter_buffer = text;
        g_free(text);
        gst_structure_free(stats);
      }
      gst_object_unref(jb);
    }
    return fmt::format(
        "of {} pictures sent, {} reached the jitter buffer and {} left it; the sink took {} "
        "frames in the window and {} since; jitter buffer {}\ninbound before {}\ninbound after {}",
        window.size(), of_window(received.pictures(from, end)),
        of_window(jitter_out.pictures(from, end)), video_sink.frames_between(from, to),
        video_sink.frames_between(to, end), jitter_buffer, inbound_before.dump(),
        inbound_video().dump());
  }

  // The SSRC the publisher sends the simulcast layer `rid` with, from its statistics.
  guint32 sent_ssrc(const std::string& rid) {
    auto report = await_sdp([&](SdpCallback cb) { pub->GetStats(std::move(cb)); });
    if (!report) return 0;
    for (const auto& o : json::parse(report.value())) {
      if (o.value("type", "") == "outbound-rtp" && o.value("rid", "") == rid)
        return o.value("ssrc", 0U);
    }
    return 0;
  }

  // The profile_idc of the SPS the publisher's H.264 payloader sends ("64" High, "42"
  // Baseline), from the profile-level-id it reads there.
  std::string sent_profile() {
    GstElement* pay = testing::element_made_by(pub, "rtph264pay");
    if (pay == nullptr) return "";
    GstPad* src = gst_element_get_static_pad(pay, "src");
    GstCaps* caps = gst_pad_get_current_caps(src);
    std::string profile;
    if (caps != nullptr) {
      const GstStructure* s = gst_caps_get_structure(caps, 0);
      const char* p = gst_structure_get_string(s, "profile-level-id");
      const char* sets = gst_structure_get_string(s, "sprop-parameter-sets");
      if (p != nullptr) {
        profile = std::string(p).substr(0, 2);
      } else if (sets != nullptr) {
        // OpenH264's byte stream gives the payloader no profile-level-id: the SPS says it.
        const std::string sps(sets, std::strcspn(sets, ","));
        gsize size = 0;
        guchar* bytes = g_base64_decode(sps.c_str(), &size);
        if (size > 1) profile = fmt::format("{:02x}", bytes[1]);
        g_free(bytes);
      }
      gst_caps_unref(caps);
    }
    gst_object_unref(src);
    gst_object_unref(pay);
    return profile;
  }

  // Frames the publisher's video encoders have put out, from its statistics.
  double frames_encoded() {
    double out = 0;
    auto report = await_sdp([&](SdpCallback cb) { pub->GetStats(std::move(cb)); });
    if (!report) return out;
    for (const auto& o : json::parse(report.value())) {
      if (o.value("type", "") == "outbound-rtp" && o.value("kind", "") == "video")
        out += o.value("framesEncoded", 0.0);
    }
    return out;
  }

  // The size each simulcast layer is sent at, by rid, from the publisher's statistics.
  std::map<std::string, std::pair<int, int>> sent_sizes() {
    std::map<std::string, std::pair<int, int>> out;
    auto report = await_sdp([&](SdpCallback cb) { pub->GetStats(std::move(cb)); });
    if (!report) return out;
    for (const auto& o : json::parse(report.value())) {
      if (o.value("type", "") == "outbound-rtp" && o.contains("frameWidth"))
        out[o.value("rid", "")] = {o["frameWidth"].get<int>(), o["frameHeight"].get<int>()};
    }
    return out;
  }

  testing::OfferedMedia offered;
  std::string producer;
  NalPacketCounter nal;  // read by a probe until TearDown closes the publisher
  // Frames into one of the publisher's video encoders and the payloader of its layer. Made
  // here, counted into by a probe on the encoder's input (set under GStreamer's pad lock,
  // which ThreadSanitizer does not see) until TearDown closes the publisher.
  struct EncoderInput {
    explicit EncoderInput(GstElement* pay) : payloader(pay) { tsan::handed_over(this); }
    ~EncoderInput() { tsan::taken_back(this); }
    EncoderInput(const EncoderInput&) = delete;
    EncoderInput& operator=(const EncoderInput&) = delete;

    static GstPadProbeReturn counted(GstPad* /*pad*/, GstPadProbeInfo* /*info*/, gpointer self) {
      auto* input = static_cast<EncoderInput*>(self);
      tsan::taken_back(input);
      input->frames.fetch_add(1);
      tsan::handed_over(input);
      return GST_PAD_PROBE_OK;
    }

    std::atomic<int> frames{0};
    GstElement* const payloader;  // owned by the publisher's pipeline
  };
  std::list<EncoderInput> encoder_input;
  PictureCounter pictures;      // read by probes until TearDown closes the subscriber
  H265DecoderLog h265_decoded;  // read by probes until TearDown closes the subscriber
  // Written by probes until TearDown closes the publisher and the subscriber.
  RtpPictureLog sent{{"rtpvp8pay", "rtph264pay", "rtph265pay"}, "src"};
  // What the SFU forwards, taken where it reaches the jitter buffer, which gives up packets
  // that a slowed pipeline passes on too late.
  RtpPictureLog received{{"rtpjitterbuffer"}, "sink"};
  RtpPictureLog jitter_out{{"rtpjitterbuffer"}, "src"};
};

bool choose(testing::OfferedMedia& media, const CodecForm& form) {
  return testing::choose_codec(media, form.name, form.fmtp);
}

class CodecFormTest : public CodecTest, public ::testing::WithParamInterface<CodecForm> {};

TEST_P(CodecFormTest, CarriesTheMovingPictureThroughTheSfu) {
  const CodecForm& form = GetParam();
  ASSERT_NO_FATAL_FAILURE(publish([&](auto& m) { return choose(m, form); }));
  if (std::string_view(form.payloader) == "rtph264pay") {
    GstElement* pay = testing::element_made_by(pub, "rtph264pay");
    ASSERT_NE(pay, nullptr);
    GstPad* src = gst_element_get_static_pad(pay, "src");
    gst_pad_add_probe(
        src,
        static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        &NalPacketCounter::probe, &nal, nullptr);
    gst_object_unref(src);
    gst_object_unref(pay);
  }
  ASSERT_NO_FATAL_FAILURE(subscribe(router["rtpCapabilities"]));
  EXPECT_EQ(consumers[0]["rtpParameters"]["codecs"][0]["mimeType"],
            std::string("video/") + form.name);
  ASSERT_TRUE(wait_until([&] { return video_sink.frames() > 5; }, testing::slowed(5s)))
      << "frames " << video_sink.frames() << ", " << pictures.decoded.load() << " of "
      << pictures.pictures() << " pictures decoded; " << pictures.gaps_seen() << "; "
      << where_frames_went({}, Clock::now(), Clock::now(), json::object());
  if (form.h264_profile != nullptr) {
    // A key frame, of several slices in mode 0, within the window.
    sfu->request("requestKeyFrame", {{"consumerId", consumers[0]["id"]}});
  }
  // The frames coded meanwhile say whether a short window was the sender's or the path's.
  const double encoded_before = frames_encoded();
  const json in_before = inbound_video();
  const auto from = Clock::now();
  const auto to = from + 1500ms;
  // Returns once the window has passed.
  const double taken = encoder_input_rate(from, 1500ms);
  const double encoded = (frames_encoded() - encoded_before) /
                         std::chrono::duration<double>(Clock::now() - from).count();
  // The pictures sent in the window that the subscriber's jitter buffer passed on, whenever
  // they came: a starved receiver takes them late, in a burst, which a count of frames by
  // arrival in the window took for frames lost (18.7 a second where 27.3 were coded). Those
  // not passed once a later picture was never will be.
  const std::set<guint32> window = sent.pictures(from, to);
  ASSERT_GE(window.size(), 2U) << encoded << " frames a second coded";
  const guint32 ssrc = consumers[0]["rtpParameters"]["encodings"][0].value("ssrc", guint32{0});
  const guint32 last = *std::max_element(window.begin(), window.end(), [&](guint32 a, guint32 b) {
    return static_cast<std::int32_t>(b - *window.begin()) >
           static_cast<std::int32_t>(a - *window.begin());
  });
  EXPECT_TRUE(wait_until([&] { return jitter_out.passed_after(ssrc, last); }, testing::slowed(5s)))
      << "no picture after the window came";
  const auto passed = jitter_out.pictures(from, Clock::now());
  const auto delivered = static_cast<double>(
      std::count_if(window.begin(), window.end(), [&](guint32 t) { return passed.count(t) > 0; }));
  const double delivered_rate =
      sent.rate(from, to) * delivered / static_cast<double>(window.size());
  EXPECT_GE(delivered_rate, least_fps(taken))
      << encoded << " frames a second coded of " << taken << " taken in; "
      << where_frames_went(window, from, to, in_before);
  // And the subscriber shows as many frames from the window's start on, however late.
  EXPECT_TRUE(wait_until([&] { return video_sink.frames_between(from, Clock::now()) >= delivered; },
                         testing::slowed(5s)))
      << where_frames_went(window, from, to, in_before);
  if (form.h264_profile != nullptr) {
    // One decoded frame per picture, from the first key frame on: a picture decodes after
    // its packets came in, so more frames than pictures at any moment are frames of slices;
    // once the sender stops, every picture has come out of the decoder.
    pump->stop();
    const auto more_frames = [&] { return pictures.decoded.load() > pictures.pictures(); };
    EXPECT_FALSE(wait_until(more_frames, 500ms)) << pictures.decoded.load();
    // Waited for, not timed: at load 83 on two cores the decoder still held 9 of 59 pictures
    // 2.5 s after the sender stopped. A picture lost never comes out however long the wait.
    EXPECT_TRUE(wait_until([&] { return pictures.decoded.load() == pictures.pictures(); },
                           testing::kAwaitDeadline))
        << pictures.decoded.load() << " frames of " << pictures.pictures() << " pictures; "
        << pictures.gaps_seen() << "; " << where_frames_went(window, from, to, in_before);
  }
  EXPECT_EQ(video_sink.width(), kWidth);
  EXPECT_EQ(video_sink.height(), kHeight);
  // The sender can offer again with media flowing (a second producer on the transport).
  auto again = await_sdp([&](SdpCallback cb) { pub->CreateOffer({}, std::move(cb)); });
  EXPECT_TRUE(again) << again.error().message;
  GstElement* encoder = testing::element_made_by(pub, form.encoder);
  EXPECT_NE(encoder, nullptr) << "the publisher encodes with " << form.encoder;
  if (encoder != nullptr) gst_object_unref(encoder);
  if (form.h264_profile != nullptr) {
    EXPECT_EQ(sent_profile(), form.h264_profile);
    EXPECT_GT(nal.packets.load(), 0);
    const bool single_nal =
        std::find(form.fmtp.begin(), form.fmtp.end(), "packetization-mode=0") != form.fmtp.end();
    if (single_nal) {
      EXPECT_EQ(nal.aggregated_or_fragmented.load(), 0);
    }
  }
}

std::string form_name(const ::testing::TestParamInfo<CodecForm>& info) {
  std::string name = info.param.name;
  if (info.param.h264_profile != nullptr) {
    name += std::string_view(info.param.h264_profile) == "64" ? "High" : "Baseline";
    name += info.param.fmtp.back() == "packetization-mode=0" ? "Mode0" : "Mode1";
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(VideoCodecList, CodecFormTest,
                         ::testing::Values(kHigh1, kBaseline1, kHigh0, kBaseline0, kH265, kVp8),
                         form_name);

// The SFU's receive statistics of the producer's first stream: "rtxSsrc", "packetsRepaired"...
json producer_stream(testing::SfuProcess& sfu, const std::string& producer) {
  for (const auto& s : sfu.request("getProducerStats", {{"producerId", producer}})) {
    if (s.value("type", "") == "inbound-rtp") return s;
  }
  return json::object();
}

class CodecRtxTest : public CodecTest, public ::testing::WithParamInterface<CodecForm> {};

// Only the first offered format had a retransmission format, so a NACK for VP8 (the default
// camera codec) or any other format went unanswered.
TEST_P(CodecRtxTest, LostPacketsOfEveryFormatAreResent) {
  const CodecForm& form = GetParam();
  relay_publisher = true;
  ASSERT_NO_FATAL_FAILURE(publish([&](auto& m) { return choose(m, form); }));
  auto chosen = offered;
  ASSERT_TRUE(choose(chosen, form));
  EXPECT_GE(chosen.rtx_payload_type, 0) << "no retransmission format offered";
  sfu->request("setLoss", {{"transportId", pub_transport["id"]}, {"fraction", 0.1}});
  auto last_read = Clock::now() - 1s;
  json stream;
  EXPECT_TRUE(wait_until(
      [&] {
        if (Clock::now() - last_read < 200ms) return false;  // the SFU is asked five times a second
        last_read = Clock::now();
        stream = producer_stream(*sfu, producer);
        return stream.value("packetsRepaired", 0) > 0;
      },
      testing::slowed(8s)))
      << stream.dump();
}

INSTANTIATE_TEST_SUITE_P(VideoCodecList, CodecRtxTest,
                         ::testing::Values(kHigh1, kBaseline1, kHigh0, kBaseline0, kH265, kVp8),
                         form_name);

// Loss recovery through the SFU's relay, for docs/media-engine.md: run by hand with
// --gtest_also_run_disabled_tests. Prints, per loss rate on the publisher's path, the frames
// per second the subscriber decodes and the packets the SFU repaired.
TEST_P(CodecRtxTest, DISABLED_MeasureLossRecovery) {
  const CodecForm& form = GetParam();
  relay_publisher = true;
  ASSERT_NO_FATAL_FAILURE(publish([&](auto& m) { return choose(m, form); }));
  ASSERT_NO_FATAL_FAILURE(subscribe(router["rtpCapabilities"]));
  ASSERT_TRUE(wait_until([&] { return video_sink.frames() > 5; }, testing::slowed(5s)));
  for (const double loss : {0.0, 0.05, 0.2}) {
    sfu->request("setLoss", {{"transportId", pub_transport["id"]}, {"fraction", loss}});
    const json before = producer_stream(*sfu, producer);
    const double fps = received_rate(1000ms, 5000ms);
    const json after = producer_stream(*sfu, producer);
    const auto delta = [&](const char* key) { return after.value(key, 0) - before.value(key, 0); };
    std::cout << form_name({form, 0}) << " loss " << loss * 100 << " %: " << fps
              << " fps, packetsLost " << delta("packetsLost") << ", nackPacketCount "
              << delta("nackPacketCount") << ", packetsRepaired " << delta("packetsRepaired")
              << ", packetsRetransmitted " << delta("packetsRetransmitted") << "\n";
  }
}

// After packets lost for good the H.265 decoder asks for a key frame and drops what comes
// until one arrives; it also marked every picture up to and including that key frame as
// corrupt, so the key frame that answered each request was dropped too (one in each of the
// 2 to 19 requests of 6 s at a fifth lost both ways).
TEST_F(CodecTest, AnH265KeyFrameAskedForAfterALossIsShown) {
  relay_subscriber = true;
  ASSERT_NO_FATAL_FAILURE(publish([&](auto& m) { return choose(m, kH265); }));
  ASSERT_NO_FATAL_FAILURE(subscribe(router["rtpCapabilities"]));
  ASSERT_TRUE(wait_until([&] { return video_sink.frames() > 5; }, testing::slowed(5s)));
  // A second cut off: too late for the SFU's resends, so the receiver asks for a key frame.
  sfu->request("setLoss",
               {{"transportId", sub_transport["id"]}, {"fraction", 1.0}, {"direction", "down"}});
  const auto cut = Clock::now();
  ASSERT_TRUE(wait_until([&] { return Clock::now() - cut >= 1s; }, 2s));
  sfu->request("setLoss",
               {{"transportId", sub_transport["id"]}, {"fraction", 0.0}, {"direction", "down"}});
  std::pair<int, int> keys;
  const int frames_before = video_sink.frames();
  EXPECT_TRUE(wait_until(
      [&] {
        keys = h265_decoded.key_frames_since(cut);
        return keys.first > 0 && video_sink.frames() >= frames_before + 15;
      },
      testing::slowed(8s)))
      << keys.first << " key frames came, " << video_sink.frames() - frames_before << " frames";
  EXPECT_EQ(keys.second, keys.first)
      << "of " << keys.first << " key frames since the cut, " << keys.second << " shown";
}

class CodecSimulcastTest : public CodecTest, public ::testing::WithParamInterface<CodecForm> {};

TEST_P(CodecSimulcastTest, EachLayerIsSentAndDecodedAtItsSize) {
  const CodecForm& form = GetParam();
  const auto choose_form = [&](testing::OfferedMedia& m) { return choose(m, form); };
  // The SFU (mediasoup 3.12) takes no simulcast H.265 producer ("codec not supported for
  // simulcast"): there only what we send is checked.
  const bool sfu_takes_it = std::string_view(form.name) != "H265";
  if (sfu_takes_it) {
    ASSERT_NO_FATAL_FAILURE(publish(choose_form, "", 3));
  } else {
    EXPECT_THROW(publish(choose_form, "", 3), std::runtime_error);
  }
  // The default scales 4, 2 and 1 of the 640x360 input.
  const std::map<std::string, std::pair<int, int>> sizes = {
      {"r0", {160, 90}}, {"r1", {320, 180}}, {"r2", {640, 360}}};
  EXPECT_TRUE(wait_until([&] { return sent_sizes() == sizes; }, testing::slowed(5s)))
      << sent_sizes().size();
  if (!sfu_takes_it) return;
  ASSERT_NO_FATAL_FAILURE(subscribe(router["rtpCapabilities"]));
  EXPECT_EQ(consumers[0]["type"], "simulcast");
  EXPECT_EQ(consumers[0]["rtpParameters"]["codecs"][0]["mimeType"],
            std::string("video/") + form.name);
  for (const auto& [layer, rid] : {std::pair{0, "r0"}, {2, "r2"}, {1, "r1"}}) {
    SCOPED_TRACE(layer);
    sfu->request("setPreferredLayers",
                 {{"consumerId", consumers[0]["id"]}, {"spatialLayer", layer}});
    const auto [width, height] = sizes.at(rid);
    EXPECT_TRUE(wait_until(
        [&] { return video_sink.width() == width && video_sink.height() == height; }, 5s))
        << video_sink.width() << "x" << video_sink.height();
  }
  if (form.h264_profile != nullptr) {
    EXPECT_EQ(sent_profile(), form.h264_profile);
  }
}

INSTANTIATE_TEST_SUITE_P(VideoCodecList, CodecSimulcastTest,
                         ::testing::Values(kHigh1, kBaseline1, kH265), form_name);

// The share of the full frame rate the SFU passes when it keeps temporal layers up to each
// one, for each scalability mode of one VP8 encoding.
struct TemporalCase {
  const char* mode;
  std::vector<std::pair<int, double>> shares;  // highest temporal layer kept, share
};

class CodecTemporalTest : public CodecTest, public ::testing::WithParamInterface<TemporalCase> {};

TEST_P(CodecTemporalTest, Vp8TemporalLayersLetTheSfuThinTheFrameRate) {
  const TemporalCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(publish([](auto& m) { return choose(m, kVp8); }, c.mode));
  ASSERT_NO_FATAL_FAILURE(subscribe(router["rtpCapabilities"]));
  ASSERT_TRUE(wait_until([&] { return video_sink.frames() > 5; }, testing::slowed(5s)));
  const Rates full = picture_rates(300ms, 1500ms);
  EXPECT_GE(full.received, least_fps(full.taken)) << full.taken << " fps into the encoder";
  EXPECT_GT(full.share(), 0.8) << full.sent << " fps sent, " << full.received << " taken in";
  for (const auto& [layer, share] : c.shares) {
    sfu->request(
        "setPreferredLayers",
        {{"consumerId", consumers[0]["id"]}, {"spatialLayer", 0}, {"temporalLayer", layer}});
    const Rates thinned = picture_rates(500ms, 1500ms);
    EXPECT_NEAR(thinned.share(), share, share / 2.5)
        << thinned.sent << " fps sent, " << thinned.received << " taken in";
  }
  EXPECT_GT(video_sink.frames_between(Clock::now() - 1s, Clock::now()), 0);
}

INSTANTIATE_TEST_SUITE_P(ScalabilityModes, CodecTemporalTest,
                         ::testing::Values(TemporalCase{"L1T3", {{1, 0.5}, {0, 0.25}}},
                                           TemporalCase{"L1T2", {{0, 0.5}}}),
                         [](const auto& param_info) { return std::string(param_info.param.mode); });

class CodecH264TemporalTest : public CodecTest, public ::testing::WithParamInterface<CodecForm> {};

// H.264 was coded as one temporal layer although its L1T2 was offered and taken: the SFU saw
// layer 0.1 at 0 bit/s and could not thin a publisher's frame rate.
TEST_P(CodecH264TemporalTest, L1T2LetsTheSfuThinTheFrameRate) {
  const CodecForm& form = GetParam();
  ASSERT_NO_FATAL_FAILURE(publish([&](auto& m) { return choose(m, form); }, "L1T2"));
  GstElement* pay = testing::element_made_by(pub, "rtph264pay");
  ASSERT_NE(pay, nullptr);
  GstPad* src = gst_element_get_static_pad(pay, "src");
  gst_pad_add_probe(
      src, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      &NalPacketCounter::probe, &nal, nullptr);
  gst_object_unref(src);
  gst_object_unref(pay);
  ASSERT_NO_FATAL_FAILURE(subscribe(router["rtpCapabilities"]));
  ASSERT_TRUE(wait_until([&] { return video_sink.frames() > 5; }, testing::slowed(5s)));
  const Rates full = picture_rates(500ms, 1500ms);
  EXPECT_GE(full.received, least_fps(full.taken)) << full.taken << " fps into the encoder";
  EXPECT_GT(full.share(), 0.8) << full.sent << " fps sent, " << full.received << " taken in";
  const json stream = producer_stream(*sfu, producer);
  const json layers = stream.value("bitrateByLayer", json::object());
  EXPECT_GT(layers.value("0.0", 0), 0) << stream.dump();
  EXPECT_GT(layers.value("0.1", 0), 0) << stream.dump();
  sfu->request("setPreferredLayers",
               {{"consumerId", consumers[0]["id"]}, {"spatialLayer", 0}, {"temporalLayer", 0}});
  const Rates base = picture_rates(500ms, 1500ms);
  EXPECT_NEAR(base.share(), 0.5, 0.2) << base.sent << " fps sent, " << base.received << " taken in";
  sfu->request("setPreferredLayers",
               {{"consumerId", consumers[0]["id"]}, {"spatialLayer", 0}, {"temporalLayer", 1}});
  const Rates again = picture_rates(500ms, 1500ms);
  // Back up to layer 1 at one of its pictures, which refer only to the base layer.
  EXPECT_GT(again.share(), 0.8) << again.sent << " fps sent, " << again.received << " taken in";
  EXPECT_GT(video_sink.frames_between(Clock::now() - 1s, Clock::now()), 0);
  EXPECT_EQ(video_sink.width(), kWidth);
  EXPECT_EQ(video_sink.height(), kHeight);
  EXPECT_EQ(fmt::format("{:02x}", nal.sps_profile.load()), form.h264_profile);
  GstElement* encoder = testing::element_made_by(pub, "ploxaopenh264enc");
  EXPECT_NE(encoder, nullptr);
  if (encoder != nullptr) gst_object_unref(encoder);
  EXPECT_GT(nal.packets.load(), 0);
  if (form.fmtp.back() == "packetization-mode=0") {
    EXPECT_EQ(nal.aggregated_or_fragmented.load(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(VideoCodecList, CodecH264TemporalTest,
                         ::testing::Values(kHigh1, kBaseline1, kHigh0, kBaseline0), form_name);

class CodecSimulcastTemporalTest : public CodecTest,
                                   public ::testing::WithParamInterface<CodecForm> {};

// Only the first VP8 simulcast encoding, and no H.264 one, was coded with temporal layers,
// while the SFU is told of three in each: it could thin the others only by resolution (it saw
// H.264's layers 1 and 2 at 0 bit/s).
TEST_P(CodecSimulcastTemporalTest, SimulcastLayersEachCarryThreeTemporalLayers) {
  const CodecForm& form = GetParam();
  ASSERT_NO_FATAL_FAILURE(publish([&](auto& m) { return choose(m, form); }, "", 3));
  ASSERT_NO_FATAL_FAILURE(subscribe(router["rtpCapabilities"]));
  ASSERT_TRUE(wait_until([&] { return video_sink.frames() > 5; }, testing::slowed(5s)));
  // The SFU's figures of each simulcast stream, which holds one spatial layer.
  std::map<std::string, json> by_rid;
  for (const auto& s : sfu->request("getProducerStats", {{"producerId", producer}})) {
    if (s.value("type", "") == "inbound-rtp") by_rid[s.value("rid", "")] = s;
  }
  for (const char* rid : {"r0", "r1", "r2"}) {
    const json stream = by_rid[rid];
    const json by_layer = stream.value("bitrateByLayer", json::object());
    for (const char* layer : {"0.0", "0.1", "0.2"})
      EXPECT_GT(by_layer.value(layer, 0), 0) << rid << " " << layer << ": " << stream.dump();
  }
  for (int spatial = 0; spatial < 3; ++spatial) {
    SCOPED_TRACE(spatial);
    const guint32 ssrc = sent_ssrc("r" + std::to_string(spatial));
    ASSERT_NE(ssrc, 0U);
    std::map<int, Rates> rates;
    for (const int temporal : {2, 1, 0}) {
      sfu->request("setPreferredLayers", {{"consumerId", consumers[0]["id"]},
                                          {"spatialLayer", spatial},
                                          {"temporalLayer", temporal}});
      rates[temporal] = picture_rates(400ms, 1000ms, ssrc);
    }
    const std::string senders = sender_layers();
    const auto text = [&](const Rates& r) {
      return fmt::format("{:.1f} fps sent, {:.1f} taken in; {}", r.sent, r.received, senders);
    };
    EXPECT_GE(rates[2].received, least_fps(rates[2].taken))
        << text(rates[2]) << "; " << rates[2].taken << " fps into the encoder";
    EXPECT_GT(rates[2].share(), 0.8) << text(rates[2]);
    EXPECT_NEAR(rates[1].share(), 0.5, 0.2) << text(rates[1]);
    EXPECT_NEAR(rates[0].share(), 0.25, 0.1) << text(rates[0]);
  }
}

INSTANTIATE_TEST_SUITE_P(VideoCodecList, CodecSimulcastTemporalTest,
                         ::testing::Values(kVp8, kHigh1, kBaseline1), form_name);

TEST_F(CodecTest, BaselineOnlyReceiverGetsBaselineFromASenderThatPrefersHigh) {
  // What the receiver takes: the router's capabilities with H.264 Constrained Baseline
  // (mode 1) as its only video codec.
  json capabilities = router["rtpCapabilities"];
  json codecs = json::array();
  int baseline_pt = -1;
  for (const auto& c : capabilities["codecs"]) {
    if (c["mimeType"] == "video/H264" &&
        c["parameters"].value("profile-level-id", "") == "42e01f" &&
        c["parameters"].value("packetization-mode", 0) == 1) {
      baseline_pt = c["preferredPayloadType"];
    }
  }
  for (const auto& c : capabilities["codecs"]) {
    const std::string mime = c["mimeType"];
    if (c["kind"] == "audio" || c["preferredPayloadType"] == baseline_pt ||
        (mime == "video/rtx" && c["parameters"].value("apt", -1) == baseline_pt)) {
      codecs.push_back(c);
    }
  }
  capabilities["codecs"] = codecs;
  ASSERT_NO_FATAL_FAILURE(publish([&](testing::OfferedMedia& m) {
    // As the media client library answers: the first offered format the receiver takes.
    for (const auto& c : m.codecs) {
      const bool high = c.fmtp.find("profile-level-id=640c1f") != std::string::npos;
      const bool mode1 = c.fmtp.find("packetization-mode=1") != std::string::npos;
      if (c.name == "H264" && !high && mode1) return testing::choose_codec(m, "H264", {c.fmtp});
    }
    return false;
  }));
  // The sender's own order puts High first.
  ASSERT_FALSE(offered.codecs.empty());
  EXPECT_EQ(offered.codecs[0].name, "H264");
  EXPECT_NE(offered.codecs[0].fmtp.find("profile-level-id=640c1f"), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(subscribe(capabilities));
  ASSERT_TRUE(wait_until([&] { return video_sink.frames() > 5; }, testing::slowed(5s)));
  EXPECT_EQ(sent_profile(), "42");
  EXPECT_EQ(consumers[0]["rtpParameters"]["codecs"][0]["parameters"]["profile-level-id"], "42e01f");
  EXPECT_EQ(video_sink.width(), kWidth);
}

// An answer naming only a format whose encoder this GStreamer lacks (as the media client
// library writes one for a preferred codec the receive side can decode): the answer fails
// with the reason, instead of a sender that never sends.
struct MissingEncoder {
  const char* encoder;
  const char* name;
  int payload_type;  // the list's payload type of that format
};

class CodecWithoutEncoderTest : public CodecTest,
                                public ::testing::WithParamInterface<MissingEncoder> {};

TEST_P(CodecWithoutEncoderTest, AnAnswerNamingItFailsWithTheReason) {
  const MissingEncoder& c = GetParam();
  const testing::HiddenElement hidden(c.encoder);
  ASSERT_TRUE(hidden.hidden());
  ASSERT_NO_FATAL_FAILURE(open_publisher());
  auto source = make_ref_counted<PloxaVideoSource>();
  RtpTransceiverInit init;
  init.direction = RtpTransceiverDirection::kSendOnly;
  ASSERT_TRUE(pub->AddTransceiver(context->factory()->CreateVideoTrack(source), init));
  std::string local;
  ASSERT_NO_FATAL_FAILURE(offer(local));
  auto media = testing::read_offer(local);
  ASSERT_EQ(media.size(), 1U);
  EXPECT_FALSE(testing::choose_codec(media[0], c.name)) << "offered without its encoder";
  media[0].codec = c.name;
  media[0].payload_type = c.payload_type;
  media[0].rtx_payload_type = -1;
  media[0].fmtp.clear();
  auto set = await_done([&](DoneCallback cb) {
    pub->SetRemoteDescription(SdpType::kAnswer, testing::build_send_answer(media, pub_transport),
                              std::move(cb));
  });
  ASSERT_FALSE(set) << "the answer was taken with no encoder for it";
  EXPECT_NE(set.error().message.find(std::string("(") + c.name + ")"), std::string::npos)
      << set.error().message;
  EXPECT_NE(set.error().message.find("cannot encode"), std::string::npos) << set.error().message;
}

INSTANTIATE_TEST_SUITE_P(VideoCodecList, CodecWithoutEncoderTest,
                         ::testing::Values(MissingEncoder{"x265enc", "H265", 108},
                                           MissingEncoder{"vp8enc", "VP8", 96}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace ploxa::webrtc
