// The peer connection: a libwebrtc-shaped peer connection over GStreamer's webrtcbin.
//
// Owns one GStreamer pipeline holding webrtcbin, one send branch per sending transceiver
// (appsrc, then an encoder and payloader per encoding, fed by the sender's track) and one
// receive branch per received stream (depayloader, decoder, appsink, feeding the receiver's
// track). webrtcbin does ICE, DTLS, SRTP and the offer/answer; the engine adds the rest: codec
// choice, simulcast layers and their run-time parameters, SSRC, rid and header-extension
// bookkeeping, key-frame routing from RTCP PLI/FIR to the encoders, loopback candidates, ICE
// restart, reuse of closed m-lines, standard statistics, and the local description the media
// client library expects.
//
// Threads: the peer connection's state belongs to the factory's signalling thread. The
// methods may be called from any thread (the media client library calls them from its own):
// each runs on the signalling thread, posted there and awaited when it answers at once (a
// call from the signalling thread itself, such as an observer callback, runs in place).
// Completion and observer callbacks run there too; GStreamer's callbacks post their work to
// it. No observer is called and no GStreamer call made while a lock of ours is held. After
// `Close`, or once the factory is gone, every operation fails with an "InvalidState" error and
// pending completions are answered once. Closing, or dropping the last reference, from inside
// an observer callback is allowed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ploxa/webrtc/media_stream.h"
#include "ploxa/webrtc/result.h"
#include "ploxa/webrtc/rtp_parameters.h"
#include "ploxa/webrtc/scoped_ref_ptr.h"

namespace ploxa::webrtc {

enum class SdpType { kOffer = 0, kPrAnswer = 1, kAnswer = 2 };

enum class SignalingState {
  kStable,
  kHaveLocalOffer,
  kHaveLocalPrAnswer,
  kHaveRemoteOffer,
  kHaveRemotePrAnswer,
  kClosed
};
enum class IceConnectionState {
  kNew,
  kChecking,
  kConnected,
  kCompleted,
  kFailed,
  kDisconnected,
  kClosed
};
enum class PeerConnectionState { kNew, kConnecting, kConnected, kDisconnected, kFailed, kClosed };
enum class IceGatheringState { kNew, kGathering, kComplete };
enum class RtpTransceiverDirection { kSendRecv, kSendOnly, kRecvOnly, kInactive, kStopped };

// The standard state names ("have-local-offer", "checking", "connected", ...).
const char* to_string(SignalingState state);
const char* to_string(IceConnectionState state);
const char* to_string(PeerConnectionState state);
const char* to_string(IceGatheringState state);
const char* to_string(RtpTransceiverDirection direction);

struct IceServer {
  std::vector<std::string> urls;
  std::string username;
  std::string credential;
};

// Which local candidates ICE may use: all of them, or only those relayed by a TURN server
// (no host or server-reflexive address of this machine is ever offered).
enum class IceTransportPolicy { kAll, kRelay };

struct RtcConfiguration {
  std::vector<IceServer> ice_servers;
  IceTransportPolicy ice_transport_policy = IceTransportPolicy::kAll;
  // How long the receive jitter buffer waits for a missing packet (or one out of order)
  // before going on without it. Packets in order pass at once and the sinks do not wait on
  // timestamps, so it adds no delay while nothing is lost: it bounds the stall a loss causes.
  unsigned receive_latency_ms = 40;
  // What received audio is delivered as.
  int audio_output_rate = 48000;
  int audio_output_channels = 1;
  // Periodic key frames of our video encoders; key-frame requests come on top of these.
  unsigned keyframe_interval_frames = 3000;
  // Video codec we send when the answer negotiates several of ours: "VP8", "H264" or
  // "H265"; otherwise (or when it is not negotiated) the answer's first codec of ours.
  std::string video_codec = "VP8";
  // No ICE candidates on link-local addresses (169.254.0.0/16, fe80::/10).
  bool disable_link_local_networks = false;
};

struct RtpTransceiverInit {
  RtpTransceiverDirection direction = RtpTransceiverDirection::kSendRecv;
  std::vector<std::string> stream_ids;
  std::vector<RtpEncodingParameters> send_encodings;
};

struct RtpSource {
  std::uint32_t ssrc = 0;
  bool is_synchronization_source = true;
  std::optional<std::uint8_t> audio_level;  // -dBov, 0 (loudest) to 127
};

class RtpSenderInterface : public RefCountInterface {
 public:
  // Replaces the track without renegotiation; null stops sending media. A track of the other
  // kind is refused.
  virtual bool SetTrack(MediaStreamTrackInterface* track) = 0;
  virtual std::optional<MediaStreamTrack> track() const = 0;
  virtual MediaKind media_type() const = 0;
  virtual std::string id() const = 0;
  virtual std::vector<std::string> stream_ids() const = 0;
  virtual RtpParameters GetParameters() const = 0;
  virtual Status SetParameters(const RtpParameters& parameters) = 0;
  // The RTP bytes handed to the transport so far; none where they are not counted.
  virtual std::optional<std::uint64_t> bytes_sent() const { return std::nullopt; }
};

class RtpReceiverInterface : public RefCountInterface {
 public:
  virtual MediaStreamTrack track() const = 0;
  virtual MediaKind media_type() const = 0;
  virtual std::vector<RtpSource> GetSources() const = 0;
};

class RtpTransceiverInterface : public RefCountInterface {
 public:
  virtual std::optional<std::string> mid() const = 0;
  virtual MediaKind media_type() const = 0;
  virtual RtpTransceiverDirection direction() const = 0;
  virtual std::optional<RtpTransceiverDirection> current_direction() const = 0;
  virtual Status SetDirectionWithError(RtpTransceiverDirection direction) = 0;
  virtual ScopedRefPtr<RtpSenderInterface> sender() const = 0;
  virtual ScopedRefPtr<RtpReceiverInterface> receiver() const = 0;
  virtual bool stopped() const = 0;
};

// Receives the peer connection's events on the signalling thread.
class PeerConnectionObserver {
 public:
  virtual ~PeerConnectionObserver() = default;
  virtual void OnSignalingChange(SignalingState /*state*/) {}
  virtual void OnIceConnectionChange(IceConnectionState /*state*/) {}
  virtual void OnConnectionChange(PeerConnectionState /*state*/) {}
  virtual void OnIceGatheringChange(IceGatheringState /*state*/) {}
  // A local candidate to trickle to the remote side ("candidate:..." without "a=").
  virtual void OnIceCandidate(int /*mline_index*/, const std::string& /*candidate*/) {}
  virtual void OnTrack(ScopedRefPtr<RtpTransceiverInterface> /*transceiver*/) {}
};

struct OfferAnswerOptions {
  bool ice_restart = false;
};

using SdpCallback = std::function<void(Result<std::string>)>;
using DoneCallback = std::function<void(Status)>;

class PeerConnectionInterface : public RefCountInterface {
 public:
  virtual void CreateOffer(const OfferAnswerOptions& options, SdpCallback done) = 0;
  virtual void CreateAnswer(const OfferAnswerOptions& options, SdpCallback done) = 0;
  virtual void SetLocalDescription(SdpType type, const std::string& sdp, DoneCallback done) = 0;
  virtual void SetRemoteDescription(SdpType type, const std::string& sdp, DoneCallback done) = 0;
  // The local description as the engine negotiated it, with our SSRC, cname, FID, rid and
  // simulcast lines; nothing before a local description is set.
  virtual std::optional<std::string> local_description() const = 0;
  virtual std::optional<std::string> remote_description() const = 0;

