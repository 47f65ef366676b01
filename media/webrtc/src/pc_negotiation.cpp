// Offer/answer, descriptions, ICE (loopback, restart), DTLS peer check and statistics.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <sys/socket.h>

#include <algorithm>
#include <set>
#include <utility>

#include <interfaces.h>

#include <fmt/format.h>

#include "dtls_certificate.h"
#include "frame_marking.h"
#include "peer_connection_impl.h"
#include "ploxa/common_utils/log/log.h"
#include "sdp_codecs.h"
#include "sdp_edit.h"
#include "tsan_hand_over.h"
#include "video_codecs.h"

namespace ploxa::webrtc {

using gst::kLogTarget;

struct PeerConnectionImpl::PendingOp {
  using Kind = OpKind;
  Kind kind;
  ScopedRefPtr<PeerConnectionImpl> self;
  SdpCallback sdp_done;
  DoneCallback done;
  SdpType type = SdpType::kOffer;
  std::string sdp;
  // A deferred local offer goes first; then this remote description with the same callback.
  std::optional<std::string> then_remote;
  stats::StatsScope scope;  // what a statistics report covers
  bool completed = false;   // signalling thread only
};

namespace {

constexpr guint kIceCheckPacingMs = 10;

// What the socket media arrive on may hold while the thread that reads it waits for a CPU.
// The kernel's default (208 KiB, about 90 packets of video) overflowed within half a second
// of a stalled receiver: the packets dropped were asked for again, the repairs came behind
// the backlog too late, and each picture given up cost a key frame. Doubled by the kernel,
// this holds a second's stall of a few Mbit/s; much more would only let a receiver that
// stays behind fall seconds behind. The kernel caps the ask at net.core.rmem_max, so even
// there the socket holds twice its default.
constexpr int kReceiveBufferBytes = 512 * 1024;

void widen_receive_buffer(NiceAgent* agent, guint stream_id, guint component_id,
                          NiceCandidate* /*local*/, NiceCandidate* /*remote*/,
                          gpointer /*unused*/) {
  // None for a relayed pair, whose socket is the TURN client's.
  GSocket* socket = nice_agent_get_selected_socket(agent, stream_id, component_id);
  if (socket == nullptr) return;
  const int size = kReceiveBufferBytes;
  if (setsockopt(g_socket_get_fd(socket), SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) {
    PLOXA_WARN(gst::kLogTarget, "could not widen the media socket's receive buffer");
  }
  g_object_unref(socket);
}

RtcError negotiation_closed_error() {
  return {ErrorKind::kInvalidState, "peer connection is closed"};
}

GstWebRTCSDPType to_gst(SdpType type) {
  switch (type) {
    case SdpType::kOffer:
      return GST_WEBRTC_SDP_TYPE_OFFER;
    case SdpType::kPrAnswer:
      return GST_WEBRTC_SDP_TYPE_PRANSWER;
    case SdpType::kAnswer:
      return GST_WEBRTC_SDP_TYPE_ANSWER;
  }
  return GST_WEBRTC_SDP_TYPE_OFFER;
}

}  // namespace

void PeerConnectionImpl::complete(const std::shared_ptr<PendingOp>& op,
                                  Result<std::string> result) {
  if (op->completed) return;
  op->completed = true;
  auto call = [op, result = std::move(result)]() mutable {
    if (op->sdp_done) {
      op->sdp_done(std::move(result));
    } else if (op->done) {
      op->done(result ? Status{} : Status(result.error()));
    }
  };
  // A stopped signalling thread must not swallow the completion.
  auto shared = std::make_shared<decltype(call)>(std::move(call));
  if (!signaling_->PostTask([shared] { (*shared)(); })) (*shared)();
}

std::shared_ptr<PeerConnectionImpl::PendingOp> PeerConnectionImpl::new_op(OpKind kind) {
  auto op = std::make_shared<PendingOp>();
  op->kind = kind;
  op->self = ScopedRefPtr<PeerConnectionImpl>::retain(this);
  return op;
}

void PeerConnectionImpl::start_op(
    const std::shared_ptr<PendingOp>& op,
    std::function<void(PeerConnectionImpl&, const std::shared_ptr<PendingOp>&)> start) {
  const bool posted = signaling_->PostTask([op, start = std::move(start)] {
    PeerConnectionImpl& pc = *op->self;
    if (pc.closed_.load()) return pc.complete(op, negotiation_closed_error());
    start(pc, op);
  });
  if (!posted) complete(op, negotiation_closed_error());
}

void PeerConnectionImpl::on_promise(GstPromise* promise, gpointer data) {
  const GstCallbackScope in_callback;
  tsan::taken_back(data);
  // webrtcbin's thread: the reply is read on the signalling thread.
  auto op = *static_cast<std::shared_ptr<PendingOp>*>(data);
  gst_promise_ref(promise);
  const bool posted = op->self->signaling_->PostTask([op, promise] {
    op->self->handle_reply(op, promise);
    gst_promise_unref(promise);
  });
  if (!posted) gst_promise_unref(promise);
}

void PeerConnectionImpl::release_op(gpointer data) {
  const GstCallbackScope in_callback;
  tsan::taken_back(data);
  auto* holder = static_cast<std::shared_ptr<PendingOp>*>(data);
  // After any reply already posted: a promise dropped unanswered still completes its
  // operation, as cancelled, and the operation's last reference goes on the signalling thread.
  auto op = std::move(*holder);
  delete holder;
  const std::shared_ptr<Thread> signaling = op->self->signaling_;
  auto finish = [op]() mutable {
    op->self->complete(op, RtcError{ErrorKind::kInvalidState, "operation cancelled"});
    op.reset();
  };
  auto shared = std::make_shared<decltype(finish)>(std::move(finish));
  op.reset();
  if (!signaling->PostTask([shared] { (*shared)(); })) (*shared)();
}

void PeerConnectionImpl::handle_reply(const std::shared_ptr<PendingOp>& op, GstPromise* promise) {
  if (op->completed) return;
  if (closed_.load()) return complete(op, negotiation_closed_error());
  if (auto error = gst::promise_error(promise)) {
    complete(op, RtcError{ErrorKind::kInternal, *error});
    return;
  }
  const GstStructure* reply = gst_promise_get_reply(promise);
  switch (op->kind) {
    case PendingOp::Kind::kCreateOffer:
    case PendingOp::Kind::kCreateAnswer: {
      GstWebRTCSessionDescription* description = nullptr;
      const char* field = op->kind == PendingOp::Kind::kCreateOffer ? "offer" : "answer";
      if (reply != nullptr)
        gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
      if (description == nullptr) {
        complete(op, RtcError{ErrorKind::kInternal, fmt::format("webrtcbin created no {}", field)});
        return;
      }
      std::string text = gst::description_text(description);
      gst_webrtc_session_description_free(description);
      // webrtcbin makes the transceivers of a remote offer only when it answers.
      if (op->kind == PendingOp::Kind::kCreateAnswer) {
        adopt_transceivers();
        text = answer_video_formats(text);
        // webrtcbin answers no header extension and maps on receive those of our answer: without
        // this one the transport-wide numbers the SFU writes went unread, and the SFU never
        // heard how its packets arrived.
        text =
            sdp_edit::answer_extmap(text, read_remote_description().value_or(""), kTransportCcUri);
      }
      if (op->kind == PendingOp::Kind::kCreateOffer) {
        // webrtcbin writes no extmap for what we add ourselves after the payloader.
        text = sdp_edit::add_extmap(text, "audio", kAudioLevelUri);
        text = sdp_edit::add_extmap(text, "video", kRtpStreamIdUri);
        text = sdp_edit::add_extmap(text, "video", kRepairedRtpStreamIdUri);
        text = sdp_edit::add_extmap(text, "video", kFrameMarkingUri);
        // Read on receive where REMB stands in for transport-wide feedback.
        text = sdp_edit::add_extmap(text, "video", kAbsSendTimeUri);
        text = sdp_edit::add_feedback(text, "video", "goog-remb");
        // One id on every m-line: a bundle's packets are told apart by their mid.
        text = sdp_edit::add_bundle_extmap(text, kMidUri);
        text = sdp_edit::add_bundle_extmap(text, kTransportCcUri);
        text = announce_simulcast(std::move(text));
        // webrtcbin writes a retransmission format for the first video format only.
        text = sdp_codecs::add_rtx_formats(text);
      }
      // After an ICE restart the agent's credentials are newer than webrtcbin's.
      text = gst::with_dtls_fingerprint(with_local_ice(std::move(text)));
      complete(op, std::move(text));
      return;
    }
    case PendingOp::Kind::kSetLocal:
      if (op->then_remote) {
        // Only the answer names what a sender encodes.
        (void)finish_description(*op);
        op->completed = true;
        start_set_remote(SdpType::kAnswer, *op->then_remote, std::move(op->done));
        return;
      }
      [[fallthrough]];
    case PendingOp::Kind::kSetRemote:
      if (auto status = finish_description(*op); !status) {
        complete(op, status.error());
      } else {
        complete(op, std::string());
      }
      return;
    case PendingOp::Kind::kStats:
      complete(op, stats::build_stats_report(reply, gather_stats_input(), op->scope));
      return;
  }
}

void PeerConnectionImpl::run_promise_op(const char* signal, std::shared_ptr<PendingOp> op,
                                        GstWebRTCSessionDescription* description) {
  auto* holder = new std::shared_ptr<PendingOp>(std::move(op));
  // webrtcbin answers on its own thread, after a hand-over under GLib's locks.
  tsan::handed_over(holder);
  GstPromise* promise = gst_promise_new_with_change_func(&PeerConnectionImpl::on_promise, holder,
                                                         &PeerConnectionImpl::release_op);
  if (description != nullptr) {
    g_signal_emit_by_name(webrtc_, signal, description, promise);
  } else {
    g_signal_emit_by_name(webrtc_, signal, nullptr, promise);
  }
  gst_promise_unref(promise);
}

void PeerConnectionImpl::CreateOffer(const OfferAnswerOptions& options, SdpCallback done) {
  auto op = new_op(OpKind::kCreateOffer);
  op->sdp_done = std::move(done);
  if (options.ice_restart)
    PLOXA_DEBUG(kLogTarget, "ice-restart offer option ignored; use RestartIce");
  start_op(op, [](PeerConnectionImpl& pc, const std::shared_ptr<PendingOp>& started) {
    pc.run_promise_op("create-offer", started, nullptr);
  });
}

void PeerConnectionImpl::CreateAnswer(const OfferAnswerOptions& /*options*/, SdpCallback done) {
  auto op = new_op(OpKind::kCreateAnswer);
  op->sdp_done = std::move(done);
  start_op(op, [](PeerConnectionImpl& pc, const std::shared_ptr<PendingOp>& started) {
    pc.run_promise_op("create-answer", started, nullptr);
  });
}

GstWebRTCSessionDescription* PeerConnectionImpl::parse_for(const std::shared_ptr<PendingOp>& op) {
  GstWebRTCSessionDescription* description = gst::parse_description(to_gst(op->type), op->sdp);
  if (description == nullptr) {
    complete(op, RtcError{ErrorKind::kInvalidArgument, "failed to parse the session description"});
  }
  return description;
}

void PeerConnectionImpl::SetLocalDescription(SdpType type, const std::string& sdp,
                                             DoneCallback done) {
  auto op = new_op(OpKind::kSetLocal);
  op->done = std::move(done);
  op->type = type;
  op->sdp = sdp;
  start_op(op, [](PeerConnectionImpl& pc, const std::shared_ptr<PendingOp>& started) {
    pc.start_set_local(started);
  });
}

void PeerConnectionImpl::start_set_local(const std::shared_ptr<PendingOp>& op) {
  GstWebRTCSessionDescription* description = parse_for(op);
  if (description == nullptr) return;
  if (op->type == SdpType::kOffer) {
    // The agent gathers when webrtcbin takes the local offer, and whether it must use
    // loopback shows only in the answer: hold the offer until the answer comes.
    gst_webrtc_session_description_free(description);
    deferred_local_offer_ = op->sdp;
    // webrtcbin writes the m-lines of an offer in transceiver order.
    std::size_t index = 0;
    for (const auto& line : sdp_edit::split_lines(op->sdp)) {
      if (!line.starts_with("a=mid:")) continue;
      if (index < transceivers_.size()) transceivers_[index]->set_pending_mid(line.substr(6));
      ++index;
    }
    notify([](PeerConnectionObserver& o) { o.OnSignalingChange(SignalingState::kHaveLocalOffer); });
    return complete(op, std::string());
  }
  run_promise_op("set-local-description", op, description);
  gst_webrtc_session_description_free(description);
}

void PeerConnectionImpl::SetRemoteDescription(SdpType type, const std::string& sdp,
                                              DoneCallback done) {
  auto op = new_op(OpKind::kSetRemote);
  op->done = std::move(done);
  op->type = type;
  op->sdp = sdp;
  start_op(op, [](PeerConnectionImpl& pc, const std::shared_ptr<PendingOp>& started) {
    if (pc.dtls_failed_) {
      return pc.complete(started,
                         RtcError{ErrorKind::kInvalidState,
                                  "the transport cannot carry media: " + pc.dtls_failure_});
    }
    pc.start_set_remote(started->type, started->sdp, std::move(started->done), true);
    started->completed = true;  // handed over to the operation start_set_remote made
  });
}

void PeerConnectionImpl::start_set_remote(SdpType type, const std::string& given, DoneCallback done,
                                          bool take_deferred) {
  auto op = new_op(OpKind::kSetRemote);
  op->done = std::move(done);
  op->type = type;
  // Closed sections stay open for webrtcbin, so their slots can be reused with new mids.
  op->sdp = sdp_edit::keep_sections_open(given, type == SdpType::kOffer ? "sendonly" : "recvonly");
  GstWebRTCSessionDescription* description = parse_for(op);
  if (description == nullptr) return;
  // Loopback addresses must be in the agent before it gathers.
  ensure_loopback(op->sdp);
  std::optional<std::string> deferred;
  if (take_deferred && type != SdpType::kOffer) deferred.swap(deferred_local_offer_);
  if (deferred) {
    gst_webrtc_session_description_free(description);
    GstWebRTCSessionDescription* offer =
        gst::parse_description(GST_WEBRTC_SDP_TYPE_OFFER, *deferred);
    op->kind = PendingOp::Kind::kSetLocal;
    op->then_remote = op->sdp;
    op->type = SdpType::kOffer;
    op->sdp = *deferred;
    run_promise_op("set-local-description", op, offer);
    gst_webrtc_session_description_free(offer);
    return;
  }
  run_promise_op("set-remote-description", op, description);
  gst_webrtc_session_description_free(description);
}

namespace {

// A format's first received stream loaded its decoder's plugin on the streaming thread its
// packets wait on (FFmpeg's plugin and its libraries for H.264 and H.265: seconds on a loaded
// machine, the first picture with them). Loaded on the worker once a remote description says
// the format will come; a process that never receives it does not pay for the libraries.
void preload_received_format(Thread& worker, const std::string& encoding) {
  static std::mutex mutex;
  static auto* const requested = new std::set<std::string>;  // never destroyed: read at exit
  {
    std::lock_guard lock(mutex);
    if (!requested->insert(encoding).second) return;
  }
  worker.PostTask([encoding] {
    for (const auto& name : video_receive_chain(encoding)) gst::preload_element(name.c_str());
  });
}

}  // namespace

Status PeerConnectionImpl::finish_description(PendingOp& op) {
  Status status;
  if (op.kind == PendingOp::Kind::kSetRemote) {
    apply_remote(op.sdp);
    restart_ice_if_renewed(op.sdp);
  }
  adopt_transceivers();
  const std::string local = read_local_description().value_or("");
  const std::string remote = read_remote_description().value_or("");
  // The answer names what each sender encodes.
  const std::string* answer = nullptr;
  if (op.type == SdpType::kAnswer)
    answer = op.kind == PendingOp::Kind::kSetRemote ? &remote : &local;
  // Retransmissions are told by their formats: rtprtxsend gives them SSRCs of its own.
  std::vector<int> retransmission_formats;
  for (auto& t : transceivers_) {
    const auto mid = t->mid();
    if (mid && t->sender_impl() != nullptr) {
      for (const auto& f : sdp_edit::rtp_formats(local, *mid))
        if (g_ascii_strcasecmp(f.name.c_str(), "rtx") == 0)
          retransmission_formats.push_back(f.payload_type);
    }
    if (mid && t->sender_impl() == nullptr && t->media_type() == MediaKind::kVideo) {
      for (auto f : sdp_edit::rtp_formats(remote, *mid)) {
        std::transform(f.name.begin(), f.name.end(), f.name.begin(), g_ascii_toupper);
        if (f.name != "RTX") preload_received_format(*worker_, f.name);
      }
    }
    // A receiving slot reused under a new mid carries a new remote track from now on.
    if (mid && t->note_mid(*mid) && t->sender_impl() == nullptr) {
      t->receiver_impl()->renew_track(create_random_uuid());
      notify([t](PeerConnectionObserver& o) { o.OnTrack(t); });
    }
    if (mid && t->media_type() == MediaKind::kAudio) {
      handover_.set_audio_level_id(t->gst(),
                                   sdp_edit::extmap_id(remote, *mid, kAudioLevelUri).value_or(0));
    }
    if (t->sender_impl() != nullptr && mid) {
      t->sender_impl()->set_mid(*mid);
      t->sender_impl()->set_rid_extension(
          sdp_edit::extmap_id(local, *mid, kRtpStreamIdUri).value_or(0));
      // Written only when the other end took it into its description too.
      t->sender_impl()->set_mid_extension(sdp_edit::extmap_id(remote, *mid, kMidUri).value_or(0));
      t->sender_impl()->set_frame_marking_extension(
          sdp_edit::extmap_id(remote, *mid, kFrameMarkingUri).value_or(0));
      if (answer != nullptr && t->media_type() == MediaKind::kVideo) {
        auto started = start_video_sender(*t->sender_impl(), *answer, *mid);
        if (!started && status) status = std::move(started);
      }
      // Numbering starts once the answer has taken the extension; it is one id on every m-line.
      if (answer != nullptr)
        bwe_->set_extension_id(sdp_edit::extmap_id(*answer, *mid, kTransportCcUri).value_or(0));
    }
  }
  bwe_->set_retransmission_payload_types(std::move(retransmission_formats));
  handover_.set_remote_ssrcs(sdp_edit::ssrc_mids(remote));
  configure_remb(remote);
  place_waiting_streams();
  transport_probe_.attach(webrtc_);
  if (!std::exchange(liveness_started_, true)) {
    watch_liveness();
    watch_bitrate();
  }
  return status;
}

Status PeerConnectionImpl::start_video_sender(RtpSenderImpl& sender, const std::string& answer,
                                              const std::string& mid) {
  std::vector<NegotiatedFormat> negotiated;
  for (auto& f : sdp_edit::rtp_formats(answer, mid))
    negotiated.push_back({f.payload_type, {std::move(f.name), std::move(f.parameters), {}}});
  const auto codec = choose_send_codec(negotiated, config_.video_codec);
  if (!codec) {
    // A sender already encoding keeps its codec; a new one would send nothing, silently.
    if (sender.video_codec()) return {};
    std::string names;
    for (const auto& n : negotiated) names += (names.empty() ? "" : ", ") + n.format.name;
    const auto message = fmt::format(
        "no video encoder for the formats negotiated on mid {} ({}): this GStreamer cannot "
        "encode them",
        mid, names.empty() ? "none" : names);
    PLOXA_ERROR(kLogTarget, "{}", message);
    return RtcError{ErrorKind::kInvalidArgument, message};
  }
  if (auto status = sender.start_video(*codec); !status) {
    PLOXA_ERROR(kLogTarget, "cannot send video on mid {}: {}", mid, status.error().message);
    return RtcError{status.error().kind,
                    fmt::format("cannot send video on mid {}: {}", mid, status.error().message)};
  }
  return {};
}

std::string PeerConnectionImpl::answer_video_formats(const std::string& answer) const {
  // webrtcbin answers with one format and drops its H.264 profile: a peer reading it would
  // code another profile on that payload type.
  const auto encoders = supported_video_encoder_formats();
  const auto decoders = supported_video_decoder_formats();
  return sdp_codecs::answer_video_formats(
      answer, read_remote_description().value_or(""),
      [&](const SdpVideoFormat& format, bool send, bool receive) {
        return (!send || is_codec_in_list(format, encoders)) &&
               (!receive || is_codec_in_list(format, decoders));
      });
}

std::string PeerConnectionImpl::announce_simulcast(std::string offer) const {
  // webrtcbin writes the m-lines of an offer in transceiver order.
  std::size_t index = 0;
  std::vector<std::pair<std::string, std::vector<std::string>>> layered;
  for (const auto& line : sdp_edit::split_lines(offer)) {
    if (!line.starts_with("a=mid:")) continue;
    if (index < transceivers_.size() && transceivers_[index]->sender_impl() != nullptr) {
      auto rids = transceivers_[index]->sender_impl()->rids();
      if (!rids.empty()) layered.emplace_back(line.substr(6), std::move(rids));
    }
    ++index;
  }
  for (const auto& [mid, rids] : layered) offer = sdp_edit::add_rids(offer, mid, rids);
  return offer;
}

std::optional<MediaKind> PeerConnectionImpl::kind_of(GstWebRTCRTPTransceiver* transceiver) const {
  GstWebRTCKind kind = GST_WEBRTC_KIND_UNKNOWN;
  g_object_get(transceiver, "kind", &kind, nullptr);
  if (kind == GST_WEBRTC_KIND_AUDIO) return MediaKind::kAudio;
  if (kind == GST_WEBRTC_KIND_VIDEO) return MediaKind::kVideo;
  // webrtcbin may not know yet (a slot reused under a new mid): its m-line does.
  gchar* mid = nullptr;
  g_object_get(transceiver, "mid", &mid, nullptr);
  if (mid == nullptr) return std::nullopt;
  const std::string wanted = std::string("a=mid:") + mid;
  g_free(mid);
  for (const auto& sdp : {read_remote_description(), read_local_description()}) {
    std::string media;
    for (const auto& line : sdp_edit::split_lines(sdp.value_or(""))) {
      if (line.starts_with("m=")) media = line.substr(2, line.find(' ') - 2);
      if (line == wanted && media == "audio") return MediaKind::kAudio;
      if (line == wanted && media == "video") return MediaKind::kVideo;
    }
  }
  return std::nullopt;
}

void PeerConnectionImpl::adopt_transceivers() {
  GArray* list = nullptr;
  g_signal_emit_by_name(webrtc_, "get-transceivers", &list);
  if (list == nullptr) return;
  for (guint i = 0; i < list->len; ++i) {
    auto* gst_t = g_array_index(list, GstWebRTCRTPTransceiver*, i);
    if (find_transceiver(gst_t) != nullptr) continue;
    // A slot reused under a new mid keeps its transceiver; webrtcbin 1.22 also makes a spare
    // one without a mid for it, which never carries anything.
    gchar* mid = nullptr;
    g_object_get(gst_t, "mid", &mid, nullptr);
    const bool has_mid = mid != nullptr;
    g_free(mid);
    if (!has_mid) continue;
    // A stream that came first made the receiver of the right kind already.
    MediaKind media;
    if (auto entry = handover_.find(gst_t)) {
      media = entry->receiver->media_type();
    } else if (auto kind = kind_of(gst_t)) {
      media = *kind;
    } else {
      continue;  // taken for video it would build the wrong receive branch; next time
    }
    // webrtcbin asks for retransmissions only on the transceivers told to, and makes those of
    // a remote offer without; the jitter buffer reads it when the stream's first packet comes.
    if (media == MediaKind::kVideo) g_object_set(gst_t, "do-nack", TRUE, nullptr);
    auto receiver = handover_.receiver_for(gst_t, media, config_);
    auto t = make_ref_counted<RtpTransceiverImpl>(gst_t, media, ScopedRefPtr<RtpSenderImpl>(),
                                                  receiver, signaling_);
    transceivers_.push_back(t);
    notify([t](PeerConnectionObserver& o) { o.OnTrack(t); });
  }
  g_array_unref(list);
}

void PeerConnectionImpl::apply_remote(const std::string& sdp) {
  remote_fingerprint_ = sdp_edit::remote_fingerprint(sdp);
  for (auto& t : transceivers_) {
    if (t->sender_impl() == nullptr || t->media_type() != MediaKind::kAudio) continue;
    if (auto mid = t->mid()) {
      t->sender_impl()->set_audio_level_extension(
          sdp_edit::extmap_id(sdp, *mid, kAudioLevelUri).value_or(0));
    }
  }
}

std::optional<std::string> PeerConnectionImpl::local_description() const {
  std::optional<std::string> out;
  (void)on_signaling([&] { out = read_local_description(); });
  return out;
}

std::optional<std::string> PeerConnectionImpl::remote_description() const {
  std::optional<std::string> out;
  (void)on_signaling([&] { out = read_remote_description(); });
  return out;
}

std::optional<std::string> PeerConnectionImpl::read_local_description() const {
  if (webrtc_ == nullptr) return std::nullopt;
  if (deferred_local_offer_) return deferred_local_offer_;
  GstWebRTCSessionDescription* d = nullptr;
  g_object_get(webrtc_, "local-description", &d, nullptr);
  if (d == nullptr) return std::nullopt;
  std::string text = gst::description_text(d);
  gst_webrtc_session_description_free(d);
  return gst::with_dtls_fingerprint(with_local_ice(std::move(text)));
}

std::optional<std::string> PeerConnectionImpl::read_remote_description() const {
  if (webrtc_ == nullptr) return std::nullopt;
  GstWebRTCSessionDescription* d = nullptr;
  g_object_get(webrtc_, "remote-description", &d, nullptr);
  if (d == nullptr) return std::nullopt;
  std::string text = gst::description_text(d);
  gst_webrtc_session_description_free(d);
  return text;
}

NiceAgent* PeerConnectionImpl::nice_agent() const {
  GObject* ice = nullptr;
  g_object_get(webrtc_, "ice-agent", &ice, nullptr);
  if (ice == nullptr) return nullptr;
  NiceAgent* agent = nullptr;
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent") != nullptr) {
    g_object_get(ice, "agent", &agent, nullptr);
  }
  g_object_unref(ice);
  return agent;  // one reference
}

std::optional<guint> PeerConnectionImpl::ice_stream_id() const {
  for (const auto& t : transceivers_) {
    GObject* sender = nullptr;
    g_object_get(t->gst(), "sender", &sender, nullptr);
    if (sender == nullptr) continue;
    GObject* dtls = nullptr;
    g_object_get(sender, "transport", &dtls, nullptr);
    g_object_unref(sender);
    if (dtls == nullptr) continue;
    GObject* ice = nullptr;
    g_object_get(dtls, "transport", &ice, nullptr);
    g_object_unref(dtls);
    if (ice == nullptr) continue;
    GObject* stream = nullptr;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "stream") != nullptr) {
      g_object_get(ice, "stream", &stream, nullptr);
    }
    g_object_unref(ice);
    if (stream == nullptr) continue;
    guint id = 0;
    g_object_get(stream, "stream-id", &id, nullptr);
    g_object_unref(stream);
    if (id != 0) return id;
  }
  return std::nullopt;
}

