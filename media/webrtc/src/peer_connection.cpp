// Construction, events, transceivers and teardown of the GStreamer peer connection.
#include <fmt/format.h>
#include <gst/video/video.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "dtls_certificate.h"
#include "dtls_gate.h"
#include "peer_connection_impl.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/webrtc/ice_servers.h"
#include "sdp_edit.h"
#include "tsan_hand_over.h"

namespace ploxa::webrtc {

using gst::kLogTarget;

// Only stores what it is given. The GStreamer elements are made in init(), which can report
// failure where a constructor cannot.
PeerConnectionImpl::PeerConnectionImpl(RtcConfiguration config, PeerConnectionObserver* observer,
                                       std::shared_ptr<Thread> signaling,
                                       std::shared_ptr<Thread> worker,
                                       std::shared_ptr<ReceivedAudioTap> received_audio)
    : config_(std::move(config)),
      signaling_(std::move(signaling)),
      worker_(std::move(worker)),
      router_(std::make_shared<KeyFrameRouter>(worker_)) {
  slot_->observer = observer;
  // Posted tasks hold the slot, not this object. close_on_signaling() clears both pointers, so a
  // task that runs later finds null and does nothing, even once this object is gone.
  slot_->pc = this;
  handover_.received_audio = std::move(received_audio);
}

// The close comes first because it takes the pipeline to the NULL state, which GStreamer requires
// before the last reference to an element goes. webrtc_ needs no unref here: it belongs to the
// pipeline's bin.
PeerConnectionImpl::~PeerConnectionImpl() {
  Close();
  if (pipeline_ != nullptr) gst_object_unref(pipeline_);
}

// The server list is parsed before any element exists, then webrtcbin is configured, its callbacks
// are connected, and only then does the pipeline start. A failure just returns; whatever was built
// by then is released by the destructor.
Status PeerConnectionImpl::init() {
  gst::ensure_initialized();
  auto servers = to_gst_ice_servers(config_.ice_servers);
  if (!servers) return servers.error();
  pipeline_ = gst_pipeline_new(nullptr);
  webrtc_ = gst::make("webrtcbin");
  if (pipeline_ == nullptr || webrtc_ == nullptr) {
    return RtcError{ErrorKind::kInternal, "GStreamer's webrtcbin is not installed"};
  }
  // gst_pipeline_new() returns a floating reference. Sinking it makes it ours, to match the unref
  // in the destructor.
  gst_object_ref_sink(pipeline_);
  gst_bin_add(GST_BIN(pipeline_), webrtc_);
  gst::use_dtls_certificate(webrtc_);
  gst::hold_dtls_records(webrtc_);
  gst_util_set_object_arg(G_OBJECT(webrtc_), "bundle-policy", "max-bundle");
  g_object_set(webrtc_, "latency", config_.receive_latency_ms, nullptr);
  keep_video_for_retransmissions(webrtc_);
  gst_util_set_object_arg(
      G_OBJECT(webrtc_), "ice-transport-policy",
      config_.ice_transport_policy == IceTransportPolicy::kRelay ? "relay" : "all");
  if (auto status = configure_ice_agent(); !status) return status;
  // webrtcbin has one property for a STUN server, so the first entry is used and further ones are
  // ignored. TURN servers are added one at a time, and a single refusal fails the whole setup.
  if (!servers.value().stun.empty()) {
    g_object_set(webrtc_, "stun-server", servers.value().stun.front().c_str(), nullptr);
  }
  for (const auto& turn : servers.value().turn) {
    // Starts as FALSE so that a signal which sets no result counts as a refusal.
    gboolean added = FALSE;
    g_signal_emit_by_name(webrtc_, "add-turn-server", turn.c_str(), &added);
    if (added == FALSE) return RtcError{ErrorKind::kInvalidArgument, "a TURN server was refused"};
  }
  // These handlers get a bare pointer to this object. The close disconnects them by that same
  // pointer, so a handler added with other user data would not be caught there. They are connected
  // before the pipeline plays, so that no early pad, candidate or state is missed.
  g_signal_connect(webrtc_, "pad-added", G_CALLBACK(&PeerConnectionImpl::on_pad_added), this);
  g_signal_connect(webrtc_, "on-ice-candidate", G_CALLBACK(&PeerConnectionImpl::on_ice_candidate),
                   this);
  for (const char* property : {"notify::connection-state", "notify::ice-connection-state",
                               "notify::signaling-state", "notify::ice-gathering-state"}) {
    g_signal_connect(webrtc_, property, G_CALLBACK(&PeerConnectionImpl::on_state_notify), this);
  }
  if (GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(webrtc_), "rtpbin")) {
    // The probes it adds hold the router, not us: rtpbin may outlive the peer connection.
    g_signal_connect_data(
        rtpbin, "pad-added", G_CALLBACK(&PeerConnectionImpl::on_rtpbin_pad_added),
        new std::shared_ptr<KeyFrameRouter>(router_),
        [](gpointer data, GClosure*) {
          // The closure owns this heap copy of the shared pointer. GLib runs this function when
          // the handler is disconnected or rtpbin is finalized.
          delete static_cast<std::shared_ptr<KeyFrameRouter>*>(data);
        },
        GConnectFlags(0));
    SendSideBwe::watch_rtpbin(rtpbin, bwe_);
    ReceiveSideBwe::watch_rtpbin(rtpbin, remb_);
    ArrivalFeedbackSessions::watch_rtpbin(rtpbin, arrival_feedback_);
    stats::RtpPacketCounters::watch_rtpbin(rtpbin, stats::RtpPacketCounters::Side::kSent,
                                           send_counters_);
    stats::RtpPacketCounters::watch_rtpbin(rtpbin, stats::RtpPacketCounters::Side::kReceived,
                                           receive_counters_);
    // gst_bin_get_by_name() returned a reference of our own; webrtcbin keeps the element alive.
    gst_object_unref(rtpbin);
  } else {
    PLOXA_WARN(kLogTarget, "webrtcbin has no rtpbin child; key-frame requests go unrouted");
  }
  GstBus* bus = gst_element_get_bus(pipeline_);
  // A separate heap object, since a message may still be in the bus handler while this object
  // closes. The bus owns it once the handler is set and deletes it through the destroy function;
  // we only keep a pointer to clear pc through.
  bus_link_ = new BusLink;
  {
    common_utils::sync::MutexLock lock(bus_link_->mutex);
    bus_link_->pc = this;
  }
  // The handler runs on the streaming threads, which GStreamer starts under its own locks.
  tsan::handed_over(bus_link_);
  // Set before the pipeline plays, so that errors and latency messages from starting up reach it
  // too.
  gst_bus_set_sync_handler(bus, &PeerConnectionImpl::on_bus_message, bus_link_, [](gpointer link) {
    tsan::taken_back(link);  // from the last handler, on any thread
    delete static_cast<BusLink*>(link);
  });
  gst_object_unref(bus);
  // Only an outright failure counts. An asynchronous state change is normal, and its later errors
  // arrive on the bus.
  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    return RtcError{ErrorKind::kInternal, "the media pipeline would not start"};
  }
  return {};
}

