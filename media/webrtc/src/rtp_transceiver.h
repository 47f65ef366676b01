// A transceiver: webrtcbin's transceiver with our sender and receiver (see rtp_transceiver.cpp).
#pragma once

#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "ploxa/webrtc/peer_connection.h"
#include "ploxa/webrtc/thread.h"
#include "rtp_receiver.h"
#include "rtp_sender.h"

namespace ploxa::webrtc {

// Wraps one webrtcbin transceiver. Its state, and webrtcbin's transceiver, belong to the
// signalling thread: the control methods run there, awaited (in place when called there), as
// the peer connection's do. Made and marked on the signalling thread.
class RtpTransceiverImpl : public RtpTransceiverInterface {
 public:
  RtpTransceiverImpl(GstWebRTCRTPTransceiver* transceiver, MediaKind kind,
                     ScopedRefPtr<RtpSenderImpl> sender, ScopedRefPtr<RtpReceiverImpl> receiver,
                     std::shared_ptr<Thread> signaling);
  ~RtpTransceiverImpl() override;

  std::optional<std::string> mid() const override;
  MediaKind media_type() const override { return kind_; }
  RtpTransceiverDirection direction() const override;
  std::optional<RtpTransceiverDirection> current_direction() const override;
  Status SetDirectionWithError(RtpTransceiverDirection direction) override;
  ScopedRefPtr<RtpSenderInterface> sender() const override { return sender_; }
  ScopedRefPtr<RtpReceiverInterface> receiver() const override { return receiver_; }
  bool stopped() const override { return stopped_.load(); }

  GstWebRTCRTPTransceiver* gst() const { return transceiver_; }
  RtpSenderImpl* sender_impl() const { return sender_.get(); }
  RtpReceiverImpl* receiver_impl() const { return receiver_.get(); }
  void mark_stopped() { stopped_.store(true); }
  // A sending slot whose track was removed; a new sender of its kind may take it over.
  void set_released(bool released) { released_.store(released); }
  bool released() const { return released_.load(); }
  // The mid last seen in a description; true when it differs from the one seen before.
  // Signalling thread.
  bool note_mid(const std::string& mid) {
    const bool changed = !noted_mid_.empty() && noted_mid_ != mid;
    noted_mid_ = mid;
    return changed;
  }
  // The mid of a local offer webrtcbin has not taken yet. Signalling thread.
  void set_pending_mid(std::string mid) { pending_mid_ = std::move(mid); }

 private:
  // webrtcbin's answers alone, for when the signalling thread cannot take the call.
  std::optional<std::string> gst_mid() const;
  RtpTransceiverDirection gst_direction() const;

  GstWebRTCRTPTransceiver* transceiver_;  // one reference
  MediaKind kind_;
  ScopedRefPtr<RtpSenderImpl> sender_;
  ScopedRefPtr<RtpReceiverImpl> receiver_;
  const std::shared_ptr<Thread> signaling_;
  // Read by any thread for a quick answer; written on the signalling thread.
  std::atomic<bool> stopped_{false};
  std::atomic<bool> released_{false};
  std::optional<std::string> pending_mid_;  // signalling thread
  std::string noted_mid_;                   // signalling thread
};

GstWebRTCRTPTransceiverDirection to_gst(RtpTransceiverDirection direction);
std::optional<RtpTransceiverDirection> from_gst(GstWebRTCRTPTransceiverDirection direction);
// A transceiver's codec preferences: opus, or the video codecs we can send (or receive).
GstCaps* codec_caps(MediaKind kind, bool sending);

}  // namespace ploxa::webrtc
