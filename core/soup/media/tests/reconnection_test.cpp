/*
 * Drives the task that restarts ICE on a lost media transport, with a fake transport, a scripted
 * SFU and a clock that moves only when the test moves it. A scenario holds these parts and starts
 * the task on another thread; the test then waits for a log line and for the expected number of
 * sleepers before advancing time. That order matters, because time advanced before a sleep has
 * begun does not count towards it. Results are judged by the restarts applied, the requests sent,
 * the log lines and the reasons for giving up.
 */
#include "ploxa/soup/media/reconnection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "ploxa/common_utils/timers/clock.h"
#include "ploxa/testing/runtime_test_support.h"

namespace ploxa::soup::media {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using common_utils::testing::block_on_within;
using common_utils::testing::get_within;
using common_utils::testing::kLimit;
using common_utils::testing::ManualRuntime;
using mc::PeerConnectionState;
using nlohmann::json;

// The user name u2 is what the fake transport looks for in its restart, which shows that the
// parameters came from the SFU's answer.
const json kIce = {{"usernameFragment", "u2"}, {"password", "p2"}, {"iceLite", true}};

// The state and the counter are atomic because the task changes or reads them on the runtime while
// the test looks at them from its own thread.
struct ReconnectionFakeTransport {
  std::string transport_id = "t1";
  std::atomic<PeerConnectionState> state{PeerConnectionState::Disconnected};
  bool connect_on_restart = false;
  bool refuse_restart = false;
  std::atomic<int> restarts{0};

  std::string id() const { return transport_id; }
  PeerConnectionState connection_state() const { return state; }
  // Calls are counted before the refusal is decided, so the counter tells how often a restart was
  // applied to the transport, not how often it succeeded.
  mediasoupclient::ClientResult<void> restart_ice(const mediasoupclient::IceParameters& p) {
    EXPECT_EQ(p.username_fragment, "u2");
    ++restarts;
    if (refuse_restart) {
      return result::fail(mediasoupclient::MediaSoupClientError(
          mediasoupclient::MediaSoupClientError::Kind::TransportRestartIceFailed));
    }
    // The state changes inside the call, so the transport already reads as connected when the task
    // looks at it for the next attempt.
    if (connect_on_restart) state = PeerConnectionState::Connected;
    return {};
  }
  // Equality is identity: two transports with the same id t1 are still different. The replacement
  // tests depend on it, since the new transport they put in the slot has the same default id.
  friend bool operator==(const ReconnectionFakeTransport& a, const ReconnectionFakeTransport& b) {
    return &a == &b;
  }
};

// The slot starts out holding the transport. The tests later empty it or put another one in to
// imitate the manager taking the transport away.
struct FakeSlot {
  explicit FakeSlot(std::shared_ptr<ReconnectionFakeTransport> transport)
      : cell(std::move(transport)) {}
  common_utils::sync::AsyncRwLock<std::optional<std::shared_ptr<ReconnectionFakeTransport>>> cell;
};

// The SFU's "restart-ice" answers as scripted; requests are recorded.
struct ReconnectionSignalling final : MediaSignalling {
  // The delays run on the test's clock, so an hour costs no real time. It stands for an answer
  // that never comes, being far beyond the time-out of one restart.
  enum class Answer { Now, Never, After6s, SignallingFails };
  std::atomic<bool> connected{true};
  Answer mode = Answer::Now;
  json answer = {{"iceParameters", kIce}};
  std::mutex mutex;
  std::vector<std::string> requests;
  // Runs before the answer, while the restart waits on it.
  std::function<awaitable<void>()> before_answer;