void PeerConnectionImpl::add_local_addresses(NiceAgent* agent, GList* ips) const {
  for (GList* l = ips; l != nullptr; l = l->next) {
    const auto* text = static_cast<const char*>(l->data);
    if (config_.disable_link_local_networks && sdp_edit::is_link_local_address(text)) continue;
    NiceAddress address;
    if (nice_address_set_from_string(&address, text)) nice_agent_add_local_address(agent, &address);
  }
}

Status PeerConnectionImpl::configure_ice_agent() {
  NiceAgent* agent = nice_agent();
  if (agent == nullptr) return RtcError{ErrorKind::kInternal, "webrtcbin has no ICE agent"};
  // No search for a home router (UPnP multicast out of the real interfaces): a call uses the
  // ICE servers it is given and nothing else.
  g_object_set(agent, "upnp", FALSE, nullptr);
  // Connectivity checks go out one per pacing interval; libnice's 20 ms made two thirds of the
  // time to connect. 10 ms keeps a call's two agents together at one check per 5 ms at most,
  // the least interval ICE allows.
  g_object_set(agent, "stun-pacing-timer", kIceCheckPacingMs, nullptr);
  g_signal_connect(agent, "new-selected-pair-full", G_CALLBACK(&widen_receive_buffer), nullptr);
  // libnice skips loopback: on a machine with no other interface it would gather nothing.
  GList* ips = nice_interfaces_get_local_ips(FALSE);
  if (ips == nullptr) {
    NiceAddress address;
    if (nice_address_set_from_string(&address, "127.0.0.1")) {
      nice_agent_add_local_address(agent, &address);
    }
    loopback_added_ = true;
  } else if (config_.disable_link_local_networks) {
    bool link_local = false;
    for (GList* l = ips; l != nullptr; l = l->next) {
      link_local = link_local || sdp_edit::is_link_local_address(static_cast<const char*>(l->data));
    }
    // Once any address is given the agent uses only the given ones.
    if (link_local) {
      add_local_addresses(agent, ips);
      local_addresses_given_ = true;
    }
  }
  g_list_free_full(ips, g_free);
  g_object_unref(agent);
  return {};
}

