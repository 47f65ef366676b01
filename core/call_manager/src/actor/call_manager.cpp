/*
 * Runs the call's event loop on a thread of its own and ties that thread's life to the CallManager
 * object. create() opens a channel, keeps the sending end in the manager and moves the receiving
 * end with everything else the loop needs into the thread. Posted actions then run one at a time
 * against a CallManagerState that lives on that thread, so handlers need no lock for it. The loop
 * ends on a terminate action or when the channel is closed and drained; the destructor closes the
 * channel and waits a limited time.
 */
#include "ploxa/call_manager/actor/call_manager.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>

#include "ploxa/call_manager/state/state.h"
#include "ploxa/common_utils/fatal.h"
#include "ploxa/common_utils/runtime/owned_threads.h"
#include "ploxa/common_utils/runtime/runtime.h"
#include "ploxa/common_utils/sync/long_task_logger.h"
#include "ploxa/common_utils/timers/clock.h"

namespace ploxa::call_manager {

namespace {

using common_utils::runtime::mpsc::UnboundedReceiver;

// What the loop owns from its creation on.
struct LoopData {
  common_utils::log::SpanPtr span;
  // Weak, so the loop does not keep its own manager alive; otherwise the destructor that closes
  // the channel could never run.
  std::weak_ptr<CallManager> self;
  ExternalEventEmitter event_emitter;
  std::shared_ptr<ExternalSfuEmitter> sfu_emitter;
  std::shared_ptr<ExternalMediasoupEmitter> mediasoup_emitter;
  core_types::PeerId local_peer_id;
  std::shared_ptr<HostMedia> host_media;
  std::shared_ptr<TrackRepository> tracks;
  std::optional<UnboundedReceiver<BoxedLoopAction>> receiver;
  common_utils::runtime::Handle runtime;
};

// Runs one action under the watchdog; true when the loop must stop.
bool run_one(BoxedLoopAction action, CallManagerState& state) {
  // Gets its own copy of the name. Being a local, it covers the handler and the catch blocks
  // below.
  common_utils::sync::LongTaskLogger watchdog(std::string(action->name()), kLongEventLimit);
  // An exception leaving the thread function would end the process, so a failing handler is logged
  // here and costs one action, not the call.
  try {
    return action->run(state);
  } catch (const std::exception& error) {
    PLOXA_ERROR(kLogTarget, "CallManager action '{}' failed: {}", action->name(), error.what());
  } catch (...) {
    PLOXA_ERROR(kLogTarget, "CallManager action '{}' failed", action->name());
  }
  // The action and its responder are gone (its poster hears `Cancelled`); the call goes on.
  return false;
}

void run_loop(LoopData data) {
  common_utils::runtime::set_current_thread_name(std::string(kThreadName));
  // Entered before the state is built and left after it is destroyed, so both happen inside the
  // runtime.
  common_utils::runtime::EnterGuard enter(data.runtime);
  common_utils::log::SpanGuard in_span(data.span);
  std::optional<CallManagerState> state;
  state.emplace(CallManagerEventHelper(data.self), std::move(data.event_emitter),
                std::move(data.sfu_emitter), std::move(data.mediasoup_emitter), data.local_peer_id,
                TrackRepositoryAccess(std::move(data.tracks)));
  // A null host_media leaves whatever the state was constructed with.
  if (data.host_media) state->host_media = std::move(data.host_media);
  while (true) {
    std::optional<BoxedLoopAction> action = data.receiver->blocking_recv();
    if (!action) {
      PLOXA_INFO(kLogTarget, "CallManager event loop terminating: input stream closed");
      break;
    }
    if (run_one(std::move(*action), *state)) {
      PLOXA_INFO(kLogTarget, "CallManager event loop terminating: terminate message posted");
      break;
    }
  }
  // The state goes first, while the runtime and span guards still stand; queued actions are
  // destroyed after it without having run.
  state.reset();
  // Destroys whatever is still queued: their responders answer `Cancelled`.
  data.receiver.reset();
}

}  // namespace

// Shared by the manager and the thread, so a thread that was detached can still mark its end after
// the manager is gone.
struct CallManager::ThreadEnd {
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;  // guarded by mutex

  void mark() {
    std::lock_guard lock(mutex);
    ended = true;
    changed.notify_all();
  }
  bool wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    // The predicate covers spurious wakeups and a mark() that came before the wait. The result is
    // false when the limit passes first.
    return changed.wait_for(lock, limit, [this] { return ended; });
  }
};