  awaitable<bool> is_connected() override { co_return connected.load(); }
  awaitable<void> send_with_response_callback(SoupRequest, std::optional<Duration>,
                                              SoupResponseWaiterPtr) override {
    // The reconnection has to wait for its answers itself, so a request through the callback
    // variant is reported as a failure.
    ADD_FAILURE() << "the reconnection awaits its answers";
    co_return;
  }
  awaitable<SoupResponseResult> send_with_response(SoupRequest request,
                                                   std::optional<Duration>) override {
    {
      // The lock has a scope of its own so that it is released before the coroutine suspends; a
      // mutex held across a co_await could block other threads or be released on the wrong one.
      std::lock_guard lock(mutex);
      requests.push_back(messages::to_json(request).dump());
    }
    // The request has been recorded by now, so a failing or unanswered request still counts in the
    // number of requests.
    if (mode == Answer::SignallingFails) {
      co_return result::fail(SignallingError::response_receive_timeout());
    }
    if (mode == Answer::Never) co_await common_utils::timers::sleep(1h);
    if (mode == Answer::After6s) co_await common_utils::timers::sleep(6s);
    if (before_answer) co_await before_answer();
    co_return messages::SoupResponse{answer};
  }
  std::size_t request_count() {
    std::lock_guard lock(mutex);
    return requests.size();
  }
};

struct Scenario {
  ManualRuntime rt;
  std::shared_ptr<ReconnectionFakeTransport> transport =
      std::make_shared<ReconnectionFakeTransport>();
  std::shared_ptr<FakeSlot> slot = std::make_shared<FakeSlot>(transport);
  std::shared_ptr<ReconnectionSignalling> signalling = std::make_shared<ReconnectionSignalling>();
  common_utils::sync::InProgressTracker tracker;

  std::future<ReconnectResult> start(SoupDirection direction = SoupDirection::Send) {
    // The guard is taken on the calling thread, before the task is launched, so the tracker shows
    // a reconnection in progress as soon as this returns. The guard then moves into the task,
    // whose end releases it.
    auto guard = tracker.start();
    return std::async(std::launch::async, [this, direction, guard = std::move(guard)]() mutable {
      return block_on_within(rt.handle(),
                             try_to_reconnect_disconnected_transport(
                                 std::move(guard), reconnect_target(transport, slot), signalling,
                                 kReconnectAttempts, direction, [this](const std::string& reason) {
                                   // The callback runs on the task's side while the test may be
                                   // reading the list, so both go through the same mutex.
                                   std::lock_guard lock(given_up_mutex);
                                   given_up.push_back(reason);
                                 }));
    });
  }
  std::vector<std::string> given_up_reasons() {
    std::lock_guard lock(given_up_mutex);
    return given_up;
  }
  std::mutex given_up_mutex;
  std::vector<std::string> given_up;  // guarded by given_up_mutex
  // Lets `count` sleepers settle, then moves time on.
  void pass(std::size_t count, common_utils::timers::Duration duration) {
    // Time may move only once the expected sleeps have begun. If the clock were advanced first, a
    // sleep starting afterwards would wait for its full length again and the test would run into
    // its limit.
    ASSERT_TRUE(rt.clock->wait_for_sleepers(count, kLimit));
    rt.clock->advance(duration);
  }
  // Waits for the task's n-th pause (1-based) to begin, then ends it.
  void end_pause(std::size_t n) {
    // The log line is counted over the whole scenario, so the caller passes 1, 2, 3 for the
    // successive pauses and not 1 each time.
    ASSERT_TRUE(rt.logs->wait_for_count("waiting to reconnect again", n));
    pass(1, kReconnectPause);
  }
  std::vector<std::string> logs_with(std::string_view part) const {
    std::vector<std::string> out;
    for (const auto& m : rt.logs->messages()) {
      if (m.find(part) != std::string::npos) out.push_back(m);
    }
    return out;
  }
};

// A transport that came back from "disconnected" straight to "completed" (as ICE may after a
// restart) was never reported connected again: the host kept "interrupted". And the same
// status twice in a row ("disconnected" then "failed", "connected" again) was dropped.
TEST(NetworkStatusTest, ConnectedAndInterruptedAreReportedEachTime) {
  using E = NetworkEventType;
  // The rows are one continuous sequence, not separate cases: what a state reports depends on what
  // was reported before it, so they cannot be reordered.
  struct Row {
    const char* state;
    std::optional<E> reported;
  };
  const Row rows[] = {
      {"new", std::nullopt},       {"checking", std::nullopt},       {"connected", E::Connected},
      {"completed", std::nullopt}, {"disconnected", E::Interrupted}, {"failed", E::Interrupted},
      {"checking", std::nullopt},  {"completed", E::Connected},      {"closed", std::nullopt},
      {"failed", E::Interrupted},  {"connected", E::Connected},      {"connected", E::Connected},
  };
  // Carried from row to row and updated by the function under test. That is why completed reports
  // nothing after connected but reports connected after an interruption, as in the eighth row.
  std::optional<E> last;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.state);
    EXPECT_EQ(network_status_of(row.state, last), row.reported);
  }
}

