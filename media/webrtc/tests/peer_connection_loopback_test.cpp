// Two of our peer connections negotiate directly (offer/answer, trickled candidates) and
// carry a tone and video from one to the other.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

#include <gst/rtp/gstrtpbuffer.h>

#include "peer_pair.h"
#include "ploxa/media_testing/test_media.h"
#include "ploxa/webrtc/rtp_views.h"
#include "ploxa/webrtc/webrtc_context.h"
#include "sdp_edit.h"
#include "tsan_hand_over.h"

namespace ploxa::webrtc {
namespace {

using namespace std::chrono_literals;
using testing::await_done;
using testing::await_sdp;
using testing::Callback;
using testing::StrictObserver;
using testing::wait_until;

class LoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = WebRtcContext::create({});
    ASSERT_EQ(created.index(), 0U);
    context = std::move(std::get<0>(created));
    ASSERT_NO_FATAL_FAILURE(create_pair({}));
  }
  // A new pair; their observers fail the test on any callback outside `allowed`.
  void create_pair(const RtcConfiguration& config,
                   std::set<Callback> allowed = testing::all_callbacks()) {
    if (sender) sender->Close();
    if (receiver) receiver->Close();
    observer_a = std::make_unique<StrictObserver>(allowed);
    observer_b = std::make_unique<StrictObserver>(allowed);
    auto a = context->factory()->CreatePeerConnection(config, observer_a.get());
    auto b = context->factory()->CreatePeerConnection(config, observer_b.get());
    ASSERT_TRUE(a && b);
    sender = a.value();
    receiver = b.value();
    observer_a->forward_candidates_to(&receiver);
    observer_b->forward_candidates_to(&sender);
  }
  // A send-only transceiver on the sender for each source given: the microphone, the camera.
  void send(const ScopedRefPtr<PloxaAudioSource>& audio,
            const ScopedRefPtr<PloxaVideoSource>& video) {
    RtpTransceiverInit init;
    init.direction = RtpTransceiverDirection::kSendOnly;
    if (audio) {
      ASSERT_TRUE(sender->AddTransceiver(context->factory()->CreateAudioTrack(audio), init));
    }
    if (video) {
      ASSERT_TRUE(sender->AddTransceiver(context->factory()->CreateVideoTrack(video), init));
    }
  }
  // Attaches the sinks to the receiver's tracks; detached again at tear-down.
  void attach_sinks() {
    for (auto& t : receiver->GetTransceivers()) {
      auto track = t->receiver()->track();
      attached.push_back(track);
      if (track->media_kind() == MediaKind::kAudio)
        static_cast<AudioTrack*>(track.get())->AddSink(&audio_sink);
      else
        static_cast<VideoTrack*>(track.get())->AddOrUpdateSink(&video_sink);
    }
  }
  void detach_sinks() {
    for (auto& track : attached) {
      if (track->media_kind() == MediaKind::kAudio)
        static_cast<AudioTrack*>(track.get())->RemoveSink(&audio_sink);
      else
        static_cast<VideoTrack*>(track.get())->RemoveSink(&video_sink);
    }
    attached.clear();
  }
  void TearDown() override {
    detach_sinks();
    if (sender) sender->Close();
    if (receiver) receiver->Close();
  }

  // Offer from the sender, answer from the receiver; `edit_answer` may change the answer.
  void negotiate(const std::function<std::string(std::string)>& edit_answer = nullptr) {
    auto offer = await_sdp([&](SdpCallback cb) { sender->CreateOffer({}, std::move(cb)); });
    ASSERT_TRUE(offer) << offer.error().message;
    ASSERT_TRUE(await_done([&](DoneCallback cb) {
      sender->SetLocalDescription(SdpType::kOffer, offer.value(), std::move(cb));
    }));
    ASSERT_TRUE(await_done([&](DoneCallback cb) {
      receiver->SetRemoteDescription(SdpType::kOffer, offer.value(), std::move(cb));
    }));
    auto answer = await_sdp([&](SdpCallback cb) { receiver->CreateAnswer({}, std::move(cb)); });
    ASSERT_TRUE(answer) << answer.error().message;
    ASSERT_TRUE(await_done([&](DoneCallback cb) {
      receiver->SetLocalDescription(SdpType::kAnswer, answer.value(), std::move(cb));
    }));
    const std::string remote = edit_answer ? edit_answer(answer.value()) : answer.value();
    ASSERT_TRUE(await_done([&](DoneCallback cb) {
      sender->SetRemoteDescription(SdpType::kAnswer, remote, std::move(cb));
    }));
  }

