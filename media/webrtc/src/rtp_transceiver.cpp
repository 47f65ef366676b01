/*
 * Translates between this API's transceiver directions and webrtcbin's, builds codec preference
 * caps, and answers a transceiver's mid and directions. The getters run on the signalling thread
 * and wait for the result; when that thread cannot take the call they read webrtcbin's properties
 * directly. A direction change has no such fallback and fails instead. The wanted direction and
 * the negotiated one are separate webrtcbin properties, and a change writes only the wanted one.
 */
#include "rtp_transceiver.h"

#include "signaling_call.h"
#include "video_codecs.h"

namespace ploxa::webrtc {

// Not reversible: kStopped and kInactive both become INACTIVE, so from_gst never answers kStopped.
// The return after the switch covers values outside the enumerators.
GstWebRTCRTPTransceiverDirection to_gst(RtpTransceiverDirection direction) {
  switch (direction) {
    case RtpTransceiverDirection::kSendRecv:
      return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV;
    case RtpTransceiverDirection::kSendOnly:
      return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY;
    case RtpTransceiverDirection::kRecvOnly:
      return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY;
    case RtpTransceiverDirection::kInactive:
    case RtpTransceiverDirection::kStopped:
      return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE;
  }
  return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE;
}

// NONE, webrtcbin's value while nothing is negotiated, falls to the default and becomes nullopt.
std::optional<RtpTransceiverDirection> from_gst(GstWebRTCRTPTransceiverDirection direction) {
  switch (direction) {
    case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV:
      return RtpTransceiverDirection::kSendRecv;
    case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY:
      return RtpTransceiverDirection::kSendOnly;
    case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY:
      return RtpTransceiverDirection::kRecvOnly;
    case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE:
      return RtpTransceiverDirection::kInactive;
    default:
      return std::nullopt;
  }
}

GstCaps* codec_caps(MediaKind kind, bool sending) {
  if (kind == MediaKind::kAudio) {
    // The payload repeats kOpusPayloadType (111) from rtp_sender.h, so the two must change
    // together. The caps are a new reference.
    return gst_caps_from_string(
        "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000,"
        "encoding-params=(string)2,minptime=(string)10,useinbandfec=(string)1");
  }
  return video_codec_caps(sending ? supported_video_encoder_formats()
                                  : supported_video_decoder_formats());
}

// Takes its own reference on the transceiver, which the destructor drops; the caller keeps its
// own.
RtpTransceiverImpl::RtpTransceiverImpl(GstWebRTCRTPTransceiver* transceiver, MediaKind kind,
                                       ScopedRefPtr<RtpSenderImpl> sender,
                                       ScopedRefPtr<RtpReceiverImpl> receiver,
                                       std::shared_ptr<Thread> signaling)
    : transceiver_(GST_WEBRTC_RTP_TRANSCEIVER(gst_object_ref(transceiver))),
      kind_(kind),
      sender_(std::move(sender)),
      receiver_(std::move(receiver)),
      signaling_(std::move(signaling)) {}

RtpTransceiverImpl::~RtpTransceiverImpl() {
  gst_object_unref(transceiver_);
}

std::optional<std::string> RtpTransceiverImpl::gst_mid() const {
  gchar* mid = nullptr;
  // g_object_get hands back a newly allocated string, hence the copy and the g_free.
  g_object_get(transceiver_, "mid", &mid, nullptr);
  if (mid == nullptr) return std::nullopt;
  std::string out = mid;
  g_free(mid);
  return out;
}

RtpTransceiverDirection RtpTransceiverImpl::gst_direction() const {
  // Checked first because webrtcbin's property has no stopped value that from_gst could pass on.
  if (stopped_.load()) return RtpTransceiverDirection::kStopped;
  GstWebRTCRTPTransceiverDirection d;
  g_object_get(transceiver_, "direction", &d, nullptr);
  return from_gst(d).value_or(RtpTransceiverDirection::kInactive);
}

namespace {

std::optional<RtpTransceiverDirection> gst_current_direction(GstWebRTCRTPTransceiver* t) {
  GstWebRTCRTPTransceiverDirection d;
  g_object_get(t, "current-direction", &d, nullptr);
  return from_gst(d);
}

}  // namespace

// When the signalling thread cannot take a call, webrtcbin's own (locked) properties answer:
// nothing of ours is read off that thread.
std::optional<std::string> RtpTransceiverImpl::mid() const {
  std::optional<std::string> out;
  if (!call_on_signaling(*signaling_, [&] {
        out = gst_mid();
        // webrtcbin's mid wins; the pending one fills in only until webrtcbin has its own.
        if (!out) out = pending_mid_;
      })) {
    // pending_mid_ belongs to the signalling thread, so this path leaves it out and can answer
    // nullopt while an offer's mid is pending.
    return gst_mid();
  }
  return out;
}

RtpTransceiverDirection RtpTransceiverImpl::direction() const {
  RtpTransceiverDirection out = RtpTransceiverDirection::kStopped;
  if (!call_on_signaling(*signaling_, [&] { out = gst_direction(); })) return gst_direction();
  return out;
}

// Unlike direction(), this does not look at stopped_.
std::optional<RtpTransceiverDirection> RtpTransceiverImpl::current_direction() const {
  std::optional<RtpTransceiverDirection> out;
  if (!call_on_signaling(*signaling_, [&] { out = gst_current_direction(transceiver_); })) {
    return gst_current_direction(transceiver_);
  }
  return out;
}

Status RtpTransceiverImpl::SetDirectionWithError(RtpTransceiverDirection direction) {
  // The answer if the lambda never runs; every branch inside overwrites it.
  Status status = RtcError{ErrorKind::kInvalidState, GstCallbackScope::active()
                                                         ? "not callable from a media thread"
                                                         : "peer connection is closed"};
  (void)call_on_signaling(*signaling_, [&] {
    if (stopped_.load()) {
      status = RtcError{ErrorKind::kInvalidState, "transceiver is stopped"};
    } else if (direction == RtpTransceiverDirection::kStopped) {
      // An empty current direction compares unequal to kInactive, so a transceiver not yet
      // negotiated may take any direction but kStopped. After kInactive is negotiated, kSendRecv
      // is refused while kInactive is still accepted.
      status = RtcError{ErrorKind::kInvalidArgument, "use Stop to stop a transceiver"};
    } else if (gst_current_direction(transceiver_) == RtpTransceiverDirection::kInactive &&
               direction != RtpTransceiverDirection::kInactive) {
      // GStreamer 1.22 cannot bring a negotiated inactive m-line back to life.
      status =
          RtcError{ErrorKind::kInvalidState, "an inactive transceiver cannot become active again"};
    } else {
      g_object_set(transceiver_, "direction", to_gst(direction), nullptr);
      status = Status{};
    }
  });
  return status;
}

}  // namespace ploxa::webrtc
