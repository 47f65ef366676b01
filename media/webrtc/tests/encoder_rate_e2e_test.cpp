// Each encoding's maxBitrate held by its encoder on hard content, as the real SFU counts what
// arrives.
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

#include "peer_connection_impl.h"
#include "peer_pair.h"
#include "ploxa/media_testing/simulcast_sdp.h"
#include "ploxa/media_testing/test_media.h"
#include "ploxa/media_testing/two_clients.h"
#include "stats/qp_reader.h"
#include "tsan_hand_over.h"

namespace ploxa::webrtc {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::wait_until;

struct Encoding {
  std::uint32_t max_bps;
  const char* scalability_mode;  // null: none
  float scale;
};

// The video format the answer takes: a name and what its fmtp must hold.
struct SentFormat {
  const char* name;
  std::vector<std::string> fmtp;
};
const SentFormat kSentVp8{"VP8", {}};
const SentFormat kSentH264{"H264", {"packetization-mode=1", "profile-level-id=42e01f"}};
const SentFormat kSentH265{"H265", {}};

// x265 gives each frame its share of its target at the camera's 30 frames a second (it is told
// that rate, and its rate control reads no timestamps). Frames a busy machine never hands it,
// late from the camera or dropped by the layer's queue while the encoder was starved, are bits
// it never sends: 7 % fewer frames sent 7 % less at the same bits per frame. So its use of a cap
// is judged per frame it coded, and its frame rate on its own.
constexpr double kCameraFps = 30;
bool budgets_per_frame(const SentFormat& format) {
  return std::string_view(format.name) == kSentH265.name;
}

// Frames into and out of one video encoder, counted by probes on its pads. Made here, counted
// into on the streaming threads (the probes are set under GStreamer's pad locks, which
// ThreadSanitizer does not see) and freed once the pipeline has stopped.
// The width a pad's current caps carry; 0 before any.
int pad_width(GstPad* pad) {
  int width = 0;
  if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
    gst_structure_get_int(gst_caps_get_structure(caps, 0), "width", &width);
    gst_caps_unref(caps);
  }
  return width;
}

// A buffer probe on `element`'s `pad_name` pad sharing `state` with the test: its data is a
// copy of the shared pointer, freed with the probe.
template <typename T>
void add_sharing_probe(GstElement* element, const char* pad_name, GstPadProbeCallback callback,
                       const std::shared_ptr<T>& state) {
  GstPad* pad = gst_element_get_static_pad(element, pad_name);
  auto* share = new std::shared_ptr<T>(state);
  tsan::handed_over(share);  // to the element's streaming thread, under the pad's lock
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, callback, share, [](gpointer data) {
    tsan::taken_back(data);
    delete static_cast<std::shared_ptr<T>*>(data);
  });
  gst_object_unref(pad);
}

struct EncoderFrames {
  EncoderFrames() { tsan::handed_over(this); }
  ~EncoderFrames() { tsan::taken_back(this); }
  EncoderFrames(const EncoderFrames&) = delete;
  EncoderFrames& operator=(const EncoderFrames&) = delete;

  template <std::atomic<int> EncoderFrames::*count>
  static GstPadProbeReturn counted(GstPad* /*pad*/, GstPadProbeInfo* /*info*/, gpointer self) {
    auto* frames = static_cast<EncoderFrames*>(self);
    tsan::taken_back(frames);
    (frames->*count).fetch_add(1);
    tsan::handed_over(frames);
    return GST_PAD_PROBE_OK;
  }

  // The largest key frame put out, in bytes.
  static GstPadProbeReturn key_frame(GstPad* /*pad*/, GstPadProbeInfo* info, gpointer self) {
    auto* frames = static_cast<EncoderFrames*>(self);
    tsan::taken_back(frames);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT)) {
      frames->key_frames.fetch_add(1);
      std::size_t largest = frames->largest_key.load();
      while (gst_buffer_get_size(buffer) > largest &&
             !frames->largest_key.compare_exchange_weak(largest, gst_buffer_get_size(buffer))) {
      }
    }
    tsan::handed_over(frames);
    return GST_PAD_PROBE_OK;
  }

  // Each frame into (`bytes` 0) and out of the encoder, in order, with the coded width.
  template <bool coded>
  static GstPadProbeReturn logged(GstPad* pad, GstPadProbeInfo* info, gpointer self) {
    auto* frames = static_cast<EncoderFrames*>(self);
    const int width = coded ? pad_width(pad) : 0;
    tsan::taken_back(frames);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    std::optional<int> qp;
    GstMapInfo map;
    if (coded && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      qp = frames->vp8_qp.read(map.data, map.size);
      gst_buffer_unmap(buffer, &map);
    }
    {
      std::lock_guard lock(frames->mutex);
      frames->passed.push_back({std::chrono::steady_clock::now(),
                                coded ? gst_buffer_get_size(buffer) : 0,
                                coded && !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT),
                                width, qp.value_or(-1)});
    }
    tsan::handed_over(frames);
    return GST_PAD_PROBE_OK;
  }

  struct Passed {
    std::chrono::steady_clock::time_point at;
    std::size_t bytes;
    bool key;
    int width;  // coded frames only
    int qp;     // VP8's quantizer index of a coded frame (-1: none read)
  };

  std::atomic<int> in{0};
  std::atomic<int> out{0};
  std::atomic<int> key_frames{0};
  std::atomic<std::size_t> largest_key{0};
  std::mutex mutex;  // guards passed
  std::vector<Passed> passed;
  stats::QpReader vp8_qp{stats::QpCodec::kVp8};  // the src probe's thread
};

// A camera on a detailed moving picture: noise in 4x4 blocks (chroma too) sliding 37 pixels a
// frame, 30 frames a second, until destroyed. Its pictures are cheap at a coarse quantizer and
// dear at a fine one. Turned plain, it shows a smooth grey ramp drifting a pixel a frame. Its
// size may change mid-call (never above the one it was made with), and it may stall.
class MovingBlocks {
 public:
  MovingBlocks(ScopedRefPtr<PloxaVideoSource> video, int width, int height)
      : video_(std::move(video)), size_(packed(width, height)) {
    std::mt19937 random(3);
    blocks_.resize(static_cast<std::size_t>((width / 4 + kSlide) * (height / 4) * 3));
    for (auto& b : blocks_) b = static_cast<std::uint8_t>(random());
    thread_ = std::thread([this] { run(); });
  }
  ~MovingBlocks() {
    stop_.store(true);
    thread_.join();
  }
  MovingBlocks(const MovingBlocks&) = delete;
  MovingBlocks& operator=(const MovingBlocks&) = delete;

  void set_plain(bool plain) { plain_.store(plain); }
  // From the next frame on.
  void set_size(int width, int height) { size_.store(packed(width, height)); }
  // No frames for `length` from the next one, then the ones missed at once, as a process the
  // machine held up catches up.
  void stall(std::chrono::milliseconds length) { stall_ms_.store(length.count()); }

 private:
  static constexpr int kSlide = 64;  // blocks beyond the width the picture slides over

  static std::uint32_t packed(int width, int height) {
    return static_cast<std::uint32_t>(width) << 16 | static_cast<std::uint32_t>(height);
  }