// Callers take false to mean that f did not run. Close() then does its work on the calling thread,
// and the getters return the value they set beforehand.
bool PeerConnectionImpl::on_signaling(const std::function<void()>& f) const {
  return call_on_signaling(*signaling_, f);
}

void PeerConnectionImpl::Close() {
  // A shortcut that spares a repeated close the trip to the signalling thread. The exchange in
  // close_on_signaling() is what decides when two callers get past this line together.
  if (closed_.load()) return;
  // The factory's threads may be gone: the pipeline still stops, here.
  if (!on_signaling([this] { close_on_signaling(); })) close_on_signaling();
}

void PeerConnectionImpl::close_on_signaling() {
  if (closed_.exchange(true)) return;
  // Cleared before anything is torn down, so that tasks already queued by post() or notify()
  // become no-ops and the observer hears nothing of the teardown.
  slot_->observer = nullptr;
  slot_->pc = nullptr;
  // Probes on rtpbin's pads hold the router as well and may outlive us, so it is closed
  // explicitly, not left to its last reference.
  router_->close();
  for (auto& t : transceivers_) {
    if (t->sender_impl() != nullptr) t->sender_impl()->shutdown();
    if (t->receiver_impl() != nullptr) {
      t->receiver_impl()->shutdown();
      t->receiver_impl()->track()->set_ended();
    }
    t->mark_stopped();
  }
  // There is no pipeline if init() failed on the server list or was not called.
  if (pipeline_ != nullptr) {
    g_signal_handlers_disconnect_by_data(webrtc_, this);
    // Stopping waits for the streaming threads: none of our callbacks runs after this.
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    if (bus_link_ != nullptr) {
      // on_bus_message() holds this mutex for as long as it handles a message, so taking it waits
      // for one in progress. A message that comes later sees a null pc and is dropped.
      common_utils::sync::MutexLock lock(bus_link_->mutex);
      bus_link_->pc = nullptr;
    }
    GstBus* bus = gst_element_get_bus(pipeline_);
    // Taking the handler off makes the bus run its destroy function, which deletes the link, so
    // bus_link_ must not be used after this.
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    bus_link_ = nullptr;
  }
  // Streaming threads reach the hand-over through on_pad_added(). It is emptied only after the
  // pipeline has stopped, so that no new stream can add to it again.
  handover_.clear();
  PLOXA_DEBUG(kLogTarget, "peer connection closed");
}

// Runs f later on the signalling thread, or not at all if the peer connection has closed by then.
// The slot is captured by value, which keeps it alive for the task. Its pointers are read on the
// thread that normally clears them, so they need no lock.
void PeerConnectionImpl::post(std::function<void(PeerConnectionImpl&)> f) {
  signaling_->PostTask([slot = slot_, f = std::move(f)] {
    if (slot->pc != nullptr) f(*slot->pc);
  });
}

// Posts even when already on the signalling thread, so the observer is called after the current
// task has finished and not in the middle of a state change here.
void PeerConnectionImpl::notify(std::function<void(PeerConnectionObserver&)> call) {
  // Called on the signalling thread, or posted there; never under a lock of ours.
  signaling_->PostTask([slot = slot_, call = std::move(call)] {
    if (slot->observer != nullptr) call(*slot->observer);
  });
}

namespace {

// No default case, so a compiler can warn when GStreamer's enum gains a value. A value outside the
// cases falls through to kClosed; the two other mappings below work the same way.
SignalingState map_signaling(GstWebRTCSignalingState s) {
  switch (s) {
    case GST_WEBRTC_SIGNALING_STATE_STABLE:
      return SignalingState::kStable;
    case GST_WEBRTC_SIGNALING_STATE_CLOSED:
      return SignalingState::kClosed;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER:
      return SignalingState::kHaveLocalOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_OFFER:
      return SignalingState::kHaveRemoteOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_PRANSWER:
      return SignalingState::kHaveLocalPrAnswer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_PRANSWER:
      return SignalingState::kHaveRemotePrAnswer;
  }
  return SignalingState::kClosed;
}

IceConnectionState map_ice(GstWebRTCICEConnectionState s) {
  switch (s) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_NEW:
      return IceConnectionState::kNew;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING:
      return IceConnectionState::kChecking;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED:
      return IceConnectionState::kConnected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED:
      return IceConnectionState::kCompleted;
    case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED:
      return IceConnectionState::kFailed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED:
      return IceConnectionState::kDisconnected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED:
      return IceConnectionState::kClosed;
  }
  return IceConnectionState::kClosed;
}

// webrtcbin's DTLS elements, by their factories: the names of their instances are numbered.
bool is_dtls_element(GstObject* object) {
  // A bus message may come from a pad or another object that is not an element, so the type is
  // checked before the cast.
  if (!GST_IS_ELEMENT(object)) return false;
  auto* element = GST_ELEMENT(object);
  return gst::made_by(element, "dtlsdec") || gst::made_by(element, "dtlsenc");
}

PeerConnectionState map_connection(GstWebRTCPeerConnectionState s) {
  switch (s) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW:
      return PeerConnectionState::kNew;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
      return PeerConnectionState::kConnecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
      return PeerConnectionState::kConnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
      return PeerConnectionState::kDisconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
      return PeerConnectionState::kFailed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
      return PeerConnectionState::kClosed;
  }
  return PeerConnectionState::kClosed;
}

}  // namespace