  std::unique_ptr<WebRtcContext> context;
  std::unique_ptr<StrictObserver> observer_a;
  std::unique_ptr<StrictObserver> observer_b;
  PeerConnection sender;
  PeerConnection receiver;
  testing::RecordingAudioSink audio_sink;
  testing::CountingVideoSink video_sink;
  std::vector<MediaStreamTrack> attached;
};

TEST_F(LoopbackTest, ToneAndVideoArriveDecoded) {
  std::vector<std::string> codecs = {"VP8"};
  auto has_h264 = [](const std::vector<SdpVideoFormat>& formats) {
    return std::any_of(formats.begin(), formats.end(),
                       [](const auto& f) { return f.name == "H264"; });
  };
  if (has_h264(supported_video_encoder_formats()) && has_h264(supported_video_decoder_formats())) {
    codecs.push_back("H264");
  }
  for (const auto& codec : codecs) {
    SCOPED_TRACE(codec);
    RtcConfiguration config;
    config.video_codec = codec;
    ASSERT_NO_FATAL_FAILURE(create_pair(config));
    auto audio_source = make_ref_counted<PloxaAudioSource>();
    auto video_source = make_ref_counted<PloxaVideoSource>();
    ASSERT_NO_FATAL_FAILURE(send(audio_source, video_source));
    testing::MediaPump pump(audio_source, video_source);
    negotiate();
    // The receiver's tracks exist once the answer is made, before any media.
    ASSERT_EQ(receiver->GetTransceivers().size(), 2U);
    testing::RecordingAudioSink audio;
    testing::CountingVideoSink video;
    for (auto& t : receiver->GetTransceivers()) {
      auto track = t->receiver()->track();
      if (track->media_kind() == MediaKind::kAudio)
        static_cast<AudioTrack*>(track.get())->AddSink(&audio);
      else
        static_cast<VideoTrack*>(track.get())->AddOrUpdateSink(&video);
    }
    EXPECT_TRUE(observer_a->wait_for(PeerConnectionState::kConnected, 5s));
    EXPECT_TRUE(wait_until([&] { return video.frames() >= 15 && audio.chunk_count() >= 100; },
                           testing::slowed(5s)))
        << "frames " << video.frames() << " chunks " << audio.chunk_count();
    EXPECT_EQ(video.width(), 320);
    EXPECT_EQ(video.height(), 240);
    EXPECT_FALSE(audio.bad_chunk_size());
    EXPECT_NEAR(testing::estimate_frequency(audio.samples(), 48000, 0.5), 440.0, 10.0);
    for (auto& t : receiver->GetTransceivers()) {
      auto track = t->receiver()->track();
      if (track->media_kind() == MediaKind::kAudio)
        static_cast<AudioTrack*>(track.get())->RemoveSink(&audio);
      else
        static_cast<VideoTrack*>(track.get())->RemoveSink(&video);
    }
  }
}

// webrtcbin's answer named only the first shared format and dropped its profile-level-id, so
// the offerer coded Constrained Baseline on the payload type negotiated as High.
TEST_F(LoopbackTest, EngineAnswerNamesEverySharedFormatWithItsH264Parameters) {
  const auto encoders = supported_video_encoder_formats();
  if (encoders.empty() || encoders[0].name != "H264") GTEST_SKIP() << "no H.264 encoder here";
  RtcConfiguration config;
  config.video_codec = "";  // what the answer names first
  ASSERT_NO_FATAL_FAILURE(create_pair(config));
  auto source = make_ref_counted<PloxaVideoSource>();
  RtpTransceiverInit init;
  init.direction = RtpTransceiverDirection::kSendOnly;
  ASSERT_TRUE(sender->AddTransceiver(context->factory()->CreateVideoTrack(source), init));
  testing::MediaPump pump(ScopedRefPtr<PloxaAudioSource>(), source);
  std::string answer;
  negotiate([&](std::string made) { return answer = std::move(made); });
  const auto offer = sender->local_description().value();
  const auto mid = sender->GetTransceivers().at(0)->mid().value();
  const auto decoders = supported_video_decoder_formats();
  // Each format with its parameters, media formats in order, then retransmission formats.
  using Format = std::pair<int, std::map<std::string, std::string>>;
  const auto described = [&](const std::vector<sdp_edit::RtpFormat>& formats) {
    std::vector<Format> media;
    std::map<int, std::map<std::string, std::string>> rtx;
    for (const auto& f : formats) {
      std::map<std::string, std::string> parameters(f.parameters.begin(), f.parameters.end());
      if (f.name == "rtx")
        rtx[f.payload_type] = parameters;
      else if (is_codec_in_list({f.name, f.parameters, {}}, decoders))
        media.emplace_back(f.payload_type, parameters);
    }
    return std::pair(media, rtx);
  };
  // Both sides allow level asymmetry and name level 3.1: the answer's parameters are the
  // offer's, and every format keeps its retransmission format.
  EXPECT_EQ(described(sdp_edit::rtp_formats(answer, mid)),
            described(sdp_edit::rtp_formats(offer, mid)))
      << answer;
  attach_sinks();
  ASSERT_TRUE(observer_a->wait_for(PeerConnectionState::kConnected, 5s));
  ASSERT_TRUE(wait_until([&] { return video_sink.frames() >= 5; }, testing::slowed(5s)));
  // The offerer codes what the answer's first format names: Constrained High.
  GstElement* pay = testing::element_made_by(sender, "rtph264pay");
  ASSERT_NE(pay, nullptr);
  GstPad* src = gst_element_get_static_pad(pay, "src");
  GstCaps* caps = gst_pad_get_current_caps(src);
  ASSERT_NE(caps, nullptr);
  const char* id = gst_structure_get_string(gst_caps_get_structure(caps, 0), "profile-level-id");
  EXPECT_EQ(std::string(id != nullptr ? id : "").substr(0, 2), "64");
  gst_caps_unref(caps);
  gst_object_unref(src);
  gst_object_unref(pay);
}

