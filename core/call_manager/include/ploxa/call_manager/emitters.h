// The call manager's ways out: host events, SFU requests and media actions.
//
// `ExternalEventEmitter` sends host events (`Emittable`) towards the call client's event
// emitter over an unbounded channel whose receiving end the call client owns. The SFU emitter
// (signalling client's send queue) and the media emitter (media session manager's queue) are
// interfaces the call client implements with the real collaborators; tests use fakes.
// All three are created by the call client, handed to `CallManager::create`, and then used
// only by handlers on the loop thread. None of them ever waits.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ploxa/api_settings/publishing/publishing.h"
#include "ploxa/call_manager/collaborators.h"
#include "ploxa/call_manager/debug_text.h"
#include "ploxa/call_manager/responder.h"
#include "ploxa/call_manager/unique_function.h"
#include "ploxa/common_utils/runtime/mpsc.h"
#include "ploxa/common_utils/timers/clock.h"
#include "ploxa/core_types/id.h"
#include "ploxa/core_types/room.h"

namespace ploxa::call_manager {

class CallManager;

// One host event: a JSON object whose "action" names it in kebab-case.
struct Emittable {
  nlohmann::json event;
  std::string action() const { return event.value("action", std::string()); }
};

class ExternalEventEmitter {
 public:
  ExternalEventEmitter() = default;
  explicit ExternalEventEmitter(common_utils::runtime::mpsc::UnboundedSender<Emittable> sender)
      : sender_(std::move(sender)) {}

  // Sends the event; with the receiving end gone, logs "Error forwarding external event: {}".
  void emit(Emittable emittable) const;

 private:
  std::optional<common_utils::runtime::mpsc::UnboundedSender<Emittable>> sender_;
};

class ExternalSfuEmitter {
 public:
  virtual ~ExternalSfuEmitter() = default;
  // The call-manager slot: replaces any earlier handle.
  virtual void set_call_manager(std::weak_ptr<CallManager> call_manager) = 0;
  // Queues a signal on the send queue; failures are logged by the queue's waiter.
  virtual void send_signal(Signal signal, std::string description, core_types::PeerId from) = 0;
  virtual void send_and_log_failure(SoupRequest request) = 0;
  // Queues a request; `on_answer` runs once with the answer or the failure (absent time-out:
  // the send queue's default).
  virtual void send_with_response(SoupRequest request,
                                  std::optional<common_utils::timers::Duration> timeout,
                                  UniqueFunction<void(SfuResponse)> on_answer) = 0;
};

// The media session manager's actions the call manager queues. An action that cannot be
// queued is logged by the queue and never reported to the caller; a responder it held is
// released with it and answers `Cancelled`.
class ExternalMediasoupEmitter {
 public:
  virtual ~ExternalMediasoupEmitter() = default;
  // Keeps the handle and registers the network-status callback that posts
  // `CallManagerEventNetworkStatusUpdated`.
  virtual void set_call_manager(std::weak_ptr<CallManager> call_manager) = 0;

  virtual void close_consumer(std::string_view label, std::string consumer_id, bool flag) = 0;
  virtual void update_ice_config(std::string_view label,
                                 std::optional<core_types::room::IceConfig> config) = 0;
  virtual void handle_adaptive_layer_new_stats(
      std::string_view label, JsonRecord new_stats,
      api_settings::PloxaPublishingSettings publishing) = 0;
  virtual void handle_adaptive_layer_send_settings(
      std::string_view label, AdaptiveLayerSendSettings send_settings,
      api_settings::PloxaPublishingSettings publishing) = 0;
  // The four below hand the responder of their event on: the media session manager answers
  // it (the audio levels) or posts it back with the result in the event that continues the
  // operation (the send transport, the snapshot).
  virtual void create_send_transport(CallManagerEventResponder<MediasoupResult> responder) = 0;
  virtual void get_metrics_snapshot(
      CallManagerEventResponder<std::vector<PeerConnectionSnapshot>> responder) = 0;
  virtual void retrieve_local_audio_level(
      CallManagerEventResponder<common_utils::errors::Result<double, MediasoupManagerError>>
          responder) = 0;
  virtual void retrieve_remote_audio_levels(
      CallManagerEventResponder<common_utils::errors::Result<
          std::unordered_map<core_types::PeerId, float>, MediasoupManagerError>>
          responder) = 0;
};

}  // namespace ploxa::call_manager
