// A leave behind a server that stopped answering the SFU requests after the join, through the
// exported interface, the local room service and the real SFU: whatever step the join is in
// (its send transport, or the tracks queued ahead of it), "left" comes within the close
// time-out, and the participants getter answers meanwhile.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "media_host.h"

namespace ploxa::native::ffi::testing {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The signalling channel's close waits this long for a server that does not answer.
constexpr auto kCloseTimeout = std::chrono::seconds(2);
// A request the server never answers times out after 10 s: well beyond this, even sanitized.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr auto kLeaveWithin = kCloseTimeout + std::chrono::milliseconds(4500);
#else
constexpr auto kLeaveWithin = kCloseTimeout + std::chrono::milliseconds(1500);
#endif

class PromptLeaveE2eTest : public DeviceCallTest {
 protected:
  void TearDown() override {
    for (const char* name : {"create-transport", "send-track"})
      service_->request("delay", {{"msgStr", name}, {"ms", 0}, {"count", 0}});
    DeviceCallTest::TearDown();
  }

  static long long as_ms(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  }
  // Whether `host` saw the call state `state`, waited for.
  static bool await_state(const MediaClient& host, const std::string& state) {
    return !host.await("call-state-updated", [&](const json& e) { return e["state"] == state; })
                .is_null();
  }
};

// A leave 2 s into a step whose SFU request the server never answered waited for that
// request's 10 s time-out, and a participants getter meanwhile waited behind the join.
TEST_F(PromptLeaveE2eTest, ALeaveBehindAServerThatStoppedAnsweringEndsWithinTheCloseTimeout) {
  auto& receiver = new_client();
  ASSERT_FALSE(join(receiver, kNoDevices).empty());
  // The SFU request left unanswered: the join's send transport, or the tracks it publishes,
  // which the join's send transport waits behind.
  for (const char* step : {"create-transport", "send-track"}) {
    SCOPED_TRACE(step);
    auto& host = new_client();
    service_->request("clearFrames");
    service_->request("delay", {{"msgStr", step}, {"ms", -1}});
    ploxa_core_call_client_join(host.get(), host.next_id(), meeting_url().c_str(), nullptr,
                                kCameraAndMicrophone);
    ASSERT_TRUE(await_state(host, "joined"));
    service_->request("waitFrames", {{"room", room_key()}, {"msgStr", step}});
    // The host goes on with its call for a while, reads the participants and leaves.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto asked = Clock::now();
    char* participants = ploxa_core_call_client_participants(host.get());
    const auto read_in = Clock::now() - asked;
    EXPECT_NE(participants, nullptr);
    std::free(participants);
    EXPECT_LT(read_in, std::chrono::milliseconds(500)) << as_ms(read_in) << " ms";
    const auto leaving = Clock::now();
    ploxa_core_call_client_leave(host.get(), host.next_id());
    ASSERT_TRUE(await_state(host, "left"));
    const auto took = Clock::now() - leaving;
    EXPECT_LT(took, kLeaveWithin) << as_ms(took) << " ms";
    service_->request("delay", {{"msgStr", step}, {"ms", 0}, {"count", 0}});
  }
  EXPECT_TRUE(receiver.all("error").empty()) << json(receiver.all("error")).dump();
  receiver.command(
      [](PloxaCallClient* c, std::uint64_t id) { ploxa_core_call_client_leave(c, id); });
}

}  // namespace
}  // namespace ploxa::native::ffi::testing
