// The request pipeline behind every call-client export.
//
// An export runs on the host's thread: it enters the call's span, reads its arguments,
// logs the call, makes the command's responder, checks the arguments (a failed check
// answers at once and queues nothing) and queues one typed request on the client's
// unbounded request channel. The client's request loop (lifecycle.cpp), one task on the
// runtime, performs the requests one at a time in queue order against the engine-side
// `CallClient`. A command ends in exactly one "request-completed" through its responder:
// `respond` (success or failure; a failure is followed by an "error" event), or the cancel
// when the responder is dropped unanswered ("Request cancelled"). Getters wait on a one-shot
// channel instead.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "host_calls.h"
#include "ploxa/call_manager/actor/call_manager.h"
#include "ploxa/common_utils/errors/call_error.h"
#include "ploxa/common_utils/log/span.h"
#include "ploxa/common_utils/runtime/mpsc.h"
#include "ploxa/common_utils/runtime/spawn.h"
#include "ploxa/native/call_client.h"
#include "ploxa/native/event_emitter.h"
#include "ploxa/ploxa_core.h"

namespace ploxa::native::ffi {

inline constexpr std::string_view kLogTarget = "ploxa_core::native::ffi";

// Reads a host text: NULL is absent; invalid UTF-8 sequences become U+FFFD.
std::optional<std::string> read_text(const char* text);
std::string utf8_lossy(std::string_view bytes);

// Newly allocated (malloc) NUL-terminated copy, which the host releases with free().
char* to_host_text(std::string_view text);

// An argument of the API-call record: a text, a number, or an optional text ("<None>").
struct ApiArg {
  std::string text;
  static ApiArg of(std::string value) { return {std::move(value)}; }
  static ApiArg of(const char* value) { return {std::string(value)}; }
  static ApiArg of(std::uint64_t value) { return {std::to_string(value)}; }
  static ApiArg of(const std::optional<std::string>& value) {
    return {value ? *value : std::string("<None>")};
  }
};
// "API call: {name}({args})", info, SendLog = true.
void log_api_call(bool terse, std::string_view name, const std::vector<ApiArg>& args);

// What a command answers: success with an optional value, or a failure text.
struct CommandAnswer {
  bool ok = true;
  std::optional<nlohmann::json> value;
  std::string error;

  static CommandAnswer success(std::optional<nlohmann::json> value = std::nullopt) {
    return {true, std::move(value), {}};
  }
  static CommandAnswer failure(std::string message) {
    return {false, std::nullopt, std::move(message)};
  }
  // The host sees a call error in its debug rendering.
  static CommandAnswer failure(const common_utils::errors::CallError& error) {
    return failure(error.diagnostic());
  }
};

class RequestStartLogger {
 public:
  virtual ~RequestStartLogger() = default;
  virtual void log_request_start() const = 0;
};

class CallClientRequestResponder final : public RequestStartLogger {
 public:
  CallClientRequestResponder(std::string_view name, std::uint64_t request_id,
                             std::shared_ptr<EventEmitter> emitter)
      : name_(name), request_id_(request_id), emitter_(std::move(emitter)) {}
  CallClientRequestResponder(CallClientRequestResponder&& other) noexcept
      : name_(other.name_), request_id_(other.request_id_), emitter_(std::move(other.emitter_)) {}
  CallClientRequestResponder& operator=(CallClientRequestResponder&&) = delete;
  // Unanswered: "request-completed" with "Request cancelled".
  ~CallClientRequestResponder() override;

  std::string_view name() const { return name_; }
  std::uint64_t request_id() const { return request_id_; }
  void log_request_start() const override;
  void respond(CommandAnswer answer) &&;
  // "ploxa.{name}: {message}" at error level, then `respond` with the failure.
  void respond_with_error_msg(std::string message) &&;

 private:
  std::string_view name_;
  std::uint64_t request_id_;
  std::shared_ptr<EventEmitter> emitter_;  // present until answered
};

// What the participant getters may ask without queueing behind the loop: the client's call
// manager, once the loop has made the client, and whether requests wait unstarted in the
// loop's queue. A request waiting there may not have posted its call-manager event yet, so a
// getter still queues behind it; one that has started has posted it. Thread-safe.
class LoopView {
 public:
  void queued() { unstarted_.fetch_add(1); }
  void started() { unstarted_.fetch_sub(1); }
  void set_call_manager(std::weak_ptr<call_manager::CallManager> manager) {
    std::lock_guard lock(mutex_);
    call_manager_ = std::move(manager);
  }
  // The call manager when no request waits unstarted; null otherwise.
  std::shared_ptr<call_manager::CallManager> call_manager_if_idle() const {
    if (unstarted_.load() != 0) return nullptr;
    std::lock_guard lock(mutex_);
    return call_manager_.lock();
  }