// The transport stays disconnected throughout, although the SFU accepts each restart, so the task
// uses up its three attempts.
TEST(ReconnectionTest, ThreeRestartsFiveSecondsApartThenGivesUp) {
  Scenario s;
  auto done = s.start();
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    // Each restart happens before the pause; nothing more until the 5 s have passed.
    ASSERT_TRUE(s.rt.logs->wait_for_count("waiting to reconnect again", attempt + 1));
    ASSERT_TRUE(s.rt.clock->wait_for_sleepers(1, kLimit));
    EXPECT_EQ(s.transport->restarts, attempt + 1);
    // At 4999 ms the pause must still be running, shown by the one sleeper and the unchanged
    // counter; the last millisecond below completes the 5000 and releases the next attempt.
    s.rt.clock->advance(4999ms);
    ASSERT_TRUE(s.rt.clock->wait_for_sleepers(1, kLimit));
    EXPECT_EQ(s.transport->restarts, attempt + 1);
    s.rt.clock->advance(1ms);
  }
  ASSERT_TRUE(get_within(done));
  // The list can be read below without its lock, as the task has ended and nothing adds to it any
  // more.
  EXPECT_EQ(s.signalling->request_count(), 3U);
  EXPECT_EQ(s.signalling->requests[0],
            R"({"msgData":{"transportId":"t1"},"msgStr":"restart-ice"})");
  EXPECT_EQ(s.logs_with("worked").size(), 3U);
  EXPECT_EQ(s.logs_with("no more attempts left for reconnecting send transport, bailing").size(),
            1U);
  EXPECT_EQ(s.logs_with("send transport changed to disconnected").size(), 1U);
  EXPECT_EQ(s.logs_with("attempt 3/3 reconnecting Send transport").size(), 1U);
  // The tracker is free again after the task, so a later disconnection can start a new one.
  EXPECT_FALSE(s.tracker.in_progress());
  // Restarts the SFU accepted: a path that is still lost is not given up for good.
  EXPECT_TRUE(s.given_up_reasons().empty());
}

TEST(ReconnectionTest, EachRestartIsCutOffAfterFiveSecondsAndALateAnswerIsNotApplied) {
  struct Row {
    const char* label;
    ReconnectionSignalling::Answer mode;
  };
  for (const auto& row : {Row{"never answered", ReconnectionSignalling::Answer::Never},
                          Row{"answered after 6 s", ReconnectionSignalling::Answer::After6s}}) {
    SCOPED_TRACE(row.label);
    Scenario s;
    s.signalling->mode = row.mode;
    auto done = s.start();
    for (int attempt = 0; attempt < 3; ++attempt) {
      // Both sleeps begin together and the time-out at 5 s comes first. For the 6 s row, the
      // following pause takes the clock from 5 s to 10 s, past the moment the answer was due.
      s.pass(2, 5s);  // the restart's time-out and the SFU's answer, racing
      s.end_pause(attempt + 1);
    }
    ASSERT_TRUE(get_within(done));
    EXPECT_EQ(s.signalling->request_count(), 3U);
    // No restart reached the transport, so the answers that lost the race were dropped rather than
    // applied during the pause.
    EXPECT_EQ(s.transport->restarts, 0);
    EXPECT_EQ(s.logs_with("Error reconnecting send transport: timeout").size(), 3U);
  }
}

