// The media action emitter's joining, publishing, consuming and leaving: each posts the
// manager's action on its queue; a continuation runs once with the action's result.
#include <type_traits>
#include <utility>

#include "ploxa/soup/media/adaptive_layers.h"
#include "ploxa/soup/media/emitter.h"
#include "ploxa/soup/media/producers.h"
#include "ploxa/soup/media/recv_transport.h"

namespace ploxa::soup::media {

namespace {

// Posts `action`; its result goes to `then`. An action that never runs (the queue has closed)
// still answers, with its "TaskAborted" failure, so the owner never waits for it.
template <task_queue::Action<MediasoupManagerState> A, class T>
void post_then(const ManagerQueuePtr& queue, A action, ManagerContinuation<T> then) {
  queue->post_with_callback(std::move(action),
                            [then = std::move(then)](task_queue::ActionResult<A> result) mutable {
                              // Moving the continuation into a local releases it and its captures
                              // when this callback returns, not when the queue gets round to
                              // destroying the lambda. An empty continuation is allowed, and the
                              // result is then dropped.
                              auto owned = std::move(then);
                              if (owned) owned(std::move(result));
                            });
}

// Pauses or resumes a consumer known only by its id: the peer and media tag its log lines and
// SFU request name come from the consumer's own app data.
template <bool Pause>
struct SetConsumerPausedById {
  using Success = bool;
  using Error = MediasoupManagerError;
  // The name is that of the action run inside, not of this wrapper.
  static constexpr std::string_view kName =
      Pause ? "MediasoupManagerActionPauseConsumer" : "MediasoupManagerActionResumeConsumer";
  std::string consumer_id;