 private:
  std::atomic<std::size_t> unstarted_{0};
  mutable std::mutex mutex_;
  std::weak_ptr<call_manager::CallManager> call_manager_;  // guarded by mutex_
};

class CallClientRequest {
 public:
  virtual ~CallClientRequest() = default;
  virtual const RequestStartLogger* request_start_logger() const { return nullptr; }
  // Runs with exclusive access to the client; the loop keeps the request alive until the
  // task ends and drops it afterwards (an unanswered responder then cancels).
  virtual boost::asio::awaitable<void> perform_request(CallClient& client) = 0;
};
using BoxedRequest = std::unique_ptr<CallClientRequest>;

}  // namespace ploxa::native::ffi

// The client handle the host holds as an opaque pointer.
struct PloxaCallClient {
  ploxa::common_utils::log::SpanPtr span;
  std::shared_ptr<ploxa::native::EventEmitter> emitter;
  std::optional<ploxa::common_utils::runtime::JoinHandle> loop_task;
  std::optional<
      ploxa::common_utils::runtime::mpsc::UnboundedSender<ploxa::native::ffi::BoxedRequest>>
      requests;
  // Shared with the client's request loop: a leave or a release cuts the joins ahead of it short.
  std::shared_ptr<ploxa::native::JoinCanceller> join_canceller =
      std::make_shared<ploxa::native::JoinCanceller>();
  // Shared with the client's request loop.
  std::shared_ptr<ploxa::native::ffi::LoopView> loop_view =
      std::make_shared<ploxa::native::ffi::LoopView>();
  // Closed once the client is gone for the host: no callback of its reaches the host after.
  std::shared_ptr<ploxa::native::ffi::HostGate> gate =
      std::make_shared<ploxa::native::ffi::HostGate>();
};

namespace ploxa::native::ffi {

// Queues the request; when the channel is closed, logs "Failed to buffer request: {}" and
// drops it (its responder cancels, a getter's wait ends without an answer).
void send_request(PloxaCallClient& client, BoxedRequest request);

// A command whose request runs `body` on the loop and answers with what it returns.
template <class Body>
class LoopCommand final : public CallClientRequest {
 public:
  LoopCommand(CallClientRequestResponder responder, Body body)
      : responder_(std::move(responder)), body_(std::move(body)) {}
  const RequestStartLogger* request_start_logger() const override { return &responder_; }
  boost::asio::awaitable<void> perform_request(CallClient& client) override {
    CommandAnswer answer = co_await body_(client);
    std::move(responder_).respond(std::move(answer));
  }

 private:
  CallClientRequestResponder responder_;
  Body body_;
};

template <class Body>
void send_loop_command(PloxaCallClient& client, CallClientRequestResponder responder, Body body) {
  send_request(client, std::make_unique<LoopCommand<Body>>(std::move(responder), std::move(body)));
}

// Path A: the request posts its call-manager event and ends; a task answers the command
// when the call manager does. `map` turns the call manager's answer into the command's.
template <call_manager::PostableEvent Event, class Map>
class PostLaterCommand final : public CallClientRequest {
 public:
  PostLaterCommand(CallClientRequestResponder responder, Event event, Map map)
      : responder_(std::move(responder)), event_(std::move(event)), map_(std::move(map)) {}
  const RequestStartLogger* request_start_logger() const override { return &responder_; }
  boost::asio::awaitable<void> perform_request(CallClient& client) override {
    client.call_manager()->post_and_wait_callback(
        std::move(event_), [responder = std::move(responder_), map = std::move(map_)](
                               call_manager::Answer<typename Event::Output> answer) mutable {
          std::move(responder).respond(map(std::move(answer)));
        });
    co_return;
  }

