// Responders: the one-shot way an answer reaches whoever posted an event.
//
// Every event travels with a `CallManagerEventResponder<T>`, in one of four kinds: `Async`
// (a task awaits a one-shot channel), `Sync` (a host thread blocks on one), `Callback` (a
// function runs with the answer) and `Ignore` (nobody waits). Whatever road the event takes,
// its poster receives exactly one answer: the handler's value, or `Cancelled` when the
// responder is released unanswered (a dropped event, a stopped loop, a handler's error
// path). Answering never blocks. A moved-from responder is silent: its new owner answers.
//
// An answer the waiter no longer wants (the receiving end is gone) is logged at error level
// and discarded; a second answer is discarded silently. A `Callback` function runs on the
// answering (or releasing) thread, inside the answering call.
//
// `CallManagerEventResponderAllParts<R>` answers an operation split into parts (an update of
// publishing, a leave): the first part's failure, or a prepared default once every part
// has released its handle. Parts may answer on any thread at once.
//
// Threads: a responder has one owner at a time and no lock; the all-parts record guards each
// of its two cells with its own lock and never answers under it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "ploxa/call_manager/actor/debug_text.h"
#include "ploxa/call_manager/actor/unique_function.h"
#include "ploxa/common_utils/errors/call_error.h"
#include "ploxa/common_utils/errors/result.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/common_utils/sync/atomic.h"

// The channel's sending end travels type-erased, so that the handlers, which only answer,
// do not parse the async runtime; the waiting ends are in response_receiver.h.
namespace ploxa::common_utils::runtime::oneshot {
template <typename T>
class Sender;
}  // namespace ploxa::common_utils::runtime::oneshot

namespace ploxa::call_manager {

inline constexpr std::string_view kLogTarget = "ploxa_core::call_manager";

enum class CallManagerEventResponderError : std::uint8_t { Cancelled };
inline std::string debug_string(CallManagerEventResponderError) {
  return "Cancelled";
}

// What every waiter receives: the handler's value or the responder's own failure.
template <class T>
using Answer = common_utils::errors::Result<T, CallManagerEventResponderError>;

template <class T>
Answer<T> cancelled() {
  return common_utils::errors::fail(CallManagerEventResponderError::Cancelled);
}

namespace detail {
void log_undelivered(bool sync, const std::string& answer_text);
}

template <class T>
class CallManagerEventResponder {
 public:
  using Output = T;
  enum class Kind : std::uint8_t { Async, Sync, Callback, Ignore };

  static CallManagerEventResponder async(common_utils::runtime::oneshot::Sender<Answer<T>> sender) {
    return CallManagerEventResponder(Kind::Async, Slot(std::in_place_index<1>, deliver(sender)));
  }
  static CallManagerEventResponder sync(common_utils::runtime::oneshot::Sender<Answer<T>> sender) {
    return CallManagerEventResponder(Kind::Sync, Slot(std::in_place_index<1>, deliver(sender)));
  }
  static CallManagerEventResponder callback(UniqueFunction<void(Answer<T>)> function) {
    return CallManagerEventResponder(Kind::Callback,
                                     Slot(std::in_place_index<2>, std::move(function)));
  }
  static CallManagerEventResponder ignore() { return CallManagerEventResponder(Kind::Ignore, {}); }

  CallManagerEventResponder(CallManagerEventResponder&& other) noexcept
      : kind_(other.kind_), slot_(std::exchange(other.slot_, Slot{})) {}
  CallManagerEventResponder& operator=(CallManagerEventResponder&& other) noexcept {
    if (this != &other) {
      respond_inner(cancelled<T>());
      kind_ = other.kind_;
      slot_ = std::exchange(other.slot_, Slot{});
    }
    return *this;
  }
  CallManagerEventResponder(const CallManagerEventResponder&) = delete;
  CallManagerEventResponder& operator=(const CallManagerEventResponder&) = delete;
  ~CallManagerEventResponder() { respond_inner(cancelled<T>()); }

  // Answers success with `value` and releases the responder.
  void respond(T value) && {
    CallManagerEventResponder self(std::move(*this));
    self.respond_inner(Answer<T>(std::move(value)));
  }

