// The GStreamer peer connection (see peer_connection.h for what it is).
//
// Threads: everything below belongs to the signalling thread. Public methods run there
// (posted, and awaited when the interface answers at once); GStreamer's callbacks post their
// work there. No observer is called and no GStreamer call is made while a lock of ours is
// held. The one hand-over with the streaming threads is `ReceiveHandover`: webrtcbin's
// "pad-added" must link the new stream at once, on the streaming thread.
#pragma once

#include <agent.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>

#include "arrival_feedback.h"
#include "bitrate_allocator.h"
#include "gst_util.h"
#include "keyframe_router.h"
#include "pc_liveness.h"
#include "rtp_receiver.h"
#include "rtp_sender.h"
#include "rtp_transceiver.h"
#include "sdp_edit.h"
#include "receive_side_bwe.h"
#include "send_side_bwe.h"
#include "signaling_call.h"
#include "stats/rtp_packet_counters.h"
#include "stats/stats_report.h"
#include "stats/transport_probe.h"

namespace ploxa::webrtc {

class PeerConnectionImpl : public PeerConnectionInterface {
 public:
  PeerConnectionImpl(RtcConfiguration config, PeerConnectionObserver* observer,
                     std::shared_ptr<Thread> signaling, std::shared_ptr<Thread> worker,
                     std::shared_ptr<ReceivedAudioTap> received_audio = nullptr);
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
  // What tasks posted to the signalling thread reach. Touched on the signalling thread only;
  // Close clears it there, so no observer call and no posted work runs after Close.
  struct SignalingSlot {
    PeerConnectionObserver* observer = nullptr;
    PeerConnectionImpl* pc = nullptr;
  };
  // The receivers webrtcbin's new streams go to, by webrtcbin transceiver. Filled by the
  // signalling thread as transceivers are wrapped; read on the streaming thread that links
  // a new stream, which makes the receiver itself when its stream comes first.
  //
  // webrtcbin hands a stream whose SSRC no description has named yet (the SFU sends as soon
  // as it consumes, before its offer is set) to the first m-line's transceiver, whatever its
  // kind. Such a stream waits, its packets dropped, until a remote description names its
  // SSRC; it then goes to the receiver of the m-line that names it.
  class ReceiveHandover {
   public:
    struct Entry {
      ScopedRefPtr<RtpReceiverImpl> receiver;
      int audio_level_id = 0;
    };
    struct Waiting {
      GstPad* pad = nullptr;  // one reference
      std::uint32_t ssrc = 0;
      gulong probe = 0;
    };
    // The transceiver's receiver, made of the given kind when there is none yet.
    ScopedRefPtr<RtpReceiverImpl> receiver_for(GstWebRTCRTPTransceiver* transceiver, MediaKind kind,
                                               const RtcConfiguration& config);
    // Set once at construction, before any receiver is made.
    std::shared_ptr<ReceivedAudioTap> received_audio;
    std::optional<Entry> find(GstWebRTCRTPTransceiver* transceiver) const;
    void set_audio_level_id(GstWebRTCRTPTransceiver* transceiver, int id);
    // The SSRCs the current remote description names, with their m-lines' mids.
    void set_remote_ssrcs(std::map<std::uint32_t, std::string> ssrcs);
    std::optional<std::string> mid_of(std::uint32_t ssrc) const;
    // Whether webrtcbin's transceiver (its mid `given_mid`) may not be the stream's own: the
    // remote description names the SSRC elsewhere, or names other SSRCs but not this one yet,
    // or the transceiver's receiver is of another kind.
    bool must_wait(std::uint32_t ssrc, const std::optional<std::string>& given_mid,
                   GstWebRTCRTPTransceiver* transceiver, MediaKind stream_kind) const;
    // Drops the pad's packets until it is placed.
    void hold(GstPad* pad, std::uint32_t ssrc);
    std::vector<Waiting> take_waiting();
    void put_back(std::vector<Waiting> waiting);
    void clear();

   private:
    mutable common_utils::sync::Mutex mutex_;
    std::unordered_map<GstWebRTCRTPTransceiver*, Entry> entries_ PLOXA_GUARDED_BY(mutex_);
    std::map<std::uint32_t, std::string> remote_ssrcs_ PLOXA_GUARDED_BY(mutex_);
    std::vector<Waiting> waiting_ PLOXA_GUARDED_BY(mutex_);
  };
  enum class OpKind { kCreateOffer, kCreateAnswer, kSetLocal, kSetRemote, kStats };
  struct PendingOp;  // one promise-based webrtcbin operation

