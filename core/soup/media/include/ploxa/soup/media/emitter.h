// The media action emitter: the call manager's only way into the media session manager.
//
// `MediasoupEmitter` owns the current `MediasoupManager` (manager.h), creates it with the
// call client, replaces it after a leave (`recreate`) and posts the media actions in one of
// three ways: `send_and_log_error` (a failure is only logged), `send_with_response` (the
// result becomes a follow-up call manager event) and `send_with_responder` (the result
// answers a waiting responder). Each callback is called exactly once on the manager's
// thread, or with `TaskAborted` when its action is discarded unrun. The emitter holds only a
// weak handle on the call manager: callbacks for a call manager that has ended drop their
// result, and a responder inside answers cancelled.
//
// It implements the call manager's `ExternalMediasoupEmitter`, converting at this boundary:
// the call manager carries the media session manager's error as its text. Called on the
// call manager's thread (and once, at construction, by `CallManager::create`); posting
// waits only while 256 actions are pending.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "ploxa/call_manager/actor/call_manager.h"
#include "ploxa/call_manager/actor/emitters.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/soup/media/manager.h"

namespace ploxa::soup::media {

// The call manager's rendering of a media action's error.
call_manager::MediasoupManagerError to_call_manager(const MediasoupManagerError& error);
call_manager::MediasoupResult to_call_manager(const ManagerResult<void>& result);

// Posts `CallManagerEventNetworkStatusUpdated` to the call manager while it exists.
std::unique_ptr<NetworkConnectionStatusCallback> call_manager_network_status_callback(
    std::weak_ptr<call_manager::CallManager> call_manager);

namespace detail {
[[noreturn]] void call_manager_not_set();
void log_action_failure(std::string_view label, const MediasoupManagerError& error);
}  // namespace detail

class MediasoupEmitter final : public call_manager::ExternalMediasoupEmitter {
 public:
  // Creates the first manager; needs the async runtime current on the calling thread.
  MediasoupEmitter(common_utils::log::SpanPtr span, MediaSignallingPtr signalling,
                   ManagerDeps deps = {});
  ~MediasoupEmitter() override;
  MediasoupEmitter(const MediasoupEmitter&) = delete;
  MediasoupEmitter& operator=(const MediasoupEmitter&) = delete;

  // Keeps the handle and installs the network-status callback on the current manager (and,
  // through `recreate`, on every later one).
  void set_call_manager(std::weak_ptr<call_manager::CallManager> call_manager) override;

  // Replaces the manager after a leave: a new one with a fresh state and an unloaded device;
  // the old one gets its last teardown and goes.
  void recreate() override;

  template <task_queue::Action<MediasoupManagerState> A>
  void send_and_log_error(std::string_view label, A action) {
    queue()->post_with_callback(std::move(action),
                                [label = std::string(label)](task_queue::ActionResult<A> result) {
                                  if (!result.ok())
                                    detail::log_action_failure(label, result.error());
                                });
  }

  // `make_event(result)` builds the follow-up event posted to the call manager.
  template <task_queue::Action<MediasoupManagerState> A, class MakeEvent>
  void send_with_response(A action, MakeEvent make_event) {
    auto call_manager = call_manager_handle();
    if (!call_manager) detail::call_manager_not_set();
    queue()->post_with_callback(
        std::move(action), [weak = std::move(*call_manager), make_event = std::move(make_event)](
                               task_queue::ActionResult<A> result) mutable {
          auto strong = weak.lock();
          if (!strong) return;
          strong->post(make_event(std::move(result)));
        });
  }

  // `respond(result)` answers the waiting responder.
  template <task_queue::Action<MediasoupManagerState> A, class Respond>
  void send_with_responder(A action, Respond respond) {
    queue()->post_with_callback(std::move(action), [respond = std::move(respond)](
                                                       task_queue::ActionResult<A> result) mutable {
      respond(std::move(result));
    });
  }

  // The current manager's queue.
  ManagerQueuePtr queue() const;

  // ExternalMediasoupEmitter.
  void close_consumer(std::string_view label, std::string consumer_id, bool flag) override;
  void update_ice_config(std::string_view label,
                         std::optional<UserOverrideIceConfig> config) override;
  void handle_adaptive_layer_new_stats(std::string_view label,
                                       call_manager::AdaptiveLayerNewStats new_stats,
                                       api_settings::PloxaPublishingSettings publishing) override;
  void handle_adaptive_layer_send_settings(
      std::string_view label, call_manager::AdaptiveLayerSendSettings send_settings,
      api_settings::PloxaPublishingSettings publishing) override;
  void create_send_transport(
      call_manager::CallManagerEventResponder<call_manager::MediasoupResult> responder) override;
  void get_metrics_snapshot(
      call_manager::CallManagerEventResponder<std::vector<call_manager::PeerConnectionSnapshot>>
          responder) override;
  void retrieve_local_audio_level(
      call_manager::CallManagerEventResponder<
          common_utils::errors::Result<double, call_manager::MediasoupManagerError>>
          responder) override;
  void retrieve_remote_audio_levels(
      call_manager::CallManagerEventResponder<common_utils::errors::Result<
          std::unordered_map<core_types::PeerId, float>, call_manager::MediasoupManagerError>>
          responder) override;

  // The call manager's joining, publishing, consuming and leaving (emitter_actions.cpp). A
  // continuation runs once with its action's result, or with "TaskAborted" when the action
  // never runs.
  void ensure_loaded(mediasoupclient::RtpCapabilities router_rtp_capabilities,
                     call_manager::MediasoupContinuation<call_manager::Unit> then) override;
  void update_peer_connection_config(
      common_utils::url::UrlParameters url_parameters,
      std::shared_ptr<const core_types::room::RoomInfo> room_info,
      call_manager::MediasoupContinuation<call_manager::Unit> then) override;
  void update_proxy_url(std::string_view label, std::optional<std::string> proxy_url) override;
  void send_track(std::string_view label, call_manager::SendTrackAction action) override;
  void pause_producer(std::string_view label, core_types::MediaTag media_tag,
                      bool no_track) override;
  void close_producer(std::string_view label, std::string producer_id) override;
  void clear_producers(std::string_view label) override;
  void update_adaptive_layer_processor_state(std::string_view label,
                                             api_settings::PloxaPublishingSettings publishing,
                                             bool allow_adaptive_layers) override;
  void create_recv_transport(call_manager::MediasoupContinuation<call_manager::Unit> then) override;
  void rtp_capabilities(
      call_manager::MediasoupContinuation<mediasoupclient::RtpCapabilities> then) override;
  void consume(
      mediasoupclient::api::ConsumerOptions options,
      call_manager::MediasoupContinuation<call_manager::state::ConsumerDetails> then) override;
  void resume_consumer(std::string consumer_id,
                       call_manager::MediasoupContinuation<bool> then) override;
  void pause_consumer(std::string consumer_id,
                      call_manager::MediasoupContinuation<bool> then) override;
  void close_consumer_then(std::string consumer_id, bool server_closed,
                           call_manager::MediasoupContinuation<call_manager::Unit> then) override;
  void teardown(call_manager::MediasoupContinuation<call_manager::Unit> then) override;

 private:
  std::optional<std::weak_ptr<call_manager::CallManager>> call_manager_handle() const;

  common_utils::log::SpanPtr span_;
  MediaSignallingPtr signalling_;
  ManagerDeps deps_;
  mutable std::mutex mutex_;  // guards manager_ and call_manager_
  std::unique_ptr<MediasoupManager> manager_;
  std::optional<std::weak_ptr<call_manager::CallManager>> call_manager_;
};

}  // namespace ploxa::soup::media
