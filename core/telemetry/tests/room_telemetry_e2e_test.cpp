// The telemetry of a live call as the local room service receives it: the collector's tasks
// feed a live call's statistics into the session and send their rows and logs through the
// signalling client joined to the room service, which records every frame it receives. The
// bit rates in the rows are checked against what the engine sent.
//
// The media run through the local SFU directly (the call client that would join the room
// with our engine does not exist yet); the signalling is the real client, on its metrics
// route.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <deque>
#include <mutex>

#include "live_call.h"
#include "ploxa/common_utils/environment.h"
#include "ploxa/common_utils/log/log_channel.h"
#include "ploxa/common_utils/url/about_client.h"
#include "ploxa/soup/testing/harness.h"
#include "ploxa/soup/testing/room_service.h"
#include "ploxa/telemetry/collector.h"

namespace ploxa::telemetry {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using nlohmann::json;
using webrtc::testing::wait_until;
namespace sig = soup::signalling;
namespace sigtest = soup::signalling::testing;

// The call manager as the metrics tasks see it: snapshots handed in by the test, signals
// written on the signalling client's metrics route. It holds the signalling bundle weakly, as
// the client's own port does: the bundle's options hold the telemetry session, which holds
// this link.
class SignallingLink final : public MetricsCallManager {
 public:
  void push_period(json period) {
    std::lock_guard lock(mutex_);
    periods_.push_back(std::move(period));
  }
  void set_bundle(std::shared_ptr<sig::SignallingStateBundle> bundle) {
    std::lock_guard lock(mutex_);
    bundle_ = std::move(bundle);
  }

  awaitable<std::optional<std::vector<PeerConnectionSnapshot>>> get_metrics_snapshot() override {
    std::optional<json> period;
    {
      std::lock_guard lock(mutex_);
      if (!periods_.empty()) {
        period = std::move(periods_.front());
        periods_.pop_front();
      }
    }
    std::vector<PeerConnectionSnapshot> snapshots;
    if (period) snapshots = testing::snapshots_of(*period);
    co_return snapshots;
  }
  void adaptive_layer_new_stats(CalculatedReport) override {}
  awaitable<std::optional<MeetingEventMetricsData>> get_presence_meeting_event_metrics_data()
      override {
    std::lock_guard lock(mutex_);
    co_return data_;
  }
  void set_presence_meeting_data(bool audio_only, bool has_sent) override {
    std::lock_guard lock(mutex_);
    data_.audio_only = audio_only;
    data_.has_sent_meeting_meta = has_sent;
  }
  awaitable<bool> send_signal(sig::Signal signal) override {
    std::shared_ptr<sig::SignallingStateBundle> bundle;
    {
      std::lock_guard lock(mutex_);
      bundle = bundle_.lock();
    }
    if (!bundle) co_return false;
    auto outgoing = co_await bundle->outgoing.read();
    if (!*outgoing) co_return false;
    co_return static_cast<bool>(
        sig::send_signal_unmanaged(**outgoing, std::nullopt, signal, *bundle->request_counter));
  }

 private:
  std::mutex mutex_;
  std::deque<json> periods_;                                                    // guarded by mutex_
  std::weak_ptr<sig::SignallingStateBundle> bundle_;                            // guarded by mutex_
  MeetingEventMetricsData data_{"user-1", std::nullopt, 1, true, true, false};  // guarded
};

class RoomTelemetryTest : public testing::LiveCall {
 protected:
  static void SetUpTestSuite() {
    service_ = new sigtest::RoomServiceProcess();
    setenv("SSL_CERT_FILE", service_->ca_file().c_str(), 1);
    ploxa::common_utils::read_process_environment();
    common_utils::url::install_about_client(
        common_utils::url::AboutClient{"ploxa-python", "0.29.1", {}, {}, {}});
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }

  template <class T>
  T run(awaitable<T> task, std::chrono::milliseconds limit = 10s) {
    auto result = runtime_.handle().block_on(
        common_utils::timers::platform_independent_timeout(limit, std::move(task)));
    if (!result) throw std::runtime_error("test step did not complete in time");
    if constexpr (!std::is_void_v<T>) return std::move(*result);
  }
  void run(awaitable<void> task, std::chrono::milliseconds limit = 10s) {
    auto result = runtime_.handle().block_on(
        common_utils::timers::platform_independent_timeout(limit, std::move(task)));
    if (!result) throw std::runtime_error("test step did not complete in time");
  }

