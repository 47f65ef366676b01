// How a call ends when the host did not ask: an expiry that is already past when the call is
// joined, signalling lost for good. The host learns why, the join keeps its own outcome, and
// a leave after the end changes nothing.
#include "call_host.h"
#include "ploxa/testing/watchdog.h"

namespace ploxa::native::ffi::testing {
namespace {

using nlohmann::json;

// The actions of the host's "error" and "call-state-updated" events, in order, with their
// messages.
std::vector<std::string> endings(const HostClient& host) {
  std::vector<std::string> out;
  for (const auto& e : host.events.events()) {
    if (e["action"] == "error") {
      out.push_back("error:" + e["message"].get<std::string>());
    } else if (e["action"] == "call-state-updated") {
      std::string state = e["state"].get<std::string>();
      if (e.contains("error")) state += ":" + e["error"]["message"].get<std::string>();
      out.push_back(state);
    }
  }
  return out;
}

// Waits until the host has seen `count` "call-state-updated" events.
bool wait_for_states(const HostClient& host, std::size_t count) {
  return host.events.wait_for("call-state-updated", count);
}

// Went wrong: the ejection raced the join that armed it, which then failed with "Not in a call"
// and the first events came in a different order from run to run.
TEST_F(CallE2eTest, AnExpiryAlreadyPastEjectsOnceTheJoinHasSucceeded) {
  const std::int64_t past = 1'000'000'000;  // 2001
  struct Row {
    const char* reason;
    json patch;
  };
  const std::vector<Row> rows = {
      {"Room expired", {{"roomProps", {{"exp", past}, {"eject_at_room_exp", true}}}}},
      {"Token expired", {{"joinProps", {{"exp", past}, {"ejt", true}}}}},
  };
  for (const auto& row : rows) {
    for (int run = 0; run < 3; ++run) {
      SCOPED_TRACE(::testing::Message() << row.reason << " run " << run);
      service_->request("roomAnswer", {{"patch", row.patch}});
      HostClient host;
      ploxa_core_call_client_join(host.client, 1, meeting_url().c_str(), nullptr, kNoDevices);
      const auto joined = host.completion(1);
      EXPECT_TRUE(joined.contains("requestSuccess")) << joined.dump();
      ASSERT_TRUE(wait_for_states(host, 4)) << ::testing::PrintToString(endings(host));
      const std::string leaving = std::string("leaving:") + row.reason;
      const std::string left = std::string("left:") + row.reason;
      EXPECT_EQ(endings(host), (std::vector<std::string>{"joining", "joined", leaving, left}));

      // Went wrong: the host's leave after the ejection went through leaving and left again.
      ploxa_core_call_client_leave(host.client, 2);
      const auto answer = host.completion(2);
      EXPECT_TRUE(answer.contains("requestSuccess")) << answer.dump();
      EXPECT_EQ(endings(host), (std::vector<std::string>{"joining", "joined", leaving, left}));
    }
  }
}

// Went wrong: a call whose signalling could not be recovered went to leaving and left with no
// "error" event, so the host could not tell a lost call from a leave it asked for; a leave
// afterwards went through leaving and left again.
TEST_F(CallE2eTest, ACallWhoseSignallingIsLostForGoodTellsTheHostWhyBeforeItEnds) {
  HostClient host;
  ASSERT_FALSE(join(host, 1).empty());
  // The recovery's room lookup names no worker: it gives up at once.
  service_->request("lookup", {{"noWorker", true}});
  service_->request("drop", {{"room", room_key()}});
  const bool ended = wait_for_states(host, 4);
  service_->request("lookup", {{"noWorker", false}});
  ASSERT_TRUE(ended) << ::testing::PrintToString(endings(host));
  const std::vector<std::string> expected = {"joining", "joined", "error:Signalling failed",
                                             "leaving:Signalling failed", "left:Signalling failed"};
  EXPECT_EQ(endings(host), expected);

  leave(host, 2);
  EXPECT_EQ(endings(host), expected);
}

// The edges of a call's life in different orders: each step has a deadline, so an ordering
// that hangs (a leave waiting on a queued signal, a release or deinit waiting on a leave)
// stops the run with the step it hung in.
TEST_F(CallE2eTest, JoinLeaveReleaseAndDeinitInAnyOrderEnd) {
  enum class Step {
    Join,
    Leave,
    QueueSignal,  // a permissions update: a signal through the send queue, left unanswered
    LeaveNoWait,  // queued, not waited for
    Release,
    Deinit,
  };
  struct Row {
    const char* label;
    std::vector<Step> steps;
  };
  using enum Step;
  const std::vector<Row> rows = {
      {"join, leave, release", {Join, Leave, Release}},
      {"join, a queued signal, leave, release", {Join, QueueSignal, Leave, Release}},
      {"join, release without a leave", {Join, Release}},
      {"join, leave not waited for, release", {Join, LeaveNoWait, Release}},
      {"join, a queued signal, leave not waited for, release, deinit",
       {Join, QueueSignal, LeaveNoWait, Release, Deinit}},
      {"join, leave, leave, release, deinit", {Join, Leave, Leave, Release, Deinit}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    auto host = std::make_unique<HostClient>();
    std::uint64_t id = 0;
    for (const auto step : row.steps) {
      ploxa::testing::Watchdog watchdog(std::string(row.label) + ", step " +
                                        std::to_string(static_cast<int>(step)));
      switch (step) {
        case Join:
          ASSERT_FALSE(join(*host, ++id).empty());
          break;
        case Leave:
          leave(*host, ++id);
          break;
        case QueueSignal:
          ploxa_core_call_client_update_permissions(host->client, ++id, "{}");
          break;
        case LeaveNoWait:
          ploxa_core_call_client_leave(host->client, ++id);
          break;
        case Release:
          host.reset();
          break;
        case Deinit:
          ploxa_core_context_destroy();
          ploxa_core_context_create_with_threads(nullptr, 2, params());
          break;
      }
    }
  }
}

}  // namespace
}  // namespace ploxa::native::ffi::testing
