// A leave racing the connection's own work, against the local room service: a join that waits
// on a server that never acknowledges it, a recovery under way, alarms from an attempt that was
// given up. The leave ends them at once, and nothing of the next call reaches the server.
#include "e2e_fixture.h"
#include "ploxa/common_utils/runtime/spawn.h"

namespace ploxa::soup::signalling::testing {
namespace {

using Kind = SignallingError::Kind;
using Clock = std::chrono::steady_clock;

class LeaveRaceE2eTest : public SignallingE2eTest {
 protected:
  ~LeaveRaceE2eTest() override { control("rejectJoins", {{"count", 0}}); }

  // Starts the join in the background; its outcome arrives on the returned queue.
  mpsc::UnboundedReceiver<SendResult> start_join(CancelFlag cancel = nullptr) {
    auto info = lookup_room();
    auto [sender, receiver] = mpsc::unbounded_channel<SendResult>();
    (void)common_utils::runtime::spawn(
        [](SoupSignalling signalling, OpenParameters parameters, MeetingString meeting,
           core_types::AuthToken token,
           mpsc::UnboundedSender<SendResult> done) -> boost::asio::awaitable<void> {
          auto opened =
              co_await signalling.open(std::move(parameters), std::move(meeting), std::move(token));
          (void)done.send(std::move(opened));
        }(signalling(),
          OpenParameters{info.worker, room(), std::nullopt, call_manager_, std::move(cancel)},
          MeetingString{"localhost", room_name_}, info.sig_authz, std::move(sender)));
    return std::move(receiver);
  }

  // Waits until the service has received `count` frames named `msg_str` in this room.
  void wait_frames(const std::string& msg_str, int count = 1) {
    control("waitFrames", {{"room", room_key_}, {"msgStr", msg_str}, {"count", count}});
  }

  // The call client's leave as the signalling client sees it: openings are cancelled, the
  // call manager makes the next call's id, and the signalling is disconnected once the media
  // teardown is done (longer than a presence heartbeat's period here).
  core_types::PeerId leave(const CancelFlag& join = nullptr) {
    if (join) join->cancel();  // a leave asked for while the join runs
    signalling().cancel_openings();
    auto next_id = call_manager_->renew_id();
    run(common_utils::timers::sleep(350ms));
    run(signalling().disconnect());
    return next_id;
  }

  // The frames of this room that carry `id` anywhere.
  std::vector<nlohmann::json> frames_carrying(const core_types::PeerId& id) {
    std::vector<nlohmann::json> out;
    for (auto& f : frames()) {
      if (f["message"].dump().find(id.to_string()) != std::string::npos) out.push_back(f);
    }
    return out;
  }
};

// Went wrong: with a server that never acknowledged "join-for-sig", a leave waited for all the
// join's attempts (five of 10 s, 5 s apart) before it could run.
TEST_F(LeaveRaceE2eTest, ALeaveEndsAJoinWaitingOnTheServerWithinMoments) {
  struct Row {
    const char* phase;
    std::chrono::milliseconds first_ack;
    std::chrono::milliseconds after_first_join;
  };
  const Row rows[] = {
      {"waiting for the acknowledgement", 10s, 0ms},
      {"waiting for the acknowledgement, later", 10s, 300ms},
      {"pausing between attempts", 100ms, 400ms},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.phase);
    create_signalling([&](SignallingOptions& options) {
      options.timings.first_ack_timeout = row.first_ack;
      options.timings.stale_after = 10s;
      options.timings.retry_pause = 5s;
    });
    control("clearFrames");
    control("rejectJoins", {{"count", 5}, {"mode", "ignore"}});
    auto cancel = std::make_shared<Cancellation>();
    auto joined = start_join(cancel);
    wait_frames("join-for-sig");
    run(common_utils::timers::sleep(row.after_first_join));
    const auto leave_started = Clock::now();
    cancel->cancel();  // what the call client does when the host asks to leave
    auto outcome = next(joined, 3s);
    ASSERT_TRUE(outcome) << "the join went on after the leave";
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().kind(), Kind::ReconnectCancelled);
    run(signalling().disconnect());
    EXPECT_LT(Clock::now() - leave_started, 2s);
    EXPECT_EQ(frames_named("join-for-sig").size(), 1u);
    EXPECT_FALSE(run(signalling().is_connected()));
  }
}

// Went wrong: the message loop of an attempt given up for want of an acknowledgement raised
// its stale alarm after the retry had succeeded, and the recovery replaced the good connection.
TEST_F(LeaveRaceE2eTest, AlarmsOfAnAbandonedAttemptLeaveTheRetriedConnectionAlone) {
  create_signalling([](SignallingOptions& options) {
    // The first attempt raises two alarms while it waits; the retried connection's answers
    // stay well within the alarm even under a sanitizer on a loaded machine.
    options.timings.stale_after = 800ms;
    options.timings.first_ack_timeout = 2000ms;
  });
  control("rejectJoins", {{"count", 1}, {"mode", "ignore"}});
  auto joined = join();
  ASSERT_TRUE(joined) << joined.error().to_string();
  EXPECT_EQ(next_event(1s), std::nullopt);
  EXPECT_EQ(frames_named("join-for-sig").size(), 2u);
  EXPECT_EQ(call_manager_->count_status(NetworkEventType::Interrupted), 0u);
  EXPECT_TRUE(run(signalling().is_connected()));
}

// Went wrong: a leave racing a join or a recovery sent the next call's participant id (in
// "join-for-sig" or "sig-presence"), and the room announced a participant that never leaves.
TEST_F(LeaveRaceE2eTest, NothingAfterTheLeaveBeganCarriesTheNextCallsId) {
  const std::chrono::milliseconds offsets[] = {0ms, 10ms, 30ms, 60ms, 120ms, 250ms};
  for (const char* edge : {"join", "recovery"}) {
    for (auto offset : offsets) {
      SCOPED_TRACE(::testing::Message() << edge << " + " << offset.count() << " ms");
      call_manager_ = std::make_shared<FakeCallManager>();
      create_signalling({});
      std::optional<mpsc::UnboundedReceiver<SendResult>> joined;
      CancelFlag join_cancel;
      if (std::string_view(edge) == "join") {
        join_cancel = std::make_shared<Cancellation>();
        joined.emplace(start_join(join_cancel));
      } else {
        ASSERT_TRUE(join());
        control("drop", {{"room", room_key_}, {"peer", call_manager_->id().to_string()}});
      }
      run(common_utils::timers::sleep(offset));
      const auto next_id = leave(join_cancel);
      if (joined) {
        EXPECT_TRUE(next(*joined, 5s)) << "the join hung";
      }
      EXPECT_EQ(frames_carrying(next_id), std::vector<nlohmann::json>{});
      // A recovery cut short by the leave reconnects nothing.
      EXPECT_FALSE(run(signalling().is_connected()));
    }
  }
}

}  // namespace
}  // namespace ploxa::soup::signalling::testing