  static void on_pad_added(GstElement* webrtc, GstPad* pad, gpointer self);
  static void on_ice_candidate(GstElement* webrtc, guint mline, gchar* candidate, gpointer self);
  void configure_remb(const std::string& remote);
  static void on_rtpbin_pad_added(GstElement* rtpbin, GstPad* pad, gpointer router);
  static void report_often(GstElement* rtpbin, guint session);
  static GstPadProbeReturn on_upstream_event(GstPad* pad, GstPadProbeInfo* info, gpointer router);
  static void on_state_notify(GObject* object, GParamSpec* spec, gpointer self);
  static GstBusSyncReply on_bus_message(GstBus* bus, GstMessage* message, gpointer link);
  static void on_promise(GstPromise* promise, gpointer op);
  static void release_op(gpointer op);
  void run_promise_op(const char* signal, std::shared_ptr<PendingOp> op,
                      GstWebRTCSessionDescription* description);
  void handle_reply(const std::shared_ptr<PendingOp>& op, GstPromise* promise);

  // Runs `f` on the signalling thread and waits; false when that thread has stopped (the
  // factory is gone).
  [[nodiscard]] bool on_signaling(const std::function<void()>& f) const;
  // Posts `f` for the peer connection on the signalling thread; it does not run after Close.
  void post(std::function<void(PeerConnectionImpl&)> f);
  void notify(std::function<void(PeerConnectionObserver&)> call);
  void complete(const std::shared_ptr<PendingOp>& op, Result<std::string> result);
  // Applies a description webrtcbin took; fails when a new video sender cannot encode what
  // the answer names, so the caller hears why nothing will be sent.
  Status finish_description(PendingOp& op);
  void close_on_signaling();
  void handle_state_change(const std::string& name);
  // Once a second while open: whether the transport still hears its peer, and whether its
  // DTLS handshake is overdue.
  void watch_liveness();
  void check_liveness();
  // Every 200 ms while open: the estimate split over the video senders' layers.
  void watch_bitrate();
  void allocate_bitrate();

  // The signalling thread's halves of the public methods.
  Result<ScopedRefPtr<RtpTransceiverInterface>> add_receive_transceiver(MediaKind kind);
  Result<ScopedRefPtr<RtpTransceiverInterface>> add_send_transceiver(
      const MediaStreamTrack& track, const RtpTransceiverInit& init);
  Status remove_track(RtpSenderInterface* sender);
  Status restart_ice(const std::string& remote_ufrag, const std::string& remote_pwd);
  std::shared_ptr<PendingOp> new_op(OpKind kind);
  // Starts the operation on the signalling thread; completes it as closed when it cannot.
  void start_op(const std::shared_ptr<PendingOp>& op,
                std::function<void(PeerConnectionImpl&, const std::shared_ptr<PendingOp>&)> start);
  // The operation's text parsed for webrtcbin; null, and the operation completed, when it
  // does not parse.
  GstWebRTCSessionDescription* parse_for(const std::shared_ptr<PendingOp>& op);
  void start_set_local(const std::shared_ptr<PendingOp>& op);
  void start_set_remote(SdpType type, const std::string& given, DoneCallback done,
                        bool take_deferred = false);
  void start_stats(stats::StatsScope scope, SdpCallback done);
  std::optional<std::string> read_local_description() const;
  std::optional<std::string> read_remote_description() const;

  // A released sending slot of the track's kind taken over by a new sender (same m-line, mid
  // and SSRCs); nothing when there is none.
  std::optional<Result<ScopedRefPtr<RtpTransceiverInterface>>> reuse_send_slot(
      const MediaStreamTrack& track, const RtpTransceiverInit& init);
  // Restarts the agent when a remote description brings new ICE credentials.
  void restart_ice_if_renewed(const std::string& remote);
  // After each restart: runs the checks again if they have not connected meanwhile.
  void recheck_later();
  void recheck_ice();
  // Whether an agent state is told to the observer: not those of our own rechecks.
  bool tells_ice_state(IceConnectionState state);
  void resume_after_interruption();
  // How often the agent sends each check: `transmissions`, or back to its own number.
  void set_check_transmissions(std::optional<unsigned> transmissions);
  // The description with the agent's current local credentials after a restart.
  std::string with_local_ice(std::string sdp) const;
  // The offer with the rid and simulcast lines of our layered senders.
  std::string announce_simulcast(std::string offer) const;
  // Our answer naming every offered video format we take, with RFC 6184's H.264 parameters.
  std::string answer_video_formats(const std::string& answer) const;
  // Builds a video sender's encoders for the first format of the answer's m-line we can encode.
  Status start_video_sender(RtpSenderImpl& sender, const std::string& answer,
                            const std::string& mid);
  stats::StatsInput gather_stats_input() const;
  // What rtpbin sent per SSRC: header bytes and retransmissions.
  void add_send_counts(stats::StatsInput& in) const;
  void add_receive_counts(stats::StatsInput& in, const std::string& remote) const;
  void adopt_transceivers();
  RtpTransceiverImpl* find_transceiver(GstWebRTCRTPTransceiver* transceiver) const;
  // The kind of a webrtcbin transceiver: its own, or its m-line's in the descriptions.
  std::optional<MediaKind> kind_of(GstWebRTCRTPTransceiver* transceiver) const;
  void apply_remote(const std::string& sdp);
  // Links the streams that waited for a description to the receivers of the m-lines that
  // now name them.
  void place_waiting_streams();
  // UPnP off; loopback when the machine has no other interface.
  Status configure_ice_agent();
  void ensure_loopback(const std::string& remote_sdp);
  // Gives the agent these addresses, less the link-local ones when the configuration says so.
  void add_local_addresses(NiceAgent* agent, GList* ips) const;
  NiceAgent* nice_agent() const;
  std::optional<guint> ice_stream_id() const;
  // Whether the DTLS peer's certificate is the one the remote description named.
  bool dtls_peer_matches() const;
  // Fails the transport for a peer that is not the one named and stops its media.
  void refuse_dtls_peer();
  // A DTLS element of the transport failed (`reason`): nothing crosses it again, and an ICE
  // restart cannot mend it, so the transport reads as failed from now on and the next
  // description (a restart's) is refused with the reason.
  void fail_dtls(const std::string& reason);