TEST_F(LoopbackTest, AudioBelow48kHzArrivesInWholeChunksAtTheAskedRate) {
  RtcConfiguration config;
  config.audio_output_rate = 16000;
  ASSERT_NO_FATAL_FAILURE(create_pair(config));
  auto source = make_ref_counted<PloxaAudioSource>();
  ASSERT_NO_FATAL_FAILURE(send(source, {}));
  testing::MediaPump pump(source, ScopedRefPtr<PloxaVideoSource>());
  negotiate();
  attach_sinks();
  ASSERT_TRUE(wait_until([&] { return audio_sink.chunk_count() >= 100; }, testing::slowed(5s)));
  EXPECT_EQ(audio_sink.sample_rate(), 16000);
  EXPECT_FALSE(audio_sink.bad_chunk_size());
  EXPECT_NEAR(testing::estimate_frequency(audio_sink.samples(), 16000, 0.5), 440.0, 10.0);
}

// Audio delivered in bursts (a loaded machine's microphone thread, a host writing 100 ms at
// once) went out stamped when the send branch took each chunk: the receiver read the bursts as
// gaps and overlaps of the audio's timeline. Its RTP time advances by the samples sent.
TEST_F(LoopbackTest, AudioPushedInBurstsArrivesStampedByItsSamples) {
  auto audio_source = make_ref_counted<PloxaAudioSource>();
  auto video_source = make_ref_counted<PloxaVideoSource>();
  ASSERT_NO_FATAL_FAILURE(send(audio_source, video_source));
  testing::MediaPump pump(audio_source, video_source, 320, 240, 440.0, 0x1f);
  pump.push_audio_in_bursts(10);
  negotiate();
  attach_sinks();
  ASSERT_TRUE(observer_a->wait_for(PeerConnectionState::kConnected, 5s));
  ASSERT_TRUE(wait_until([&] { return audio_sink.chunk_count() >= 50; }, testing::slowed(5s)));
  GstElement* depay = testing::element_made_by(receiver, "rtpopusdepay");
  ASSERT_NE(depay, nullptr);
  struct Seen {
    std::mutex mutex;
    std::vector<std::pair<std::uint16_t, std::uint32_t>> packets;  // sequence number, RTP time
  } seen;
  GstPad* sink = gst_element_get_static_pad(depay, "sink");
  tsan::handed_over(&seen);  // to the receiver's streaming thread, behind the pad lock
  const gulong probe = gst_pad_add_probe(
      sink, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo* info, gpointer data) {
        auto* into = static_cast<Seen*>(data);
        tsan::taken_back(into);
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        if (gst_rtp_buffer_map(GST_PAD_PROBE_INFO_BUFFER(info), GST_MAP_READ, &rtp)) {
          std::lock_guard lock(into->mutex);
          into->packets.emplace_back(gst_rtp_buffer_get_seq(&rtp),
                                     gst_rtp_buffer_get_timestamp(&rtp));
          gst_rtp_buffer_unmap(&rtp);
        }
        return GST_PAD_PROBE_OK;
      },
      &seen, nullptr);
  constexpr std::size_t kPackets = 100;  // two seconds, twenty bursts
  const bool all = wait_until(
      [&] {
        std::lock_guard lock(seen.mutex);
        return seen.packets.size() >= kPackets;
      },
      testing::slowed(10s));
  gst_pad_remove_probe(sink, probe);
  gst_object_unref(sink);
  gst_object_unref(depay);
  ASSERT_TRUE(all);
  std::lock_guard lock(seen.mutex);
  int off = 0;
  std::string spacing;
  for (std::size_t i = 1; i < seen.packets.size(); ++i) {
    const auto [seq0, ts0] = seen.packets[i - 1];
    const auto [seq1, ts1] = seen.packets[i];
    if (static_cast<std::uint16_t>(seq1 - seq0) != 1) continue;  // lost on loopback: not judged
    const auto step = static_cast<std::int32_t>(ts1 - ts0);
    spacing += std::to_string(step) + " ";
    if (step != 960) ++off;  // 20 ms at 48 kHz
  }
  EXPECT_EQ(off, 0) << "of " << seen.packets.size() << " packets; RTP time steps: " << spacing;
}