  virtual Result<ScopedRefPtr<RtpTransceiverInterface>> AddTransceiver(MediaKind kind) = 0;
  virtual Result<ScopedRefPtr<RtpTransceiverInterface>> AddTransceiver(
      MediaStreamTrack track, const RtpTransceiverInit& init) = 0;
  virtual std::vector<ScopedRefPtr<RtpTransceiverInterface>> GetTransceivers() const = 0;
  virtual Status AddIceCandidate(int mline_index, const std::string& candidate) = 0;
  virtual Status RemoveTrackOrError(RtpSenderInterface* sender) = 0;

  // Statistics reports as JSON text: an array of standard WebRTC statistics objects ("type",
  // "id", "timestamp" in milliseconds since the Unix epoch, camelCase members). The whole
  // connection, or what one sender or receiver uses (its RTP streams and what they refer to).
  virtual void GetStats(SdpCallback done) = 0;
  virtual void GetStats(RtpSenderInterface* sender, SdpCallback done) = 0;
  virtual void GetStats(RtpReceiverInterface* receiver, SdpCallback done) = 0;
  // Restarts ICE with the remote side's new credentials, without renegotiating media.
  virtual Status RestartIce(const std::string& remote_ufrag, const std::string& remote_pwd) = 0;

  virtual SignalingState signaling_state() const = 0;
  virtual IceConnectionState ice_connection_state() const = 0;
  virtual PeerConnectionState peer_connection_state() const = 0;
  virtual void Close() = 0;
};

using PeerConnection = ScopedRefPtr<PeerConnectionInterface>;

}  // namespace ploxa::webrtc
