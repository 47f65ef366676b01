// The GStreamer peer connection (see peer_connection.h for what it is and its threads).
#pragma once

#include <agent.h>

#include <memory>
#include <mutex>
#include <utility>

#include "pc_impl.h"
#include "stats/stats_report.h"
#include "stats/transport_probe.h"

namespace ploxa::webrtc {

class PeerConnectionImpl : public PeerConnectionInterface {
 public:
  PeerConnectionImpl(RtcConfiguration config, PeerConnectionObserver* observer, Thread* signaling,
                     Thread* worker);
  ~PeerConnectionImpl() override;
  // Builds the pipeline; the peer connection is usable only after this succeeds.
  Status init();

  void CreateOffer(const OfferAnswerOptions& options, SdpCallback done) override;
  void CreateAnswer(const OfferAnswerOptions& options, SdpCallback done) override;
  void SetLocalDescription(SdpType type, const std::string& sdp, DoneCallback done) override;
  void SetRemoteDescription(SdpType type, const std::string& sdp, DoneCallback done) override;
  std::optional<std::string> local_description() const override;
  std::optional<std::string> remote_description() const override;
  Result<ScopedRefPtr<RtpTransceiverInterface>> AddTransceiver(MediaKind kind) override;
  Result<ScopedRefPtr<RtpTransceiverInterface>> AddTransceiver(
      MediaStreamTrack track, const RtpTransceiverInit& init) override;
  std::vector<ScopedRefPtr<RtpTransceiverInterface>> GetTransceivers() const override;
  Status RemoveTrackOrError(RtpSenderInterface* sender) override;
  Status AddIceCandidate(int mline_index, const std::string& candidate) override;
  void GetStats(SdpCallback done) override;
  void GetStats(RtpSenderInterface* sender, SdpCallback done) override;
  void GetStats(RtpReceiverInterface* receiver, SdpCallback done) override;
  Status RestartIce(const std::string& remote_ufrag, const std::string& remote_pwd) override;
  SignalingState signaling_state() const override;
  IceConnectionState ice_connection_state() const override;
  PeerConnectionState peer_connection_state() const override;
  void Close() override;

  // The media pipeline (the peer connection's reference), for tests watching its release.
  GstElement* pipeline() const { return pipeline_; }

 private:
  // What posted observer callbacks reach; cleared on close so none arrives after it.
  struct ObserverSlot {
    std::mutex mutex;  // guards observer
    PeerConnectionObserver* observer = nullptr;
  };
  struct PendingOp;  // one promise-based webrtcbin operation

  static void on_pad_added(GstElement* webrtc, GstPad* pad, gpointer self);
  static void on_ice_candidate(GstElement* webrtc, guint mline, gchar* candidate, gpointer self);
  static void on_rtpbin_pad_added(GstElement* rtpbin, GstPad* pad, gpointer self);
  static GstPadProbeReturn on_upstream_event(GstPad* pad, GstPadProbeInfo* info, gpointer self);
  static void on_state_notify(GObject* object, GParamSpec* spec, gpointer self);
  static GstBusSyncReply on_bus_message(GstBus* bus, GstMessage* message, gpointer self);
  static void on_promise(GstPromise* promise, gpointer op);
  static void release_op(gpointer op);
  void run_promise_op(const char* signal, std::shared_ptr<PendingOp> op,
                      GstWebRTCSessionDescription* description);

  void notify(std::function<void(PeerConnectionObserver&)> call);
  void complete(const std::shared_ptr<PendingOp>& op, Result<std::string> result);
  void finish_description(PendingOp& op);
  // A released sending slot of the track's kind taken over by a new sender (same m-line, mid
  // and SSRCs); nothing when there is none.
  std::optional<Result<ScopedRefPtr<RtpTransceiverInterface>>> reuse_send_slot(
      const MediaStreamTrack& track, const RtpTransceiverInit& init);
  // Restarts the agent when a remote description brings new ICE credentials.
  void restart_ice_if_renewed(const std::string& remote);
  // The description with the agent's current local credentials after a restart.
  std::string with_local_ice(std::string sdp) const;
  // The offer with the rid and simulcast lines of our layered senders.
  std::string announce_simulcast(std::string offer) const;
  stats::StatsInput gather_stats_input() const;
  void start_stats(stats::StatsScope scope, SdpCallback done);
  void adopt_transceivers();
  RtpTransceiverImpl* find_transceiver(GstWebRTCRTPTransceiver* transceiver) const;
  void apply_remote(const std::string& sdp, SdpType type);
  // UPnP off; loopback when the machine has no other interface.
  Status configure_ice_agent();
  void ensure_loopback(const std::string& remote_sdp);
  void start_set_remote(SdpType type, const std::string& given, DoneCallback done,
                        bool take_deferred = false);
  // A new set-description operation and its text parsed for webrtcbin; the description is
  // null, and the operation already completed, when closed or the text does not parse.
  std::pair<std::shared_ptr<PendingOp>, GstWebRTCSessionDescription*> begin_set_description(
      bool local, SdpType type, const std::string& sdp, DoneCallback done);
  NiceAgent* nice_agent() const;
  std::optional<guint> ice_stream_id() const;
  bool verify_dtls_peer();
  void report_connection_state(PeerConnectionState state);

  RtcConfiguration config_;
  Thread* signaling_;
  Thread* worker_;
  std::shared_ptr<ObserverSlot> slot_ = std::make_shared<ObserverSlot>();
  GstElement* pipeline_ = nullptr;  // one reference
  GstElement* webrtc_ = nullptr;    // owned by the pipeline
  KeyFrameRouter router_;
  stats::TransportProbe transport_probe_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> dtls_failed_{false};
  mutable std::mutex mutex_;  // guards everything below
  std::vector<ScopedRefPtr<RtpTransceiverImpl>> transceivers_;
  std::string remote_fingerprint_;
  bool loopback_added_ = false;
  std::vector<GstPad*> probed_pads_;
  std::optional<std::string> deferred_local_offer_;  // a local offer webrtcbin has not seen yet
  std::string remote_ufrag_;                         // of the last remote description
  std::optional<std::pair<std::string, std::string>> local_ice_;  // ufrag, pwd after a restart
};

}  // namespace ploxa::webrtc