// Chunks pushed together keep their samples' spacing; a host that stopped pushing for longer
// than a burst's lag jumps forward to the clock, marked as a break; a new format starts its
// own count, never before where the last chunk ended; audio pushed faster than the clock runs
// ahead of it only so far, and no stamp goes backwards.
TEST_F(LoopbackTest, AudioIsStampedByItsSamplesAndJumpsOnlyAfterAGap) {
  auto source = make_ref_counted<PloxaAudioSource>();
  ASSERT_NO_FATAL_FAILURE(send(source, {}));
  negotiate();
  ASSERT_TRUE(observer_a->wait_for(PeerConnectionState::kConnected, 5s));
  GstElement* entry = testing::element_made_by(sender, "appsrc");
  ASSERT_NE(entry, nullptr);
  testing::BufferStamps seen(entry);
  std::vector<std::int16_t> samples(480 * 2);
  const auto push = [&](int rate, std::size_t channels, int chunks) {
    for (int i = 0; i < chunks; ++i)
      source->PushAudio({samples.data(), rate, channels, static_cast<std::size_t>(rate / 100)});
  };
  const auto wait_for = [&](std::size_t n) { return seen.wait_for(n, testing::slowed(5s)); };
  const auto running_time = [&] {
    GstClock* clock = gst_element_get_clock(entry);
    const GstClockTime now = clock != nullptr ? gst_clock_get_time(clock) : 0;
    if (clock != nullptr) gst_object_unref(clock);
    return static_cast<GstClockTimeDiff>(now - gst_element_get_base_time(entry));
  };
  push(48000, 1, 1);
  const bool first = wait_for(1);
  // 100 ms of audio at once, its first chunk 110 ms late: a burst, not a gap.
  std::this_thread::sleep_for(120ms);
  push(48000, 1, 10);
  // The host stops for 600 ms, then goes on.
  std::this_thread::sleep_for(600ms);
  push(48000, 1, 2);
  // A new format: 16 kHz stereo.
  push(16000, 2, 2);
  // 200 ms pushed at once, faster than the clock: the count runs ahead only so far.
  push(16000, 2, 20);
  const GstClockTimeDiff pushed = running_time();
  const bool all = first && wait_for(35);
  seen.stop();
  const auto s = seen.stamps();
  ASSERT_TRUE(all) << s.size() << " chunks";
  for (const auto& stamp : s) {
    ASSERT_TRUE(GST_CLOCK_TIME_IS_VALID(stamp.pts));
    EXPECT_EQ(stamp.duration, 10 * GST_MSECOND);
  }
  for (std::size_t i = 1; i < s.size(); ++i) {
    const auto step = GST_CLOCK_DIFF(s[i - 1].pts, s[i].pts);
    const bool after_gap = i == 11;
    EXPECT_EQ(s[i].discont, after_gap) << "chunk " << i;
    if (after_gap) {
      // Forward to the clock: the 600 ms gap and the burst's lag, less what was pushed.
      EXPECT_GE(step, 500 * GST_MSECOND) << "chunk " << i;
    } else if (i == 13) {
      EXPECT_GE(step, 10 * GST_MSECOND) << "chunk " << i;
    } else if (i > 15) {
      EXPECT_GE(step, 0) << "chunk " << i;
    } else {
      EXPECT_EQ(step, 10 * GST_MSECOND) << "chunk " << i;
    }
  }
  // webrtcbin holds a packet until its time: the last chunk ends at most 40 ms ahead.
  EXPECT_LE(static_cast<GstClockTimeDiff>(s.back().pts + s.back().duration),
            pushed + 40 * GST_MSECOND);
  gst_object_unref(entry);
}

