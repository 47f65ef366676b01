/*
 * Connects the call manager to the outside: events to the host, requests to the SFU and actions to
 * the mediasoup side. Events go into a channel, while the SFU and mediasoup bodies here have
 * nothing behind them and refuse. A refusal is logged, and where the caller passed a continuation
 * it is called with the error, so that a waiting event still gets its answer. The rest turns
 * signals and server records into signalling values or log text.
 */
#include "ploxa/call_manager/actor/emitters.h"

#include "ploxa/call_manager/actor/responder.h"
#include "ploxa/call_manager/actor/signal.h"
#include "ploxa/common_utils/runtime/mpsc.h"
#include "ploxa/soup/messages/messages.h"

namespace ploxa::call_manager {

// Needs every record type to be default constructible. The view is returned after the temporary
// signal is gone, so signal_tag must return text that does not live inside the signal.
std::string_view Signal::name() const {
  // The signalling client's own tag, read off an empty record of the same case.
  return std::visit(
      [](const auto& record) {
        return soup::signalling::signal_tag(
            soup::signalling::Signal(std::in_place_type<std::decay_t<decltype(record)>>));
      },
      value);
}

// Consumes the signal: the record is moved out, and the object must not be read afterwards.
soup::signalling::Signal Signal::to_signalling() && {
  return std::visit([](auto&& record) { return soup::signalling::Signal(std::move(record)); },
                    std::move(value));
}

// The sender sits behind a shared pointer to const, so copies of the emitter feed the same
// channel.
ExternalEventEmitter::ExternalEventEmitter(
    common_utils::runtime::mpsc::UnboundedSender<Emittable> sender)
    : sender_(std::make_shared<const common_utils::runtime::mpsc::UnboundedSender<Emittable>>(
          std::move(sender))) {}

// An emitter without a sender and one whose receiver is gone end the same way: the event is
// dropped and an error is logged. The caller is not told.
void ExternalEventEmitter::emit(Emittable emittable) const {
  if (sender_) {
    auto unsent = sender_->send(std::move(emittable));
    if (!unsent) return;
  }
  // The channel's own description of a send to a gone receiver.
  PLOXA_ERROR(kLogTarget, "Error forwarding external event: {}", "SendError { .. }");
}

namespace {

void refuse(std::string_view label) {
  PLOXA_ERROR(kLogTarget, "Mediasoup action {} failed: {}", label,
              MediasoupManagerError::no_media_session_manager().text());
}
// The continuation runs before this returns, on the caller's thread, so callers must be ready for
// a synchronous answer. An empty continuation is allowed.
template <class T>
void refuse_then(std::string_view label, MediasoupContinuation<T>& then) {
  refuse(label);
  if (then) then(common_utils::errors::fail(MediasoupManagerError::no_media_session_manager()));
}

}  // namespace

// The request is dropped unsent, and on_sent hears ChannelNotOpen before this returns.
void ExternalSfuEmitter::send_and_wait_sent(
    SoupRequest request,
    UniqueFunction<void(common_utils::errors::Result<void, SignallingError>)> on_sent) {
  PLOXA_ERROR(kLogTarget, "No send queue for {}", request.name());
  if (on_sent) on_sent(SignallingError::plain(SignallingError::Kind::ChannelNotOpen));
}

// Shows the track by id and the encodings by count, so neither object is written out in full.
std::string SendTrackAction::debug_string() const {
  return record_debug_text(
      "MediasoupManagerActionSendTrack",
      {{"media_tag", call_manager::debug_text(media_tag)},
       {"track", track ? "Some(" + (*track)->id() + ")" : std::string("None")},
       {"encodings", std::to_string(encodings.size())},
       {"max_spatial_layer",
        max_spatial_layer ? mediasoupclient::debug_string(*max_spatial_layer) : "None"},
       {"paused", call_manager::debug_text(paused)},
       {"ignore_audio_level", call_manager::debug_text(ignore_audio_level)},
       {"preferred_codec", preferred_codec ? std::string(api_settings::codec_str(*preferred_codec))
                                           : std::string("None")}});
}

// The label names the action in the log line; the continuation receives the same error whatever
// the label.
void ExternalMediasoupEmitter::ensure_loaded(mediasoupclient::RtpCapabilities,
                                             MediasoupContinuation<Unit> then) {
  refuse_then("JoinAsNewPeer EnsureLoaded", then);
}
void ExternalMediasoupEmitter::update_peer_connection_config(
    common_utils::url::UrlParameters, std::shared_ptr<const core_types::room::RoomInfo>,
    MediasoupContinuation<Unit> then) {
  refuse_then("JoinAsNewPeer UpdatePeerConnectionConfig", then);
}
// Without a continuation there is nobody to tell, so this and the producer actions below leave
// just the log line.
void ExternalMediasoupEmitter::update_proxy_url(std::string_view label,
                                                std::optional<std::string>) {
  refuse(label);
}
void ExternalMediasoupEmitter::send_track(std::string_view label, SendTrackAction) {
  refuse(label);
}
void ExternalMediasoupEmitter::pause_producer(std::string_view label, core_types::MediaTag, bool) {
  refuse(label);
}
void ExternalMediasoupEmitter::close_producer(std::string_view label, std::string) {
  refuse(label);
}
void ExternalMediasoupEmitter::clear_producers(std::string_view label) {
  refuse(label);
}
void ExternalMediasoupEmitter::update_adaptive_layer_processor_state(
    std::string_view label, api_settings::PloxaPublishingSettings, bool) {
  refuse(label);
}
void ExternalMediasoupEmitter::create_recv_transport(MediasoupContinuation<Unit> then) {
  refuse_then("create recv transport", then);
}
void ExternalMediasoupEmitter::rtp_capabilities(
    MediasoupContinuation<mediasoupclient::RtpCapabilities> then) {
  refuse_then("rtp capabilities", then);
}
void ExternalMediasoupEmitter::consume(mediasoupclient::api::ConsumerOptions,
                                       MediasoupContinuation<state::ConsumerDetails> then) {
  refuse_then("consume", then);
}
// The bool belongs to the success case; here the continuation gets an error, which is not the same
// as false.
void ExternalMediasoupEmitter::resume_consumer(std::string, MediasoupContinuation<bool> then) {
  refuse_then("resume consumer", then);
}
void ExternalMediasoupEmitter::pause_consumer(std::string, MediasoupContinuation<bool> then) {
  refuse_then("pause consumer", then);
}
void ExternalMediasoupEmitter::close_consumer_then(std::string, bool,
                                                   MediasoupContinuation<Unit> then) {
  refuse_then("close consumer", then);
}
void ExternalMediasoupEmitter::sent_bytes(
    MediasoupContinuation<std::unordered_map<core_types::MediaTag, std::uint64_t>> then) {
  refuse_then("sent bytes", then);
}
void ExternalMediasoupEmitter::teardown(MediasoupContinuation<Unit> then) {
  refuse_then("teardown", then);
}
// Does nothing and, unlike the other actions, logs nothing.
void ExternalMediasoupEmitter::recreate() {}

}  // namespace ploxa::call_manager

namespace ploxa::call_manager {

// Presences appear as a count, and permissions only as present or absent. Doubled braces are fmt's
// escape for a literal brace.
std::string ServerAck::debug_string() const {
  return fmt::format(
      "ServerAck {{ full_participants_count: {}, active_count: {}, passive_count: {}, "
      "presences: {}, permissions: {} }}",
      full_participants_count, call_manager::debug_text(active_count),
      call_manager::debug_text(passive_count), presences.size(), permissions ? "Some(..)" : "None");
}

std::string ServerPresenceUpdate::debug_string() const {
  // Depends on the order of the variant's alternatives: index 0 is the present case, and anything
  // else prints as Left.
  const char* kind = update.index() == 0 ? "Present" : "Left";
  return fmt::format(
      "{} {{ from: {}, full_participants_count: {}, active_count: {}, "
      "passive_count: {} }}",
      kind, from.to_string(), call_manager::debug_text(full_participants_count),
      call_manager::debug_text(active_count), call_manager::debug_text(passive_count));
}

}  // namespace ploxa::call_manager
