// The peer connection factory: makes peer connections, tracks and streams.
//
// Takes our own place of the platform SDK's factory class: it owns the three engine threads
// (moved in at creation, stopped when the factory goes) and shares the signalling thread
// (where each peer connection's state lives) and the worker thread (its timers) with every
// peer connection it makes. A peer connection that outlives its factory fails its
// operations as closed instead of posting to stopped threads. Any thread may call it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ploxa/webrtc/media_stream.h"
#include "ploxa/webrtc/peer_connection.h"
#include "ploxa/webrtc/received_audio.h"
#include "ploxa/webrtc/result.h"
#include "ploxa/webrtc/thread.h"

namespace ploxa::webrtc {

// A video format the engine can encode or decode.
struct SdpVideoFormat {
  std::string name;
  std::vector<std::pair<std::string, std::string>> parameters;
  std::vector<std::string> scalability_modes;
  friend bool operator==(const SdpVideoFormat&, const SdpVideoFormat&) = default;
};

// The engine's video codec list, in the order every offer names it: H.264 Constrained High
// (profile-level-id 640c1f) and Constrained Baseline (42e01f) with packetization mode 1, the
// same two with mode 0, H.265, VP8. Software coders only: no hardware codecs, VP9 or AV1.
std::vector<SdpVideoFormat> video_codec_list();
// Whether `format` is an entry of `list`: the same codec name (in any case) and, for H.264,
// the same profile and packetization mode (an absent mode is 0, an absent profile Constrained
// Baseline). The level does not identify the codec.
bool is_codec_in_list(const SdpVideoFormat& format, const std::vector<SdpVideoFormat>& list);
// The entries of the list this machine's GStreamer can encode, and decode. An entry whose
// elements are missing is left out (logged once).
std::vector<SdpVideoFormat> supported_video_encoder_formats();
std::vector<SdpVideoFormat> supported_video_decoder_formats();

class PeerConnectionFactoryInterface : public RefCountInterface {
 public:
  PeerConnectionFactoryInterface(std::unique_ptr<Thread> network, std::unique_ptr<Thread> worker,
                                 std::unique_ptr<Thread> signaling,
                                 std::vector<std::string> ignore_list);
  ~PeerConnectionFactoryInterface() override;

  // The observer must outlive the peer connection or its Close.
  Result<PeerConnection> CreatePeerConnection(const RtcConfiguration& config,
                                              PeerConnectionObserver* observer);
  // Tracks with fresh random ids over the given sources.
  MediaStreamTrack CreateAudioTrack(ScopedRefPtr<PloxaAudioSource> source);
  MediaStreamTrack CreateVideoTrack(ScopedRefPtr<PloxaVideoSource> source);
  MediaStream CreateLocalMediaStream(const std::string& id);
  // Where every received audio stream of this factory's peer connections goes for playout
  // (the audio device module); null stops the delivery (it waits for one in flight).
  void SetReceivedAudioObserver(ReceivedAudioObserver* observer) {
    received_audio_->set_observer(observer);
  }
  // Where the observer reports how it played a stream; none for an unknown stream.
  std::shared_ptr<PlayoutCounters> ReceivedAudioCounters(const void* stream) const {
    return received_audio_->counters(stream);
  }

  Thread* network_thread() const { return network_.get(); }
  Thread* worker_thread() const { return worker_.get(); }
  Thread* signaling_thread() const { return signaling_.get(); }
  const std::vector<std::string>& network_ignore_list() const { return ignore_list_; }

 private:
  std::shared_ptr<Thread> network_;
  std::shared_ptr<Thread> worker_;
  std::shared_ptr<Thread> signaling_;
  std::vector<std::string> ignore_list_;
  std::shared_ptr<ReceivedAudioTap> received_audio_ = std::make_shared<ReceivedAudioTap>();
};

using PeerConnectionFactory = ScopedRefPtr<PeerConnectionFactoryInterface>;

}  // namespace ploxa::webrtc
