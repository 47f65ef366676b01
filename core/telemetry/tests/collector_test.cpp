// The periodic tasks on a manual clock, against a call manager and a host that record what
// they are given.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "ploxa/common_utils/log/log_channel.h"
#include "ploxa/telemetry/collector.h"
#include "ploxa/testing/runtime_test_support.h"

namespace ploxa::telemetry {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using common_utils::testing::kLimit;
using common_utils::testing::ManualRuntime;
namespace sig = soup::signalling;

// The row tables of the "sig-ks-row" signals, in the order they were sent.
std::vector<std::string> tables(const std::vector<sig::Signal>& signals) {
  // Signals of other kinds, such as SigLogs, are skipped, so log sends do not disturb the expected
  // row order.
  std::vector<std::string> out;
  for (const auto& s : signals) {
    if (const auto* row = std::get_if<sig::SigKsRow>(&s)) out.push_back(row->row["table"]);
  }
  return out;
}

// Stands in for the call: it counts reports, keeps signals and holds the presence data that
// send_rows reads and updates. The mutex is there because the tasks and the test body may touch it
// from different threads.
class FakeCallManager final : public MetricsCallManager {
 public:
  awaitable<std::optional<std::vector<PeerConnectionSnapshot>>> get_metrics_snapshot() override {
    co_return std::vector<PeerConnectionSnapshot>{};
  }
  void adaptive_layer_new_stats(CalculatedReport) override {
    std::lock_guard lock(mutex_);
    ++reports_;
  }
  awaitable<std::optional<MeetingEventMetricsData>> get_presence_meeting_event_metrics_data()
      override {
    // No co_await happens while the lock is held, so the mutex is released on the thread that took
    // it.
    std::lock_guard lock(mutex_);
    co_return data_;
  }
  // Stores the values as well as counting the call, so the next report sees has_sent_meeting_meta
  // and takes the other branch in send_rows.
  void set_presence_meeting_data(bool audio_only, bool has_sent) override {
    std::lock_guard lock(mutex_);
    data_.audio_only = audio_only;
    data_.has_sent_meeting_meta = has_sent;
    ++meta_marks_;
  }
  // Accepts whatever it is given; failed sends are tested through DirectRoute.
  awaitable<bool> send_signal(sig::Signal signal) override {
    std::lock_guard lock(mutex_);
    signals_.push_back(std::move(signal));
    co_return true;
  }

  // Returns a copy, so a test can look through it while tasks go on adding.
  std::vector<sig::Signal> signals() const {
    std::lock_guard lock(mutex_);
    return signals_;
  }
  int reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  int meta_marks() const {
    std::lock_guard lock(mutex_);
    return meta_marks_;
  }
  void set_video_unmuted(bool unmuted) {
    std::lock_guard lock(mutex_);
    data_.video_unmuted = unmuted;
  }

