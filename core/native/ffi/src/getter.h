// The getters' request: it asks the call manager with a getter event and sends the answer to
// the host thread that waits for it. An event the call manager drops unanswered is logged
// ("Failed to get {what}: Cancelled") and answered with the getter's fallback, or with
// nothing, which the export turns into NULL.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "ploxa/common_utils/log/log.h"
#include "ploxa/common_utils/runtime/oneshot.h"
#include "request.h"

namespace ploxa::native::ffi {

template <class Event, class Answer, class OnCancel>
class GetterRequest final : public CallClientRequest {
 public:
  GetterRequest(common_utils::runtime::oneshot::Sender<Answer> answer, std::string_view what,
                OnCancel on_cancel)
      : answer_(std::move(answer)), what_(what), on_cancel_(std::move(on_cancel)) {}
  boost::asio::awaitable<void> perform_request(CallClient& client) override {
    Event event{};  // named: GCC 12 copies a temporary in a co_await expression bytewise
    auto answer = co_await client.call_manager()->post_and_wait_async(std::move(event));
    if (answer.ok()) {
      (void)answer_.send(Answer(std::move(answer).value()));
      co_return;
    }
    if (!what_.empty()) {
      PLOXA_ERROR(kLogTarget, "Failed to get {}: {}", what_,
                  call_manager::debug_string(answer.error()));
    }
    if (auto fallback = on_cancel_()) (void)answer_.send(std::move(*fallback));
  }

 private:
  common_utils::runtime::oneshot::Sender<Answer> answer_;
  std::string_view what_;  // empty: the fallback is answered silently
  OnCancel on_cancel_;
};

// Blocks the host thread until the loop has answered; none when the request was never
// performed or the call manager's answer had no fallback.
template <class Event, class Answer, class OnCancel>
std::optional<Answer> ask(PloxaCallClient* client, std::string_view export_name,
                          std::string_view what, OnCancel on_cancel) {
  if (refuse_blocking_on_runtime(export_name)) return std::nullopt;
  auto [sender, receiver] = common_utils::runtime::oneshot::channel<Answer>();
  send_request(*client, std::make_unique<GetterRequest<Event, Answer, OnCancel>>(
                            std::move(sender), what, std::move(on_cancel)));
  auto answer = receiver.blocking_recv();
  if (!answer.ok()) return std::nullopt;
  return std::move(answer).value();
}

// Compact text; a value that cannot be written (text that is not UTF-8) answers NULL.
char* render_json(const nlohmann::json& value, std::string_view what);

}  // namespace ploxa::native::ffi
