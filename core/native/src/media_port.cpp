/*
 * Carries media requests from the call manager to the media session manager and brings outcomes
 * back in the call manager's own types. An outcome mostly returns by one of three routes: an event
 * posted to the call manager, a direct answer to a responder, or a continuation the caller passed
 * in. These routes wrap their callbacks to run at most once and convert errors on the way. The
 * event route needs `set_call_manager` to have run first, or the process stops. Network changes
 * and given-up recoveries arrive separately, through a callback object which that same call
 * installs.
 */
#include "media_port.h"

#include <type_traits>
#include <utility>

#include "ploxa/call_manager/legacy_support/get_metrics_snapshot_handle_response.h"
#include "ploxa/call_manager/lifecycle/network_status_updated.h"
#include "ploxa/call_manager/publishing/create_send_transport_handle_response.h"
#include "ploxa/common_utils/fatal.h"
#include "ploxa/soup/media/producers.h"

namespace ploxa::native {

namespace cm = call_manager;
namespace media = soup::media;

namespace {

// Both targets are looked up anew on each report, so this object may outlive either of them, and a
// report that finds its target gone is dropped. The two are independent: the handler can still be
// called after the call manager has ended.
class CallManagerNetworkStatus final : public media::NetworkConnectionStatusCallback {
 public:
  CallManagerNetworkStatus(std::weak_ptr<cm::CallManager> call_manager,
                           std::shared_ptr<RecoveryGivenUpCell> given_up)
      : call_manager_(std::move(call_manager)), given_up_(std::move(given_up)) {}

  void on_network_status_changed(media::NetworkEventType event,
                                 media::NetworkConnectionType connection) override {
    auto strong = call_manager_.lock();
    if (!strong) return;
    strong->post(cm::events::CallManagerEventNetworkStatusUpdated{
        cm::NetworkConnectionStatusUpdatedEvent{event, connection}});
  }

  void on_recovery_given_up(media::NetworkConnectionType connection,
                            const std::string& reason) override {
    // Weak: a reconnection task that outlives its client keeps none of the client's parts.
    auto cell = given_up_.lock();
    if (!cell) return;
    RecoveryGivenUp handler;
    {
      std::lock_guard lock(cell->mutex);
      // The handler is copied under the lock and called after its release. Calling it while locked
      // would deadlock a handler that sets a new one through `on_recovery_given_up`, since the
      // mutex is not recursive, and would make a setter wait for a slow handler.
      handler = cell->handler;
    }
    if (handler) handler(connection, reason);
  }