  boost::asio::awaitable<ManagerResult<bool>> run(MediasoupManagerState& state,
                                                  ManagerQueuePtr queue) && {
    // Both keep their defaults when the consumer is not in the map or its app data lacks them. The
    // inner action still runs, and it decides what an unknown id means.
    core_types::MediaTag tag;
    core_types::PeerId peer;
    if (auto found = state.consumers.find(consumer_id); found != state.consumers.end()) {
      if (auto text = found->second.get_media_tag()) tag = core_types::MediaTag::tag(*text);
      if (auto text = found->second.get_peer_id()) {
        // A peer id that does not parse is passed over, so bad app data does not stop the pause or
        // resume.
        if (auto parsed = core_types::PeerId::from_str(*text); parsed.ok()) peer = *parsed;
      }
    }
    using Inner = std::conditional_t<Pause, MediasoupManagerActionPauseConsumer,
                                     MediasoupManagerActionResumeConsumer>;
    // The id is moved away only now, after the lookup that reads it.
    Inner inner{mc::ConsumerId{std::move(consumer_id)}, std::move(tag), peer};
    // The inner action is awaited in place rather than posted, so the lookup and the pause or
    // resume form one queued action. It lives in this coroutine's frame until its result is back.
    co_return co_await std::move(inner).run(state, std::move(queue));
  }
};

}  // namespace

// Can be called repeatedly: once the device is loaded, the action answers with success and does
// not use the new capabilities.
void MediasoupEmitter::ensure_loaded(mediasoupclient::RtpCapabilities router_rtp_capabilities,
                                     ManagerContinuation<void> then) {
  post_then(queue(), MediasoupManagerActionEnsureLoaded{std::move(router_rtp_capabilities)},
            std::move(then));
}

void MediasoupEmitter::update_peer_connection_config(
    common_utils::url::UrlParameters url_parameters,
    std::shared_ptr<const core_types::room::RoomInfo> room_info, ManagerContinuation<void> then) {
  MediasoupManagerActionUpdatePeerConnectionConfig action;
  action.url_parameters = std::move(url_parameters);
  // The room info is shared and const, so its values are copied. Without it the action still
  // reaches update_room, with its default STUN URLs and ICE config.
  if (room_info) {
    action.stun_urls = room_info->stun;
    action.room_ice_config = room_info->ice_config;
  }
  post_then(queue(), std::move(action), std::move(then));
}

// The methods here that take a label have no continuation: a failure is logged under that label
// and the caller is not told. The methods with a continuation report through it instead.
void MediasoupEmitter::update_proxy_url(std::string_view label,
                                        std::optional<std::string> proxy_url) {
  send_and_log_error(
      label, MediasoupManagerActionUpdatePeerConnectionConfigProxyUrl{std::move(proxy_url)});
}

void MediasoupEmitter::send_track(std::string_view label, MediasoupManagerActionSendTrack action) {
  send_and_log_error(label, std::move(action));
}

void MediasoupEmitter::pause_producer(std::string_view label, core_types::MediaTag media_tag,
                                      bool no_track) {
  send_and_log_error(label, MediasoupManagerActionPauseProducer{std::move(media_tag), no_track});
}

void MediasoupEmitter::close_producer(std::string_view label, std::string producer_id) {
  send_and_log_error(label, MediasoupManagerActionCloseProducer{std::move(producer_id)});
}

// The action runs forget_producers and nothing else; emptying the transport slots and closing the
// consumers is left to teardown.
void MediasoupEmitter::clear_producers(std::string_view label) {
  send_and_log_error(label, MediasoupManagerActionClearProducers{});
}

// The settings and the flag are those of this call, while the producers they are judged against
// are read when the action runs.
void MediasoupEmitter::update_adaptive_layer_processor_state(
    std::string_view label, api_settings::PloxaPublishingSettings publishing,
    bool allow_adaptive_layers) {
  send_and_log_error(label, MediasoupManagerActionUpdateAdaptiveLayerProcessorState{
                                std::move(publishing), allow_adaptive_layers});
}

void MediasoupEmitter::create_recv_transport(ManagerContinuation<void> then) {
  post_then(queue(), MediasoupManagerActionCreateRecvTransport{}, std::move(then));
}

void MediasoupEmitter::sent_bytes(ManagerContinuation<SentBytes> then) {
  post_then(queue(), MediasoupManagerActionSentBytes{}, std::move(then));
}

// Call ensure_loaded first: the device has capabilities to give only once it is loaded, and its
// error otherwise comes back through the continuation.
void MediasoupEmitter::rtp_capabilities(
    ManagerContinuation<mediasoupclient::RtpCapabilities> then) {
  post_then(queue(), MediasoupManagerActionRtpCapabilities{}, std::move(then));
}

void MediasoupEmitter::consume(mc::ConsumerOptions options,
                               ManagerContinuation<mc::ConsumerDetails> then) {
  post_then(queue(), MediasoupManagerActionConsume{std::move(options)}, std::move(then));
}

// The consumer's tag and peer are looked up when the action runs, not here, because the manager's
// state is reached through its queue.
void MediasoupEmitter::resume_consumer(std::string consumer_id, ManagerContinuation<bool> then) {
  post_then(queue(), SetConsumerPausedById<false>{std::move(consumer_id)}, std::move(then));
}

void MediasoupEmitter::pause_consumer(std::string consumer_id, ManagerContinuation<bool> then) {
  post_then(queue(), SetConsumerPausedById<true>{std::move(consumer_id)}, std::move(then));
}

// Posts the same action as close_consumer, but hands the result to the continuation where that one
// only logs a failure.
void MediasoupEmitter::close_consumer_then(std::string consumer_id, bool server_closed,
                                           ManagerContinuation<void> then) {
  post_then(
      queue(),
      MediasoupManagerActionCloseConsumer{mc::ConsumerId{std::move(consumer_id)}, server_closed},
      std::move(then));
}

// Ends the session but keeps the manager and its queue, so actions posted later still run.
// recreate is the call that replaces both.
void MediasoupEmitter::teardown(ManagerContinuation<void> then) {
  post_then(queue(), MediasoupManagerActionTeardown{}, std::move(then));
}

}  // namespace ploxa::soup::media