// kClosed is the answer when the peer connection is closed or its thread is gone, because the task
// then leaves the initial value alone. A deferred local offer is reported as kHaveLocalOffer
// without asking webrtcbin.
SignalingState PeerConnectionImpl::signaling_state() const {
  SignalingState state = SignalingState::kClosed;
  (void)on_signaling([&] {
    if (closed_.load()) return;
    if (deferred_local_offer_) {
      state = SignalingState::kHaveLocalOffer;
      return;
    }
    GstWebRTCSignalingState s;
    g_object_get(webrtc_, "signaling-state", &s, nullptr);
    state = map_signaling(s);
  });
  return state;
}

// Our own findings outrank webrtcbin's property: a failed DTLS first, then a silent peer. If
// webrtcbin still says connected while liveness_ finds the peer silent, the result is
// kDisconnected; if DTLS has failed too, it is kFailed.
IceConnectionState PeerConnectionImpl::ice_connection_state() const {
  IceConnectionState state = IceConnectionState::kClosed;
  (void)on_signaling([&] {
    if (closed_.load()) return;
    if (dtls_failed_) {
      state = IceConnectionState::kFailed;
      return;
    }
    if (liveness_.silent()) {
      state = IceConnectionState::kDisconnected;
      return;
    }
    GstWebRTCICEConnectionState s;
    g_object_get(webrtc_, "ice-connection-state", &s, nullptr);
    state = map_ice(s);
  });
  return state;
}

// Here only a DTLS failure overrides webrtcbin. A silent peer changes the ICE state alone, so this
// may still say kConnected while ice_connection_state() says kDisconnected.
PeerConnectionState PeerConnectionImpl::peer_connection_state() const {
  PeerConnectionState state = PeerConnectionState::kClosed;
  (void)on_signaling([&] {
    if (closed_.load()) return;
    if (dtls_failed_) {
      state = PeerConnectionState::kFailed;
      return;
    }
    GstWebRTCPeerConnectionState s;
    g_object_get(webrtc_, "connection-state", &s, nullptr);
    state = map_connection(s);
  });
  return state;
}

// A one-shot task, which check_liveness() renews each time it runs to its end. Calling this while
// a task is pending would start a second chain of checks beside the first.
void PeerConnectionImpl::watch_liveness() {
  (void)signaling_->PostDelayedTask(
      [slot = slot_] {
        if (slot->pc != nullptr) slot->pc->check_liveness();
      },
      std::chrono::seconds(1));
}

void PeerConnectionImpl::check_liveness() {
  // Returning without renewing the task ends the checks for good, as after a close or a DTLS
  // failure there is nothing left to watch.
  if (closed_.load() || dtls_failed_) return;
  const auto now = std::chrono::steady_clock::now();
  GstWebRTCICEConnectionState s;
  g_object_get(webrtc_, "ice-connection-state", &s, nullptr);
  GstWebRTCPeerConnectionState connection;
  g_object_get(webrtc_, "connection-state", &connection, nullptr);
  // Connected: ICE and DTLS both.
  if (handshake_.tick(now, map_ice(s), connection == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED)) {
    fail_dtls(fmt::format("the DTLS handshake did not complete within {} s of ICE connecting",
                          HandshakeWatch::kHandshakeWithin.count()));
    // The transport has just been failed, so the liveness part is skipped and the task is not
    // renewed.
    return;
  }
  // An empty result means there is nothing to tell. Otherwise the change is passed on as an ICE
  // state, since webrtcbin raises no notification for silence that we detect ourselves.
  if (auto report = liveness_.tick(now, transport_probe_.packets_received(),
                                   transport_probe_.packets_sent(), map_ice(s))) {
    PLOXA_INFO(kLogTarget, "transport {} its peer",
               *report == IceConnectionState::kDisconnected ? "no longer hears" : "hears again");
    notify([st = *report](PeerConnectionObserver& o) { o.OnIceConnectionChange(st); });
  }
  watch_liveness();
}

// The property's name is copied because the task runs after this callback has returned.
void PeerConnectionImpl::on_state_notify(GObject* /*object*/, GParamSpec* spec, gpointer self_ptr) {
  const GstCallbackScope in_callback;
  auto* self = static_cast<PeerConnectionImpl*>(self_ptr);
  // Read when the signalling thread gets to it: observers hear the states in order, each
  // read where the rest of the peer connection's state lives.
  self->post([name = std::string(g_param_spec_get_name(spec))](PeerConnectionImpl& pc) {
    pc.handle_state_change(name);
  });
}

// Handles the four properties connected in init(). The value is read now, not when the change was
// signalled, so two quick changes of the signalling state can report the later one twice: stable
// to have-local-offer and back, both before the first task runs, gives kStable two times.
void PeerConnectionImpl::handle_state_change(const std::string& name) {
  if (name == "signaling-state") {
    GstWebRTCSignalingState s;
    g_object_get(webrtc_, "signaling-state", &s, nullptr);
    notify([st = map_signaling(s)](PeerConnectionObserver& o) { o.OnSignalingChange(st); });
  } else if (name == "ice-connection-state") {
    // A transport whose DTLS failed stays failed whatever ICE does.
    if (dtls_failed_) return;
    GstWebRTCICEConnectionState s;
    g_object_get(webrtc_, "ice-connection-state", &s, nullptr);
    // Not every ICE state is passed on: tells_ice_state() decides which ones the observer hears
    // of.
    if (!tells_ice_state(map_ice(s))) return;
    notify([st = map_ice(s)](PeerConnectionObserver& o) { o.OnIceConnectionChange(st); });
  } else if (name == "ice-gathering-state") {
    GstWebRTCICEGatheringState s;
    g_object_get(webrtc_, "ice-gathering-state", &s, nullptr);
    // Whatever is neither new nor gathering is taken as complete.
    const auto st = s == GST_WEBRTC_ICE_GATHERING_STATE_NEW         ? IceGatheringState::kNew
                    : s == GST_WEBRTC_ICE_GATHERING_STATE_GATHERING ? IceGatheringState::kGathering
                                                                    : IceGatheringState::kComplete;
    notify([st](PeerConnectionObserver& o) { o.OnIceGatheringChange(st); });
  } else if (name == "connection-state") {
    GstWebRTCPeerConnectionState s;
    g_object_get(webrtc_, "connection-state", &s, nullptr);
    auto state = map_connection(s);
    // Connected means the DTLS peer proved to hold the certificate the remote description
    // named; one that did not fails the transport as any other DTLS failure does.
    if (state == PeerConnectionState::kConnected && !dtls_failed_ && !dtls_peer_matches()) {
      // The observer is not told kConnected for this change, as the function returns before the
      // notification below.
      refuse_dtls_peer();
      return;
    }
    // The same override as in peer_connection_state(), so that the callback and the getter agree.
    if (dtls_failed_) state = PeerConnectionState::kFailed;
    notify([state](PeerConnectionObserver& o) { o.OnConnectionChange(state); });
  }
}

