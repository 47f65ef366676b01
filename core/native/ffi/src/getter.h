// The getters' request: it asks the call manager with a getter event and sends the answer to
// the host thread that waits for it. An event the call manager drops unanswered is logged
// ("Failed to get {what}: Cancelled") and answered with the getter's fallback, or with
// nothing, which the export turns into NULL.
#pragma once

#include <chrono>
#include <future>
#include <optional>
#include <string_view>
#include <utility>

#include "ploxa/common_utils/log/log.h"
#include "request.h"

namespace ploxa::native::ffi {

// How long a host thread waits for a getter's answer: requests ahead of it on the loop (a
// join with all its attempts) may hold it that long; a loop that never answers (its runtime
// gone) must not hold the host for ever.
inline constexpr std::chrono::seconds kGetterDeadline{60};

// The answer, once it came within the deadline; none when it did not, or when the request was
// dropped unanswered (a promise destroyed unset). `what` names the getter in the log.
template <class T>
std::optional<T> wait_for_answer(std::future<T>& answer, std::string_view what) {
  if (answer.wait_for(kGetterDeadline) != std::future_status::ready) {
    PLOXA_ERROR(kLogTarget, "{}: no answer within {} s", what, kGetterDeadline.count());
    return std::nullopt;
  }
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

// Hands the call manager's reply to the waiting host thread: the answer, or the fallback of
// `on_cancel` (none leaves the promise unset) when the event was dropped unanswered.
template <class Answer, class OnCancel>
auto getter_reply(std::promise<Answer> answer, std::string_view what, OnCancel on_cancel) {
  return [answer = std::move(answer), what, on_cancel = std::move(on_cancel)](auto reply) mutable {
    if (reply.ok()) {
      answer.set_value(Answer(std::move(reply).value()));
      return;
    }
    if (!what.empty()) {
      PLOXA_ERROR(kLogTarget, "Failed to get {}: {}", what,
                  call_manager::debug_string(reply.error()));
    }
    if (auto fallback = on_cancel()) answer.set_value(std::move(*fallback));
  };
}

template <class Event, class Answer, class OnCancel>
class GetterRequest final : public CallClientRequest {
 public:
  GetterRequest(std::promise<Answer> answer, std::string_view what, OnCancel on_cancel)
      : answer_(std::move(answer)), what_(what), on_cancel_(std::move(on_cancel)) {}
  // Posted in the loop's order, answered off it: a getter the call manager takes long to
  // answer (a large room, a backlog of presences) holds no request behind it, a leave least.
  boost::asio::awaitable<void> perform_request(CallClient& client) override {
    client.call_manager()->post_and_wait_callback(
        Event{}, getter_reply(std::move(answer_), what_, std::move(on_cancel_)));
    co_return;
  }

 private:
  std::promise<Answer> answer_;
  std::string_view what_;  // empty: the fallback is answered silently
  OnCancel on_cancel_;
};

// Blocks the host thread until the loop has answered or the deadline passed; none when the
// request was never performed, came too late or the call manager's answer had no fallback.
template <class Event, class Answer, class OnCancel>
std::optional<Answer> ask(PloxaCallClient* client, std::string_view export_name,
                          std::string_view what, OnCancel on_cancel) {
  if (refuse_blocking_on_runtime(export_name)) return std::nullopt;
  std::promise<Answer> sender;
  auto receiver = sender.get_future();
  send_request(*client, std::make_unique<GetterRequest<Event, Answer, OnCancel>>(
                            std::move(sender), what, std::move(on_cancel)));
  return wait_for_answer(receiver, export_name);
}

// The same for a getter of what the call manager holds of the participants: when no request
// waits unstarted in the loop (each one ahead has posted its event), it is posted to the call
// manager at once, so it never waits behind a request the loop runs, such as a join held by a
// server that does not answer.
template <class Event, class Answer, class OnCancel>
std::optional<Answer> ask_now(PloxaCallClient* client, std::string_view export_name,
                              std::string_view what, OnCancel on_cancel) {
  auto manager = client->loop_view->call_manager_if_idle();
  if (!manager) return ask<Event, Answer>(client, export_name, what, std::move(on_cancel));
  if (refuse_blocking_on_runtime(export_name)) return std::nullopt;
  std::promise<Answer> sender;
  auto receiver = sender.get_future();
  using Responder = call_manager::CallManagerEventResponder<typename Event::Output>;
  manager->post_inner(
      Responder::callback(getter_reply(std::move(sender), what, std::move(on_cancel))), Event{});
  return wait_for_answer(receiver, export_name);
}

// Compact text; a value that cannot be written (text that is not UTF-8) answers NULL.
char* render_json(const nlohmann::json& value, std::string_view what);

}  // namespace ploxa::native::ffi