void PeerConnectionImpl::ensure_loopback(const std::string& remote_sdp) {
  bool loopback = false;
  for (const auto& address : sdp_edit::candidate_addresses(remote_sdp)) {
    loopback = loopback || sdp_edit::is_loopback_address(address);
  }
  if (!loopback || loopback_added_) return;
  loopback_added_ = true;
  NiceAgent* agent = nice_agent();
  if (agent == nullptr) return;
  // Once any address is given the agent uses only the given ones: keep the interfaces too,
  // unless they were given already.
  GList* ips = local_addresses_given_ ? nullptr : nice_interfaces_get_local_ips(FALSE);
  ips = g_list_append(ips, g_strdup("127.0.0.1"));
  add_local_addresses(agent, ips);
  local_addresses_given_ = true;
  g_list_free_full(ips, g_free);
  g_object_unref(agent);
  PLOXA_DEBUG(kLogTarget, "loopback candidates enabled for a loopback peer");
}

Status PeerConnectionImpl::RestartIce(const std::string& remote_ufrag,
                                      const std::string& remote_pwd) {
  if (remote_ufrag.empty() || remote_pwd.empty()) {
    return RtcError{ErrorKind::kInvalidArgument, "ICE restart needs the remote ufrag and pwd"};
  }
  Status status = negotiation_closed_error();
  (void)on_signaling([&] {
    if (!closed_.load()) status = restart_ice(remote_ufrag, remote_pwd);
  });
  return status;
}

