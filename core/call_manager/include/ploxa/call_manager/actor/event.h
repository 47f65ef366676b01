// Events and their wrappers: what the call manager's loop runs.
//
// An event is a plain record, one type per call operation, named `CallManagerEvent` plus the
// step it performs. It declares its answer type `Output`, its name `kName` (the bare type
// name, shared by every instance of a generic event) and one static `on_handle`:
//   - deferred (`CallManagerEvent`): `on_handle(event, state, responder)` keeps the responder
//     and answers it now or later, hands it on, or releases it (which answers `Cancelled`);
//   - non-deferred (`CallManagerEventNonDeferredResponse`): `on_handle(event, state)` returns
//     the answer, which is sent as soon as it returns.
// Handlers run on the loop thread with the state by exclusive reference and never wait.
//
// `CallManagerEventWrapper<Event>` pairs an event with its responder into one loop action;
// the posting operations (call_manager.h) build it on any thread, the loop runs it once.
// Releasing a wrapper unrun releases its responder and its event, whose own responders (a
// follow-up event's `original_responder`) answer `Cancelled` too.
#pragma once

#include <concepts>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "ploxa/call_manager/actor/responder.h"

namespace ploxa::call_manager {

class CallManagerState;

// What the loop runs: the event wrappers and the terminate action.
class CallManagerEventLoopAction {
 public:
  virtual ~CallManagerEventLoopAction() = default;
  virtual std::string debug_text() const = 0;
  // Runs once; true stops the loop. The loop frees the action when it returns.
  virtual bool run(CallManagerState& state) = 0;
  // The watchdog's name for the action.
  virtual std::string_view name() const = 0;
};

using BoxedLoopAction = std::unique_ptr<CallManagerEventLoopAction>;

template <class E>
concept CallManagerEvent = requires(E event, CallManagerState& state,
                                    CallManagerEventResponder<typename E::Output> responder) {
  { E::kName } -> std::convertible_to<std::string_view>;
  { E::on_handle(std::move(event), state, std::move(responder)) } -> std::same_as<void>;
};

template <class E>
concept CallManagerEventNonDeferredResponse = requires(E event, CallManagerState& state) {
  { E::kName } -> std::convertible_to<std::string_view>;
  { E::on_handle(std::move(event), state) } -> std::same_as<typename E::Output>;
};

template <class E>
concept PostableEvent = CallManagerEvent<E> || CallManagerEventNonDeferredResponse<E>;

// Lets a non-deferred event travel like a deferred one: answers what its handler returns.
template <CallManagerEventNonDeferredResponse Event>
struct CallManagerEventNonDeferredResponseWrapper {
  using Output = typename Event::Output;
  static constexpr std::string_view kName = Event::kName;

  Event event;

  static void on_handle(CallManagerEventNonDeferredResponseWrapper self, CallManagerState& state,
                        CallManagerEventResponder<Output> responder) {
    std::move(responder).respond(Event::on_handle(std::move(self.event), state));
  }
  std::string debug_string() const {
    return record_debug_text("CallManagerEventNonDeferredResponseWrapper",
                             {{"event", call_manager::debug_text(event)}});
  }
};

template <CallManagerEvent Event>
class CallManagerEventWrapper final : public CallManagerEventLoopAction {
 public:
  using Output = typename Event::Output;

  CallManagerEventWrapper(Event event, CallManagerEventResponder<Output> responder)
      : event_(std::move(event)), responder_(std::move(responder)) {}

  std::string debug_text() const override {
    return record_debug_text(
        "CallManagerEventWrapper",
        {{"event", call_manager::debug_text(event_)}, {"responder", responder_.debug_string()}});
  }
  bool run(CallManagerState& state) override {
    // Locals: should the handler throw, both are still released and the poster hears
    // `Cancelled`.
    Event event = std::move(event_);
    CallManagerEventResponder<Output> responder = std::move(responder_);
    Event::on_handle(std::move(event), state, std::move(responder));
    return false;
  }
  std::string_view name() const override { return Event::kName; }

 private:
  Event event_;
  CallManagerEventResponder<Output> responder_;
};

// The wrapper of any event, deferred or not.
template <PostableEvent E>
BoxedLoopAction wrap_event(E event, CallManagerEventResponder<typename E::Output> responder) {
  if constexpr (CallManagerEvent<E>) {
    return std::make_unique<CallManagerEventWrapper<E>>(std::move(event), std::move(responder));
  } else {
    using Adapter = CallManagerEventNonDeferredResponseWrapper<E>;
    return std::make_unique<CallManagerEventWrapper<Adapter>>(Adapter{std::move(event)},
                                                              std::move(responder));
  }
}

}  // namespace ploxa::call_manager
