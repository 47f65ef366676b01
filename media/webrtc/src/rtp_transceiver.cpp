#include "rtp_transceiver.h"
#include "video_codecs.h"

namespace ploxa::webrtc {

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
    return gst_caps_from_string(
        "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000,"
        "encoding-params=(string)2,minptime=(string)10,useinbandfec=(string)1");
  }
  return video_codec_caps(sending ? supported_video_encoder_formats()
                                  : supported_video_decoder_formats());
}

RtpTransceiverImpl::RtpTransceiverImpl(GstWebRTCRTPTransceiver* transceiver, MediaKind kind,
                                       ScopedRefPtr<RtpSenderImpl> sender,
                                       ScopedRefPtr<RtpReceiverImpl> receiver)
    : transceiver_(GST_WEBRTC_RTP_TRANSCEIVER(gst_object_ref(transceiver))),
      kind_(kind),
      sender_(std::move(sender)),
      receiver_(std::move(receiver)) {}

RtpTransceiverImpl::~RtpTransceiverImpl() {
  gst_object_unref(transceiver_);
}

std::optional<std::string> RtpTransceiverImpl::mid() const {
  gchar* mid = nullptr;
  g_object_get(transceiver_, "mid", &mid, nullptr);
  if (mid == nullptr) {
    std::lock_guard lock(mid_mutex_);
    return pending_mid_;
  }
  std::string out = mid;
  g_free(mid);
  return out;
}

RtpTransceiverDirection RtpTransceiverImpl::direction() const {
  if (stopped_.load()) return RtpTransceiverDirection::kStopped;
  GstWebRTCRTPTransceiverDirection d;
  g_object_get(transceiver_, "direction", &d, nullptr);
  return from_gst(d).value_or(RtpTransceiverDirection::kInactive);
}

std::optional<RtpTransceiverDirection> RtpTransceiverImpl::current_direction() const {
  GstWebRTCRTPTransceiverDirection d;
  g_object_get(transceiver_, "current-direction", &d, nullptr);
  return from_gst(d);
}

Status RtpTransceiverImpl::SetDirectionWithError(RtpTransceiverDirection direction) {
  if (stopped_.load()) return RtcError{ErrorKind::kInvalidState, "transceiver is stopped"};
  if (direction == RtpTransceiverDirection::kStopped) {
    return RtcError{ErrorKind::kInvalidArgument, "use Stop to stop a transceiver"};
  }
  // GStreamer 1.22 cannot bring a negotiated inactive m-line back to life.
  if (current_direction() == RtpTransceiverDirection::kInactive &&
      direction != RtpTransceiverDirection::kInactive) {
    return RtcError{ErrorKind::kInvalidState, "an inactive transceiver cannot become active again"};
  }
  g_object_set(transceiver_, "direction", to_gst(direction), nullptr);
  return {};
}

}  // namespace ploxa::webrtc