  // The one answering step: the first answer goes to the waiter, later ones are dropped.
  void respond_inner(Answer<T> answer) {
    Slot slot = std::exchange(slot_, Slot{});
    if (auto* send = std::get_if<1>(&slot)) {
      if (auto undelivered = (*send)(std::move(answer))) {
        detail::log_undelivered(kind_ == Kind::Sync, debug_text(*undelivered));
      }
    } else if (auto* function = std::get_if<2>(&slot)) {
      (*function)(std::move(answer));
    }
  }

  Kind kind() const { return kind_; }
  // True until answered, released or moved from.
  bool is_pending() const { return slot_.index() != 0; }
  std::string debug_string() const {
    switch (kind_) {
      case Kind::Async:
        return "async responder";
      case Kind::Sync:
        return "sync responder";
      case Kind::Callback:
        return "callback responder";
      case Kind::Ignore:
        break;
    }
    return "ignore response";
  }

 private:
  // Sends on the channel; gives the answer back when the receiving end is gone.
  using Send = UniqueFunction<std::optional<Answer<T>>(Answer<T>)>;
  using Slot = std::variant<std::monostate, Send, UniqueFunction<void(Answer<T>)>>;
  CallManagerEventResponder(Kind kind, Slot slot) : kind_(kind), slot_(std::move(slot)) {}

  template <class Channel>
  static Send deliver(Channel& sender) {
    return [sender = std::move(sender)](Answer<T> answer) mutable {
      return sender.send(std::move(answer));
    };
  }

  Kind kind_;
  Slot slot_;
};

namespace detail {
void log_additional_error(const std::string& error_text);
[[noreturn]] void fail_default_taken();
}  // namespace detail

// One responder shared by the parts of an operation. Lives behind shared handles: the
// creating handler's and one per part. The release of the last handle answers the default
// unless a part failed first.
template <class R>
class CallManagerEventResponderAllParts {
 public:
  using Output = common_utils::errors::Result<R, common_utils::errors::CallError>;

  static std::shared_ptr<CallManagerEventResponderAllParts> create(
      CallManagerEventResponder<Output> responder, Output default_response) {
    return std::shared_ptr<CallManagerEventResponderAllParts>(
        new CallManagerEventResponderAllParts(std::move(responder), std::move(default_response)));
  }

  CallManagerEventResponderAllParts(const CallManagerEventResponderAllParts&) = delete;
  CallManagerEventResponderAllParts& operator=(const CallManagerEventResponderAllParts&) = delete;

  ~CallManagerEventResponderAllParts() {
    auto responder = responder_.take();
    if (!responder) return;  // a failure was the answer
    auto answer = default_response_.take();
    if (!answer) detail::fail_default_taken();
    responder->respond_inner(Answer<Output>(std::move(*answer)));
  }

  // Reports one part's failure: the first one is the answer, later ones are only logged.
  void respond_err(common_utils::errors::CallError error) {
    auto responder = responder_.take();
    if (!responder) {
      detail::log_additional_error(error.diagnostic());
      return;
    }
    responder->respond_inner(Answer<Output>(Output(common_utils::errors::fail(std::move(error)))));
  }

  // A part's responder: its success adds nothing, its error (an InputsError or a CallError)
  // fails the whole, its cancellation fails it as interrupted.
  template <class X, class E>
  static CallManagerEventResponder<common_utils::errors::Result<X, E>> part(
      std::shared_ptr<CallManagerEventResponderAllParts> whole) {
    using PartOutput = common_utils::errors::Result<X, E>;
    return CallManagerEventResponder<PartOutput>::callback(
        [whole = std::move(whole)](Answer<PartOutput> answer) mutable {
          if (!answer.ok()) {
            whole->respond_err(common_utils::errors::OperationInterrupted{});
          } else if (!answer.value().ok()) {
            whole->respond_err(common_utils::errors::CallError(answer.value().error()));
          }
          whole.reset();  // may be the final release, on this thread
        });
  }

 private:
  CallManagerEventResponderAllParts(CallManagerEventResponder<Output> responder,
                                    Output default_response)
      : responder_(std::move(responder)), default_response_(std::move(default_response)) {}

  common_utils::sync::SingleUse<CallManagerEventResponder<Output>> responder_;
  common_utils::sync::SingleUse<Output> default_response_;
};

}  // namespace ploxa::call_manager