Status PeerConnectionImpl::restart_ice(const std::string& remote_ufrag,
                                       const std::string& remote_pwd) {
  auto stream = ice_stream_id();
  NiceAgent* agent = nice_agent();
  if (!stream || agent == nullptr) {
    if (agent != nullptr) g_object_unref(agent);
    return RtcError{ErrorKind::kInvalidState, "no ICE transport to restart"};
  }
  bool ok =
      nice_agent_restart_stream(agent, *stream) &&
      nice_agent_set_remote_credentials(agent, *stream, remote_ufrag.c_str(), remote_pwd.c_str());
  if (ok) {
    GSList* candidates = nullptr;
    for (const auto& line : sdp_edit::candidate_lines(read_remote_description().value_or(""))) {
      if (NiceCandidate* c = nice_agent_parse_remote_candidate_sdp(agent, *stream, line.c_str())) {
        candidates = g_slist_append(candidates, c);
      }
    }
    if (candidates != nullptr) {
      nice_agent_set_remote_candidates(agent, *stream, NICE_COMPONENT_TYPE_RTP, candidates);
      g_slist_free_full(candidates, reinterpret_cast<GDestroyNotify>(&nice_candidate_free));
    }
  }
  if (ok) {
    gchar* ufrag = nullptr;
    gchar* pwd = nullptr;
    if (nice_agent_get_local_credentials(agent, *stream, &ufrag, &pwd)) {
      local_ice_.emplace(ufrag, pwd);
      remote_ufrag_ = remote_ufrag;
      remote_pwd_ = remote_pwd;
    }
    g_free(ufrag);
    g_free(pwd);
  }
  g_object_unref(agent);
  if (!ok) return RtcError{ErrorKind::kInternal, "the ICE agent refused the restart"};
  // The restart drops the pair the media took.
  ice_interrupted_ = ice_interrupted_ || ice_was_connected_;
  recheck_later();
  return {};
}