// The state is looked at before each attempt, which is why a transport that is already connected
// costs no request at all.
TEST(ReconnectionTest, RecoveredTransportEndsTheTaskAtTheNextAttempt) {
  struct Row {
    const char* label;
    bool connected_from_start;
    std::size_t requests;
  };
  for (const auto& row : {Row{"connected before the first attempt", true, 0},
                          Row{"connected by the first restart", false, 1}}) {
    SCOPED_TRACE(row.label);
    Scenario s;
    if (row.connected_from_start) s.transport->state = PeerConnectionState::Connected;
    s.transport->connect_on_restart = true;
    auto done = s.start(SoupDirection::Recv);
    // A successful restart is still followed by its pause; the recovery is noticed only when the
    // next attempt begins. The first row ends without any pause, so the clock is left alone there.
    if (!row.connected_from_start) s.end_pause(1);
    ASSERT_TRUE(get_within(done));
    EXPECT_EQ(s.signalling->request_count(), row.requests);
    EXPECT_EQ(s.logs_with("recv transport connected!").size(), 1U);
  }
}

// A restart applied to a transport the manager had already taken out of its slot (and was
// closing) raced with that close; the transport is left to the manager.
TEST(ReconnectionTest, TransportNoLongerInItsSlotTakesNoRestartAndTheTaskEnds) {
  struct Row {
    const char* label;
    bool replaced;
    bool while_answering;  // else between the first and the second attempt
    const char* log;
    int restarts;
  };
  // The number of restarts tells when the change was noticed. With the slot changed during the
  // pause, the first restart had been applied; with it changed while the SFU was answering, the
  // slot must be looked at again after the answer, and nothing is applied.
  for (const auto& row :
       {Row{"torn down", false, false, "this send transport is no longer valid, bailing", 1},
        Row{"replaced", true, false, "send transport has been replaced, bailing", 1},
        Row{"replaced while the SFU answers", true, true,
            "send transport has been replaced, bailing", 0}}) {
    SCOPED_TRACE(row.label);
    Scenario s;
    // A coroutine lambda reaches its captures through the lambda object, which therefore has to
    // live until the coroutine ends. Here that is this local or the copy stored in the signalling
    // fake.
    auto change_slot = [&s, replaced = row.replaced]() -> awaitable<void> {
      // The write lock is taken while the task may be waiting for its answer, so the task must not
      // hold the slot locked during that wait, or neither would go on.
      auto writer = co_await s.slot->cell.write();
      if (replaced) {
        *writer = std::make_shared<ReconnectionFakeTransport>();
      } else {
        // An empty slot means torn down and a different transport means replaced; the task logs
        // the two differently.
        writer->reset();
      }
    };
    if (row.while_answering) s.signalling->before_answer = change_slot;
    auto done = s.start();
    ASSERT_TRUE(s.rt.logs->wait_for("waiting to reconnect again"));
    ASSERT_TRUE(s.rt.clock->wait_for_sleepers(1, kLimit));
    if (!row.while_answering) block_on_within(s.rt.handle(), change_slot());
    s.rt.clock->advance(5s);
    ASSERT_TRUE(get_within(done));
    EXPECT_EQ(s.logs_with(row.log).size(), 1U);
    EXPECT_EQ(s.transport->restarts, row.restarts);
    // One request in all three rows: after the change the task ends instead of asking the SFU for
    // another restart.
    EXPECT_EQ(s.signalling->request_count(), 1U);
  }
}