 private:
  mutable std::mutex mutex_;
  // Starts as an audio-only call with video muted and no meta row sent, which is why the first
  // meta row carries audioOnly 1.
  MeetingEventMetricsData data_{"user-1", "Ann", 2, false, true, false};
  std::vector<sig::Signal> signals_;
  int reports_ = 0;
  int meta_marks_ = 0;
};

// Accepts and keeps each event in order of arrival.
class RecordingHost final : public HostEventSink {
 public:
  bool send_network_stats_updated(const NetworkStatsUpdatedEvent& event) override {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
    return true;
  }
  std::vector<NetworkStatsUpdatedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<NetworkStatsUpdatedEvent> events_;
};

// A direct route that records, and fails the sends it is told to.
struct DirectRoute {
  std::shared_ptr<std::vector<sig::Signal>> sent = std::make_shared<std::vector<sig::Signal>>();
  // Sends fail once this many signals have been recorded. The default is far above what these
  // tests send, so the route works unless a test lowers it.
  std::shared_ptr<int> fail_from = std::make_shared<int>(1000);
  sig::TransmissionMedium medium() const {
    // The lambda copies the shared pointers, so it stays valid without the DirectRoute, and a
    // later change to fail_from still reaches it.
    return [sent = sent, fail_from = fail_from](const sig::Signal& signal) -> sig::SendResult {
      // Failed signals are not recorded, so the count stays put and further sends fail too.
      if (static_cast<int>(sent->size()) >= *fail_from) {
        return common_utils::errors::fail(
            sig::SignallingError::plain(sig::SignallingError::Kind::ChannelNotOpen));
      }
      sent->push_back(signal);
      return {};
    };
  }
};

// The join time has 750 ms on purpose: the row is expected to carry it cut to the whole second,
// 1797111536000.
sig::MeetingEventPayload payload() {
  return {"example.test", "room", "user-session", "meeting-session",
          core_types::JoinedAt::at(*core_types::DateTime::from_unix_millis(1797111536750))};
}

// Builds a collector on a manual clock. A test calls join first, since that sets session, then
// acknowledge where it needs an active session, and moves time with advance.
class CollectorTest : public ::testing::Test {
 protected:
  CollectorTest() {
    auto [sender, receiver] = common_utils::log::make_log_line_channel();
    log_sender.emplace(std::move(sender));
    logger = std::make_shared<LoggerCell>(common_utils::log::PloxaLogger(std::move(receiver)));
  }
  // The tasks use a clock callback that captures this fixture, so they must end before its members
  // go.
  ~CollectorTest() override { leave(); }

  // Blocks the test thread until the coroutine has finished or the time limit is hit.
  template <class T>
  T run(awaitable<T> task) {
    return common_utils::testing::block_on_within(rt.handle(), std::move(task));
  }
  void run(awaitable<void> task) {
    common_utils::testing::block_on_within(rt.handle(), std::move(task));
  }

  void join() {
    // The lambda is a temporary, but it lives until run returns, and run blocks, so the captured
    // this stays valid throughout the coroutine.
    run([this]() -> awaitable<void> {
      auto guard = co_await collector->write();
      session = guard->on_call_join("call-1", MetricsTaskPeriods{},
                                    MetricsCallContext{call_manager, network, host, logger,
                                                       [this] { return rt.clock->system_now(); }});
    }());
    // Three sleepers means that the collection, reporting and network tasks have all started and
    // reached their first wait. Moving the clock sooner could miss one. A fatal assertion leaves
    // only this helper, hence the ASSERT_NO_FATAL_FAILURE around its calls.
    ASSERT_TRUE(rt.clock->wait_for_sleepers(3, kLimit));
  }
  void leave() { run(NativeMetricsCollector::on_call_leave(collector, "call-1")); }
  // Moves time on and waits until every task sleeps again.
  void advance(std::chrono::milliseconds by) {
    rt.clock->advance(by);
    ASSERT_TRUE(rt.clock->wait_for_sleepers(3, kLimit));
  }
  void acknowledge(const DirectRoute& route) {
    run(session->acknowledge_presence_data(payload(), route.medium()));
  }