void PeerConnectionImpl::fail_dtls(const std::string& reason) {
  if (closed_.load() || dtls_failed_) return;
  PLOXA_ERROR(kLogTarget, "media transport failed: {}", reason);
  dtls_failed_ = true;
  dtls_failure_ = reason;
  notify([](PeerConnectionObserver& o) { o.OnIceConnectionChange(IceConnectionState::kFailed); });
  notify([](PeerConnectionObserver& o) { o.OnConnectionChange(PeerConnectionState::kFailed); });
}

bool PeerConnectionImpl::dtls_peer_matches() const {
  const auto expected = remote_fingerprint_;
  GObject* dtls = nullptr;
  for (const auto& t : transceivers_) {
    GObject* sender = nullptr;
    g_object_get(t->gst(), "sender", &sender, nullptr);
    if (sender == nullptr) continue;
    g_object_get(sender, "transport", &dtls, nullptr);
    g_object_unref(sender);
    if (dtls != nullptr) break;
  }
  if (dtls == nullptr) return true;  // no media transport, nothing was exchanged
  gchar* pem = nullptr;
  g_object_get(dtls, "remote-certificate", &pem, nullptr);
  g_object_unref(dtls);
  std::string actual;
  if (pem != nullptr) {
    BIO* bio = BIO_new_mem_buf(pem, -1);
    if (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
      unsigned char md[EVP_MAX_MD_SIZE];
      unsigned int len = 0;
      // "sha-512" names OpenSSL's "sha512".
      std::string name = expected ? expected->algorithm : "sha-256";
      name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
      const EVP_MD* digest = EVP_get_digestbyname(name.c_str());
      if (digest != nullptr && X509_digest(cert, digest, md, &len) == 1) {
        for (unsigned int i = 0; i < len; ++i)
          actual += fmt::format("{}{:02X}", i == 0 ? "" : ":", md[i]);
      }
      X509_free(cert);
    }
    BIO_free(bio);
    g_free(pem);
  }
  return expected && actual == expected->value;
}

