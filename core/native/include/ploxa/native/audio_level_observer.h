// Audio-level observers: periodic tasks that report how loud the call is.
//
// Every call client carries two: the local observer ("local-audio-level", the level of the
// microphone track it sends) and the remote-participants observer
// ("remote-participants-audio-level", one level per remote participant it receives). While
// running, an observer's task on the async runtime asks the call manager for the level(s)
// at every tick (the first at once) and sends the answer as a host event; a failed answer
// is only logged. The levels themselves come from the media session manager.
//
// Only the client's request loop starts and stops an observer, one request at a time, so
// the record needs no lock. The task holds its own handles on the call manager and the
// host-event channel; it ends on stop, when the stop sender is dropped (the client goes), or
// when the host-event channel is closed. An observer whose task ended by itself can be
// started again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "ploxa/call_manager/actor/call_manager.h"
#include "ploxa/common_utils/errors/call_error.h"
#include "ploxa/common_utils/errors/result.h"
#include "ploxa/common_utils/runtime/oneshot.h"
#include "ploxa/common_utils/runtime/spawn.h"
#include "ploxa/native/events.h"

namespace ploxa::native {

struct LocalAudioLevelObserverInterval {
  std::uint64_t interval_ms = 200;
  std::string debug_string() const;
};
struct AudioLevelObserverInterval {
  std::uint64_t interval_ms = 200;
  std::string debug_string() const;
};

class AudioLevelObserver {
 public:
  enum class Kind : std::uint8_t { Local, Remote };

  AudioLevelObserver(Kind kind, std::shared_ptr<call_manager::CallManager> call_manager,
                     HostEventSender event_sender);
  ~AudioLevelObserver();
  AudioLevelObserver(const AudioLevelObserver&) = delete;
  AudioLevelObserver& operator=(const AudioLevelObserver&) = delete;

  // Fails with AudioLevelError(AudioLevelObserverAlreadyInProgress) while a task runs.
  common_utils::errors::Result<void, common_utils::errors::CallError> start(
      std::uint64_t interval_ms);
  // Stops the task and waits until it has ended; stopping an idle observer does nothing.
  boost::asio::awaitable<void> stop();
  bool is_running() const { return running_; }
  // Waits until the last started task has ended, without asking it to stop.
  boost::asio::awaitable<void> join_task() const;

 private:
  Kind kind_;
  std::optional<common_utils::runtime::oneshot::Sender<std::monostate>> stop_sender_;
  std::shared_ptr<call_manager::CallManager> call_manager_;
  HostEventSender event_sender_;
  std::optional<common_utils::runtime::JoinHandle> task_;
  bool running_ = false;
};

using LocalAudioLevelObserver = AudioLevelObserver;
using RemoteAudioLevelObserver = AudioLevelObserver;

}  // namespace ploxa::native