 private:
  CallClientRequestResponder responder_;
  Event event_;
  Map map_;
};

template <call_manager::PostableEvent Event, class Map>
void post_later(PloxaCallClient& client, CallClientRequestResponder responder, Event event,
                Map map) {
  send_request(client, std::make_unique<PostLaterCommand<Event, Map>>(
                           std::move(responder), std::move(event), std::move(map)));
}

// Path B: the request posts its event and holds the loop until the call manager answers.
template <call_manager::PostableEvent Event, class Map>
void post_and_wait(PloxaCallClient& client, CallClientRequestResponder responder, Event event,
                   Map map) {
  send_loop_command(client, std::move(responder),
                    [event = std::move(event), map = std::move(map)](
                        CallClient& c) mutable -> boost::asio::awaitable<CommandAnswer> {
                      auto answer =
                          co_await c.call_manager()->post_and_wait_async(std::move(event));
                      co_return map(std::move(answer));
                    });
}

// The usual answer of a call-manager command: the handler's value through `on_value`, its
// error in its domain's variant, no answer as `interrupted` ("OperationInterrupted" unless
// the command's domain wraps it).
template <class T, class E, class OnValue>
CommandAnswer answer_of(
    call_manager::Answer<common_utils::errors::Result<T, E>> answer, OnValue on_value,
    const common_utils::errors::CallError& interrupted =
        common_utils::errors::CallError(common_utils::errors::OperationInterrupted{})) {
  if (!answer.ok()) return CommandAnswer::failure(interrupted);
  auto outcome = std::move(answer).value();
  if (!outcome.ok()) {
    return CommandAnswer::failure(common_utils::errors::CallError(std::move(outcome).error()));
  }
  return on_value(std::move(outcome).value());
}

// Success without a value, whatever the handler answered.
inline constexpr auto kNoValue = [](auto&&) { return CommandAnswer::success(); };

template <class T, class E>
CommandAnswer answer_without_value(
    call_manager::Answer<common_utils::errors::Result<T, E>> answer) {
  return answer_of(std::move(answer), kNoValue);
}
inline constexpr auto kAnswerWithoutValue = [](auto answer) {
  return answer_without_value(std::move(answer));
};

// A value that is an id (a started stream's, a dial-out session's) answers its text;
// nothing answers no value.
inline constexpr auto kAnswerWithId = [](auto answer) {
  return answer_of(std::move(answer), [](const auto& value) {
    if constexpr (requires { value.to_string(); }) {
      return CommandAnswer::success(nlohmann::json(value.to_string()));
    } else {
      return CommandAnswer::success();
    }
  });
};

// Success without a value; an unanswered event is `interrupted`, in the command's domain.
struct AnswerWithoutValueOr {
  common_utils::errors::CallError interrupted;
  template <class A>
  CommandAnswer operator()(A answer) const {
    return answer_of(std::move(answer), kNoValue, interrupted);
  }
};

// True (after logging) when the calling thread is one of the runtime's workers, where a
// blocking export must not wait.
bool refuse_blocking_on_runtime(std::string_view export_name);

// How many `ploxa_core_call_client_destroy` calls are running: the engine must not be torn
// down under one.
std::size_t client_destroys_running();
// Whether a client a destroy gave up waiting for is still there: its loop holds a runtime
// worker.
bool client_loops_left_running();
// Waits until every client a destroy gave up on has ended (freeing their handles) or
// `deadline` has passed; false when one still runs.
bool wait_for_clients_given_up(std::chrono::steady_clock::time_point deadline);

// Runs an export's body; nothing thrown leaves it (logged, and `fallback` answered).
template <class F, class R>
R guarded(std::string_view export_name, R fallback, F&& body) noexcept;
template <class F>
void guarded_void(std::string_view export_name, F&& body) noexcept;

void log_unexpected(std::string_view export_name, std::string_view what) noexcept;

template <class F, class R>
R guarded(std::string_view export_name, R fallback, F&& body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (const std::exception& e) {
    log_unexpected(export_name, e.what());
  } catch (...) {
    log_unexpected(export_name, "unknown exception");
  }
  return fallback;
}

template <class F>
void guarded_void(std::string_view export_name, F&& body) noexcept {
  try {
    std::forward<F>(body)();
  } catch (const std::exception& e) {
    log_unexpected(export_name, e.what());
  } catch (...) {
    log_unexpected(export_name, "unknown exception");
  }
}

}  // namespace ploxa::native::ffi
