// The call manager's SFU request emitter: time-outs of the requests and routing of answers.
#include "ploxa/soup/media/sfu_emitter.h"

#include <gtest/gtest.h>

#include <atomic>

#include "ploxa/call_manager/call_manager.h"
#include "ploxa/core_types/signalling.h"

namespace ploxa::soup::media {
namespace {

namespace cm = call_manager;
namespace req = messages::request;
using namespace std::chrono_literals;

// Each row feeds one request and an optional time-out to `sfu_request_timeout` and compares the
// optional it returns. An expected `nullopt` means the function chooses no time-out itself, as for
// join and stop-dialout.
TEST(SfuRequestTimeoutTest, TableOfRequests) {
  struct Case {
    const char* label;
    messages::SoupRequest request;
    // A given value takes precedence over the request's own: the last row passes 3s with RecvTrack
    // and expects 3s, not the 15s of the recv-track row.
    std::optional<common_utils::timers::Duration> given;
    std::optional<common_utils::timers::Duration> expected;
  };
  const std::vector<Case> cases = {
      {"join: the client's default", req::JoinAsNewPeer{}, std::nullopt, std::nullopt},
      {"recv-track", req::RecvTrack{}, std::nullopt, 15s},
      {"set-consumer-layers", req::SetConsumerLayers{}, std::nullopt, 20s},
      {"start-dialout", req::StartDialout{}, std::nullopt, 20s},
      {"start-transcription", req::StartTranscription{}, std::nullopt, 20s},
      {"start-cloud-recording", req::StartCloudRecording{}, std::nullopt, 20s},
      {"start-recording-raw-tracks", req::StartRecordingRawTracks{}, std::nullopt, 20s},
      {"stop-dialout: default", req::StopDialout{}, std::nullopt, std::nullopt},
      {"the handler's own wins", req::RecvTrack{}, 3s, 3s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(sfu_request_timeout(c.request, c.given), c.expected);
  }
}

// Counts its own destruction: stands for the responder a continuation carries.
struct Carried {
  // Shared with the test, so the count can still be read after the object holding it is gone.
  std::shared_ptr<std::atomic<int>> dropped;
  explicit Carried(std::shared_ptr<std::atomic<int>> d) : dropped(std::move(d)) {}
  // Moving empties the source's pointer, so moved-from shells add nothing to the count. Declaring
  // this constructor also removes copying, which makes a lambda that captures a Carried move-only.
  Carried(Carried&& other) noexcept : dropped(std::move(other.dropped)) {}
  ~Carried() {
    if (dropped) ++*dropped;
  }
};

TEST(CallManagerResponseWaiterTest, AnswerOrFailureReachesALiveCallManager) {
  auto owner = std::make_shared<int>(0);  // any live object stands for the call manager
  // The aliasing constructor shares ownership with `owner` but points at an int under another
  // type. Only its liveness may be used; dereferencing it as a CallManager would be undefined.
  std::shared_ptr<cm::CallManager> alive(owner, reinterpret_cast<cm::CallManager*>(owner.get()));
  std::vector<std::string> heard;
  auto waiter = call_manager_response_waiter(alive, [&](cm::SfuResponse response) {
    heard.push_back(response.ok() ? response.value().dump() : response.error().debug_string());
  });
  // `on_result` is called on an rvalue, so a waiter is spent by its one result and the failure
  // below gets a second waiter.
  std::move(*waiter).on_result(signalling::SoupResponse{{{"ok", true}}});
  auto failing = call_manager_response_waiter(alive, [&](cm::SfuResponse response) {
    heard.push_back(response.ok() ? response.value().dump() : response.error().debug_string());
  });
  std::move(*failing).on_result(common_utils::errors::fail(
      core_types::signalling::SignallingError::response_receive_timeout()));
  // Stops the test here on a wrong count, so the two index reads below stay in bounds.
  ASSERT_EQ(heard.size(), 2U);
  EXPECT_EQ(heard[0], R"({"ok":true})");
  EXPECT_EQ(heard[1],
            core_types::signalling::SignallingError::response_receive_timeout().debug_string());
}

TEST(CallManagerResponseWaiterTest, EndedCallManagerHearsNothingAndItsContextIsReleased) {
  std::weak_ptr<cm::CallManager> ended;
  {
    // Both strong references, `owner` and the temporary made from it, end at the closing brace, so
    // `ended` has expired before the waiter is built.
    auto owner = std::make_shared<int>(0);
    ended =
        std::shared_ptr<cm::CallManager>(owner, reinterpret_cast<cm::CallManager*>(owner.get()));
  }
  auto dropped = std::make_shared<std::atomic<int>>(0);
  int called = 0;
  auto waiter = call_manager_response_waiter(
      ended, [&called, carried = Carried(dropped)](cm::SfuResponse) { ++called; });
  // Baseline taken once the waiter holds the continuation, so that drops while building it don't
  // count as the release under test.
  const int before = *dropped;
  std::move(*waiter).on_result(signalling::SoupResponse{nlohmann::json::object()});
  EXPECT_EQ(called, 0);
  // `waiter` is still in scope here, so its own destruction can't account for the increase.
  EXPECT_GT(*dropped, before);  // released at once, not with the waiter
}

}  // namespace
}  // namespace ploxa::soup::media
