// CallManager: the per-call actor that owns everything a call knows.
//
// One per call client. `CallManager::create` starts an OS thread "Ploxa CallManager" whose
// loop builds the call state (`CallManagerState`) and then runs the actions posted to the
// manager's unbounded FIFO channel one at a time, to completion, in posting order. Handlers
// never wait on that thread: work that waits leaves through the emitters or the event helper
// and comes back as a new event. Each action runs under a 2 s long-task watchdog.
//
// Handles: `create` returns the one strong handle the call client keeps; the loop, the event
// helper and the emitters hold weak ones; background tasks and completion functions hold
// strong ones while they live. The channel's only sending end sits in the handle, so it
// closes for the loop when the last strong handle goes.
//
// Two ends: `terminate` posts an action that answers its responder and stops the loop;
// everything queued behind it is destroyed unrun and its responders answer `Cancelled`.
// Releasing the last strong handle instead lets everything queued run first. Either way the
// state is released on the loop thread, and the thread is joined: `wait_for_loop_end`
// (after terminate) or the handle's destruction waits a bounded time, so the thread never
// outlives its client by long.
//
// Posting (any thread, never blocks, never fails to the poster): `post` (nobody waits),
// `post_inner` (the caller's responder), `post_and_wait_async` (an awaitable answer) and
// `post_and_wait_callback` (a function runs with the answer on the runtime). When the loop
// has ended the post is logged ("Failed to post message: {}") and the poster hears
// `Cancelled`. Logs go to the target "ploxa_core::call_manager" inside the client's span.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "ploxa/call_manager/actor/call_stamp.h"
#include "ploxa/call_manager/actor/emitters.h"
#include "ploxa/call_manager/actor/event.h"
#include "ploxa/call_manager/actor/response_receiver.h"
#include "ploxa/common_utils/log/span.h"
#include "ploxa/common_utils/runtime/mpsc.h"
#include "ploxa/common_utils/runtime/spawn.h"
#include "ploxa/core_types/id.h"

namespace ploxa::call_manager {

inline constexpr std::string_view kThreadName = "Ploxa CallManager";
inline constexpr common_utils::timers::Duration kLongEventLimit = std::chrono::seconds(2);
// How long releasing the handle, or `wait_for_loop_end`, waits for the thread by default.
inline constexpr std::chrono::milliseconds kThreadJoinLimit{5000};

// Stops the loop once run; answers its responder first.
class CallManagerEventLoopTerminate final : public CallManagerEventLoopAction {
 public:
  explicit CallManagerEventLoopTerminate(CallManagerEventResponder<Unit> responder)
      : responder_(std::move(responder)) {}
  std::string debug_text() const override;
  bool run(CallManagerState& state) override;
  std::string_view name() const override { return "CallManagerEventLoopTerminate"; }

 private:
  CallManagerEventResponder<Unit> responder_;
};

class CallManager {
 public:
  // Must be called where the async runtime is current: the loop thread enters it. Without
  // `host_media` the host offers no media; without `tracks` no track may be registered (the
  // process stops when one is).
  static std::shared_ptr<CallManager> create(common_utils::log::SpanPtr span,
                                             ExternalEventEmitter event_emitter,
                                             std::shared_ptr<ExternalSfuEmitter> sfu_emitter,
                                             std::shared_ptr<ExternalMediasoupEmitter> mediasoup,
                                             core_types::PeerId local_peer_id,
                                             std::shared_ptr<HostMedia> host_media = nullptr,
                                             std::shared_ptr<TrackRepository> tracks = nullptr);
  // Closes the channel and waits (bounded) for the loop thread to end.
  ~CallManager();
  CallManager(const CallManager&) = delete;
  CallManager& operator=(const CallManager&) = delete;

  // Begins a leave too: what the call still had queued for the host is dropped.
  void terminate(CallManagerEventResponder<Unit> responder) const;

  // Called (any thread) as a leave begins, before its first post: the remote participants'
  // presences stamped before it are dropped unapplied, however many are queued.
  void begin_leave() const { leaves_->fetch_add(1, std::memory_order_acq_rel); }
  // For a presence about to be posted.
  CallStamp stamp() const { return CallStamp(leaves_); }

  template <PostableEvent E>
  void post_inner(CallManagerEventResponder<typename E::Output> responder, E event) const {
    post_action(wrap_event(std::move(event), std::move(responder)));
  }

  template <PostableEvent E>
  void post(E event) const {
    post_inner(CallManagerEventResponder<typename E::Output>::ignore(), std::move(event));
  }

  // Lazy: nothing is posted until the result is first awaited.
  template <PostableEvent E>
  boost::asio::awaitable<Answer<typename E::Output>> post_and_wait_async(E event) const {
    auto [responder, receiver] = async_pair<typename E::Output>();
    post_inner(std::move(responder), std::move(event));
    co_return co_await std::move(receiver).recv();
  }

  // Posts now; a task on the runtime, inside the caller's span, runs `function` once with the
  // answer. Needs a current runtime on the calling thread.
  template <PostableEvent E, class F>
  void post_and_wait_callback(E event, F function) const {
    auto [responder, receiver] = async_pair<typename E::Output>();
    post_inner(std::move(responder), std::move(event));
    common_utils::runtime::spawn(wait_then_call(std::move(receiver), std::move(function)));
  }

  // Sends any loop action; with the loop gone, logs and destroys it.
  void post_action(BoxedLoopAction action) const;

  // Waits up to `limit` for the loop thread to end and joins it; false when it still runs.
  bool wait_for_loop_end(std::chrono::milliseconds limit = kThreadJoinLimit);

 private:
  struct ThreadEnd;
  CallManager(common_utils::runtime::mpsc::UnboundedSender<BoxedLoopAction> sender,
              std::shared_ptr<ThreadEnd> end)
      : sender_(std::move(sender)), end_(std::move(end)) {}

  template <class T, class F>
  static boost::asio::awaitable<void> wait_then_call(CallManagerEventAsyncResponseReceiver<T> rx,
                                                     F function) {
    Answer<T> answer = co_await std::move(rx).recv();
    function(std::move(answer));
  }

  std::optional<common_utils::runtime::mpsc::UnboundedSender<BoxedLoopAction>> sender_;
  std::shared_ptr<ThreadEnd> end_;
  std::shared_ptr<std::atomic<std::uint64_t>> leaves_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::thread thread_;
};

}  // namespace ploxa::call_manager
