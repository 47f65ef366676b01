// EventEmitter: hands one call client's host events to the host's listener, in order.
//
// Everything the host is told leaves through `emit`, from any thread. Before a listener is
// installed events wait in a backlog; the first `set_event_listener` delivers the backlog
// on the installing thread (so the host has it before set_delegate returns) and then starts
// the thread "ploxa-emitter", which delivers every later event, one at a time, in the
// order `emit` calls took the emitter's lock. Installing another listener drains the old
// thread to the old listener first; removing it stops delivery, and later events are
// discarded with a warning.
//
// Host code never runs under the emitter's lock: the backlog is delivered and an old
// thread joined outside it, so a listener may call back into the library (and emit) from
// its handler. Listener changes are serialised among themselves by a second lock, which
// `emit` never takes. Shared by reference counting between the client handle, its request
// loop, the responders and the engine-side client.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "ploxa/call_manager/actor/emitters.h"
#include "ploxa/common_utils/runtime/mpsc.h"

namespace ploxa::native {

using call_manager::Emittable;
using EventListener = std::function<void(Emittable)>;

// "Emittable(" + the event's debug text + ")".
std::string emittable_debug_text(const Emittable& emittable);

class EventEmitter {
 public:
  EventEmitter() = default;
  ~EventEmitter();
  EventEmitter(const EventEmitter&) = delete;
  EventEmitter& operator=(const EventEmitter&) = delete;

  void emit(Emittable emittable);
  // A listener installs it (replacing any earlier one); nothing stops delivery.
  void set_event_listener(std::optional<EventListener> listener);

 private:
  struct Buffering {
    std::deque<Emittable> backlog;
  };
  struct Running {
    common_utils::runtime::mpsc::UnboundedSender<Emittable> sender;
  };
  struct Stopped {};

  std::mutex install_mutex_;  // serialises listener changes; never taken by emit
  std::mutex mutex_;          // guards state_
  std::variant<Buffering, Running, Stopped> state_;
  std::thread thread_;  // the running "ploxa-emitter" thread; guarded by install_mutex_
};

}  // namespace ploxa::native
