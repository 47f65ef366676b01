// CallClient (engine side): the object every request of one client's request loop works on.
//
// Built once by the loop task at its start and dropped when the loop ends; only the loop's
// requests touch it, one at a time, so it has no lock of its own. Building it wires a call
// engine together: the per-call log uploader state, the engine-event channel and the task
// that forwards it to the client's `EventEmitter`, the signalling client with its serial
// send queue, the call manager (its own thread) with an SFU emitter over that queue, and
// the two audio-level observers. Shared members that other tasks use sit behind async
// locks. The media session manager is not part of the engine yet: its actions are refused
// with a warning and their responders answer `Cancelled`; the call manager's start-up event
// is posted once the call operations provide its handler's routines.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "ploxa/call_manager/call_manager.h"
#include "ploxa/common_utils/log/log_channel.h"
#include "ploxa/common_utils/log/span.h"
#include "ploxa/common_utils/runtime/spawn.h"
#include "ploxa/core_types/room.h"
#include "ploxa/native/audio_level_observer.h"
#include "ploxa/native/event_emitter.h"
#include "ploxa/native/events.h"
#include "ploxa/ploxa_core.h"
#include "ploxa/soup/signalling/signalling.h"

namespace ploxa::native {

class CallClient {
 public:
  CallClient(core_types::CallId call_id, common_utils::log::SpanPtr span,
             std::shared_ptr<EventEmitter> emitter, common_utils::log::LogLineReceiver log_lines);
  // Writes "CallClient dropped"; terminates the call manager unless the loop already did.
  ~CallClient();
  CallClient(const CallClient&) = delete;
  CallClient& operator=(const CallClient&) = delete;

  const core_types::CallId& call_id() const { return call_id_; }
  const std::shared_ptr<EventEmitter>& event_emitter() const { return emitter_; }
  const HostEventSender& event_sender() const { return *event_sender_; }
  const std::shared_ptr<call_manager::CallManager>& call_manager() const { return call_manager_; }
  AudioLevelObserver& local_audio_level_observer() { return *local_observer_; }
  AudioLevelObserver& remote_participants_audio_level_observer() { return *remote_observer_; }

  const std::optional<PloxaCallClientDelegate>& delegate() const { return delegate_; }
  void set_delegate(PloxaCallClientDelegate delegate) { delegate_ = delegate; }

  // Posts the ICE override (none clears it) to the call manager; does not wait.
  void set_ice_config(std::optional<core_types::room::IceConfig> ice_config);

  // Sets the terminated flag; true for the one caller that set it first, which then runs the
  // termination.
  bool mark_terminated() { return !terminated_.exchange(true); }
  // Stops the call manager's loop and waits for it.
  boost::asio::awaitable<void> terminate();

 private:
  core_types::CallId call_id_;
  common_utils::log::SpanPtr span_;
  std::shared_ptr<EventEmitter> emitter_;
  std::optional<HostEventSender> event_sender_;
  std::shared_ptr<soup::signalling::LoggerCell> logger_;
  std::optional<soup::signalling::SoupSignalling> signalling_;
  std::shared_ptr<call_manager::CallManager> call_manager_;
  std::unique_ptr<AudioLevelObserver> local_observer_;
  std::unique_ptr<AudioLevelObserver> remote_observer_;
  std::shared_ptr<soup::signalling::ProxyCell> proxy_url_;
  std::optional<PloxaCallClientDelegate> delegate_;
  std::atomic<bool> terminated_{false};
};

}  // namespace ploxa::native