std::string CallManagerEventLoopTerminate::debug_text() const {
  return record_debug_text("CallManagerEventLoopTerminate",
                           {{"responder", responder_.debug_string()}});
}

// Answers before the loop has stopped: the waiter learns that terminate was reached, while the
// state is destroyed only after this returns true.
bool CallManagerEventLoopTerminate::run(CallManagerState&) {
  CallManagerEventResponder<Unit> responder = std::move(responder_);
  std::move(responder).respond(Unit{});
  return true;
}

// The manager must exist before the thread starts, because the loop and both emitters are given
// weak pointers to it. The emitters are bound before they are moved into the loop's data.
std::shared_ptr<CallManager> CallManager::create(
    common_utils::log::SpanPtr span, ExternalEventEmitter event_emitter,
    std::shared_ptr<ExternalSfuEmitter> sfu_emitter,
    std::shared_ptr<ExternalMediasoupEmitter> mediasoup_emitter, core_types::PeerId local_peer_id,
    std::shared_ptr<HostMedia> host_media, std::shared_ptr<TrackRepository> tracks) {
  PLOXA_INFO(kLogTarget, "CallManager event loop starting");
  auto runtime = common_utils::runtime::current();
  if (!runtime) common_utils::fatal("CallManager created outside the async runtime");
  auto [sender, receiver] = common_utils::runtime::mpsc::unbounded_channel<BoxedLoopAction>();
  auto end = std::make_shared<ThreadEnd>();
  std::shared_ptr<CallManager> manager(new CallManager(std::move(sender), end));
  std::weak_ptr<CallManager> weak = manager;
  if (sfu_emitter) sfu_emitter->set_call_manager(weak);
  if (mediasoup_emitter) mediasoup_emitter->set_call_manager(weak);
  LoopData data{std::move(span),
                weak,
                std::move(event_emitter),
                std::move(sfu_emitter),
                std::move(mediasoup_emitter),
                local_peer_id,
                std::move(host_media),
                std::move(tracks),
                std::move(receiver),
                *runtime};
  try {
    // `end` is captured by copy because the manager holds the other reference; it is marked once
    // run_loop has torn down the state and queue.
    manager->thread_ = std::thread([data = std::move(data), end]() mutable {
      run_loop(std::move(data));
      end->mark();
    });
  } catch (const std::system_error&) {
    common_utils::fatal("Failed to start CallManager thread");
  }
  return manager;
}

// A joinable std::thread may not be destroyed, so each path below joins the thread, hands it over
// or detaches it.
CallManager::~CallManager() {
  sender_.reset();  // closes the channel for the loop once it has drained it
  if (!thread_.joinable()) return;
  // The last reference can be dropped by an action on the loop itself, and a thread cannot join
  // itself.
  if (thread_.get_id() == std::this_thread::get_id()) {
    // Released from inside the loop: it ends right after, and the engine's teardown joins it.
    common_utils::runtime::adopt_current_thread(std::move(thread_));
    return;
  }
  if (!wait_for_loop_end()) {
    PLOXA_WARN(kLogTarget, "CallManager thread still running after {} ms; detaching it",
               kThreadJoinLimit.count());
    thread_.detach();
  }
}

void CallManager::terminate(CallManagerEventResponder<Unit> responder) const {
  // Marks the leave before the terminate action is queued, so it takes effect ahead of actions
  // still waiting in the channel.
  begin_leave();
  auto unsent =
      sender_->send(std::make_unique<CallManagerEventLoopTerminate>(std::move(responder)));
  // Unlike post_action, a closed channel is fatal here.
  if (unsent) {
    common_utils::fatal("Failed to send terminate message");
  }
}

void CallManager::post_action(BoxedLoopAction action) const {
  if (auto unsent = sender_->send(std::move(action))) {
    PLOXA_INFO(kLogTarget, "Failed to post message: {}", "SendError { .. }");
    // `unsent` goes here, after the channel's lock: its responder answers `Cancelled`.
  }
}

// True means the thread is joined or there was none to join; false means the limit passed or the
// caller is the loop thread.
bool CallManager::wait_for_loop_end(std::chrono::milliseconds limit) {
  if (!thread_.joinable()) return true;
  if (thread_.get_id() == std::this_thread::get_id()) return false;
  if (!end_->wait(limit)) return false;
  // The end is already marked, so the join waits just for the thread function to return.
  thread_.join();
  return true;
}

}  // namespace ploxa::call_manager
