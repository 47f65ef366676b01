// Test support for the call operations: a call manager on a manual-clock runtime whose SFU
// emitter keeps every request (as its wire JSON) with the way to answer it, and whose host
// events the test reads back; state is set up through an event run on the loop.
#pragma once

#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "answer_waiter.h"
#include "media_emitter.h"
#include "ploxa/call_manager/actor/call_manager.h"
#include "ploxa/call_manager/actor/signal.h"
#include "ploxa/call_manager/state/state.h"
#include "ploxa/soup/messages/messages.h"
#include "ploxa/testing/runtime_test_support.h"
#include "sfu_emitter.h"

namespace ploxa::call_manager::events::testing {

using call_manager::testing::AnswerWaiter;
using call_manager::testing::RecordingMediaEmitter;
using call_manager::testing::RecordingSfuEmitter;
using common_utils::testing::kLimit;
using nlohmann::json;

// Runs a function against the state on the loop.
struct CallManagerEventTestMutate {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventTestMutate";
  std::function<void(CallManagerState&)> change;
  static Unit on_handle(CallManagerEventTestMutate event, CallManagerState& state) {
    event.change(state);
    return {};
  }
  std::string debug_string() const { return std::string(kName); }
};

// "ok" with the value's text, or "err: " with the error's text, or what went wrong.
template <class T>
std::string outcome_text(const std::optional<Answer<T>>& answer) {
  if (!answer) return "no answer in time";
  if (!answer->ok()) return "cancelled";
  const auto& outcome = answer->value();
  if (!outcome.ok()) return "err: " + outcome.error().text();
  if constexpr (std::is_same_v<std::remove_cvref_t<decltype(outcome.value())>, Unit>) {
    return "ok";
  } else {
    return "ok " + outcome.value().to_string();
  }
}

// What the host reads when a command is refused: the error's diagnostic form in the call error.
template <class T>
std::string host_diagnostic(const std::optional<Answer<T>>& answer) {
  if (!answer || !answer->ok() || answer->value().ok()) return "not refused";
  return common_utils::errors::CallError(answer->value().error()).diagnostic();
}

// A media session manager without media: each action is refused as one without it would be.
inline std::shared_ptr<RecordingMediaEmitter> no_media() {
  return std::make_shared<RecordingMediaEmitter>(RecordingMediaEmitter::Continuations::kRefuse);
}

struct CommandFixture : ::testing::Test {
  CommandFixture() : enter(rt.handle()) {
    manager = CallManager::create(common_utils::log::Span::create("call", {{"call_id", "7"}}),
                                  ExternalEventEmitter(events.first), sfu, no_media(), local_id);
  }
  ~CommandFixture() override {
    AnswerWaiter<Unit> done;
    manager->terminate(done.responder());
    EXPECT_TRUE(done.get().has_value());
    EXPECT_TRUE(manager->wait_for_loop_end());
  }

  void mutate(std::function<void(CallManagerState&)> change) {
    AnswerWaiter<Unit> done;
    manager->post_inner(done.responder(), CallManagerEventTestMutate{std::move(change)});
    ASSERT_TRUE(done.get().has_value());
  }

  // In a joined call of a room with these properties; `can_admin` as the server form's list.
  void join(json room_props = json::object(), json can_admin = json::array(),
            json domain_props = json::object(), std::optional<std::string> token = std::nullopt) {
    auto info = std::make_shared<core_types::room::RoomInfo>();
    if (room_props.contains("enable_recording")) {
      info->room_props.enable_recording =
          core_types::recording_type_from_str(room_props["enable_recording"].get<std::string>());
    }
    if (domain_props.contains("max_live_streams")) {
      info->domain_props.max_live_streams = domain_props["max_live_streams"].get<std::uint32_t>();
    }
    auto permissions =
        wire_json::from_value<core_types::participant_permissions::ParticipantPermissions>(
            json{{"hasPresence", true}, {"canSend", true}, {"canAdmin", can_admin}});
    ASSERT_TRUE(permissions.ok()) << permissions.error().to_string();
    mutate([info, permissions = *permissions, token](CallManagerState& state) {
      state.room = RoomState{{}, info, token, nullptr};
      state.call_state = core_types::CallState::joined();
      state.presence.local.permissions = permissions;
    });
  }

  // Answers the n-th request with this "msgData", or with a signalling failure.
  void answer(std::size_t n, SfuResponse response) {
    auto sent = sfu->request(n);
    ASSERT_TRUE(sent && sent->answer) << "request " << n;
    (*sent->answer)(std::move(response));
  }

  // The host events raised so far.
  std::vector<json> host_events() {
    std::vector<json> out;
    while (auto e = events.second.try_recv()) out.push_back(e->event);
    return out;
  }

  template <PostableEvent E>
  std::optional<Answer<typename E::Output>> run(E event) {
    AnswerWaiter<typename E::Output> waiter;
    manager->post_inner(waiter.responder(), std::move(event));
    return waiter.get();
  }

  common_utils::testing::ManualRuntime rt;
  common_utils::runtime::EnterGuard enter;
  std::pair<common_utils::runtime::mpsc::UnboundedSender<Emittable>,
            common_utils::runtime::mpsc::UnboundedReceiver<Emittable>>
      events = common_utils::runtime::mpsc::unbounded_channel<Emittable>();
  std::shared_ptr<RecordingSfuEmitter> sfu = std::make_shared<RecordingSfuEmitter>();
  core_types::PeerId local_id = core_types::PeerId::new_random();
  std::shared_ptr<CallManager> manager;
};

inline SfuResponse msg_data(json value) {
  return SfuResponse(std::move(value));
}
inline SfuResponse timed_out() {
  return SfuResponse(common_utils::errors::fail(SignallingError::response_receive_timeout()));
}

}  // namespace ploxa::call_manager::events::testing