  // Declared first so that it is destroyed last, after the objects that were used on it.
  ManualRuntime rt;
  NativeMetricsCollector::Shared collector =
      std::make_shared<common_utils::sync::AsyncRwLock<NativeMetricsCollector>>();
  std::shared_ptr<FakeCallManager> call_manager = std::make_shared<FakeCallManager>();
  std::shared_ptr<ClientNetworkState> network = std::make_shared<ClientNetworkState>();
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
  std::optional<common_utils::log::LogLineSender> log_sender;
  std::shared_ptr<LoggerCell> logger;
  std::shared_ptr<UnstableTelemetrySession> session;
};

// Without an acknowledgement the tasks still tick, but they only log: no signal, no report and no
// network stats. The two steps, 2 s and 12.9 s, reach the first report at 14.9 s.
TEST_F(CollectorTest, PendingSessionSkipsTheTelemetryWork) {
  ASSERT_NO_FATAL_FAILURE(join());
  ASSERT_NO_FATAL_FAILURE(advance(2s));
  EXPECT_EQ(rt.logs->count(
                "skipping logging and telemetry iteration because telemetry session is pending"),
            1U);
  EXPECT_EQ(rt.logs->count("Missing Active UnstableTelemetrySession"), 1U);
  ASSERT_NO_FATAL_FAILURE(advance(12900ms));  // 14.9 s: the first report
  EXPECT_EQ(rt.logs->count("Attempted to call send_meeting_event without a MeetingEventPayload!"),
            1U);
  EXPECT_TRUE(call_manager->signals().empty());
  EXPECT_EQ(call_manager->reports(), 0);
  EXPECT_EQ(run(get_network_stats(collector, "call-1", *network)), std::nullopt);
}

TEST_F(CollectorTest, PresenceSendsTheFirstRowsAtOnceAndOnlyOnce) {
  ASSERT_NO_FATAL_FAILURE(join());
  DirectRoute route;
  // These rows go over the direct route; the later reports go through the call manager, so each
  // path has its own record to check.
  acknowledge(route);
  EXPECT_EQ(tables(*route.sent), (std::vector<std::string>{"mtgs_evts", "mtgs_evts_meta"}));
  const auto& meta = std::get<sig::SigKsRow>(route.sent->at(1)).row;
  EXPECT_EQ(meta["update"]["audioOnly"], 1);
  EXPECT_EQ(std::get<sig::SigKsRow>(route.sent->at(0)).row["index"]["joinedAt"], 1797111536000);
  EXPECT_EQ(call_manager->meta_marks(), 1);
  // The state is already Active, so the second call returns before sending and the count stays at
  // 2.
  acknowledge(route);
  EXPECT_EQ(route.sent->size(), 2U);
  // The next report: an event row, no meta; once video is unmuted, the meta row once more.
  ASSERT_NO_FATAL_FAILURE(advance(14900ms));
  EXPECT_EQ(tables(call_manager->signals()), std::vector<std::string>{"mtgs_evts"});
  call_manager->set_video_unmuted(true);
  ASSERT_NO_FATAL_FAILURE(advance(14900ms));
  // The first period after the unmute sends an event and a meta row, which records audio_only as
  // false. This second one shows that only the event follows.
  ASSERT_NO_FATAL_FAILURE(advance(14900ms));
  EXPECT_EQ(tables(call_manager->signals()),
            (std::vector<std::string>{"mtgs_evts", "mtgs_evts", "mtgs_evts_meta", "mtgs_evts"}));
  EXPECT_EQ(std::get<sig::SigKsRow>(call_manager->signals()[2]).row["update"]["audioOnly"], 0);
}

TEST_F(CollectorTest, MetaRowIsMarkedSentOnlyWhenItWasSent) {
  // Regression: the call manager was told the meta row had gone out even when its send
  // failed, so the row was never sent for the call.
  ASSERT_NO_FATAL_FAILURE(join());
  DirectRoute route;
  *route.fail_from = 1;  // the event row goes, the meta row fails
  acknowledge(route);
  EXPECT_EQ(tables(*route.sent), std::vector<std::string>{"mtgs_evts"});
  EXPECT_EQ(call_manager->meta_marks(), 0);
  // has_sent_meeting_meta is still false, and this report uses the call manager, which accepts
  // both rows.
  ASSERT_NO_FATAL_FAILURE(advance(14900ms));
  EXPECT_EQ(tables(call_manager->signals()),
            (std::vector<std::string>{"mtgs_evts", "mtgs_evts_meta"}));
  EXPECT_EQ(call_manager->meta_marks(), 1);
}

TEST_F(CollectorTest, FailedSendsAreLoggedInTheErrorsDebugForm) {
  // Regression: a failed send was logged with the error's text, not its debug form.
  ASSERT_NO_FATAL_FAILURE(join());
  DirectRoute route;
  *route.fail_from = 0;
  acknowledge(route);
  // Built from the same error kind that the route returns, so the test does not fix the wording
  // itself.
  const std::string debug =
      sig::SignallingError::plain(sig::SignallingError::Kind::ChannelNotOpen).debug_string();
  EXPECT_EQ(rt.logs->count("Failed to send MeetingEvent: " + debug), 1U);
  // This line also shows that the meta row is still tried after the event row has failed.
  EXPECT_EQ(rt.logs->count("Failed to send MeetingEventMeta: " + debug), 1U);
}

TEST_F(CollectorTest, CollectionFeedsTheSessionAndTheHostGetsNetworkStats) {
  ASSERT_NO_FATAL_FAILURE(join());
  DirectRoute route;
  acknowledge(route);
  // Queued before the clock moves, so the first collection has exactly one line to drain.
  ASSERT_TRUE(log_sender->send(common_utils::log::LogLine{rt.clock->system_now(), "hello"}));
  run([this]() -> awaitable<void> {
    auto l = co_await logger->write();
    l->update_session_data("u", "m", "d", "r");
  }());
  ASSERT_NO_FATAL_FAILURE(advance(2s));
  // The presence rows went over the direct route, so the call manager's first signal is the log
  // signal.
  EXPECT_EQ(call_manager->reports(), 1);
  ASSERT_EQ(call_manager->signals().size(), 1U);
  EXPECT_EQ(std::get<sig::SigLogs>(call_manager->signals()[0]).logs.logs.size(), 1U);
  // Regression: the host heard no network figures (the send-side estimate among them) until
  // the packet-loss average had filled, ten periods (some 20 s) into the call. Now the first
  // period's figures go out (the network task may run before or after the collection task
  // on a shared tick), with quality 100 until the average fills, then one event a period.
  for (int i = 0; i < 2 && host->events().empty(); ++i) ASSERT_NO_FATAL_FAILURE(advance(2s));
  auto events = host->events();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].quality, 100U);
  EXPECT_EQ(events[0].threshold, Threshold::Good);
  // The first event has nothing before it; the later ones name Good as the previous threshold.
  EXPECT_FALSE(events[0].maybe_previous_threshold);
  // Eleven more periods bring the total to twelve events, enough to check the quality both before
  // and after the ten-period average has filled.
  for (std::size_t i = 2; i <= 12; ++i) {
    ASSERT_NO_FATAL_FAILURE(advance(2s));
    ASSERT_EQ(host->events().size(), i);
    EXPECT_EQ(host->events().back().maybe_previous_threshold, Threshold::Good);
    EXPECT_EQ(host->events().back().quality, 100U);
  }
  const auto root = run(get_network_stats(collector, "call-1", *network));
  ASSERT_TRUE(root);
  EXPECT_EQ(root->quality, 100U);
  // Only the opening 21 characters are compared, since the figures after them are not the point
  // here.
  EXPECT_EQ(network_stats_text(root).substr(0, 21), R"({"stats":{"latest":{")");
}

// Leaving must wait for the tasks: by the time it returns, each has logged its end, no sleeper
// remains on the clock and the collector holds no tasks.
TEST_F(CollectorTest, LeaveStopsAndJoinsTheTasks) {
  ASSERT_NO_FATAL_FAILURE(join());
  leave();
  for (const char* line : {"safely ended metric collection task for call call-1",
                           "safely ended metric reporting task for call call-1",
                           "safely ended metric network stats update task for call call-1"}) {
    EXPECT_EQ(rt.logs->count(line), 1U) << line;
  }
  EXPECT_EQ(rt.clock->sleepers(), 0U);
  run([this]() -> awaitable<void> {
    auto guard = co_await collector->read();
    EXPECT_TRUE(guard->tasks().empty());
  }());
  // A repeated leave has to be harmless, because the fixture's destructor calls it again after
  // each test.
  leave();  // nothing left to stop
}

}  // namespace
}  // namespace ploxa::telemetry
