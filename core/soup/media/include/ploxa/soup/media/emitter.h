// The media action emitter: the way into the media session manager for the layer that drives
// it (in this client the call manager, through core/native's adapter).
//
// `MediasoupEmitter` owns the current `MediasoupManager` (manager.h), creates it with the
// call client, replaces it after a leave (`recreate`) and posts the media actions in one of
// two ways: `send_and_log_error` (a failure is only logged) and `send_with_responder` (the
// result goes to a callback). Each callback is called exactly once on the manager's thread,
// or with `TaskAborted` when its action is discarded unrun. Results and errors are the
// manager's own (ports.h); the network-status callback, once set, is installed on every later
// manager too. Called on the owner's thread (and once, at construction, by the call client);
// posting waits only while 256 actions are pending.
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

#include "ploxa/api_settings/publishing/publishing.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/core_types/room.h"
#include "ploxa/soup/media/manager.h"
#include "ploxa/soup/media/ports.h"
#include "ploxa/soup/media/producers.h"
#include "ploxa/soup/messages/top_level.h"
#include "ploxa/telemetry/records.h"

namespace ploxa::soup::media {

struct MediasoupManagerActionSendTrack;

namespace detail {
void log_action_failure(std::string_view label, const MediasoupManagerError& error);
}  // namespace detail

class MediasoupEmitter final {
 public:
  // Creates the first manager; needs the async runtime current on the calling thread.
  MediasoupEmitter(common_utils::log::SpanPtr span, MediaSignallingPtr signalling,
                   ManagerDeps deps = {});
  ~MediasoupEmitter();
  MediasoupEmitter(const MediasoupEmitter&) = delete;
  MediasoupEmitter& operator=(const MediasoupEmitter&) = delete;

  // Installs the callback on the current manager and, through `recreate`, on every later one.
  void set_network_status_callback(std::shared_ptr<NetworkConnectionStatusCallback> callback);

  // Replaces the manager after a leave: a new one with a fresh state and an unloaded device;
  // the old one gets its last teardown and goes.
  void recreate();

  template <task_queue::Action<MediasoupManagerState> A>
  void send_and_log_error(std::string_view label, A action) {
    queue()->post_with_callback(std::move(action),
                                [label = std::string(label)](task_queue::ActionResult<A> result) {
                                  if (!result.ok())
                                    detail::log_action_failure(label, result.error());
                                });
  }

  // `respond(result)` hears the action's result.
  template <task_queue::Action<MediasoupManagerState> A, class Respond>
  void send_with_responder(A action, Respond respond) {
    queue()->post_with_callback(std::move(action), [respond = std::move(respond)](
                                                       task_queue::ActionResult<A> result) mutable {
      respond(std::move(result));
    });
  }

  // The current manager's queue.
  ManagerQueuePtr queue() const;

  // Actions whose failure is logged as "Mediasoup action {} failed: {}" with `label`.
  void close_consumer(std::string_view label, std::string consumer_id, bool flag);
  void update_ice_config(std::string_view label, std::optional<UserOverrideIceConfig> config);
  void handle_adaptive_layer_new_stats(std::string_view label,
                                       telemetry::CalculatedReport new_stats,
                                       api_settings::PloxaPublishingSettings publishing);
  void handle_adaptive_layer_send_settings(std::string_view label,
                                           messages::AdaptiveLayerSendSettings send_settings,
                                           api_settings::PloxaPublishingSettings publishing);
  void update_proxy_url(std::string_view label, std::optional<std::string> proxy_url);
  void send_track(std::string_view label, MediasoupManagerActionSendTrack action);
  void pause_producer(std::string_view label, core_types::MediaTag media_tag, bool no_track);
  void close_producer(std::string_view label, std::string producer_id);
  void clear_producers(std::string_view label);
  void update_adaptive_layer_processor_state(std::string_view label,
                                             api_settings::PloxaPublishingSettings publishing,
                                             bool allow_adaptive_layers);

  // Joining, publishing, consuming and leaving (emitter_actions.cpp). A continuation runs
  // once with its action's result, or with "TaskAborted" when the action never runs.
  void ensure_loaded(mediasoupclient::RtpCapabilities router_rtp_capabilities,
                     ManagerContinuation<void> then);
  void update_peer_connection_config(common_utils::url::UrlParameters url_parameters,
                                     std::shared_ptr<const core_types::room::RoomInfo> room_info,
                                     ManagerContinuation<void> then);
  void create_recv_transport(ManagerContinuation<void> then);
  void rtp_capabilities(ManagerContinuation<mediasoupclient::RtpCapabilities> then);
  void consume(mc::ConsumerOptions options, ManagerContinuation<mc::ConsumerDetails> then);
  // True when the consumer's paused state changed.
  void resume_consumer(std::string consumer_id, ManagerContinuation<bool> then);
  void pause_consumer(std::string consumer_id, ManagerContinuation<bool> then);
  // `server_closed` false also sends "close-consumer" to the SFU.
  void close_consumer_then(std::string consumer_id, bool server_closed,
                           ManagerContinuation<void> then);
  void teardown(ManagerContinuation<void> then);
  // What each producer that should be sending has sent so far (producers.h).
  void sent_bytes(ManagerContinuation<SentBytes> then);

  // The send transport (send_transport.cpp), the statistics snapshot and the audio levels
  // (metrics.cpp), each answered with its result.
  void create_send_transport(ManagerContinuation<void> then);
  // `abandoned` (none: never) is asked before each of the snapshot's reads.
  void get_metrics_snapshot(
      ManagerContinuation<std::vector<telemetry::PeerConnectionSnapshot>> then,
      std::function<bool()> abandoned = {});
  void retrieve_local_audio_level(ManagerContinuation<double> then);
  void retrieve_remote_audio_levels(
      ManagerContinuation<std::unordered_map<core_types::PeerId, float>> then);

 private:
  common_utils::log::SpanPtr span_;
  MediaSignallingPtr signalling_;
  ManagerDeps deps_;
  mutable std::mutex mutex_;  // guards manager_ and network_status_callback_
  std::unique_ptr<MediasoupManager> manager_;
  std::shared_ptr<NetworkConnectionStatusCallback> network_status_callback_;
};

}  // namespace ploxa::soup::media