void PeerConnectionImpl::refuse_dtls_peer() {
  fail_dtls("DTLS peer certificate does not match the remote fingerprint");
  // Nothing from a peer that is not the one named may play.
  auto* pipeline = GST_ELEMENT(gst_object_ref(pipeline_));
  if (!worker_->PostTask([pipeline] {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
      })) {
    gst_object_unref(pipeline);
  }
}

void PeerConnectionImpl::GetStats(SdpCallback done) {
  start_stats({}, std::move(done));
}

void PeerConnectionImpl::GetStats(RtpSenderInterface* sender, SdpCallback done) {
  stats::StatsScope scope{stats::StatsScope::Kind::kSender, sender != nullptr ? sender->id() : ""};
  start_stats(std::move(scope), std::move(done));
}

void PeerConnectionImpl::GetStats(RtpReceiverInterface* receiver, SdpCallback done) {
  stats::StatsScope scope{stats::StatsScope::Kind::kReceiver,
                          receiver != nullptr ? receiver->track()->id() : ""};
  start_stats(std::move(scope), std::move(done));
}

void PeerConnectionImpl::start_stats(stats::StatsScope scope, SdpCallback done) {
  auto op = new_op(OpKind::kStats);
  op->sdp_done = std::move(done);
  op->scope = std::move(scope);
  start_op(op, [](PeerConnectionImpl& pc, const std::shared_ptr<PendingOp>& started) {
    pc.run_promise_op("get-stats", started, nullptr);
  });
}