// A transport that went from "disconnected" to "failed" (a cut of a few seconds) was never
// restarted again, and ICE does not leave "failed" by itself: the call stayed without media.
TEST(ReconnectionTest, RestartsWhileDisconnectedOrFailedAndOnlyWithSignalling) {
  struct Row {
    const char* label;
    bool signalling_connected;
    PeerConnectionState state;
    std::size_t restarts;
  };
  // A skipped attempt still counts and is still followed by its pause, so the rows without a
  // restart also go through three pauses and end with no attempts left.
  for (const auto& row : {Row{"signalling down", false, PeerConnectionState::Disconnected, 0},
                          Row{"transport failed", true, PeerConnectionState::Failed, 3},
                          Row{"transport checking", true, PeerConnectionState::Checking, 0}}) {
    SCOPED_TRACE(row.label);
    Scenario s;
    // Signalling is only marked as down here; the fake would still answer. Zero requests thus
    // shows that the task asked about the connection first.
    s.signalling->connected = row.signalling_connected;
    s.transport->state = row.state;
    auto done = s.start();
    for (std::size_t pause = 1; pause <= 3; ++pause) s.end_pause(pause);
    ASSERT_TRUE(get_within(done));
    EXPECT_EQ(s.signalling->request_count(), row.restarts);
    EXPECT_EQ(s.transport->restarts, static_cast<int>(row.restarts));
    EXPECT_EQ(s.logs_with("no more attempts left").size(), 1U);
  }
}

// A cut that passes through both states asks for a reconnection twice. The tracker of each
// direction keeps that to one task at a time.
TEST(ReconnectionTest, DisconnectedAndFailedStartAReconnection) {
  for (const auto& [state, starts] : {std::pair{"disconnected", true},
                                      {"failed", true},
                                      {"new", false},
                                      {"checking", false},
                                      {"connected", false},
                                      {"completed", false},
                                      {"closed", false}}) {
    SCOPED_TRACE(state);
    EXPECT_EQ(starts_reconnection(state), starts);
  }
}

// None of these failures ends the task: each is logged and followed by the next attempt, giving
// three requests and three log lines per row.
TEST(ReconnectionTest, RestartFailuresAreLoggedAndTheNextAttemptFollows) {
  struct Row {
    const char* label;
    ReconnectionSignalling::Answer mode;
    json answer;
    bool refuse;
    // The expected texts stop inside the error, so the row fixes the kind of error while leaving
    // its details open.
    const char* log;
    PeerConnectionState state = PeerConnectionState::Disconnected;
  };
  const Row rows[] = {
      {"signalling",
       ReconnectionSignalling::Answer::SignallingFails,
       {},
       false,
       "Error reconnecting send transport: Signalling("},
      {"server side",
       ReconnectionSignalling::Answer::Now,
       {{"error", "nope"}},
       false,
       "Error reconnecting send transport: ServerSide(TransportIceRestartFailed("},
      {"library refused",
       ReconnectionSignalling::Answer::Now,
       {{"iceParameters", kIce}},
       true,
       "Error reconnecting send transport: MediasoupClient(TransportRestartIceFailed"},
      {"unreadable answer",
       ReconnectionSignalling::Answer::Now,
       {{"iceParameters", 3}},
       false,
       "Error reconnecting send transport: Signalling("},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    Scenario s;
    s.signalling->mode = row.mode;
    s.signalling->answer = row.answer;
    // The library refuses here while the transport is disconnected, which may still recover, so
    // the owner is not told. The test after this one has the same refusal on a failed transport,
    // with the opposite result.
    s.transport->refuse_restart = row.refuse;
    s.transport->state = row.state;
    auto done = s.start();
    for (std::size_t pause = 1; pause <= 3; ++pause) s.end_pause(pause);
    ASSERT_TRUE(get_within(done));
    EXPECT_EQ(s.signalling->request_count(), 3U);
    EXPECT_EQ(s.logs_with(row.log).size(), 3U) << ::testing::PrintToString(s.rt.logs->messages());
    // Only an SFU that refused every restart no longer serves the transport: the owner hears
    // it gave up, with the refusal.
    const auto given_up = s.given_up_reasons();
    // The row is picked out by its label, so renaming the label would send it to the other branch.
    if (std::string_view(row.label) == "server side") {
      ASSERT_EQ(given_up.size(), 1U);
      EXPECT_NE(given_up[0].find("nope"), std::string::npos) << given_up[0];
    } else {
      EXPECT_TRUE(given_up.empty()) << ::testing::PrintToString(given_up);
    }
  }
}

