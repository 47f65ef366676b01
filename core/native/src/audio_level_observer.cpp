/*
 * Polls the call manager for audio levels at a fixed interval and queues each answer as a host
 * event. `start` spawns one coroutine and keeps its task together with the sending half of a
 * one-shot channel; `stop` fires that channel and waits for the coroutine to end. The coroutine
 * waits for a stop or a tick, then makes one request and awaits its answer, so requests of one run
 * don't overlap. `start` and `stop` change the same members without a lock here, so callers must
 * not run them at the same time on different threads.
 */
#include "ploxa/native/audio_level_observer.h"

#include <chrono>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "ploxa/call_manager/participants/get_local_audio_level.h"
#include "ploxa/call_manager/participants/get_remote_audio_level.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/common_utils/timers/task.h"
#include "ploxa/native/execution_context.h"

namespace ploxa::native {

namespace errors = common_utils::errors;
namespace oneshot = common_utils::runtime::oneshot;
using call_manager::CallManager;
using Kind = AudioLevelObserver::Kind;

std::string LocalAudioLevelObserverInterval::debug_string() const {
  return fmt::format("LocalAudioLevelObserverInterval {{ interval_ms: {} }}", interval_ms);
}
std::string AudioLevelObserverInterval::debug_string() const {
  return fmt::format("AudioLevelObserverInterval {{ interval_ms: {} }}", interval_ms);
}

namespace {

// One level request; false when the host-event channel no longer takes events.
boost::asio::awaitable<bool> report_level(Kind kind, const CallManager& call_manager,
                                          const HostEventSender& sender) {
  // Each answer has two layers: the outer result tells whether the request was answered, the inner
  // one whether a level could be read. A failure in either is logged and still returns true, so it
  // costs one tick and polling goes on.
  if (kind == Kind::Local) {
    auto answer = co_await call_manager.post_and_wait_async(
        call_manager::events::CallManagerEventGetLocalAudioLevel{});
    if (!answer.ok()) {
      PLOXA_ERROR(kLogTarget, "Failed to retrieve local audio level {}",
                  call_manager::debug_string(answer.error()));
    } else if (!answer.value().ok()) {
      PLOXA_ERROR(kLogTarget, "Failed to retrieve local audio level {}",
                  answer.value().error().diagnostic());
    } else {
      // `send` gives a true value when the event could not be queued, hence the negation.
      co_return !sender.send(to_emittable(LocalAudioLevelEvent{answer.value().value()}));
    }
    co_return true;
  }
  auto answer = co_await call_manager.post_and_wait_async(
      call_manager::events::CallManagerEventGetRemoteAudioLevel{});
  if (!answer.ok()) {
    PLOXA_ERROR(kLogTarget, "Failed to retrieve remote audio levels {}",
                call_manager::debug_string(answer.error()));
  } else if (!answer.value().ok()) {
    PLOXA_ERROR(kLogTarget, "Failed to retrieve remote audio levels {}",
                answer.value().error().diagnostic());
  } else {
    // Moves the map of levels out of the inner result instead of copying it; `answer` isn't used
    // afterwards.
    co_return !sender.send(
        to_emittable(RemoteParticipantsAudioLevelEvent{std::move(answer.value()).value()}));
  }
  co_return true;
}

// The parameters are taken by value because the coroutine outlives the call that creates it, and
// references could dangle. Its `shared_ptr` keeps the call manager alive until the task ends.
boost::asio::awaitable<void> start_audio_level_collection_task(
    Kind kind, oneshot::Receiver<std::monostate> stop, std::shared_ptr<CallManager> call_manager,
    HostEventSender sender, std::uint64_t interval_ms) {
  using namespace boost::asio::experimental::awaitable_operators;
  if (kind == Kind::Local) {
    PLOXA_INFO(kLogTarget, "Starting local audio level observer with interval {}:",
               LocalAudioLevelObserverInterval{interval_ms}.debug_string());
  } else {
    PLOXA_INFO(kLogTarget, "Starting remote audio level observer with interval {}:",
               AudioLevelObserverInterval{interval_ms}.debug_string());
  }
  auto clock = co_await common_utils::timers::current_clock();
  common_utils::timers::Interval interval(clock, std::chrono::milliseconds(interval_ms));
  for (;;) {
    // Whichever side finishes first wins and the other is cancelled; index 0 is the stop signal,
    // index 1 a tick.
    auto first = co_await (stop.recv() || interval.tick());
    if (first.index() == 0) {
      if (kind == Kind::Local) {
        PLOXA_INFO(kLogTarget, "Stopping local audio level observer.");
      } else {
        PLOXA_INFO(kLogTarget, "Stopping remote audio level observer.");
        PLOXA_INFO(kLogTarget, "Finished audio level collection");
      }
      co_return;
    }
    // A stop sent during this request is seen only on the next pass, after the answer has come. A
    // closed event channel ends the task from within, leaving `running_` true, which is why
    // `start` also asks whether the task is finished.
    if (!co_await report_level(kind, *call_manager, sender)) co_return;
  }
}

}  // namespace

AudioLevelObserver::AudioLevelObserver(Kind kind, std::shared_ptr<CallManager> call_manager,
                                       HostEventSender event_sender)
    : kind_(kind), call_manager_(std::move(call_manager)), event_sender_(std::move(event_sender)) {}

AudioLevelObserver::~AudioLevelObserver() = default;

errors::Result<void, errors::CallError> AudioLevelObserver::start(std::uint64_t interval_ms) {
  // A task that ended by itself (its host-event channel closed) no longer counts as running.
  if (running_ && task_ && !task_->is_finished()) {
    return errors::fail(errors::CallError(errors::AudioLevelObserverError(
        errors::AudioLevelObserverError::AudioLevelObserverAlreadyInProgress{})));
  }
  auto [sender, receiver] = oneshot::channel<std::monostate>();
  // An interval of 0 is raised to 1 ms so that the timer has a positive period; 250 stays 250.
  task_ = common_utils::runtime::spawn(
      start_audio_level_collection_task(kind_, std::move(receiver), call_manager_, event_sender_,
                                        interval_ms == 0 ? 1 : interval_ms));
  stop_sender_.emplace(std::move(sender));
  running_ = true;
  return {};
}

// Only waits and sends no stop signal, so it returns once something else ends the task, or at once
// when none was ever started.
boost::asio::awaitable<void> AudioLevelObserver::join_task() const {
  if (task_) (void)co_await task_->join();
}

boost::asio::awaitable<void> AudioLevelObserver::stop() {
  if (kind_ == Kind::Remote) PLOXA_INFO(kLogTarget, "Stopping audio level collection");
  // Empties the member before the first suspension, so a second `stop` finds no sender and neither
  // signals again nor waits.
  auto stop_sender = std::exchange(stop_sender_, std::nullopt);
  if (stop_sender) {
    if (kind_ == Kind::Remote) PLOXA_INFO(kLogTarget, "Sending stop signal");
    (void)stop_sender->send(std::monostate{});
    // Waiting before `running_` is cleared means this run queues no more events once `stop`
    // returns from here.
    if (task_) (void)co_await task_->join();
  }
  running_ = false;
}

}  // namespace ploxa::native