TEST_F(LoopbackTest, ReplacedTrackIsSentWithoutRenegotiation) {
  auto first = make_ref_counted<PloxaVideoSource>();
  auto second = make_ref_counted<PloxaVideoSource>();
  RtpTransceiverInit init;
  init.direction = RtpTransceiverDirection::kSendOnly;
  auto added = sender->AddTransceiver(context->factory()->CreateVideoTrack(first), init);
  ASSERT_TRUE(added);
  testing::MediaPump pump_first(ScopedRefPtr<PloxaAudioSource>(), first, 320, 240);
  testing::MediaPump pump_second(ScopedRefPtr<PloxaAudioSource>(), second, 160, 120);
  negotiate();
  attach_sinks();
  ASSERT_TRUE(wait_until([&] { return video_sink.frames() >= 5 && video_sink.width() == 320; },
                         testing::slowed(5s)));
  auto rtp_sender = added.value()->sender();
  EXPECT_FALSE(rtp_sender->SetTrack(
      context->factory()->CreateAudioTrack(make_ref_counted<PloxaAudioSource>()).get()))
      << "a track of the other kind is refused";
  ASSERT_TRUE(rtp_sender->SetTrack(context->factory()->CreateVideoTrack(second).get()));
  EXPECT_TRUE(wait_until([&] { return video_sink.width() == 160 && video_sink.height() == 120; },
                         testing::slowed(5s)));
  // The sender's parameters name its mid and the SSRC the offer announced.
  auto parameters = rtp_sender_get_parameters(*rtp_sender);
  ASSERT_TRUE(parameters.has_value());
  EXPECT_EQ(parameters->mid, added.value()->mid().value());
  ASSERT_EQ(parameters->encodings.size(), 1U);
  EXPECT_NE(sender->local_description()->find(
                "a=ssrc:" + std::to_string(*parameters->encodings[0].ssrc) + " cname:"),
            std::string::npos);
}

TEST_F(LoopbackTest, PeerCertificateNotMatchingTheFingerprintFailsTheConnection) {
  auto source = make_ref_counted<PloxaAudioSource>();
  ASSERT_NO_FATAL_FAILURE(send(source, {}));
  testing::MediaPump pump(source, ScopedRefPtr<PloxaVideoSource>());
  negotiate([](std::string answer) {
    auto lines = sdp_edit::split_lines(answer);
    for (auto& line : lines) {
      if (line.starts_with("a=fingerprint:sha-256 ")) {
        line = "a=fingerprint:sha-256 " + std::string(95, '0');
        for (std::size_t i = 2; i < 95; i += 3) line[22 + i] = ':';
      }
    }
    return sdp_edit::join_lines(lines);
  });
  EXPECT_TRUE(observer_a->wait_for(PeerConnectionState::kFailed, 5s));
  EXPECT_FALSE(observer_a->saw(PeerConnectionState::kConnected));
  EXPECT_EQ(sender->peer_connection_state(), PeerConnectionState::kFailed);
  // An owner that follows the ICE state (the media client library's transport) hears the
  // failure too: it heard "connected" before the certificate was checked.
  const auto ice = observer_a->ice_states();
  ASSERT_FALSE(ice.empty());
  EXPECT_EQ(ice.back(), IceConnectionState::kFailed) << observer_a->ice_history();
}

TEST_F(LoopbackTest, OperationsAfterCloseFailOnce) {
  ASSERT_NO_FATAL_FAILURE(create_pair({}, {}));
  sender->Close();
  auto offer = await_sdp([&](SdpCallback cb) { sender->CreateOffer({}, std::move(cb)); });
  ASSERT_FALSE(offer);
  EXPECT_EQ(offer.error().kind, ErrorKind::kInvalidState);
  EXPECT_EQ(sender->signaling_state(), SignalingState::kClosed);
  auto added = sender->AddTransceiver(MediaKind::kAudio);
  EXPECT_FALSE(added);
}

TEST_F(LoopbackTest, UnparsableDescriptionIsRefused) {
  ASSERT_NO_FATAL_FAILURE(create_pair({}, {}));
  auto status = await_done([&](DoneCallback cb) {
    receiver->SetRemoteDescription(SdpType::kOffer, "not sdp", std::move(cb));
  });
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind, ErrorKind::kInvalidArgument);
}

}  // namespace
}  // namespace ploxa::webrtc