  common_utils::runtime::Runtime runtime_{common_utils::runtime::RuntimeOptions{3}};
  common_utils::runtime::EnterGuard enter_{runtime_.handle()};
  static inline sigtest::RoomServiceProcess* service_ = nullptr;
};

std::vector<json> frames_named(const std::vector<json>& frames, const std::string& msg_str) {
  std::vector<json> out;
  for (const auto& f : frames) {
    if (f["message"].value("msgStr", "") == msg_str) out.push_back(f["message"]["msgData"]);
  }
  return out;
}

TEST_F(RoomTelemetryTest, RowsAndLogsOfALiveCallReachTheRoomServiceWithItsBitRates) {
  ASSERT_NO_FATAL_FAILURE(start_call());
  ASSERT_TRUE(wait_until([&] { return video_sink.frames() > 30; }, 8s));

  const std::string room_name = "telemetry-live-call";
  auto [log_sender, log_receiver] = common_utils::log::make_log_line_channel();
  auto logger =
      std::make_shared<LoggerCell>(common_utils::log::PloxaLogger(std::move(log_receiver)));
  auto link = std::make_shared<SignallingLink>();
  auto collector = std::make_shared<common_utils::sync::AsyncRwLock<NativeMetricsCollector>>();
  auto network = std::make_shared<ClientNetworkState>();
  const MetricsTaskPeriods periods{1s, 4s, 1s};
  auto unstable = run([&]() -> awaitable<std::shared_ptr<UnstableTelemetrySession>> {
    auto guard = co_await collector->write();
    co_return guard->on_call_join("call-1", periods,
                                  MetricsCallContext{link, network, nullptr, logger, {}});
  }());

  auto room_lookup = std::make_shared<sigtest::HttpRoomLookup>();
  sig::SignallingOptions options;
  options.environment.staging_gateway = service_->origin();
  options.room_lookup = room_lookup;
  options.about_client = {"ploxa-python", "0.29.1", std::nullopt, std::nullopt, std::nullopt};
  options.telemetry = unstable;
  auto signalling = sig::SoupSignalling::create(nullptr, logger, std::move(options));
  link->set_bundle(signalling.bundle());
  auto call_manager = std::make_shared<sigtest::FakeCallManager>();
  auto room = *common_utils::url::process_url(service_->origin() + "/" + room_name +
                                              "?bypassRegionDetection=true");
  auto lookup =
      run(room_lookup->retry_lookup_room(std::nullopt, room, std::nullopt, call_manager->id(), 3));
  ASSERT_TRUE(lookup.ok());
  auto info = std::move(lookup).value();
  auto opened =
      run(signalling.open(sig::OpenParameters{info.worker, room, std::nullopt, call_manager},
                          sig::MeetingString{"localhost", room_name}, info.sig_authz));
  ASSERT_TRUE(opened) << opened.error().to_string();
  ASSERT_TRUE(call_manager->wait_until([](auto& c) { return c.acks() > 0; }, 5s));
  ASSERT_TRUE(log_sender.send(
      common_utils::log::LogLine{std::chrono::system_clock::now(), "telemetry test line"}));

  // Nine iterations about a second apart; the collection task takes each on its next tick.
  std::vector<json> produced;
  for (int i = 0; i < 9; ++i) {
    const int frames = video_sink.frames();
    if (i > 0) {
      ASSERT_TRUE(wait_until([&] { return video_sink.frames() >= frames + 30; }, 5s));
    }
    produced.push_back(period());
    ASSERT_FALSE(HasFailure());
    link->push_period(produced.back());
  }
  run(NativeMetricsCollector::on_call_leave(collector, "call-1"));
  run(signalling.disconnect());

  const auto all = service_->request("frames", {{"room", "localhost/" + room_name}});
  const std::vector<json> frames(all.begin(), all.end());
  const auto rows = frames_named(frames, "sig-ks-row");
  std::vector<json> events;
  std::size_t metas = 0;
  for (const auto& row : rows) {
    if (row["table"] == "mtgs_evts") events.push_back(row);
    if (row["table"] == "mtgs_evts_meta") ++metas;
  }
  // The presence acknowledgement's rows, then one row per report.
  ASSERT_GE(events.size(), 2U);
  EXPECT_EQ(metas, 1U);
  EXPECT_FALSE(events.front().contains("metrics"));
  bool line_uploaded = false;
  for (const auto& logs : frames_named(frames, "sig-logs")) {
    for (const auto& line : logs["logs"]) line_uploaded |= line["message"] == "telemetry test line";
  }
  EXPECT_TRUE(line_uploaded);

  const json* measured = nullptr;
  for (const auto& e : events) {
    if (e.contains("metrics") && e["metrics"]["userSentBitsPerSecAvg"].is_number()) {
      measured = &e["metrics"];
    }
  }
  ASSERT_NE(measured, nullptr) << json(rows).dump();
  const auto first = testing::sent_in(produced.front()["send"]["stats"]);
  const auto last = testing::sent_in(produced.back()["send"]["stats"]);
  const double sent_bps =
      8 * (last.wire - first.wire) / ((last.timestamp - first.timestamp) / 1000);
  // The received rate against what the receiver counted: besides the publisher's packets it
  // takes the SFU's own (its probes toward the subscriber, retransmissions, reports), and a
  // loaded receiver drains a backlog late, so the sender's figure is no reference for it.
  const auto first_in = testing::received_in(produced.front()["recv"]["stats"]);
  const auto last_in = testing::received_in(produced.back()["recv"]["stats"]);
  const double received_bps =
      8 * (last_in.wire - first_in.wire) / ((last_in.timestamp - first_in.timestamp) / 1000);
  const auto near = [](double value, double expected) {
    return value > 0.8 * expected && value < 1.2 * expected;
  };
  // Each period's rates sent and received, for a failure's message.
  std::string periods_text;
  for (std::size_t i = 1; i < produced.size(); ++i) {
    const auto s0 = testing::sent_in(produced[i - 1]["send"]["stats"]);
    const auto s1 = testing::sent_in(produced[i]["send"]["stats"]);
    const auto r0 = testing::received_in(produced[i - 1]["recv"]["stats"]);
    const auto r1 = testing::received_in(produced[i]["recv"]["stats"]);
    periods_text += fmt::format(" {:.0f}/{:.0f}", 8 * (s1.wire - s0.wire) / (s1.timestamp - s0.timestamp),
                                8 * (r1.wire - r0.wire) / (r1.timestamp - r0.timestamp));
  }
  EXPECT_PRED2(near, (*measured)["userSentBitsPerSecAvg"].get<double>(), sent_bps)
      << "kbit/s sent/received by period:" << periods_text;
  EXPECT_PRED2(near, (*measured)["userRecvBitsPerSecAvg"].get<double>(), received_bps)
      << "kbit/s sent/received by period:" << periods_text;
  EXPECT_EQ((*measured)["isSFU"], true);
  EXPECT_EQ((*measured)["roomName"], room_name);
}

}  // namespace
}  // namespace ploxa::telemetry
