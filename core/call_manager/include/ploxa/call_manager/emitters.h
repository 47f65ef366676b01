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

#include <nlohmann/json.hpp>

#include "ploxa/api_settings/publishing/publishing.h"
#include "ploxa/call_manager/collaborators.h"
#include "ploxa/call_manager/debug_text.h"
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

using MediasoupResult = common_utils::errors::Result<Unit, MediasoupManagerError>;

// The media session manager's actions the call manager queues. Each is queued and never
// reported to the caller when it cannot be; the ones with a completion run it once with the
// action's result.
class ExternalMediasoupEmitter {
 public:
  virtual ~ExternalMediasoupEmitter() = default;
  // Keeps the handle and registers the network-status callback that posts
  // `CallManagerEventNetworkStatusUpdated`.
  virtual void set_call_manager(std::weak_ptr<CallManager> call_manager) = 0;

  virtual void close_consumer(std::string_view label, std::string consumer_id, bool flag) = 0;
  virtual void update_ice_config(std::string_view label, core_types::room::IceConfig config) = 0;
  virtual void handle_adaptive_layer_new_stats(
      std::string_view label, JsonRecord new_stats,
      api_settings::PloxaPublishingSettings publishing) = 0;
  virtual void handle_adaptive_layer_send_settings(
      std::string_view label, JsonRecord send_settings,
      api_settings::PloxaPublishingSettings publishing) = 0;
  virtual void create_send_transport(UniqueFunction<void(MediasoupResult)> completion) = 0;
  virtual void get_metrics_snapshot(
      UniqueFunction<void(common_utils::errors::Result<JsonRecord, MediasoupManagerError>)>
          completion) = 0;
  virtual void retrieve_local_audio_level(
      UniqueFunction<void(common_utils::errors::Result<double, MediasoupManagerError>)> answer) = 0;
  virtual void retrieve_remote_audio_levels(
      UniqueFunction<void(common_utils::errors::Result<
                          std::unordered_map<core_types::PeerId, float>, MediasoupManagerError>)>
          answer) = 0;
};

}  // namespace ploxa::call_manager