// Streams the SFU sends with abs-send-time and REMB feedback but no transport-wide sequence
// number get their estimate from us as REMB; the rest of the bundle's packets with the send
// time count towards it.
void PeerConnectionImpl::configure_remb(const std::string& remote) {
  std::map<std::uint32_t, int> extension_ids;
  std::vector<std::uint32_t> reported;
  for (const auto& [ssrc, mid] : sdp_edit::ssrc_mids(remote)) {
    const auto id = sdp_edit::extmap_id(remote, mid, kAbsSendTimeUri);
    if (!id || sdp_edit::extmap_id(remote, mid, kTransportCcUri)) continue;
    extension_ids.emplace(ssrc, *id);
    if (sdp_edit::has_feedback(remote, mid, "goog-remb")) reported.push_back(ssrc);
  }
  if (reported.empty()) extension_ids.clear();
  remb_->configure(std::move(extension_ids), std::move(reported));
  // Transport-wide feedback on what the other end sends us with the number and asks it for:
  // one id on every m-line of the bundle.
  int transport_cc = 0;
  for (const auto& [ssrc, mid] : sdp_edit::ssrc_mids(remote)) {
    const auto id = sdp_edit::extmap_id(remote, mid, kTransportCcUri);
    if (id && sdp_edit::has_feedback(remote, mid, "transport-cc")) {
      transport_cc = *id;
      break;
    }
  }
  arrival_feedback_->set_extension_id(transport_cc);
}

}  // namespace ploxa::webrtc