// A sync handler: it runs on whichever thread posts the message. Both exits return GST_BUS_DROP,
// so nothing is queued on the bus and no main loop is needed to empty it. With that reply the
// message's reference is ours, and both exits release it.
GstBusSyncReply PeerConnectionImpl::on_bus_message(GstBus* /*bus*/, GstMessage* message,
                                                   gpointer link_ptr) {
  const GstCallbackScope in_callback;
  tsan::taken_back(link_ptr);
  // Declared before the lock, so it is destroyed after it: the link is handed over only once its
  // mutex has been released.
  const tsan::HandOverOnReturn hand_over(link_ptr);  // to the bus, which frees the link
  auto& link = *static_cast<BusLink*>(link_ptr);
  // Held throughout, so the close waits for a message being handled; nothing here blocks.
  common_utils::sync::MutexLock lock(link.mutex);
  PeerConnectionImpl* self = link.pc;
  // The close has cleared pc but the handler is not yet off the bus.
  if (self == nullptr) {
    gst_message_unref(message);
    return GST_BUS_DROP;
  }
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_LATENCY: {
      // Without recalculating, sessions disagree on latency and sender reports drift apart.
      auto* pipeline = GST_BIN(gst_object_ref(self->pipeline_));
      // Recalculating works through the whole pipeline, too much for a streaming thread that holds
      // the link's mutex, so the worker does it. The task has its own pipeline reference, because
      // a close may come first. If the worker refuses the task, that reference is released here or
      // the pipeline would leak.
      if (!self->worker_->PostTask([pipeline] {
            gst_bin_recalculate_latency(pipeline);
            gst_object_unref(pipeline);
          })) {
        gst_object_unref(pipeline);
      }
      break;
    }
    case GST_MESSAGE_ERROR: {
      GError* error = nullptr;
      gst_message_parse_error(message, &error, nullptr);
      // Source and text are copied into strings, since the error and the message are both released
      // before the posted task runs.
      const std::string source = GST_OBJECT_NAME(GST_MESSAGE_SRC(message));
      const std::string text = error != nullptr ? error->message : "unknown";
      if (error != nullptr) g_error_free(error);
      PLOXA_ERROR(kLogTarget, "media pipeline error from {}: {}", source, text);
      // A DTLS element that failed (a handshake gone wrong at setup) stops the transport
      // for good, while ICE may still look connected: the layers above must hear of it.
      if (is_dtls_element(GST_MESSAGE_SRC(message))) {
        // Failing the transport touches state that lives on the signalling thread, so it is posted
        // there; if the close gets there first, the task does nothing.
        self->post([reason = "DTLS failed (" + source + ": " + text + ")"](PeerConnectionImpl& pc) {
          pc.fail_dtls(reason);
        });
      }
      break;
    }
    case GST_MESSAGE_WARNING: {
      GError* error = nullptr;
      gst_message_parse_warning(message, &error, nullptr);
      PLOXA_WARN(kLogTarget, "media pipeline warning: {}",
                 error != nullptr ? error->message : "unknown");
      if (error != nullptr) g_error_free(error);
      break;
    }
    default:
      break;
  }
  // A dropped message is ours to release: each one holds its source, and so the pipeline.
  gst_message_unref(message);
  return GST_BUS_DROP;
}

// Runs for each pad rtpbin gains, and acts on those where a stream to be sent enters. Each gets
// faster sender reports for its session and a probe that catches key-frame requests on their way
// to the encoder.
void PeerConnectionImpl::on_rtpbin_pad_added(GstElement* rtpbin, GstPad* pad, gpointer router_ptr) {
  gchar* name = gst_pad_get_name(pad);
  const bool send_sink = g_str_has_prefix(name, "send_rtp_sink_");
  // The prefix is 14 characters long, so name + 14 is where the session number starts:
  // "send_rtp_sink_2" gives session 2.
  const guint session = send_sink ? static_cast<guint>(std::strtoul(name + 14, nullptr, 10)) : 0;
  g_free(name);
  if (!send_sink) return;
  report_often(rtpbin, session);
  const auto& router = *static_cast<std::shared_ptr<KeyFrameRouter>*>(router_ptr);
  // The probe needs a holder of its own. The one passed in belongs to the signal handler and goes
  // when that is disconnected, while the probe stays as long as the pad.
  auto* holder = new std::shared_ptr<KeyFrameRouter>(router);
  tsan::handed_over(holder);  // to the probe, on the thread that sends upstream events
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, &PeerConnectionImpl::on_upstream_event,
                    holder, [](gpointer data) {
                      tsan::taken_back(data);
                      delete static_cast<std::shared_ptr<KeyFrameRouter>*>(data);
                    });
}

// The SFU scores each stream we send when our sender report for it comes, and forwards the
// layers by those scores. At the session's default 5 s minimum, a score that the loss of an
// outage had dropped to 0 stood for up to 7 s, and the layer with it. Senders report every
// half second, the reduced minimum RTP gives a session of 720 kbit/s. rtpsession also spaces
// reports by an RTCP share of the rate it sees us send: a still camera's few tens of kbit/s
// put them 1 to 2.5 s apart, and its video came back 4 to 14 s after an outage. The share is
// fixed instead, at what half-second reports of a few streams take.
void PeerConnectionImpl::report_often(GstElement* rtpbin, guint session) {
  // In nanoseconds: GST_SECOND / 2 is 500,000,000. The exact type matters, because g_object_set()
  // is variadic and reads as many bytes as the property's type says; a plain int here would be
  // misread.
  constexpr guint64 kReportInterval = GST_SECOND / 2;
  constexpr gint kSenderReportBps = 48000;
  constexpr gint kReceiverReportBps = 16000;
  GstElement* rtpsession = nullptr;
  g_signal_emit_by_name(rtpbin, "get-session", session, &rtpsession);
  // With no such session the RTCP settings stay at their defaults, and the stream is still sent.
  if (rtpsession == nullptr) return;
  g_object_set(rtpsession, "rtcp-min-interval", kReportInterval, "rtcp-rs-bandwidth",
               kSenderReportBps, "rtcp-rr-bandwidth", kReceiverReportBps, nullptr);
  gst_object_unref(rtpsession);
}