  const RtcConfiguration config_;
  const std::shared_ptr<Thread> signaling_;
  const std::shared_ptr<Thread> worker_;
  const std::shared_ptr<SignalingSlot> slot_ = std::make_shared<SignalingSlot>();
  GstElement* pipeline_ = nullptr;  // one reference
  GstElement* webrtc_ = nullptr;    // owned by the pipeline
  // Shared with the probes on rtpbin's pads, which the pipeline may keep after us.
  const std::shared_ptr<KeyFrameRouter> router_;
  ReceiveHandover handover_;
  // The bus's sync handler reaches us through this. GStreamer calls the handler outside the
  // bus's lock, possibly on a thread the pipeline's stop does not join, so the close clears
  // `pc` under the link's lock; the bus frees the link once no handler holds it.
  struct BusLink {
    common_utils::sync::Mutex mutex;
    PeerConnectionImpl* pc PLOXA_GUARDED_BY(mutex) = nullptr;
  };
  BusLink* bus_link_ = nullptr;  // owned by the bus
  stats::TransportProbe transport_probe_;
  // Shared with the probes on rtpbin's pads, as the router is.
  const std::shared_ptr<SendSideBwe> bwe_ = std::make_shared<SendSideBwe>();
  const std::shared_ptr<ReceiveSideBwe> remb_ = std::make_shared<ReceiveSideBwe>();
  // Transport-wide feedback on what we receive.
  const std::shared_ptr<ArrivalFeedbackSessions> arrival_feedback_ =
      std::make_shared<ArrivalFeedbackSessions>();
  const std::shared_ptr<stats::RtpPacketCounters> send_counters_ =
      std::make_shared<stats::RtpPacketCounters>();
  const std::shared_ptr<stats::RtpPacketCounters> receive_counters_ =
      std::make_shared<stats::RtpPacketCounters>();
  BitrateAllocator allocator_;  // signalling thread
  LivenessWatch liveness_;      // signalling thread
  HandshakeWatch handshake_;    // signalling thread
  bool liveness_started_ = false;
  // Written on the signalling thread; read by any thread for a quick "closed" answer.
  std::atomic<bool> closed_{false};
  bool dtls_failed_ = false;
  std::string dtls_failure_;  // why, once a DTLS element failed; signalling thread
  std::vector<ScopedRefPtr<RtpTransceiverImpl>> transceivers_;
  std::optional<sdp_edit::Fingerprint> remote_fingerprint_;
  bool loopback_added_ = false;
  // The agent was given its local addresses: it gathers on those only.
  bool local_addresses_given_ = false;
  std::optional<std::string> deferred_local_offer_;  // a local offer webrtcbin has not seen yet
  std::string remote_ufrag_;                         // of the last remote description
  std::string remote_pwd_;                           // with remote_ufrag_
  std::optional<std::pair<std::string, std::string>> local_ice_;  // ufrag, pwd after a restart
  // ICE rechecks: only for a transport that was connected; the last restart's number.
  static constexpr std::chrono::milliseconds kIceRecheckAfter{700};
  static constexpr unsigned kRecheckTransmissions = 1;
  std::optional<guint> usual_check_transmissions_;  // the agent's own, while rechecking
  bool ice_was_connected_ = false;
  std::uint64_t ice_restarts_ = 0;
  bool rechecking_ = false;
  // Went down, or was restarted, after having been connected; cleared when it connects again.
  bool ice_interrupted_ = false;
};

}  // namespace ploxa::webrtc
