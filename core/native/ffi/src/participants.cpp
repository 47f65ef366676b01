// The participant getters: the participant table, the active speaker and the counts, read
// from the call manager through the request loop. What cannot be answered or written is
// logged and answered with NULL; nothing here stops the process.
#include "ploxa/call_manager/events/getters/participants.h"
#include "ploxa/call_manager/events/getters/active_speaker.h"
#include "ploxa/call_manager/events/getters/participant_count.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/common_utils/runtime/oneshot.h"
#include "ploxa/core_types/participant_json.h"
#include "request.h"

namespace ploxa::native::ffi {
namespace {

namespace cm = call_manager;
namespace oneshot = common_utils::runtime::oneshot;
using core_types::participant::CallParticipants;
using core_types::participant::Participant;

// Posts `Event` and sends its answer; an unanswered event sends `on_cancel()` when it has a
// value, else nothing (the getter then returns NULL).
template <class Event, class Answer, class OnCancel>
class GetterRequest final : public CallClientRequest {
 public:
  GetterRequest(oneshot::Sender<Answer> answer, std::string_view what, OnCancel on_cancel)
      : answer_(std::move(answer)), what_(what), on_cancel_(std::move(on_cancel)) {}
  boost::asio::awaitable<void> perform_request(CallClient& client) override {
    auto answer = co_await client.call_manager()->post_and_wait_async(Event{});
    if (answer.ok()) {
      (void)answer_.send(Answer(std::move(answer).value()));
      co_return;
    }
    PLOXA_ERROR(kLogTarget, "Failed to get {}: {}", what_, cm::debug_string(answer.error()));
    if (auto fallback = on_cancel_()) (void)answer_.send(std::move(*fallback));
  }

 private:
  oneshot::Sender<Answer> answer_;
  std::string_view what_;
  OnCancel on_cancel_;
};

template <class Event, class Answer, class OnCancel>
std::optional<Answer> ask(PloxaCallClient* client, std::string_view export_name,
                          std::string_view what, OnCancel on_cancel) {
  if (refuse_blocking_on_runtime(export_name)) return std::nullopt;
  auto [sender, receiver] = oneshot::channel<Answer>();
  send_request(*client, std::make_unique<GetterRequest<Event, Answer, OnCancel>>(
                            std::move(sender), what, std::move(on_cancel)));
  auto answer = receiver.blocking_recv();
  if (!answer.ok()) return std::nullopt;
  return std::move(answer).value();
}

// Compact text; a value that cannot be written (text that is not UTF-8) answers NULL.
char* render(const nlohmann::json& value, std::string_view what) {
  try {
    return to_host_text(value.dump());
  } catch (const nlohmann::json::exception& e) {
    PLOXA_ERROR(kLogTarget, "Could not get {}: {}", what, e.what());
    return nullptr;
  }
}

char* participants(PloxaCallClient* client) {
  common_utils::log::SpanGuard guard(client->span);
  auto answer = ask<cm::events::CallManagerEventGetterParticipants, CallParticipants>(
      client, "ploxa_core_call_client_participants", "participants",
      [] { return std::optional<CallParticipants>(); });
  if (!answer) return nullptr;
  return render(core_types::participant::as_user_facing(*answer), "participants");
}

char* active_speaker(PloxaCallClient* client) {
  common_utils::log::SpanGuard guard(client->span);
  using Speaker = std::optional<Participant>;
  auto answer = ask<cm::events::CallManagerEventGetterActiveSpeaker, Speaker>(
      client, "ploxa_core_call_client_active_speaker", "active speaker",
      [] { return std::optional<Speaker>(Speaker()); });
  if (!answer) return nullptr;
  if (!*answer) return to_host_text("null");
  return render(core_types::participant::as_user_facing(**answer), "active speaker");
}

char* participant_counts(PloxaCallClient* client) {
  common_utils::log::SpanGuard guard(client->span);
  auto answer = ask<cm::events::CallManagerEventGetterParticipantCount, cm::ParticipantCounts>(
      client, "ploxa_core_call_client_participant_counts", "participant counts",
      [] { return std::optional<cm::ParticipantCounts>(); });
  if (!answer) {
    PLOXA_ERROR(kLogTarget, "Got error receiving participant counts: {}", "Cancelled");
    return nullptr;
  }
  return to_host_text(
      fmt::format(R"({{"present":{},"hidden":{}}})", answer->present, answer->hidden));
}

}  // namespace
}  // namespace ploxa::native::ffi

using namespace ploxa::native::ffi;

extern "C" {

char* ploxa_core_call_client_participants(PloxaCallClient* client) {
  if (client == nullptr) return nullptr;
  return guarded("ploxa_core_call_client_participants", static_cast<char*>(nullptr),
                 [&] { return participants(client); });
}

char* ploxa_core_call_client_active_speaker(PloxaCallClient* client) {
  if (client == nullptr) return nullptr;
  return guarded("ploxa_core_call_client_active_speaker", static_cast<char*>(nullptr),
                 [&] { return active_speaker(client); });
}

char* ploxa_core_call_client_participant_counts(PloxaCallClient* client) {
  if (client == nullptr) return nullptr;
  return guarded("ploxa_core_call_client_participant_counts", static_cast<char*>(nullptr),
                 [&] { return participant_counts(client); });
}

}  // extern "C"