 private:
  std::weak_ptr<cm::CallManager> call_manager_;
  std::weak_ptr<RecoveryGivenUpCell> given_up_;
};

struct Same {
  template <class T>
  T operator()(T value) const {
    return value;
  }
};

// The manager's continuation for the call manager's: the result converted by `convert`, the
// error as the call manager carries it.
template <class U, class T, class Convert = Same>
media::ManagerContinuation<U> continue_with(cm::MediasoupContinuation<T> then,
                                            Convert convert = {}) {
  return detail::called_once([then = std::move(then), convert = std::move(convert)](
                                 media::ManagerResult<U> result) mutable {
    // An empty continuation means nobody takes the outcome, so an error is dropped here as well,
    // without a log line.
    if (!then) return;
    if (!result.ok()) {
      then(common_utils::errors::fail(to_call_manager(result.error())));
      return;
    }
    // The choice has to be made at compile time: a void result has no value to hand to `convert`,
    // so the other branch would not compile for it. `Unit` serves as the value of a plain success.
    if constexpr (std::is_void_v<U>) {
      (void)convert;  // a void result has nothing to convert
      then(cm::Unit{});
    } else {
      then(convert(std::move(result).value()));
    }
  });
}

// The manager's continuation answering `responder` with the result, its error converted.
template <class T, class Answer>
media::ManagerContinuation<T> answer_with(cm::CallManagerEventResponder<Answer> responder) {
  // Unlike `follow_up`, this answers from wherever the continuation runs, without posting an event
  // to the call manager first. Responding uses up the responder, which is why it is called on an
  // rvalue and can happen once.
  return detail::called_once(
      [responder = std::move(responder)](media::ManagerResult<T> result) mutable {
        if (!result.ok()) {
          std::move(responder).respond(common_utils::errors::fail(to_call_manager(result.error())));
          return;
        }
        std::move(responder).respond(std::move(result).value());
      });
}

}  // namespace

cm::MediasoupManagerError to_call_manager(const media::MediasoupManagerError& error) {
  return cm::MediasoupManagerError(error);
}

cm::MediasoupResult to_call_manager(const media::ManagerResult<void>& result) {
  if (result.ok()) return cm::MediasoupResult(cm::Unit{});
  return common_utils::errors::fail(to_call_manager(result.error()));
}

std::shared_ptr<media::NetworkConnectionStatusCallback> call_manager_network_status_callback(
    std::weak_ptr<cm::CallManager> call_manager, std::shared_ptr<RecoveryGivenUpCell> given_up) {
  return std::make_shared<CallManagerNetworkStatus>(std::move(call_manager), std::move(given_up));
}

namespace detail {

// `follow_up` ends here when no handle was ever stored. A handle whose call manager has since
// ended is a different case: it is present but fails to lock, and the result is dropped without
// stopping the process.
void call_manager_not_set() {
  common_utils::fatal("set_call_manager was not invoked");
}

}  // namespace detail

// Returns a copy, so the mutex is not held while the caller locks the handle or posts. An empty
// optional means `set_call_manager` has not run; an expired pointer inside it means the call
// manager has ended.
std::optional<std::weak_ptr<cm::CallManager>> MediasoupEmitterPort::call_manager_handle() const {
  std::lock_guard lock(mutex_);
  return call_manager_;
}

void MediasoupEmitterPort::set_call_manager(std::weak_ptr<cm::CallManager> call_manager) {
  {
    // The handle is copied into the member first, because the parameter is moved into the callback
    // below. The lock covers just the assignment, so the call into the media emitter is made
    // without holding `mutex_`.
    std::lock_guard lock(mutex_);
    call_manager_ = call_manager;
  }
  media_->set_network_status_callback(
      call_manager_network_status_callback(std::move(call_manager), given_up_));
}

// The cell is shared with callbacks already installed, so a new handler takes effect for the next
// given-up recovery without installing them again. An empty handler switches the notice off.
void MediasoupEmitterPort::on_recovery_given_up(RecoveryGivenUp handler) {
  std::lock_guard lock(given_up_->mutex);
  given_up_->handler = std::move(handler);
}

void MediasoupEmitterPort::recreate() {
  media_->recreate();
}

void MediasoupEmitterPort::close_consumer(std::string_view label, std::string consumer_id,
                                          bool flag) {
  media_->close_consumer(label, std::move(consumer_id), flag);
}

void MediasoupEmitterPort::update_ice_config(
    std::string_view label, std::optional<api_settings::UserOverrideIceConfig> config) {
  media_->update_ice_config(label, std::move(config));
}

void MediasoupEmitterPort::handle_adaptive_layer_new_stats(
    std::string_view label, cm::AdaptiveLayerNewStats new_stats,
    api_settings::PloxaPublishingSettings publishing) {
  media_->handle_adaptive_layer_new_stats(label, std::move(new_stats), std::move(publishing));
}

void MediasoupEmitterPort::handle_adaptive_layer_send_settings(
    std::string_view label, cm::AdaptiveLayerSendSettings send_settings,
    api_settings::PloxaPublishingSettings publishing) {
  media_->handle_adaptive_layer_send_settings(label, std::move(send_settings),
                                              std::move(publishing));
}

// The answer continues in the call manager, which then sends every local track on the new
// transport before the requester hears of it.
void MediasoupEmitterPort::create_send_transport(
    cm::CallManagerEventResponder<cm::MediasoupResult> responder) {
  // A failed result is posted just like a successful one, and the responder travels in the event
  // either way. `follow_up` looks for the call manager before the request is sent, so a missing
  // one stops the process at this point.
  media_->create_send_transport(follow_up<void>(
      [responder = std::move(responder)](media::ManagerResult<void> result) mutable {
        return cm::events::CallManagerEventCreateSendTransportHandleResponse{
            std::move(responder), to_call_manager(result)};
      }));
}

void MediasoupEmitterPort::get_metrics_snapshot(
    cm::CallManagerEventResponder<std::vector<cm::PeerConnectionSnapshot>> responder) {
  using Snapshots = std::vector<cm::PeerConnectionSnapshot>;
  using Response = cm::Outcome<Snapshots, cm::MediasoupManagerError>;
  // A leave begun from here on cuts the snapshot short: its teardown queues behind it.
  cm::CallStamp stamp;
  // The stamp is taken here and not in the callback, because it has to record the call as it stood
  // when the snapshot was asked for. If the call manager has already ended, the stamp keeps its
  // default value.
  if (auto call_manager = call_manager_handle()) {
    if (auto strong = call_manager->lock()) stamp = strong->stamp();
  }
  // The first callback posts the finished snapshot or its error; the second lets the media side
  // ask whether the stamp has gone stale. The second has its own copy of the stamp, so it can be
  // asked after this function has returned.
  media_->get_metrics_snapshot(
      follow_up<Snapshots>(
          [responder = std::move(responder)](media::ManagerResult<Snapshots> result) mutable {
            Response response =
                result.ok() ? Response(std::move(result).value())
                            : Response(common_utils::errors::fail(to_call_manager(result.error())));
            return cm::events::CallManagerEventGetMetricsSnapshotHandleResponse{
                std::move(response), std::move(responder)};
          }),
      [stamp] { return stamp.stale(); });
}

void MediasoupEmitterPort::retrieve_local_audio_level(
    cm::CallManagerEventResponder<common_utils::errors::Result<double, cm::MediasoupManagerError>>
        responder) {
  // Answered directly with no event, so this does not depend on `set_call_manager` having run.
  media_->retrieve_local_audio_level(answer_with<double>(std::move(responder)));
}

void MediasoupEmitterPort::retrieve_remote_audio_levels(
    cm::CallManagerEventResponder<common_utils::errors::Result<
        std::unordered_map<core_types::PeerId, float>, cm::MediasoupManagerError>>
        responder) {
  media_->retrieve_remote_audio_levels(
      answer_with<std::unordered_map<core_types::PeerId, float>>(std::move(responder)));
}

void MediasoupEmitterPort::ensure_loaded(mediasoupclient::RtpCapabilities router_rtp_capabilities,
                                         cm::MediasoupContinuation<cm::Unit> then) {
  media_->ensure_loaded(std::move(router_rtp_capabilities), continue_with<void>(std::move(then)));
}

void MediasoupEmitterPort::update_peer_connection_config(
    common_utils::url::UrlParameters url_parameters,
    std::shared_ptr<const core_types::room::RoomInfo> room_info,
    cm::MediasoupContinuation<cm::Unit> then) {
  media_->update_peer_connection_config(std::move(url_parameters), std::move(room_info),
                                        continue_with<void>(std::move(then)));
}

void MediasoupEmitterPort::update_proxy_url(std::string_view label,
                                            std::optional<std::string> proxy_url) {
  media_->update_proxy_url(label, std::move(proxy_url));
}

void MediasoupEmitterPort::send_track(std::string_view label, cm::SendTrackAction action) {
  media::MediasoupManagerActionSendTrack send;
  send.media_tag = std::move(action.media_tag);
  send.track = std::move(action.track);
  send.encodings = std::move(action.encodings);
  send.codec_options = std::move(action.codec_options);
  send.max_spatial_layer = action.max_spatial_layer;
  send.paused = action.paused;
  send.ignore_audio_level = action.ignore_audio_level;
  if (action.preferred_codec) {
    send.preferred_codec = media::preferred_video_codec(*action.preferred_codec);
  }
  // Without a failure handler the action goes out under its label and nothing is reported back
  // from here. With one, it goes through `send_with_responder`, which takes no label, so the label
  // is captured for the log line written on failure.
  if (!action.on_failure) {
    media_->send_track(label, std::move(send));
    return;
  }
  // The label becomes an owned string because the view may refer to text that is gone by the time
  // the result arrives.
  media_->send_with_responder(
      std::move(send), [label = std::string(label), on_failure = std::move(action.on_failure)](
                           media::ManagerResult<void> result) {
        if (result.ok()) return;
        media::detail::log_action_failure(label, result.error());
        on_failure(to_call_manager(result.error()));
      });
}

void MediasoupEmitterPort::pause_producer(std::string_view label, core_types::MediaTag media_tag,
                                          bool no_track) {
  media_->pause_producer(label, std::move(media_tag), no_track);
}

void MediasoupEmitterPort::close_producer(std::string_view label, std::string producer_id) {
  media_->close_producer(label, std::move(producer_id));
}

void MediasoupEmitterPort::clear_producers(std::string_view label) {
  media_->clear_producers(label);
}

void MediasoupEmitterPort::update_adaptive_layer_processor_state(
    std::string_view label, api_settings::PloxaPublishingSettings publishing,
    bool allow_adaptive_layers) {
  media_->update_adaptive_layer_processor_state(label, std::move(publishing),
                                                allow_adaptive_layers);
}

void MediasoupEmitterPort::create_recv_transport(cm::MediasoupContinuation<cm::Unit> then) {
  media_->create_recv_transport(continue_with<void>(std::move(then)));
}

void MediasoupEmitterPort::rtp_capabilities(
    cm::MediasoupContinuation<mediasoupclient::RtpCapabilities> then) {
  media_->rtp_capabilities(continue_with<mediasoupclient::RtpCapabilities>(std::move(then)));
}

void MediasoupEmitterPort::consume(mediasoupclient::api::ConsumerOptions options,
                                   cm::MediasoupContinuation<cm::state::ConsumerDetails> then) {
  // The consumer's id is unwrapped into the plain field the call manager keeps, and the track is
  // moved along with it; just these two parts of the manager's record are passed on.
  media_->consume(
      std::move(options),
      continue_with<media::mc::ConsumerDetails>(
          std::move(then), [](media::mc::ConsumerDetails details) {
            return cm::state::ConsumerDetails{std::move(details.id.id), std::move(details.track)};
          }));
}

void MediasoupEmitterPort::resume_consumer(std::string consumer_id,
                                           cm::MediasoupContinuation<bool> then) {
  // The flag is passed on unchanged, so `false` is a successful answer and distinct from a
  // failure, which arrives as an error.
  media_->resume_consumer(std::move(consumer_id), continue_with<bool>(std::move(then)));
}

void MediasoupEmitterPort::pause_consumer(std::string consumer_id,
                                          cm::MediasoupContinuation<bool> then) {
  media_->pause_consumer(std::move(consumer_id), continue_with<bool>(std::move(then)));
}

void MediasoupEmitterPort::close_consumer_then(std::string consumer_id, bool server_closed,
                                               cm::MediasoupContinuation<cm::Unit> then) {
  media_->close_consumer_then(std::move(consumer_id), server_closed,
                              continue_with<void>(std::move(then)));
}

void MediasoupEmitterPort::sent_bytes(
    cm::MediasoupContinuation<std::unordered_map<core_types::MediaTag, std::uint64_t>> then) {
  // No conversion is given, so `SentBytes` goes through `Same` and must be, or convert to, the map
  // the continuation takes.
  media_->sent_bytes(continue_with<media::SentBytes>(std::move(then)));
}

void MediasoupEmitterPort::teardown(cm::MediasoupContinuation<cm::Unit> then) {
  media_->teardown(continue_with<void>(std::move(then)));
}

}  // namespace ploxa::native