// A transport whose DTLS failed at setup reads failed and takes no restart: the owner heard
// only after three refused restarts and two 5 s pauses, while the call carried nothing.
TEST(ReconnectionTest, ATransportFailedForGoodIsGivenUpAtTheFirstRefusal) {
  // It takes both conditions together, a failed state and a refused restart, to give up at once. A
  // failed transport whose restarts are accepted goes on for all three attempts.
  Scenario s;
  s.transport->refuse_restart = true;
  s.transport->state = PeerConnectionState::Failed;
  auto done = s.start();
  // The clock is not advanced anywhere in this test, so the task can end within the limit only if
  // it takes no pause.
  ASSERT_TRUE(get_within(done));
  EXPECT_EQ(s.signalling->request_count(), 1U);
  const auto given_up = s.given_up_reasons();
  ASSERT_EQ(given_up.size(), 1U);
  // The reason must begin with the constant, which lets the owner tell this case from a refusal by
  // the SFU by looking at the start of the text.
  EXPECT_EQ(given_up[0].rfind(kFailedForGood, 0), 0U) << given_up[0];
  EXPECT_TRUE(s.logs_with("waiting to reconnect again").empty());
}

TEST(ReconnectionTest, AnswerWithoutIceParametersEndsTheTaskAndReleasesTheFlag) {
  Scenario s;
  // The answer has neither an error nor parameters. Unlike parameters of the wrong type, which are
  // logged and tried again, this ends the task with an error after one request.
  s.signalling->answer = json::object();
  auto done = s.start();
  auto ended = get_within(done);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "restart_ice: response.ice_parameters was None");
  EXPECT_EQ(s.signalling->request_count(), 1U);
  // Ending with an error must release the guard too, otherwise the direction would stay marked as
  // busy and later reconnections would be turned away.
  EXPECT_FALSE(s.tracker.in_progress());
}

TEST(ReconnectionTest, OneTaskPerDirectionAtATime) {
  Scenario s;
  ManualRuntime& rt = s.rt;
  // The test uses a tracker per direction instead of the scenario's single one, because the limit
  // applies to each direction by itself.
  common_utils::sync::InProgressTracker send;
  common_utils::sync::InProgressTracker recv;
  {
    // The tasks are started from the test's own thread, which has to be inside the runtime for
    // that; the scope ends before the waiting begins.
    common_utils::runtime::EnterGuard enter(rt.handle());
    start_reconnection(send, reconnect_target(s.transport, s.slot), s.signalling,
                       SoupDirection::Send);
    // The same tracker is still held by the first task, so this call only logs that one is in
    // progress; the receive direction below is not affected.
    start_reconnection(send, reconnect_target(s.transport, s.slot), s.signalling,
                       SoupDirection::Send);
    start_reconnection(recv, reconnect_target(s.transport, s.slot), s.signalling,
                       SoupDirection::Recv);
  }
  ASSERT_TRUE(rt.logs->wait_for("Mediasoup transport reconnect already in progress (Send)"));
  EXPECT_EQ(s.logs_with("already in progress").size(), 1U);
  EXPECT_TRUE(send.in_progress());
  EXPECT_TRUE(recv.in_progress());
  // Both tasks run their three attempts.
  for (std::size_t pause = 1; pause <= 3; ++pause) {
    // Each round brings one log line from each task, so the count to wait for grows by two: 2, 4,
    // 6. Both then sleep, and a single advance ends both pauses.
    ASSERT_TRUE(rt.logs->wait_for_count("waiting to reconnect again", 2 * pause));
    s.pass(2, kReconnectPause);
  }
  ASSERT_TRUE(rt.logs->wait_for("no more attempts left for reconnecting send transport, bailing"));
  ASSERT_TRUE(rt.logs->wait_for("no more attempts left for reconnecting recv transport, bailing"));
  // Two tasks with three attempts each make six; a third task let in by mistake would raise the
  // number.
  EXPECT_EQ(s.signalling->request_count(), 6U);
  // No sleeper is left, so neither task remains in a pause once both have logged their end.
  EXPECT_TRUE(rt.clock->wait_for_sleepers(0, kLimit));
}

}  // namespace
}  // namespace ploxa::soup::media