  void run() {
    const auto start = std::chrono::steady_clock::now();
    std::shared_ptr<const std::vector<std::uint8_t>> spare;  // the last frame's, painted over
    for (int n = 0; !stop_.load(); ++n) {
      if (const auto ms = stall_ms_.exchange(0); ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      const std::uint32_t size = size_.load();
      const int width = static_cast<int>(size >> 16);
      const int height = static_cast<int>(size & 0xffff);
      const bool reuse = spare != nullptr && spare->size() == VideoFrame::i420_size(width, height);
      VideoFrame frame = reuse ? VideoFrame(width, height, n * 33'333LL, std::move(spare))
                               : VideoFrame(width, height, n * 33'333LL);
      if (plain_.load())
        paint_plain(frame.mutable_data(), width, height, n);
      else
        paint_blocks(frame.mutable_data(), width, height, n, blocks_.data());
      video_->PushFrame(frame);
      spare = frame.buffer();
      std::this_thread::sleep_until(start + std::chrono::microseconds(33'333LL * (n + 1)));
    }
  }

  PLOXA_TEST_PICTURE_UNCHECKED static void paint_plain(std::uint8_t* y, int width, int height,
                                                       int n) {
    std::uint8_t* u = y + static_cast<std::size_t>(width) * height;
    for (int r = 0; r < height; ++r)
      for (int x = 0; x < width; ++x)
        y[r * width + x] =
            static_cast<std::uint8_t>(48 + std::abs((x + n) % (2 * width) - width) * 160 / width);
    std::fill(u, u + static_cast<std::size_t>(width / 2) * (height / 2) * 2, 128);
  }

  PLOXA_TEST_PICTURE_UNCHECKED static void paint_blocks(std::uint8_t* y, int width, int height,
                                                        int n, const std::uint8_t* blocks) {
    std::uint8_t* u = y + static_cast<std::size_t>(width) * height;
    std::uint8_t* v = u + static_cast<std::size_t>(width / 2) * (height / 2);
    const int columns = width / 4 + kSlide;
    const int shift = (n * 37) % (kSlide * 4);
    // The block under (x, r) of a plane, written out: a helper called here would be checked.
#define PLOXA_BLOCK(x, r, plane)                                                              \
  blocks[static_cast<std::size_t>((((r) / 4) * columns + (((x) + shift) / 4) % columns) * 3 + \
                                  (plane))]
    for (int r = 0; r < height; ++r)
      for (int x = 0; x < width; ++x) y[r * width + x] = PLOXA_BLOCK(x, r, 0);
    for (int r = 0; r < height / 2; ++r) {
      for (int x = 0; x < width / 2; ++x) {
        u[r * (width / 2) + x] = PLOXA_BLOCK(2 * x, 2 * r, 1);
        v[r * (width / 2) + x] = PLOXA_BLOCK(2 * x, 2 * r, 2);
      }
    }
#undef PLOXA_BLOCK
  }

  ScopedRefPtr<PloxaVideoSource> video_;
  std::atomic<std::uint32_t> size_;  // width << 16 | height
  std::vector<std::uint8_t> blocks_;
  std::atomic<bool> plain_{false};
  std::atomic<std::int64_t> stall_ms_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class EncoderRateTest : public testing::TwoClientFixture {
 protected:
  // 640x480 under noise, so the encoders cannot meet a low rate by coding well.
  // `blocks`: the moving blocks instead of the noisy gradient.
  void publish(const std::vector<Encoding>& encodings, const SentFormat& format = kSentVp8,
               bool blocks = false) {
    ASSERT_NO_FATAL_FAILURE(open_publisher());
    auto audio_source = make_ref_counted<PloxaAudioSource>();
    auto video_source = make_ref_counted<PloxaVideoSource>();
    RtpTransceiverInit init;
    init.direction = RtpTransceiverDirection::kSendOnly;
    ASSERT_TRUE(pub->AddTransceiver(context->factory()->CreateAudioTrack(audio_source), init));
    for (std::size_t i = 0; i < encodings.size(); ++i) {
      RtpEncodingParameters e;
      if (encodings.size() > 1) e.rid = "r" + std::to_string(i);
      e.max_bitrate_bps = encodings[i].max_bps;
      if (encodings[i].scalability_mode != nullptr)
        e.scalability_mode = encodings[i].scalability_mode;
      e.scale_resolution_down_by = encodings[i].scale;
      init.send_encodings.push_back(e);
    }
    auto video = pub->AddTransceiver(context->factory()->CreateVideoTrack(video_source), init);
    ASSERT_TRUE(video);
    video_sender = video.value()->sender();
    if (blocks) {
      pump = std::make_unique<testing::MediaPump>(audio_source, ScopedRefPtr<PloxaVideoSource>());
      moving_blocks = std::make_unique<MovingBlocks>(video_source, 640, 480);
    } else {
      pump =
          std::make_unique<testing::MediaPump>(audio_source, video_source, 640, 480, 440.0, 0x1f);
    }
    std::string local;
    ASSERT_NO_FATAL_FAILURE(offer(local));
    connect_transport(pub_transport, local);
    auto media = testing::read_offer(local);
    for (auto& m : media) {
      if (m.kind == "video") {
        ASSERT_TRUE(testing::choose_codec(m, format.name, format.fmtp));
      }
    }
    std::string answer = testing::build_send_answer(media, pub_transport);
    for (auto& m : media) {
      const auto rids = testing::read_rids(local, m.mid);
      if (!rids.rids.empty()) answer = testing::with_simulcast(answer, m.mid, rids);
      const json params = rids.rids.empty() ? testing::produce_parameters(m)
                                            : testing::simulcast_produce_parameters(m, rids);
      const auto id = produce(m.kind, params);
      if (m.kind == "video") video_producer = id;
      if (m.kind == "audio") audio_producer = id;
    }
    ASSERT_NO_FATAL_FAILURE(apply_answer(answer));
  }

  // The microphone and the camera received on a second connection.
  void subscribe() {
    ASSERT_NO_FATAL_FAILURE(open_subscriber());
    consume(audio_producer, router["rtpCapabilities"]);
    consume(video_producer, router["rtpCapabilities"]);
    ASSERT_NO_FATAL_FAILURE(receive(testing::build_recv_offer(sub_transport, consumers)));
    connect_transport(sub_transport, sub->local_description().value());
    ASSERT_TRUE(sub_observer.wait_for(PeerConnectionState::kConnected, testing::slowed(5s)));
  }

  const json& video_consumer() const { return consumers.at(1); }

  // The spatial layer the SFU forwards the subscriber (-1: none yet).
  int forwarded_layer() {
    const auto state = sfu->request("consumerState", {{"consumerId", video_consumer().at("id")}});
    const auto layers = state.value("currentLayers", json());
    return layers.is_object() ? layers.value("spatialLayer", -1) : -1;
  }

  // Bytes the SFU counted per rid ("" without simulcast).
  std::map<std::string, double> producer_bytes() {
    std::map<std::string, double> out;
    for (const auto& stat : sfu->request("getProducerStats", {{"producerId", video_producer}}))
      out[stat.value("rid", "")] += stat.value("byteCount", 0.0);
    return out;
  }

  // Per rid, the bytes the SFU received and when it counted them (its clock, in ms). A loaded
  // machine's request took up to a few hundred ms each way, so a window timed here around two
  // readings overstated or understated the rate by a tenth and more.
  struct Counted {
    double bytes = 0;
    double ms = 0;
  };
  std::map<std::string, Counted> producer_counts() {
    std::map<std::string, Counted> out;
    for (const auto& stat : sfu->request("getProducerStats", {{"producerId", video_producer}})) {
      Counted& c = out[stat.value("rid", "")];
      c.bytes += stat.value("byteCount", 0.0);
      c.ms = std::max(c.ms, stat.value("timestamp", 0.0));
    }
    return out;
  }
  static double bps_between(const Counted& before, const Counted& after) {
    return after.ms > before.ms ? 8000 * (after.bytes - before.bytes) / (after.ms - before.ms) : 0;
  }

  // Bits a second the SFU counted per rid over the next `window`.
  std::map<std::string, double> sent_bps(std::chrono::milliseconds window) {
    const auto before = producer_counts();
    std::this_thread::sleep_for(window);
    std::map<std::string, double> rates;
    for (const auto& [rid, after] : producer_counts())
      rates[rid] = bps_between(before.at(rid), after);
    return rates;
  }

  // One figure of each video layer's outbound-rtp statistics, by rid ("" without simulcast).
  std::map<std::string, double> outbound_video(const char* figure) {
    std::map<std::string, double> out;
    auto report = testing::await_sdp([&](SdpCallback cb) { pub->GetStats(std::move(cb)); });
    if (!report) return out;
    for (const auto& o : json::parse(report.value())) {
      if (o.value("type", "") == "outbound-rtp" && o.value("kind", "") == "video")
        out[o.value("rid", "")] = o.value(figure, 0.0);
    }
    return out;
  }

  // For a failure's message: each video layer's figures that tell why it sent what it did (by
  // rid), and every counted encoder's size, target, quantizer range and frames in and out.
  std::map<std::string, json> layer_figures() {
    std::map<std::string, json> out;
    auto report = testing::await_sdp([&](SdpCallback cb) { pub->GetStats(std::move(cb)); });
    if (!report) return out;
    for (const auto& o : json::parse(report.value())) {
      if (o.value("type", "") == "outbound-rtp" && o.value("kind", "") == "video") {
        json k;
        for (const char* f : {"frameWidth", "framesEncoded", "keyFramesEncoded", "qpSum",
                              "totalEncodedBytesTarget", "bytesSent"})
          if (o.contains(f)) k[f] = o[f];
        k["encoders"] = encoder_figures();
        out[o.value("rid", "")] = k;
      }
    }
    return out;
  }
  json encoder_figures() {
    json out = json::array();
    std::size_t i = 0;
    // This publisher's encoders are the last counted.
    auto it = encoder_frames.begin();
    std::advance(it, encoder_frames.size() - encoders.size());
    for (; it != encoder_frames.end(); ++it) {
      const EncoderFrames& f = *it;
      GstElement* e = encoders[i++];
      int bps = 0;
      int min_q = -1;
      int max_q = -1;
      g_object_get(e, "target-bitrate", &bps, nullptr);
      if (g_object_class_find_property(G_OBJECT_GET_CLASS(e), "min-quantizer") != nullptr)
        g_object_get(e, "min-quantizer", &min_q, "max-quantizer", &max_q, nullptr);
      GstPad* src = gst_element_get_static_pad(e, "src");
      const int width = pad_width(src);
      gst_object_unref(src);
      out.push_back({{"width", width},
                     {"target", bps},
                     {"min-quantizer", min_q},
                     {"max-quantizer", max_q},
                     {"in", f.in.load()},
                     {"out", f.out.load()}});
    }
    return out;
  }
  std::map<std::string, std::string> window_notes;  // by rid, from steady_sent_bps

  // Frames each layer's encoder put out, from the publisher's statistics.
  std::map<std::string, double> frames_encoded() { return outbound_video("framesEncoded"); }

  // Bits a second per rid, each over the layer's first `window` as a steady encoder: it did not
  // change its size in it nor in the `quiet` before it, and no encoder's target moved by more
  // than a twentieth in that quiet. A new size starts the encoder over, with a key frame and a
  // rate buffer that starts low and fills over a second or so, which is no measure of the rate
  // it holds; nor is a target the rate corrector is still moving (on a loaded machine a layer
  // steps down seconds later, and its target climbed 129 to 200 kbit/s inside a window). A
  // window in which the encoders took in under 95 % of the camera's frames is measured again:
  // a machine that stopped the whole process for a second (the camera's thread too) left
  // frames uncoded whose bits were never the encoder's to send. A sanitized publisher's three
  // encoders never take in that many (57 to 95 % under ThreadSanitizer), so there the share is
  // divided by kSlowdown as the frame-rate floors are.
  std::map<std::string, double> steady_sent_bps(std::chrono::milliseconds quiet,
                                                std::chrono::milliseconds window) {
    using Clock = std::chrono::steady_clock;
    struct Layer {
      double changes = -1;
      Clock::time_point steady_since;
      std::vector<int> targets;  // every encoder's, at steady_since
      // The window's start, and the fewest frames any encoder had taken in then.
      std::optional<std::pair<Clock::time_point, Counted>> first;
      int frames_in = 0;
    };
    const auto settled = [](const std::vector<int>& from, const std::vector<int>& now) {
      for (std::size_t i = 0; i < from.size() && i < now.size(); ++i)
        if (std::abs(now[i] - from[i]) > from[i] / 20) return false;
      return from.size() == now.size();
    };
    std::map<std::string, Layer> layers;
    std::map<std::string, double> rates;
    std::map<std::string, json> window_start;
    std::map<std::string, int> starved;  // windows measured again, by rid
    std::string starved_feeds;           // each such window's frames in, as a share of the camera's
    const auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline) {
      const auto changes = outbound_video("qualityLimitationResolutionChanges");
      const auto figures = layer_figures();
      const auto bytes = producer_counts();
      const auto now = Clock::now();
      std::vector<int> targets;
      for (GstElement* e : encoders) targets.push_back(target(e));
      const int frames_in = fewest_frames_in();
      for (const auto& [rid, count] : changes) {
        Layer& layer = layers[rid];
        if (rates.count(rid) != 0 || bytes.count(rid) == 0) continue;
        if (count != layer.changes || (!layer.first && !settled(layer.targets, targets))) {
          layer = {count, now, targets, std::nullopt, 0};
          continue;
        }
        if (now - layer.steady_since < quiet) continue;
        if (!layer.first) {
          layer.first = {now, bytes.at(rid)};
          layer.frames_in = frames_in;
          window_start[rid] = figures.count(rid) != 0 ? figures.at(rid) : json::object();
          continue;
        }
        const double seconds = std::chrono::duration<double>(now - layer.first->first).count();
        if (seconds < std::chrono::duration<double>(window).count()) continue;
        if (frames_in - layer.frames_in < 0.95 * kCameraFps / testing::kSlowdown * seconds) {
          ++starved[rid];
          starved_feeds += fmt::format(" {}:{:.2f}", rid,
                                       (frames_in - layer.frames_in) / (kCameraFps * seconds));
          layer = {count, now, targets, std::nullopt, 0};
          continue;
        }
        rates[rid] = bps_between(layer.first->second, bytes.at(rid));
        window_notes[rid] =
            fmt::format("over {:.2f} s ({} starved before it); at its start {}; at its end {}",
                        seconds, starved[rid], window_start[rid].dump(),
                        figures.count(rid) != 0 ? figures.at(rid).dump() : "{}");
      }
      if (!rates.empty() && rates.size() == changes.size()) return rates;
      std::this_thread::sleep_for(250ms);
    }
    std::string starved_shown;
    for (const auto& [rid, n] : starved) starved_shown += fmt::format(" {}:{}", rid, n);
    ADD_FAILURE() << "a layer kept changing its size or its target, or its encoder was starved "
                     "of frames (windows starved by rid:"
                  << starved_shown << "; their feeds" << starved_feeds << ")";
    return rates;
  }

  // The fewest frames any of this publisher's counted encoders has taken in.
  int fewest_frames_in() {
    int fewest = std::numeric_limits<int>::max();
    auto it = encoder_frames.begin();
    std::advance(it, encoder_frames.size() - encoders.size());
    for (; it != encoder_frames.end(); ++it) fewest = std::min(fewest, it->in.load());
    return encoders.empty() ? 0 : fewest;
  }

  // From now on, counts the frames each of the publisher's video encoders takes in and puts out.
  void count_encoder_frames() {
    for (GstElement* element : testing::video_encoders_of(pub)) {
      EncoderFrames& frames = encoder_frames.emplace_back();
      encoders.push_back(element);
      for (const auto& [name, probe] :
           {std::pair{"sink", &EncoderFrames::counted<&EncoderFrames::in>},
            std::pair{"src", &EncoderFrames::counted<&EncoderFrames::out>},
            std::pair{"src", &EncoderFrames::key_frame},
            std::pair{"sink", &EncoderFrames::logged<false>},
            std::pair{"src", &EncoderFrames::logged<true>}}) {
        GstPad* pad = gst_element_get_static_pad(element, name);
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, probe, &frames, nullptr);
        gst_object_unref(pad);
      }
    }
  }

  static int target(GstElement* encoder) {
    int bps = 0;
    g_object_get(encoder, "target-bitrate", &bps, nullptr);
    return bps;
  }

  // The default camera's three VP8 layers (on the moving blocks if `blocks`) published beside
  // the microphone and received by a subscriber of both, the SFU forwarding the top layer and
  // every encoder's frames counted; `top` is the top layer's encoder.
  void publish_default_camera_to_its_top(bool blocks, std::size_t& top) {
    ASSERT_NO_FATAL_FAILURE(publish(
        {{90000, "L1T3", 4}, {200000, "L1T3", 2}, {680000, "L1T3", 1}}, kSentVp8, blocks));
    ASSERT_NO_FATAL_FAILURE(subscribe());
    ASSERT_TRUE(wait_until([&] { return forwarded_layer() == 2; }, testing::slowed(15s)))
        << "the SFU forwards layer " << forwarded_layer();
    ASSERT_NO_FATAL_FAILURE(count_encoder_frames());
    ASSERT_EQ(encoders.size(), 3U);
    top = 0;
    for (std::size_t i = 1; i < encoders.size(); ++i)
      if (target(encoders[i]) > target(encoders[top])) top = i;
  }

  // Each video layer's bits a second as the SFU counted them over the next `window`, and the
  // fewest frames any counted encoder took in meanwhile, as a share of the camera's: a window
  // in which the machine held the process up left frames uncoded whose bits were never the
  // layers' to send.
  // Also whether a layer changed its size for its rate meanwhile, which starts its encoder over
  // with a key frame.
  struct FedWindow {
    std::map<std::string, double> bps;
    double fed = 0;
    bool resized = false;
  };
  FedWindow fed_window(std::chrono::milliseconds window) {
    const auto resized_before = outbound_video("qualityLimitationResolutionChanges");
    const int frames_before = fewest_frames_in();
    const auto before = producer_counts();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(window);
    const auto after = producer_counts();
    const int frames_after = fewest_frames_in();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    FedWindow out;
    for (const auto& [rid, counted] : after)
      if (before.count(rid) != 0) out.bps[rid] = bps_between(before.at(rid), counted);
    out.fed = (frames_after - frames_before) / (kCameraFps * seconds);
    out.resized = outbound_video("qualityLimitationResolutionChanges") != resized_before;
    return out;
  }

  // Each counted encoder's coded width and target, for a failure's message.
  std::string targets_shown() {
    std::string out;
    for (const auto& e : encoder_figures())
      out += fmt::format(" {}:{}", e.value("width", 0), e.value("target", 0));
    return out;
  }

  // Asks every counted encoder for a key frame, as a receiver's PLI does.
  void force_key_frames() {
    for (GstElement* encoder : encoders) {
      GstPad* src = gst_element_get_static_pad(encoder, "src");
      gst_pad_send_event(
          src, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
      gst_object_unref(src);
    }
  }

  std::string video_producer;
  std::string audio_producer;
  std::list<EncoderFrames> encoder_frames;  // counted into until the publisher is closed
  std::vector<GstElement*> encoders;        // owned by the publisher's pipeline
  std::unique_ptr<MovingBlocks> moving_blocks;
  ScopedRefPtr<RtpSenderInterface> video_sender;
};

TEST_F(EncoderRateTest, EveryEncodingStaysWithinItsMaxBitrate) {
  // Regression: vp8enc's six-second buffer and no frame dropping let noisy content out at the
  // worst quantizer: a 300 kbit/s L1T1 cap went out at 1.5 Mbit/s and more, the default top
  // layer's 680 kbit/s (L1T3) at 2.9 Mbit/s.
  struct Case {
    const char* name;
    std::vector<Encoding> encodings;
  };
  const std::vector<Case> cases = {
      {"one L1T1 encoding at 300 kbit/s", {{300000, "L1T1", 1}}},
      {"one L1T3 encoding at 100 kbit/s, 160x120", {{100000, "L1T3", 4}}},
      {"one L1T2 encoding at 1 Mbit/s", {{1000000, "L1T2", 1}}},
      {"the default camera layers, L1T3",
       {{90000, "L1T3", 4}, {200000, "L1T3", 2}, {680000, "L1T3", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(publish(c.encodings));
    ASSERT_TRUE(wait_until([&] { return producer_bytes().size() == c.encodings.size(); },
                           testing::slowed(5s)));
    // Past the first key frames and the layers' first steps down, then 2 s more with no step
    // and no target moved (the targets' correction, a restarted encoder's buffer filling) and a
    // window of 4 s.
    ASSERT_NO_FATAL_FAILURE(count_encoder_frames());
    std::this_thread::sleep_for(2s);
    const auto rates = steady_sent_bps(2s, 4s);
    ASSERT_EQ(rates.size(), c.encodings.size());
    for (std::size_t i = 0; i < c.encodings.size(); ++i) {
      const std::string rid = c.encodings.size() > 1 ? "r" + std::to_string(i) : "";
      const double bps = rates.at(rid);
      const double cap = c.encodings[i].max_bps;
      EXPECT_LE(bps, 1.1 * cap * testing::kRateSlack) << "encoding " << i;
      EXPECT_GE(bps, 0.9 * cap / testing::kSlowdown)
          << "encoding " << i << " " << window_notes[rid];
    }
    TearDown();
    pub = PeerConnection();
    pump.reset();
    encoders.clear();
  }
}

TEST_F(EncoderRateTest, LayersCappedUnderTheFloorAreAllSentWithinTheirCaps) {
  // Regression: the encoders' 30 kbit/s floor sent a 9 kbit/s layer at 33 to 39 kbit/s, and the
  // allocator paused the 21 kbit/s layer above it whatever the budget, and the top one with it.
  // Then the two small ones, which OpenH264 codes at 40 and 80 pixels wide skipping frames,
  // sent 70 % of their caps: their encoders' targets left room for 30 frames' headers a second
  // where they coded some 10.
  const std::vector<Encoding> encodings = {
      {9000, "L1T3", 4}, {21000, "L1T3", 2}, {70000, "L1T3", 1}};
  ASSERT_NO_FATAL_FAILURE(publish(encodings, kSentH264));
  ASSERT_TRUE(wait_until([&] { return producer_bytes().size() == encodings.size(); },
                         testing::slowed(5s)));
  std::this_thread::sleep_for(2s);
  const auto frames_before = frames_encoded();
  const auto start = std::chrono::steady_clock::now();
  const auto rates = sent_bps(5s);
  const auto frames_after = frames_encoded();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (std::size_t i = 0; i < encodings.size(); ++i) {
    const std::string rid = "r" + std::to_string(i);
    // A layer that sent nothing the window could measure fails here, not on a lookup.
    if (!rates.contains(rid) || !frames_after.contains(rid) || !frames_before.contains(rid)) {
      ADD_FAILURE() << "encoding " << i << " has no measured rate or frame count";
      continue;
    }
    const double bps = rates.at(rid);
    const double fps = (frames_after.at(rid) - frames_before.at(rid)) / seconds;
    const double cap = encodings[i].max_bps;
    EXPECT_LE(bps, 1.1 * cap * testing::kRateSlack) << "encoding " << i << " at " << fps << " fps";
    EXPECT_GE(bps, 0.9 * cap / testing::kSlowdown) << "encoding " << i << " at " << fps << " fps";
  }
}

TEST_F(EncoderRateTest, EveryFormatHoldsItsCapsAndKeepsItsFrameRate) {
  // Regression: at a low cap the encoders met the rate by dropping frames of a detailed
  // picture (VP8 at 300 kbit/s 5 frames a second of 640x480), and OpenH264's simulcast layers
  // did not meet it at all (200 kbit/s went out at 480, 680 kbit/s at 3.5 Mbit/s and more).
  // Now a layer codes coarser, then smaller, before it drops frames.
  struct Case {
    const char* name;
    SentFormat format;
    std::vector<Encoding> encodings;
    double least = 0.9;  // of the cap
    // Before the window: past the first key frames, the layers' steps down and the targets'
    // correction.
    std::chrono::seconds settle = 4s;
  };
  const std::vector<Case> cases = {
      {"VP8 at 100 kbit/s", kSentVp8, {{100000, "L1T1", 1}}},
      {"VP8 at 300 kbit/s", kSentVp8, {{300000, "L1T1", 1}}},
      // Its picture steps down some 4 s in, and the window meets the new size's start.
      {"VP8 at 1.5 Mbit/s", kSentVp8, {{1500000, "L1T1", 1}}, 0.85},
      // x264 and x265 hold theirs from the first seconds, with no correction to wait for. x264
      // codes these at QP 51, its worst, where its average-rate mode kept a tenth under its
      // target (87 to 90 %).
      {"H.264 at 300 kbit/s", kSentH264, {{300000, "L1T1", 1}}, 0.9, 2s},
      {"H.264 at 1 Mbit/s", kSentH264, {{1000000, "L1T1", 1}}, 0.9, 2s},
      {"H.264, the default camera layers (OpenH264, L1T3)",
       kSentH264,
       {{90000, "L1T3", 4}, {200000, "L1T3", 2}, {680000, "L1T3", 1}}},
      // x265's target was held to 95 % of its ceiling, and it coded under that (86 to 89 %).
      {"H.265 at 300 kbit/s", kSentH265, {{300000, nullptr, 1}}, 0.9, 2s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(publish(c.encodings, c.format));
    ASSERT_TRUE(wait_until([&] { return producer_bytes().size() == c.encodings.size(); },
                           testing::slowed(5s)));
    std::this_thread::sleep_for(c.settle);
    const auto bytes_before = producer_counts();
    const auto frames_before = frames_encoded();
    ASSERT_NO_FATAL_FAILURE(count_encoder_frames());
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(5s);
    const auto bytes_after = producer_counts();
    const auto frames_after = frames_encoded();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (std::size_t i = 0; i < c.encodings.size(); ++i) {
      const std::string rid = c.encodings.size() > 1 ? "r" + std::to_string(i) : "";
      const double bps = bps_between(bytes_before.at(rid), bytes_after.at(rid));
      const auto frames = [&](const std::map<std::string, double>& m) {
        return m.count(rid) != 0 ? m.at(rid) : 0.0;
      };
      const double fps = (frames(frames_after) - frames(frames_before)) / seconds;
      const double cap = c.encodings[i].max_bps;
      const double used_bps = budgets_per_frame(c.format) && fps > 0 ? bps / fps * kCameraFps : bps;
      EXPECT_LE(bps, 1.1 * cap * testing::kRateSlack)
          << "encoding " << i << " at " << fps << " fps";
      EXPECT_GE(used_bps, c.least * cap / testing::kSlowdown)
          << "encoding " << i << " at " << fps << " fps, " << bps << " bit/s";
      // Sanitized encoders code a few frames a second of this picture, whatever the rate, and
      // the queue before each drops what they cannot take: there a layer keeps its frame rate
      // when its encoder codes (at least half of) the frames it takes in.
      if (testing::kSlowdown == 1.0) {
        EXPECT_GE(fps, 15.0) << "encoding " << i << " at " << bps << " bit/s";
      }
    }
    if (testing::kSlowdown > 1.0) {
      EXPECT_FALSE(encoder_frames.empty());
      for (const auto& frames : encoder_frames)
        EXPECT_GE(frames.out.load(), frames.in.load() / 2) << "of " << frames.in.load();
    }
    TearDown();
    pub = PeerConnection();
    pump.reset();
    encoder_frames.clear();
  }
}

TEST_F(EncoderRateTest, AnH265CapChangedMidCallHoldsWithinATenth) {
  // Regression: x265enc refuses its option string while it plays, so its ceiling stayed at the
  // first cap: a cap raised from 300 kbit/s to 1 Mbit/s mid-call still went out at 300 kbit/s.
  struct Case {
    const char* name;
    std::uint32_t first_bps;
    std::uint32_t then_bps;
  };
  const std::vector<Case> cases = {
      {"lowered from 1 Mbit/s to 300 kbit/s", 1000000, 300000},
      {"raised from 300 kbit/s to 1 Mbit/s", 300000, 1000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(publish({{c.first_bps, nullptr, 1}}, kSentH265));
    ASSERT_TRUE(wait_until([&] { return producer_bytes().size() == 1; }, testing::slowed(5s)));
    std::this_thread::sleep_for(3s);
    auto parameters = video_sender->GetParameters();
    parameters.encodings[0].max_bitrate_bps = c.then_bps;
    ASSERT_TRUE(video_sender->SetParameters(parameters));
    // Past the restarted encoder's key frame and its buffer's filling.
    std::this_thread::sleep_for(3s);
    const Counted bytes_before = producer_counts().at("");
    const double frames_before = frames_encoded().at("");
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(5s);
    const Counted bytes_after = producer_counts().at("");
    const double frames = frames_encoded().at("") - frames_before;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double bytes = bytes_after.bytes - bytes_before.bytes;
    const double bps = bps_between(bytes_before, bytes_after);
    const double fps = frames / seconds;
    EXPECT_LE(bps, 1.1 * c.then_bps * testing::kRateSlack) << "at " << fps << " fps";
    ASSERT_GT(frames, 0);
    EXPECT_GE(8 * bytes / frames * kCameraFps, 0.9 * c.then_bps / testing::kSlowdown)
        << "at " << fps << " fps, " << bps << " bit/s";
    if (testing::kSlowdown == 1.0) {
      EXPECT_GE(fps, 15.0) << bps << " bit/s";
    }
    TearDown();
    pub = PeerConnection();
    pump.reset();
  }
}

TEST_F(EncoderRateTest, AKeyFrameAskedForAtALowRateTakesUnderFourFifthsOfASecondOfIt) {
  // Regression: behind a link that fell to 300 kbit/s vp8enc, told 110 kbit/s, coded a key
  // frame asked for at quantizer index 4 to 20: 10 to 35 kB, one to three seconds of the rate,
  // after which it skipped every picture while its buffer refilled. Here the first one after
  // the fall took 14 kB (a second of the rate); with the coarser finest quantizer 4.7 to 7.6.
  constexpr std::uint32_t kRate = 110000;
  ASSERT_NO_FATAL_FAILURE(publish({{1500000, "L1T3", 4}}, kSentVp8, true));
  ASSERT_TRUE(wait_until([&] { return producer_bytes().size() == 1; }, testing::slowed(5s)));
  std::this_thread::sleep_for(1s);
  auto parameters = video_sender->GetParameters();
  parameters.encodings[0].max_bitrate_bps = kRate;
  ASSERT_TRUE(video_sender->SetParameters(parameters));
  std::this_thread::sleep_for(500ms);
  ASSERT_NO_FATAL_FAILURE(count_encoder_frames());
  ASSERT_EQ(encoders.size(), 1U);
  for (int i = 0; i < 3; ++i) {
    force_key_frames();
    std::this_thread::sleep_for(1500ms);
  }
  const EncoderFrames& frames = encoder_frames.front();
  ASSERT_GE(frames.key_frames.load(), 3);
  EXPECT_LE(frames.largest_key.load(), 0.8 * kRate / 8)
      << frames.key_frames.load() << " key frames";
}

// The default camera's lower layers (90 and 200 kbit/s), held coarse by their rate on the
// detailed moving picture, code finer again within a few seconds of the camera turning to a
// plain picture their rate affords.
TEST_F(EncoderRateTest, LowLayersHeldCoarseCodeFinerOnceThePictureTurnsPlain) {
  // Regression: under 300 kbit/s a layer held by its rate gets VP8's coarse floor (step 50 of
  // 0-63, quantizer index 88 of 0-127), and the layer was judged held while its mean index sat
  // in the upper half of the range, which that floor alone keeps it in: the floor never let go,
  // and a plain picture stayed at index 88 for good.
  constexpr int kCoarseFloor = 50;
  constexpr double kHalfRange = 63.5;
  std::size_t top = 0;
  ASSERT_NO_FATAL_FAILURE(publish_default_camera_to_its_top(true, top));
  std::vector<std::size_t> low;
  for (std::size_t i = 0; i < encoders.size(); ++i)
    if (i != top) low.push_back(i);
  const auto min_quantizer = [&](std::size_t i) {
    int q = -1;
    g_object_get(encoders[i], "min-quantizer", &q, nullptr);
    return q;
  };
  // The mean quantizer index of the frames layer `i` coded in the last second (-1: none).
  const auto recent_qp = [&](std::size_t i) {
    auto& frames = *std::next(encoder_frames.begin(), static_cast<std::ptrdiff_t>(i));
    const auto from = std::chrono::steady_clock::now() - 1s;
    std::lock_guard lock(frames.mutex);
    double sum = 0;
    int count = 0;
    for (const auto& p : frames.passed) {
      if (p.bytes == 0 || p.qp < 0 || p.at < from) continue;
      sum += p.qp;
      ++count;
    }
    return count > 0 ? sum / count : -1.0;
  };
  const auto shown = [&] {
    std::string out;
    for (const std::size_t i : low)
      out += fmt::format(" layer {}: min-quantizer {}, mean index {:.1f};", i, min_quantizer(i),
                         recent_qp(i));
    return out;
  };
  ASSERT_TRUE(wait_until(
      [&] {
        return std::all_of(low.begin(), low.end(),
                           [&](std::size_t i) { return min_quantizer(i) >= kCoarseFloor; });
      },
      testing::slowed(10s)))
      << "the detailed picture never held the lower layers:" << shown();
  // The detailed picture keeps them held (an asked-for key frame's floor may sit above it).
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(100ms);
    for (const std::size_t l : low)
      ASSERT_GE(min_quantizer(l), kCoarseFloor)
          << "layer " << l << " let go on the detailed picture:" << shown();
  }
  moving_blocks->set_plain(true);
  const auto turned = std::chrono::steady_clock::now();
  // Out of the upper half of the range, as a plain picture its rate affords is coded.
  const bool finer = wait_until(
      [&] {
        return std::all_of(low.begin(), low.end(), [&](std::size_t i) {
          const double qp = recent_qp(i);
          return qp >= 0 && qp < kHalfRange;
        });
      },
      testing::slowed(5s));
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - turned).count();
  RecordProperty("report", fmt::format("{:.1f} s;{}", took, shown()));
  EXPECT_TRUE(finer) << "after " << took << " s:" << shown();
}

// Holds a video encoder's object lock from inside its coding of its next frame, as a starved
// encoder holds its lock through a whole frame, for `length` or until released.
struct EncoderHold {
  static std::shared_ptr<EncoderHold> add(GstElement* encoder, std::chrono::milliseconds length) {
    auto hold = std::make_shared<EncoderHold>();
    hold->length = length;
    add_sharing_probe(encoder, "src", &EncoderHold::hold_lock, hold);
    return hold;
  }

  static GstPadProbeReturn hold_lock(GstPad* pad, GstPadProbeInfo* /*info*/, gpointer share) {
    tsan::taken_back(share);
    EncoderHold& self = **static_cast<std::shared_ptr<EncoderHold>*>(share);
    GstElement* encoder = GST_PAD_PARENT(pad);
    GST_OBJECT_LOCK(encoder);
    self.held.set_value();
    self.released.wait_for(self.length);
    GST_OBJECT_UNLOCK(encoder);
    tsan::handed_over(share);
    return GST_PAD_PROBE_REMOVE;
  }

  std::chrono::milliseconds length{0};
  std::promise<void> held;
  std::future<void> taken = held.get_future();
  std::promise<void> release;
  std::future<void> released = release.get_future();
};

TEST_F(EncoderRateTest, NewParametersReturnAtOnceWhileAnEncoderCodesAndReachItAfter) {
  // Regression: the signalling thread gave each encoder its new target itself and so waited
  // for the frame a busy encoder was coding; with 30 calls on two cores every step of every
  // call, a leave too, waited behind frames, and leaves took up to 35 s.
  constexpr std::uint32_t kNewCap = 300000;
  const auto hold_length = testing::slowed(4s);
  std::size_t top = 0;
  ASSERT_NO_FATAL_FAILURE(publish_default_camera_to_its_top(false, top));
  GstElement* encoder = encoders[top];
  ASSERT_TRUE(wait_until([&] { return target(encoder) > static_cast<int>(kNewCap); },
                         testing::slowed(10s)))
      << "the top layer's target stays at " << target(encoder);
  auto hold = EncoderHold::add(encoder, hold_length);
  ASSERT_EQ(hold->taken.wait_for(testing::slowed(5s)), std::future_status::ready);
  auto parameters = video_sender->GetParameters();
  ASSERT_EQ(parameters.encodings.size(), 3U);
  for (auto& e : parameters.encodings) e.max_bitrate_bps = std::min(*e.max_bitrate_bps, kNewCap);
  const auto asked = std::chrono::steady_clock::now();
  const bool set = static_cast<bool>(video_sender->SetParameters(parameters));
  const auto took = std::chrono::steady_clock::now() - asked;
  hold->release.set_value();
  ASSERT_TRUE(set);
  EXPECT_LT(took, hold_length / 4)
      << "took " << std::chrono::duration<double>(took).count() << " s of a hold of "
      << hold_length.count() << " ms";
  EXPECT_TRUE(wait_until([&] { return target(encoder) <= static_cast<int>(kNewCap); },
                         testing::slowed(3s)))
      << "the top layer's target stays at " << target(encoder) << " after the hold";
}

// The default camera's top layer, asked for key frames by a subscriber of the microphone and
// the camera, answers each with a few frames' worth of its rate and keeps coding pictures.
TEST_F(EncoderRateTest, TheTopLayersKeyFramesAskedForBySubscriberStayWithinAFewFramesOfItsRate) {
  // Regression: on a detailed moving picture the top layer (680 kbit/s) answered key frame
  // requests with key frames of 7 frames of its rate on average and up to 29 (80 kB), each
  // many packets and so a chance of loss, and then skipped up to all but one picture of the
  // next second to pay them back.
  std::size_t top = 0;
  ASSERT_NO_FATAL_FAILURE(publish_default_camera_to_its_top(false, top));
  const auto steady_from = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(3s);
  const auto asked_from = std::chrono::steady_clock::now();
  // The top encoder's target when asked (bits a second), and when.
  std::vector<int> targets;
  std::vector<std::chrono::steady_clock::time_point> asked;
  constexpr int kRequests = 5;
  for (int i = 0; i < kRequests; ++i) {
    targets.push_back(target(encoders[top]));
    asked.push_back(std::chrono::steady_clock::now());
    sfu->request("requestKeyFrame", {{"consumerId", video_consumer().at("id")}});
    std::this_thread::sleep_for(2s);
  }
  auto& frames = *std::next(encoder_frames.begin(), static_cast<std::ptrdiff_t>(top));
  std::vector<EncoderFrames::Passed> passed;
  {
    std::lock_guard lock(frames.mutex);
    passed = frames.passed;
  }
  // The share of the pictures taken in [from, to) that were coded.
  const auto coded_share = [&](auto from, auto to) {
    double in = 0;
    double out = 0;
    for (const auto& p : passed) {
      if (p.at < from || p.at >= to) continue;
      (p.bytes > 0 ? out : in) += 1;
    }
    return in > 0 ? out / in : 0.0;
  };
  const double steady = coded_share(steady_from, asked_from);
  const double budget = *std::min_element(targets.begin(), targets.end()) / 8.0 / 30;
  std::string shown;
  double frames_sum = 0;  // the key frames' sizes in frames of the rate
  double least_kept = 1;
  int keys = 0;
  // The key frame that answered each request. One that starts a new picture size is the
  // encoder started again, with no history to choose its quantizer from: not the request's.
  for (const auto when : asked) {
    int width = 0;
    auto answer = passed.end();
    for (auto p = passed.begin(); p != passed.end() && p->at < when + 1s; ++p) {
      if (p->bytes == 0) continue;
      if (p->key && p->at >= when) {
        if (p->width == width) answer = p;
        break;
      }
      width = p->width;
    }
    if (answer == passed.end()) continue;
    ++keys;
    frames_sum += answer->bytes / budget;
    const double kept = coded_share(answer->at + 1ms, answer->at + 1s);
    least_kept = std::min(least_kept, kept);
    shown += " " + std::to_string(answer->bytes) + " B, then " + std::to_string(kept);
  }
  const std::string report = "frames of " + std::to_string(budget) + " B; pictures coded " +
                             std::to_string(steady) + " steady; key frames:" + shown;
  RecordProperty("report", report);
  ASSERT_GE(keys, kRequests - 2) << report;
  // Three frames aimed at, which the encoder overshoots on this picture, the more at its full
  // size: 1.9 to 6.4 frames on average in a run (before: 3.8 to 10.3).
  EXPECT_LE(frames_sum / keys, 6.5) << report;
  // Judged against the share it codes steadily, which this picture holds at 0.8 or so on a
  // busy machine (before: down to 0.04 after a key frame).
  ASSERT_GT(steady, 0.0) << report;
  EXPECT_GE(least_kept, 0.5 * steady) << report;
}

// The default camera's top layer, its size changed by the host mid-call, starts the encoder
// again at the new size with a first key frame within the cap's aim, or the smallest VP8 can
// code of that picture at that size (its coarsest quantizer). On the detailed moving picture
// every such key frame came out at the coarsest quantizer, 3.5 to 4.8 frames of the rate at
// 320x240 and 10.5 to 13.4 at 640x480: the restarted encoder has no history, but its model
// errs toward the coarse side here, and no setting of libvpx's rate control makes that
// picture smaller.
TEST_F(EncoderRateTest, TheTopLayersFirstKeyFrameAtANewSizeIsWithinItsCapOrAsSmallAsVp8CodesIt) {
  std::size_t top = 0;
  ASSERT_NO_FATAL_FAILURE(publish_default_camera_to_its_top(true, top));
  std::this_thread::sleep_for(3s);
  // Half the size and back, three times each.
  constexpr int kChanges = 6;
  std::vector<std::chrono::steady_clock::time_point> changed;
  std::vector<int> targets;
  for (int i = 0; i < kChanges; ++i) {
    auto parameters = video_sender->GetParameters();
    parameters.encodings[2].scale_resolution_down_by = i % 2 == 0 ? 2.0 : 1.0;
    targets.push_back(target(encoders[top]));
    changed.push_back(std::chrono::steady_clock::now());
    ASSERT_TRUE(video_sender->SetParameters(parameters));
    std::this_thread::sleep_for(2500ms);
  }
  auto& frames = *std::next(encoder_frames.begin(), static_cast<std::ptrdiff_t>(top));
  std::vector<EncoderFrames::Passed> passed;
  {
    std::lock_guard lock(frames.mutex);
    passed = frames.passed;
  }
  // VP8's coarsest quantizer index.
  constexpr int kCoarsest = 127;
  // The cap aims a key frame at three frames of the rate; a third over it is the model's error.
  constexpr double kCapFrames = 4.0;
  std::string shown;
  int keys = 0;
  for (std::size_t c = 0; c < changed.size(); ++c) {
    const double budget = targets[c] / 8.0 / 30;
    // The first frame coded at another width than the last one before the change.
    int width = 0;
    for (const auto& p : passed) {
      if (p.bytes == 0) continue;
      if (p.at < changed[c]) {
        width = p.width;
        continue;
      }
      if (p.width == width) continue;
      ASSERT_TRUE(p.key) << "the first frame at width " << p.width << " is no key frame";
      ++keys;
      shown += " " + std::to_string(p.bytes / budget) + " at " + std::to_string(p.width) +
               " (q " + std::to_string(p.qp) + ")";
      if (p.qp != kCoarsest) {
        EXPECT_LE(p.bytes / budget, kCapFrames) << "at " << p.width;
      }
      break;
    }
  }
  const std::string report = "first key frames in frames of the rate:" + shown;
  RecordProperty("report", report);
  EXPECT_GE(keys, kChanges - 1) << report;
}

// Every layer's size changed again and again while the camera's frames flow: each layer keeps
// coding. Regression: a size the scaler had chosen just before a change reached the layer's
// caps filter just after it and was refused, and the not-negotiated stopped the camera's source
// with every layer behind it.
TEST_F(EncoderRateTest, LayerSizesChangedWhileFramesFlowNeverStopTheCamera) {
  std::size_t top = 0;
  ASSERT_NO_FATAL_FAILURE(publish_default_camera_to_its_top(true, top));
  constexpr int kChanges = 120;
  for (int i = 0; i < kChanges; ++i) {
    auto parameters = video_sender->GetParameters();
    const double step = i % 2 == 0 ? 2.0 : 1.0;
    parameters.encodings[0].scale_resolution_down_by = 2.0 * step;
    parameters.encodings[1].scale_resolution_down_by = step;
    parameters.encodings[2].scale_resolution_down_by = step;
    ASSERT_TRUE(video_sender->SetParameters(parameters));
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * (i % 5)));
  }
  std::vector<int> before;
  for (const auto& frames : encoder_frames) before.push_back(frames.out.load());
  std::this_thread::sleep_for(testing::slowed(2s));
  std::size_t i = 0;
  for (const auto& frames : encoder_frames) {
    EXPECT_GT(frames.out.load(), before[i]) << "layer " << i << " stopped coding";
    ++i;
  }
}

// Holds a video encoder's streaming thread on its first frame at another width than `from`, as
// a loaded machine holds an encoder starting over at a new size, for `length`.
struct NewSizeHold {
  static std::shared_ptr<NewSizeHold> add(GstElement* encoder, int from,
                                          std::chrono::milliseconds length) {
    auto hold = std::make_shared<NewSizeHold>();
    hold->from = from;
    hold->length = length;
    add_sharing_probe(encoder, "sink", &NewSizeHold::on_frame, hold);
    return hold;
  }

  static GstPadProbeReturn on_frame(GstPad* pad, GstPadProbeInfo* /*info*/, gpointer share) {
    tsan::taken_back(share);
    NewSizeHold& self = **static_cast<std::shared_ptr<NewSizeHold>*>(share);
    const int width = pad_width(pad);
    if (width == self.from) {
      tsan::handed_over(share);
      return GST_PAD_PROBE_OK;
    }
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(self.length);
    self.held.set_value({start, std::chrono::steady_clock::now(), width});
    tsan::handed_over(share);
    return GST_PAD_PROBE_REMOVE;
  }

  int from = 0;
  std::chrono::milliseconds length{0};
  struct Held {
    std::chrono::steady_clock::time_point from;
    std::chrono::steady_clock::time_point to;
    int width;  // the new one
  };
  std::promise<Held> held;
  std::future<Held> done = held.get_future();
};

// The top layer's size changed by the host while its encoder is slow to start over at the new
// size: the other layers keep coding meanwhile, and the top layer's first frame there is a key
// frame. Regression: every layer stopped coding for 0.8 to 2.8 s after the top layer changed
// size on a loaded machine; its change made the camera's source ask all the layers for their
// buffers again, and that question waited in the top layer's queue behind its slow encoder
// while the source, which feeds every layer, waited for the answer.
TEST_F(EncoderRateTest, OtherLayersKeepCodingWhileTheTopLayerIsSlowToStartAtANewSize) {
  std::size_t top = 0;
  ASSERT_NO_FATAL_FAILURE(publish_default_camera_to_its_top(true, top));
  GstPad* sink = gst_element_get_static_pad(encoders[top], "sink");
  const int width = pad_width(sink);
  gst_object_unref(sink);
  ASSERT_GT(width, 0);
  // A size none of the adapter's steps from the camera's full width gives.
  constexpr float kScale = 1.6F;
  constexpr auto kHold = 2s;
  auto hold = NewSizeHold::add(encoders[top], width, kHold);
  auto parameters = video_sender->GetParameters();
  parameters.encodings[2].scale_resolution_down_by = kScale;
  ASSERT_TRUE(video_sender->SetParameters(parameters));
  ASSERT_EQ(hold->done.wait_for(testing::slowed(10s)), std::future_status::ready)
      << "the top layer never took a frame at a new size";
  const auto [from, to, new_width] = hold->done.get();
  // Frames queued for a layer before the hold may still reach it in its first moments.
  const auto counted_from = from + 300ms;
  std::string shown;
  std::vector<std::pair<int, int>> in_out;
  std::size_t i = 0;
  for (auto& frames : encoder_frames) {
    int in = 0;
    int out = 0;
    {
      std::lock_guard lock(frames.mutex);
      for (const auto& p : frames.passed) {
        if (p.at < counted_from || p.at >= to) continue;
        ++(p.bytes > 0 ? out : in);
      }
    }
    in_out.emplace_back(in, out);
    shown += fmt::format(" layer {}: {} in, {} coded;", i++, in, out);
  }
  const double seconds = std::chrono::duration<double>(to - counted_from).count();
  RecordProperty("report",
                 fmt::format("frames in {:.1f} s of the top layer's hold:{}", seconds, shown));
  for (std::size_t l = 0; l < in_out.size(); ++l) {
    if (l == top) continue;
    // The camera gave 51 in that time; before, no layer took one in. A layer's encoder skips
    // pictures of this one its rate cannot afford, but not all of them.
    EXPECT_GE(in_out[l].first, 15) << "layer " << l << " in " << seconds << " s;" << shown;
    EXPECT_GE(in_out[l].second, 1) << "layer " << l << " in " << seconds << " s;" << shown;
  }
  // The top layer goes on from a key frame at its new size (where its adapter may then step
  // it down for the frames the hold cost it).
  auto& frames = *std::next(encoder_frames.begin(), static_cast<std::ptrdiff_t>(top));
  EXPECT_TRUE(wait_until(
      [&] {
        std::lock_guard lock(frames.mutex);
        return std::count_if(frames.passed.begin(), frames.passed.end(),
                             [&](const auto& p) { return p.bytes > 0 && p.at >= to; }) >= 10;
      },
      testing::slowed(5s)))
      << "the top layer coded too few frames after its hold";
  std::lock_guard lock(frames.mutex);
  const auto first = std::find_if(frames.passed.begin(), frames.passed.end(), [&](const auto& p) {
    return p.bytes > 0 && p.width == new_width;
  });
  ASSERT_NE(first, frames.passed.end());
  EXPECT_TRUE(first->key) << "the first frame at width " << new_width << " is no key frame";
}

// Each key frame the subscriber asks of the running top layer costs a few of the pictures the
// layer codes around it at its rate, on the detailed moving picture.
TEST_F(EncoderRateTest, AKeyFrameAskedOfTheRunningTopLayerCostsAFewOfItsPictures) {
  // Regression: libvpx coded an asked-for key frame at quantizer index 17 to 35 while the
  // pictures around it were at 80 to 127: 3.2 times their size on average and up to 6.3 (27 kB
  // at 665 kbit/s), each of its many packets a chance of loss.
  std::size_t top = 0;
  ASSERT_NO_FATAL_FAILURE(publish_default_camera_to_its_top(false, top));
  std::this_thread::sleep_for(3s);
  std::vector<std::chrono::steady_clock::time_point> asked;
  constexpr int kRequests = 10;
  for (int i = 0; i < kRequests; ++i) {
    asked.push_back(std::chrono::steady_clock::now());
    sfu->request("requestKeyFrame", {{"consumerId", video_consumer().at("id")}});
    std::this_thread::sleep_for(1100ms);
  }
  auto& frames = *std::next(encoder_frames.begin(), static_cast<std::ptrdiff_t>(top));
  std::vector<EncoderFrames::Passed> passed;
  {
    std::lock_guard lock(frames.mutex);
    passed = frames.passed;
  }
  std::string shown;
  double ratio_sum = 0;
  double largest = 0;
  int keys = 0;
  for (const auto when : asked) {
    // The answering key frame, and the pictures coded at its size in the second before it.
    const auto answer = std::find_if(passed.begin(), passed.end(), [&](const auto& p) {
      return p.bytes > 0 && p.key && p.at >= when && p.at < when + 1s;
    });
    if (answer == passed.end()) continue;
    double bytes = 0;
    int pictures = 0;
    for (auto p = passed.begin(); p != answer; ++p) {
      if (p->bytes == 0 || p->at < answer->at - 1s) continue;
      if (p->key || p->width != answer->width) {
        bytes = 0;  // a new size starts the encoder over
        pictures = 0;
        continue;
      }
      bytes += static_cast<double>(p->bytes);
      ++pictures;
    }
    if (pictures < 5) continue;
    const double ratio = static_cast<double>(answer->bytes) / (bytes / pictures);
    ++keys;
    ratio_sum += ratio;
    largest = std::max(largest, ratio);
    shown += " " + std::to_string(answer->bytes) + " B (" + std::to_string(ratio) + "x, qp " +
             std::to_string(answer->qp) + ")";
  }
  const std::string report = "key frames against the pictures before them:" + shown;
  RecordProperty("report", report);
  ASSERT_GE(keys, kRequests - 3) << report;
  // After: 1.7 on average, at most 2.4 (38 key frames); before 3.2, up to 6.3 (37).
  EXPECT_LE(ratio_sum / keys, 2.5) << report;
  EXPECT_LE(largest, 4.0) << report;
}

// The default camera's caps, by rid.
const std::map<std::string, double> kDefaultCaps = {{"r0", 90000}, {"r1", 200000}, {"r2", 680000}};

// The top layer's size halved by the host mid-call: it is near its cap within a second or so of
// the change, and no layer overshoots, on the detailed moving picture.
TEST_F(EncoderRateTest, TheTopLayerIsAtItsCapSoonAfterTheHostHalvesItsSize) {
  std::size_t top = 0;
  ASSERT_NO_FATAL_FAILURE(publish_default_camera_to_its_top(true, top));
  const auto scale_top = [&](double scale) {
    auto parameters = video_sender->GetParameters();
    parameters.encodings[2].scale_resolution_down_by = scale;
    ASSERT_TRUE(video_sender->SetParameters(parameters));
  };
  std::string shown;
  bool measured = false;
  for (int attempt = 0; attempt < 3 && !measured; ++attempt) {
    ASSERT_NO_FATAL_FAILURE(scale_top(1.0));
    std::this_thread::sleep_for(4s);  // the top layer's gain learned at the full size
    shown += fmt::format("\n attempt {}: targets at the full size{}", attempt, targets_shown());
    ASSERT_NO_FATAL_FAILURE(scale_top(2.0));
    std::this_thread::sleep_for(500ms);
    shown += fmt::format("; 0.5 s after{}", targets_shown());
    // Past the top encoder's first key frame at the new size.
    std::this_thread::sleep_for(700ms);
    const FedWindow window = fed_window(2400ms);
    shown += fmt::format("; window fed {:.2f}, then{}; bit/s", window.fed, targets_shown());
    for (const auto& [rid, bps] : window.bps) shown += fmt::format(" {}:{:.0f}", rid, bps);
    if (window.fed < 0.9) continue;
    measured = true;
    for (const auto& [rid, cap] : kDefaultCaps) {
      ASSERT_EQ(window.bps.count(rid), 1U) << rid;
      EXPECT_LE(window.bps.at(rid), 1.1 * cap * testing::kRateSlack) << rid << shown;
    }
    // The top layer's adapter steps its size again inside the window more often than not, each
    // step a key frame and an encoder started over: 0.85 to 1.01 of the cap over eight runs.
    EXPECT_GE(window.bps.at("r2"), 0.8 * kDefaultCaps.at("r2") / testing::kSlowdown) << shown;
  }
  RecordProperty("report", shown);
  EXPECT_TRUE(measured) << "no window was fed:" << shown;
}

// The camera halves its own picture mid-call: every layer's size is judged afresh by its rate
// at the new size (not kept from the old one) and is near its cap soon after, on the detailed
// moving picture.
TEST_F(EncoderRateTest, LayersResizeForTheirRateAndReachTheirCapsSoonAfterTheCameraHalvesItsSize) {
  // Regression: the adapter kept the steps it took at 640x480, so after the camera went to
  // 320x240 the layers coded at 20, 40 and 80 pixels wide (a quarter of their scaled widths)
  // and the middle one sent 0.7 of its cap. Now they code at 40, 60 to 80 and 120 to 160, as
  // far down as the rate shows the picture costs.
  std::size_t top = 0;
  ASSERT_NO_FATAL_FAILURE(publish_default_camera_to_its_top(true, top));
  const std::vector<int> scaled = {80, 160, 320};  // 320 over each layer's scale
  std::string shown;
  bool measured = false;
  for (int attempt = 0; attempt < 3 && !measured; ++attempt) {
    moving_blocks->set_size(640, 480);
    std::this_thread::sleep_for(4s);  // the layers' steps taken at the full size
    shown += fmt::format("\n attempt {}: at the full size{}", attempt, targets_shown());
    moving_blocks->set_size(320, 240);
    // Past each encoder's first key frame at the new size and the steps its rate shows there.
    std::this_thread::sleep_for(2400ms);
    const FedWindow window = fed_window(2400ms);
    std::vector<int> widths;
    for (const auto& e : encoder_figures()) widths.push_back(e.value("width", 0));
    std::sort(widths.begin(), widths.end());
    shown += fmt::format("; window fed {:.2f}, then{}; bit/s", window.fed, targets_shown());
    for (const auto& [rid, bps] : window.bps) shown += fmt::format(" {}:{:.0f}", rid, bps);
    if (window.fed < 0.9) continue;
    measured = true;
    // The two lower layers above the adapter's last step: the rate at this size stepped them,
    // not the old size. The top one's rate may show that step itself (on this picture a
    // period of hardly any frame kept at 320x240 jumps there: 2 runs in 5).
    ASSERT_EQ(widths.size(), scaled.size()) << shown;
    for (std::size_t i = 0; i < 2; ++i)
      EXPECT_GT(widths[i], scaled[i] / 4) << "layer " << i << shown;
    // Before, the middle layer sent 0.68 to 0.70 of its cap in four runs. The top one finds
    // its step at the new size by dropping frames, each step a key frame, sometimes inside the
    // window: 0.79 to 1.03 of its cap over twelve runs.
    for (const auto& [rid, cap] : kDefaultCaps) {
      ASSERT_EQ(window.bps.count(rid), 1U) << rid;
      EXPECT_LE(window.bps.at(rid), 1.1 * cap * testing::kRateSlack) << rid << shown;
      EXPECT_GE(window.bps.at(rid), (rid == "r2" ? 0.75 : 0.8) * cap / testing::kSlowdown)
          << rid << shown;
    }
  }
  RecordProperty("report", shown);
  EXPECT_TRUE(measured) << "no window was fed:" << shown;
}

// A camera that stalls for a second now and then and catches up, as a busy process does: no
// encoding overshoots its cap in the seconds after, on the detailed moving picture.
TEST_F(EncoderRateTest, NoEncodingOvershootsItsCapAfterTheCameraStalls) {
  std::size_t top = 0;
  ASSERT_NO_FATAL_FAILURE(publish_default_camera_to_its_top(true, top));
  std::this_thread::sleep_for(4s);
  std::string shown = "targets before" + targets_shown();
  bool measured = false;
  // The stalls' catch-up makes a layer step its size more often than not (its encoder skips
  // some of the burst's frames).
  for (int attempt = 0; attempt < 4 && !measured; ++attempt) {
    for (int stall = 0; stall < 3; ++stall) {
      moving_blocks->stall(1000ms);
      std::this_thread::sleep_for(2000ms);
    }
    // The catch-up's frames, which the pacer sends out over a second or so, are the stall's.
    std::this_thread::sleep_for(500ms);
    shown += fmt::format("\n attempt {}: after the stalls{}", attempt, targets_shown());
    // VP8 spends under its target for a second after the catch-up and over it for the next two
    // or so: a few seconds tell its rate.
    const FedWindow window = fed_window(4000ms);
    shown += fmt::format("; window fed {:.2f}{}, then{}; bit/s", window.fed,
                         window.resized ? ", a layer resized" : "", targets_shown());
    for (const auto& [rid, bps] : window.bps) shown += fmt::format(" {}:{:.0f}", rid, bps);
    // A layer the stalls made step its size is measured again: its key frame is no measure of
    // the rate it holds.
    if (window.fed < 0.9 || window.resized) continue;
    measured = true;
    for (const auto& [rid, cap] : kDefaultCaps) {
      ASSERT_EQ(window.bps.count(rid), 1U) << rid;
      EXPECT_LE(window.bps.at(rid), 1.1 * cap * testing::kRateSlack) << rid << shown;
    }
  }
  RecordProperty("report", shown);
  EXPECT_TRUE(measured) << "no window was fed with every layer at one size:" << shown;
}

}  // namespace
}  // namespace ploxa::webrtc
