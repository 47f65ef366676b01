// The call manager's media action emitter, over the media session manager's own emitter
// (soup/media/emitter.h), and the manager's reports turned into call-manager events.
//
// `MediasoupEmitterPort` implements the call manager's `ExternalMediasoupEmitter` and converts
// at this boundary: the call manager's records become the manager's actions, and the
// manager's results come back as the call manager's, its error carried as its text
// (`to_call_manager`). Network status changes become `CallManagerEventNetworkStatusUpdated`.
// The send transport and the statistics snapshot answer with the event that continues the
// operation (`send_with_response`), posted while the call manager exists: the port holds only
// a weak handle on it, so a result for a call manager that has ended is dropped, and a
// responder inside answers cancelled. Called on the call manager's thread (and once, at
// construction, by `CallManager::create`); posting waits only while 256 actions are pending.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ploxa/call_manager/actor/call_manager.h"
#include "ploxa/call_manager/actor/emitters.h"
#include "ploxa/soup/media/emitter.h"

namespace ploxa::native {

// A media action's error as the call manager carries it.
call_manager::MediasoupManagerError to_call_manager(
    const soup::media::MediasoupManagerError& error);
call_manager::MediasoupResult to_call_manager(const soup::media::ManagerResult<void>& result);

// What the call client does when a transport's recovery was given up: the connection and the
// SFU's refusal. Set once, after the call manager was made; until then nothing is done.
using RecoveryGivenUp =
    std::function<void(soup::media::NetworkConnectionType, const std::string& reason)>;
struct RecoveryGivenUpCell {
  std::mutex mutex;
  RecoveryGivenUp handler;  // guarded by mutex
};

// Posts `CallManagerEventNetworkStatusUpdated` to the call manager while it exists, and hands a
// given-up recovery to `given_up`'s handler.
std::shared_ptr<soup::media::NetworkConnectionStatusCallback> call_manager_network_status_callback(
    std::weak_ptr<call_manager::CallManager> call_manager,
    std::shared_ptr<RecoveryGivenUpCell> given_up = nullptr);

namespace detail {
[[noreturn]] void call_manager_not_set();

// A copyable callable over a move-only one, called at most once: the manager's continuations
// are copyable, the responders they carry are not.
template <class F>
auto called_once(F f) {
  auto held = std::make_shared<std::optional<F>>(std::move(f));
  return [held](auto&&... args) {
    if (!*held) return;
    auto owned = std::move(**held);
    held->reset();
    owned(std::forward<decltype(args)>(args)...);
  };
}
}  // namespace detail

class MediasoupEmitterPort final : public call_manager::ExternalMediasoupEmitter {
 public:
  explicit MediasoupEmitterPort(std::shared_ptr<soup::media::MediasoupEmitter> media)
      : media_(std::move(media)) {}
  MediasoupEmitterPort(const MediasoupEmitterPort&) = delete;
  MediasoupEmitterPort& operator=(const MediasoupEmitterPort&) = delete;

  soup::media::MediasoupEmitter& media() const { return *media_; }

  // Keeps the handle and installs the network-status callback on the current manager (and,
  // through `recreate`, on every later one).
  void set_call_manager(std::weak_ptr<call_manager::CallManager> call_manager) override;
  void recreate() override;
  void on_recovery_given_up(RecoveryGivenUp handler);

  // `make_event(result)` builds the follow-up event posted to the call manager.
  template <task_queue::Action<soup::media::MediasoupManagerState> A, class MakeEvent>
  void send_with_response(A action, MakeEvent make_event) {
    media_->send_with_responder(std::move(action),
                                follow_up<typename A::Success>(std::move(make_event)));
  }

  // ExternalMediasoupEmitter.
  void close_consumer(std::string_view label, std::string consumer_id, bool flag) override;
  void update_ice_config(std::string_view label,
                         std::optional<api_settings::UserOverrideIceConfig> config) override;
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
  void sent_bytes(call_manager::MediasoupContinuation<
                  std::unordered_map<core_types::MediaTag, std::uint64_t>>
                      then) override;

 private:
  // A continuation that posts `make_event(result)` to the call manager while it exists.
  template <class T, class MakeEvent>
  soup::media::ManagerContinuation<T> follow_up(MakeEvent make_event) {
    auto call_manager = call_manager_handle();
    if (!call_manager) detail::call_manager_not_set();
    return detail::called_once(
        [weak = std::move(*call_manager),
         make_event = std::move(make_event)](soup::media::ManagerResult<T> result) mutable {
          auto strong = weak.lock();
          if (!strong) return;
          strong->post(make_event(std::move(result)));
        });
  }

  std::optional<std::weak_ptr<call_manager::CallManager>> call_manager_handle() const;

  std::shared_ptr<soup::media::MediasoupEmitter> media_;
  std::shared_ptr<RecoveryGivenUpCell> given_up_ = std::make_shared<RecoveryGivenUpCell>();
  mutable std::mutex mutex_;  // guards call_manager_
  std::optional<std::weak_ptr<call_manager::CallManager>> call_manager_;
};

}  // namespace ploxa::native