GstPadProbeReturn PeerConnectionImpl::on_upstream_event(GstPad* /*pad*/, GstPadProbeInfo* info,
                                                        gpointer router_ptr) {
  const GstCallbackScope in_callback;
  tsan::taken_back(router_ptr);
  const tsan::HandOverOnReturn hand_over(router_ptr);  // to the probe's removal, which frees it
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  // The probe sees all upstream events, such as QoS and latency. Those that are not key-frame
  // requests go on untouched.
  if (event == nullptr || !gst_video_event_is_force_key_unit(event)) return GST_PAD_PROBE_OK;
  const GstStructure* s = gst_event_get_structure(event);
  guint ssrc = 0;
  // Without an SSRC there is nothing to route by, so the request takes webrtcbin's usual way.
  if (s == nullptr || !gst_structure_get_uint(s, "ssrc", &ssrc)) return GST_PAD_PROBE_OK;
  // webrtcbin's own funnel drops requests for SSRCs missing from caps: we route them.
  auto& router = **static_cast<std::shared_ptr<KeyFrameRouter>*>(router_ptr);
  // A request the router has taken is dropped here so that it is not acted on twice. One it does
  // not take goes on upstream as if there were no probe.
  return router.route(ssrc) ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

// Null means that the transceiver has not been wrapped yet. The pointer is borrowed: the reference
// stays with transceivers_.
RtpTransceiverImpl* PeerConnectionImpl::find_transceiver(
    GstWebRTCRTPTransceiver* transceiver) const {
  for (const auto& t : transceivers_) {
    if (t->gst() == transceiver) return t.get();
  }
  return nullptr;
}

// Finds or makes the receiver in one step under the lock. The signalling thread (adding a
// transceiver) and a streaming thread (a new pad) may both ask for the same transceiver; whoever
// comes first creates the receiver and the other gets the same one. kind and config matter only to
// the first call.
ScopedRefPtr<RtpReceiverImpl> PeerConnectionImpl::ReceiveHandover::receiver_for(
    GstWebRTCRTPTransceiver* transceiver, MediaKind kind, const RtcConfiguration& config) {
  common_utils::sync::MutexLock lock(mutex_);
  auto& entry = entries_[transceiver];
  if (!entry.receiver) {
    entry.receiver =
        make_ref_counted<RtpReceiverImpl>(kind, create_random_uuid(), config, received_audio);
  }
  return entry.receiver;
}

// Returns a copy, so the caller reads it without the lock. Changes made to the entry afterwards do
// not show in it.
std::optional<PeerConnectionImpl::ReceiveHandover::Entry> PeerConnectionImpl::ReceiveHandover::find(
    GstWebRTCRTPTransceiver* transceiver) const {
  common_utils::sync::MutexLock lock(mutex_);
  auto it = entries_.find(transceiver);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void PeerConnectionImpl::ReceiveHandover::set_audio_level_id(GstWebRTCRTPTransceiver* transceiver,
                                                             int id) {
  common_utils::sync::MutexLock lock(mutex_);
  // An id for a transceiver that has no entry yet is dropped, not remembered.
  if (auto it = entries_.find(transceiver); it != entries_.end()) it->second.audio_level_id = id;
}

void PeerConnectionImpl::ReceiveHandover::set_remote_ssrcs(
    std::map<std::uint32_t, std::string> ssrcs) {
  common_utils::sync::MutexLock lock(mutex_);
  // Replaces the whole table. An SSRC missing from the new one is unknown from here on.
  remote_ssrcs_ = std::move(ssrcs);
}

std::optional<std::string> PeerConnectionImpl::ReceiveHandover::mid_of(std::uint32_t ssrc) const {
  common_utils::sync::MutexLock lock(mutex_);
  auto it = remote_ssrcs_.find(ssrc);
  if (it == remote_ssrcs_.end()) return std::nullopt;
  return it->second;
}

// Says whether a new stream should be held back from the transceiver webrtcbin gave it. Suppose
// the remote description names SSRC 1111 for mid "0". Stream 1111 on mid "0" goes ahead, but on
// mid "1", or on a transceiver without a mid, it waits. Stream 2222 waits as well, because the
// table has entries and it is not among them.
bool PeerConnectionImpl::ReceiveHandover::must_wait(std::uint32_t ssrc,
                                                    const std::optional<std::string>& given_mid,
                                                    GstWebRTCRTPTransceiver* transceiver,
                                                    MediaKind stream_kind) const {
  common_utils::sync::MutexLock lock(mutex_);
  if (auto it = remote_ssrcs_.find(ssrc); it != remote_ssrcs_.end()) return it->second != given_mid;
  if (!remote_ssrcs_.empty()) return true;
  // A peer that names no SSRCs: webrtcbin placed the stream by other means; trust it unless
  // the kinds disagree.
  auto it = entries_.find(transceiver);
  // A transceiver without an entry has no receiver yet, so no kind can disagree and the stream
  // goes ahead.
  return it != entries_.end() && it->second.receiver->media_type() != stream_kind;
}

namespace {

GstPadProbeReturn drop_packets(GstPad* /*pad*/, GstPadProbeInfo* /*info*/, gpointer /*unused*/) {
  return GST_PAD_PROBE_DROP;
}

}  // namespace

void PeerConnectionImpl::ReceiveHandover::hold(GstPad* pad, std::uint32_t ssrc) {
  // Dropped, not blocked: the stream's thread must not stall webrtcbin while it waits.
  const gulong probe = gst_pad_add_probe(
      pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      &drop_packets, nullptr, nullptr);
  common_utils::sync::MutexLock lock(mutex_);
  // The reference keeps the pad alive while it waits, and the probe's id is kept so that the drop
  // can be lifted. Whoever takes the entry out of the list must release the pad.
  waiting_.push_back({GST_PAD(gst_object_ref(pad)), ssrc, probe});
}

// Empties the list and passes its pad references to the caller, who can then link pads without
// holding the lock. Each entry has to be released or given to put_back().
std::vector<PeerConnectionImpl::ReceiveHandover::Waiting>
PeerConnectionImpl::ReceiveHandover::take_waiting() {
  common_utils::sync::MutexLock lock(mutex_);
  return std::exchange(waiting_, {});
}

void PeerConnectionImpl::ReceiveHandover::put_back(std::vector<Waiting> waiting) {
  common_utils::sync::MutexLock lock(mutex_);
  // Appends instead of assigning: a streaming thread may have held another pad since
  // take_waiting().
  waiting_.insert(waiting_.end(), waiting.begin(), waiting.end());
}

// The contents are swapped into locals so that the receivers and pads are released after the lock
// has gone. Their cleanup then cannot run into this mutex.
void PeerConnectionImpl::ReceiveHandover::clear() {
  std::unordered_map<GstWebRTCRTPTransceiver*, Entry> gone;
  std::vector<Waiting> waiting;
  {
    common_utils::sync::MutexLock lock(mutex_);
    gone.swap(entries_);
    waiting.swap(waiting_);
    remote_ssrcs_.clear();
  }
  for (auto& w : waiting) gst_object_unref(w.pad);
}

namespace {

// The kind the stream's own caps say it carries.
MediaKind stream_kind(GstPad* pad) {
  // A pad that has not negotiated has no current caps, so what it could carry is asked for
  // instead. Both calls return a reference, released below.
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (caps == nullptr) caps = gst_pad_query_caps(pad, nullptr);
  const gchar* media = caps != nullptr && !gst_caps_is_empty(caps)
                           ? gst_structure_get_string(gst_caps_get_structure(caps, 0), "media")
                           : nullptr;
  // Anything but "audio" counts as video, including caps that are missing, empty or without a
  // media field.
  const MediaKind kind = media != nullptr && std::string_view(media) == "audio" ? MediaKind::kAudio
                                                                                : MediaKind::kVideo;
  if (caps != nullptr) gst_caps_unref(caps);
  return kind;
}

// The stream's SSRC: from its caps, else from the name of rtpbin's pad behind webrtcbin's.
std::optional<std::uint32_t> stream_ssrc(GstPad* pad) {
  std::optional<std::uint32_t> out;
  if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
    guint ssrc = 0;
    if (!gst_caps_is_empty(caps) &&
        gst_structure_get_uint(gst_caps_get_structure(caps, 0), "ssrc", &ssrc)) {
      out = ssrc;
    }
    gst_caps_unref(caps);
  }
  // Only a ghost pad has a target behind it whose name could be read.
  if (out || !GST_IS_GHOST_PAD(pad)) return out;
  if (GstPad* target = gst_ghost_pad_get_target(GST_GHOST_PAD(pad))) {
    guint session = 0;
    guint ssrc = 0;
    guint pt = 0;
    // "recv_rtp_src_0_1111_96" yields session 0, SSRC 1111 and payload type 96. All three must
    // parse, or the SSRC stays unknown and on_pad_added() goes ahead without asking must_wait().
    if (std::sscanf(GST_PAD_NAME(target), "recv_rtp_src_%u_%u_%u", &session, &ssrc, &pt) == 3)
      out = ssrc;
    gst_object_unref(target);
  }
  return out;
}

// Nullopt means that no mid has been assigned yet. must_wait() treats that as different from any
// mid the remote description names.
std::optional<std::string> transceiver_mid(GstWebRTCRTPTransceiver* transceiver) {
  gchar* mid = nullptr;
  g_object_get(transceiver, "mid", &mid, nullptr);
  if (mid == nullptr) return std::nullopt;
  std::string out = mid;
  g_free(mid);
  return out;
}

}  // namespace

void PeerConnectionImpl::on_pad_added(GstElement* /*webrtc*/, GstPad* pad, gpointer self_ptr) {
  const GstCallbackScope in_callback;
  // A streaming thread: the new stream is linked here and now, its receiver found (or made)
  // through the hand-over; the signalling thread wraps its transceiver afterwards.
  auto* self = static_cast<PeerConnectionImpl*>(self_ptr);
  // webrtcbin also announces the sink pads requested for sending; only source pads carry received
  // streams.
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  GstWebRTCRTPTransceiver* gst_transceiver = nullptr;
  // This property read returns a reference, which both paths below have to release.
  g_object_get(pad, "transceiver", &gst_transceiver, nullptr);
  if (gst_transceiver == nullptr) return;
  const MediaKind kind = stream_kind(pad);
  if (const auto ssrc = stream_ssrc(pad);
      ssrc &&
      self->handover_.must_wait(*ssrc, transceiver_mid(gst_transceiver), gst_transceiver, kind)) {
    gst_object_unref(gst_transceiver);
    self->handover_.hold(pad, *ssrc);
    PLOXA_DEBUG(kLogTarget, "a new stream waits for the description that names it");
    // The description may have arrived between must_wait() and hold(), and then nothing else might
    // look at this pad again. One attempt is therefore posted after the pad is in the list.
    self->post([](PeerConnectionImpl& pc) { pc.place_waiting_streams(); });
    return;
  }
  auto receiver = self->handover_.receiver_for(gst_transceiver, kind, self->config_);
  // receiver_for() has just made the entry, so find() has a value. This relies on the close
  // emptying the hand-over only after the streaming threads have stopped.
  const int level_id = self->handover_.find(gst_transceiver)->audio_level_id;
  gst_object_unref(gst_transceiver);
  if (auto status = receiver->attach(GST_BIN(self->pipeline_), pad, level_id); !status) {
    PLOXA_ERROR(kLogTarget, "cannot receive on a new stream: {}", status.error().message);
  }
  // Posted even if attaching failed: the transceiver exists in webrtcbin all the same and needs
  // its wrapper.
  self->post([](PeerConnectionImpl& pc) { pc.adopt_transceivers(); });
}

// Tries every held stream once: its SSRC gives a mid, the mid a transceiver, and that one's
// receiver takes the pad. Streams whose mid or transceiver is still unknown go back to the list
// for a later call. It reads transceivers_, so it belongs on the signalling thread.
void PeerConnectionImpl::place_waiting_streams() {
  std::vector<ReceiveHandover::Waiting> still;
  for (auto& w : handover_.take_waiting()) {
    RtpTransceiverImpl* own = nullptr;
    if (const auto mid = handover_.mid_of(w.ssrc)) {
      for (const auto& t : transceivers_) {
        if (t->receiver_impl() != nullptr && t->mid() == mid) own = t.get();
      }
    }
    if (own == nullptr) {
      still.push_back(w);
      continue;
    }
    const auto entry = handover_.find(own->gst());
    const int level_id = entry ? entry->audio_level_id : 0;
    if (auto status = own->receiver_impl()->attach(GST_BIN(pipeline_), w.pad, level_id); !status) {
      PLOXA_ERROR(kLogTarget, "cannot receive on a new stream: {}", status.error().message);
    } else {
      PLOXA_DEBUG(kLogTarget, "a waiting stream reached its receiver");
    }
    // Lifted only after the attach, because packets let through earlier would meet an unlinked pad
    // and return a flow error into webrtcbin. A stream whose attach failed is let go here too and
    // is not tried again.
    gst_pad_remove_probe(w.pad, w.probe);
    gst_object_unref(w.pad);
  }
  handover_.put_back(std::move(still));
}

void PeerConnectionImpl::on_ice_candidate(GstElement* /*webrtc*/, guint mline, gchar* candidate,
                                          gpointer self_ptr) {
  const GstCallbackScope in_callback;
  auto* self = static_cast<PeerConnectionImpl*>(self_ptr);
  // The candidate's text belongs to the signal's emission, so it is copied for the posted call. A
  // null one becomes an empty string.
  self->notify([mline, text = std::string(candidate != nullptr ? candidate : "")](
                   PeerConnectionObserver& o) { o.OnIceCandidate(static_cast<int>(mline), text); });
}

namespace {

// The calls below start with this as their result. It stays in place when the peer connection is
// closed or the signalling thread cannot run the task.
RtcError closed_error() {
  return {ErrorKind::kInvalidState, "peer connection is closed"};
}

}  // namespace

Status PeerConnectionImpl::AddIceCandidate(int mline_index, const std::string& candidate) {
  // A candidate is a single SDP line, so a line break would make it more than one. A negative
  // index has to stop here as well: cast to guint, -1 would become 4294967295.
  if (mline_index < 0 || candidate.find_first_of("\r\n") != std::string::npos) {
    return RtcError{ErrorKind::kInvalidArgument, "invalid ICE candidate"};
  }
  Status status = closed_error();
  (void)on_signaling([&] {
    if (closed_.load()) return;
    g_signal_emit_by_name(webrtc_, "add-ice-candidate", static_cast<guint>(mline_index),
                          candidate.c_str());
    // Success means that webrtcbin was given the candidate. The signal returns nothing, so an
    // unusable candidate does not show here.
    status = Status{};
  });
  return status;
}

Result<ScopedRefPtr<RtpTransceiverInterface>> PeerConnectionImpl::AddTransceiver(MediaKind kind) {
  Result<ScopedRefPtr<RtpTransceiverInterface>> out = closed_error();
  (void)on_signaling([&] {
    if (!closed_.load()) out = add_receive_transceiver(kind);
  });
  return out;
}

// The wrapper gets an empty sender, which is why the loops over transceivers_ check sender_impl()
// for null before using it.
Result<ScopedRefPtr<RtpTransceiverInterface>> PeerConnectionImpl::add_receive_transceiver(
    MediaKind kind) {
  GstCaps* caps = codec_caps(kind, false);
  GstWebRTCRTPTransceiver* gst_transceiver = nullptr;
  g_signal_emit_by_name(webrtc_, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV,
                        caps, &gst_transceiver);
  gst_caps_unref(caps);
  if (gst_transceiver == nullptr)
    return RtcError{ErrorKind::kInternal, "webrtcbin refused a transceiver"};
  // Lets lost packets be requested again. It is set for video only, here and in
  // add_send_transceiver().
  if (kind == MediaKind::kVideo) g_object_set(gst_transceiver, "do-nack", TRUE, nullptr);
  // Taken from the hand-over, not made here, so that a pad which later appears for this
  // transceiver is attached to the receiver the caller already holds.
  auto receiver = handover_.receiver_for(gst_transceiver, kind, config_);
  auto transceiver = make_ref_counted<RtpTransceiverImpl>(
      gst_transceiver, kind, ScopedRefPtr<RtpSenderImpl>(), receiver, signaling_);
  gst_object_unref(gst_transceiver);
  transceivers_.push_back(transceiver);
  return ScopedRefPtr<RtpTransceiverInterface>(transceiver);
}

Result<ScopedRefPtr<RtpTransceiverInterface>> PeerConnectionImpl::AddTransceiver(
    MediaStreamTrack track, const RtpTransceiverInit& init) {
  // Checked before the hop to the signalling thread, so a missing track gives this error even on a
  // closed peer connection.
  if (!track) return RtcError{ErrorKind::kInvalidArgument, "no track given"};
  Result<ScopedRefPtr<RtpTransceiverInterface>> out = closed_error();
  (void)on_signaling([&] {
    if (!closed_.load()) out = add_send_transceiver(track, init);
  });
  return out;
}

// A released slot is reused if one fits. Otherwise the sending branch is built first and linked to
// a newly requested webrtcbin pad, which brings its own transceiver. The wrapper joins
// transceivers_ at the very end, so no failure leaves a half-made one in the list. Every exit
// after the branch is built has to release src.
Result<ScopedRefPtr<RtpTransceiverInterface>> PeerConnectionImpl::add_send_transceiver(
    const MediaStreamTrack& track, const RtpTransceiverInit& init) {
  if (auto reused = reuse_send_slot(track, init)) return *reused;
  const MediaKind kind = track->media_kind();
  auto sender = make_ref_counted<RtpSenderImpl>(kind, init.stream_ids, signaling_);
  auto src = sender->build_branch(GST_BIN(pipeline_), config_, init.send_encodings);
  if (!src) return src.error();
  stats::PacketSendDelay::watch_send_branch(src.value(), transport_probe_.send_delay());
  if (kind == MediaKind::kVideo) SendSideBwe::pace_branch(src.value(), bwe_);
  GstPad* sink = gst_element_request_pad_simple(webrtc_, "sink_%u");
  // The order matters: linking is tried only if webrtcbin gave a pad at all.
  if (sink == nullptr || gst_pad_link(src.value(), sink) != GST_PAD_LINK_OK) {
    gst_object_unref(src.value());
    if (sink != nullptr) gst_object_unref(sink);
    return RtcError{ErrorKind::kInternal, "could not link a sender into webrtcbin"};
  }
  GstWebRTCRTPTransceiver* gst_transceiver = nullptr;
  g_object_get(sink, "transceiver", &gst_transceiver, nullptr);
  gst_object_unref(sink);
  if (gst_transceiver == nullptr) {
    gst_object_unref(src.value());
    return RtcError{ErrorKind::kInternal, "webrtcbin made no transceiver"};
  }
  // Fixed caps with our SSRC let webrtcbin offer before the first frame is encoded.
  GstCaps* caps = codec_caps(kind, true);
  gst_caps_set_simple(caps, "ssrc", G_TYPE_UINT, sender->ssrc(), nullptr);
  g_object_set(gst_transceiver, "direction", to_gst(init.direction), "codec-preferences", caps,
               nullptr);
  gst_caps_unref(caps);
  if (kind == MediaKind::kVideo) g_object_set(gst_transceiver, "do-nack", TRUE, nullptr);
  GstWebRTCRTPSender* gst_sender = nullptr;
  g_object_get(gst_transceiver, "sender", &gst_sender, nullptr);
  // The sender gets its GStreamer counterpart and its branch before it gets a track, so both are
  // in place when media starts.
  sender->attach_gst_sender(gst_sender, src.value());
  if (gst_sender != nullptr) gst_object_unref(gst_sender);
  gst_object_unref(src.value());
  auto receiver = handover_.receiver_for(gst_transceiver, kind, config_);
  auto transceiver =
      make_ref_counted<RtpTransceiverImpl>(gst_transceiver, kind, sender, receiver, signaling_);
  gst_object_unref(gst_transceiver);
  sender->SetTrack(track.get());
  // With several encodings there are several SSRCs, and a key-frame request names just one. Each
  // is registered so that on_upstream_event() can route it to this sender.
  for (const auto ssrc : sender->ssrcs()) router_->add(ssrc, sender);
  transceivers_.push_back(transceiver);
  return ScopedRefPtr<RtpTransceiverInterface>(transceiver);
}

// A snapshot: transceivers added later do not show in it. The close stops them but leaves them in
// the list, so they can still be returned afterwards. If the signalling thread is gone, the result
// is empty.
std::vector<ScopedRefPtr<RtpTransceiverInterface>> PeerConnectionImpl::GetTransceivers() const {
  std::vector<ScopedRefPtr<RtpTransceiverInterface>> out;
  (void)on_signaling([&] { out.assign(transceivers_.begin(), transceivers_.end()); });
  return out;
}

// The result has two layers. Nullopt means that no slot fits and a new transceiver should be
// built; an error inside means that a slot fitted but refused, and add_send_transceiver() then
// returns that error instead of building one.
std::optional<Result<ScopedRefPtr<RtpTransceiverInterface>>> PeerConnectionImpl::reuse_send_slot(
    const MediaStreamTrack& track, const RtpTransceiverInit& init) {
  const MediaKind kind = track->media_kind();
  // The number of encodings a slot must have: three for video with three send encodings, one for
  // video with none given, and one for audio whatever was passed.
  const std::size_t wanted =
      kind == MediaKind::kAudio ? 1 : std::max<std::size_t>(1, init.send_encodings.size());
  for (auto& t : transceivers_) {
    RtpSenderImpl* sender = t->sender_impl();
    // Only slots given up through remove_track() qualify, and kind and direction must match
    // exactly. A send-only slot keeps its direction when released, so it fits a later send-only
    // request.
    if (sender == nullptr || !t->released() || t->media_type() != kind ||
        t->direction() != init.direction) {
      continue;
    }
    // The slot's send path is kept: same number of encodings, same SSRCs and rids.
    RtpParameters parameters = sender->GetParameters();
    if (parameters.encodings.size() != wanted) continue;
    // Both bounds are needed. Audio may come with more encodings than the one slot, and the extra
    // ones are ignored; video with no encodings copies nothing and keeps the slot's old settings.
    for (std::size_t i = 0; i < init.send_encodings.size() && i < wanted; ++i) {
      RtpEncodingParameters e = init.send_encodings[i];
      e.ssrc = parameters.encodings[i].ssrc;
      e.rid = parameters.encodings[i].rid;
      parameters.encodings[i] = e;
    }
    if (auto status = sender->SetParameters(parameters); !status) return {status.error()};
    if (!sender->SetTrack(track.get())) {
      return {RtcError{ErrorKind::kInvalidArgument, "the slot refused the track"}};
    }
    // Cleared only after parameters and track were both accepted, so a slot that refused stays
    // marked as free.
    t->set_released(false);
    return {ScopedRefPtr<RtpTransceiverInterface>(t)};
  }
  return std::nullopt;
}

Status PeerConnectionImpl::RemoveTrackOrError(RtpSenderInterface* sender) {
  Status status = closed_error();
  (void)on_signaling([&] {
    if (!closed_.load()) status = remove_track(sender);
  });
  return status;
}

Status PeerConnectionImpl::remove_track(RtpSenderInterface* sender) {
  for (auto& t : transceivers_) {
    // A transceiver made only to receive has a null sender_impl(), so a null argument would match
    // it without the second test.
    if (t->sender_impl() != sender || sender == nullptr) continue;
    t->sender_impl()->SetTrack(nullptr);
    // Released is not stopped: the transceiver and its sending branch stay, and reuse_send_slot()
    // can give them to another track.
    t->set_released(true);
    // Only a send-and-receive slot changes, to receive-only, so that the remote side's stream goes
    // on. Any other direction is left as it is.
    const auto d = t->direction();
    // The m-line stays active (it cannot come back from inactive); it just carries nothing.
    if (d == RtpTransceiverDirection::kSendRecv)
      (void)t->SetDirectionWithError(RtpTransceiverDirection::kRecvOnly);
    return {};
  }
  return RtcError{ErrorKind::kInvalidArgument, "sender does not belong to this peer connection"};
}

}  // namespace ploxa::webrtc
