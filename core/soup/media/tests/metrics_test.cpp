/*
 * Checks how media statistics are collected into telemetry snapshots and how local and remote
 * audio levels are derived, using fakes that return canned reports. The fakes are passed straight
 * to the functions under test, which read them through their getters and through transports held
 * in locked slots. A helper fills the slots and runs the snapshot coroutine on a manual runtime.
 * For the blocking cases a gate holds one read open while the test proves that a second task still
 * gets through on a runtime with a single worker.
 */
#include "ploxa/soup/media/metrics.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <string>
#include <vector>

#include "ploxa/testing/runtime_test_support.h"
#include "ploxa/webrtc/scoped_ref_ptr.h"

namespace ploxa::soup::media {
namespace {

using common_utils::testing::block_on_within;
using common_utils::testing::get_within;
using common_utils::testing::join_test_threads;
using common_utils::testing::kLimit;
using common_utils::testing::ManualRuntime;
using core_types::MediaTag;
using core_types::PeerId;

// The number is written with six decimals, so 0.5 becomes 0.500000 in the JSON. The result is one
// bare entry without array brackets, which lets a test join several with commas before passing
// them to report.
std::string audio_source(double level) {
  return R"({"type":"media-source","kind":"audio","id":"A","timestamp":1,"trackIdentifier":"a","audioLevel":)" +
         std::to_string(level) + "}";
}
const std::string kVideoSource =
    R"({"type":"media-source","kind":"video","id":"V","timestamp":1,"trackIdentifier":"v"})";
// Unlike the single entries above, this is a whole report with its brackets, because a fake
// transport hands out its statistics as the raw text.
const std::string kTransportStats =
    R"([{"type":"transport","timestamp":1,"id":"T","dtlsState":"connected","bytesSent":1,"bytesReceived":2}])";

// Adds the array brackets around the entries and parses them. A text that does not parse marks the
// test as failed but still returns an empty report, so the caller can carry on.
stats::StatsReport report(const std::string& entries) {
  auto read = stats::read_report("[" + entries + "]");
  EXPECT_TRUE(read) << read.error().to_string();
  return read ? std::move(read).value() : stats::StatsReport{};
}

// A statistics read that waits until the test opens it, as a read waiting on the engine's own
// thread does.
struct ReadGate {
  // A promise can be fulfilled only once, so a gate serves a single read; a second pass through
  // the same gate would throw.
  std::promise<void> entered;
  std::promise<void> open;
  // This is initialised from the promise above it, so the two must stay in this order.
  std::shared_future<void> opened = open.get_future().share();

  // Announces the read first and then blocks the calling thread itself, not just a coroutine. That
  // is what makes a read done directly on a runtime worker visible as a stalled worker.
  void pass() {
    entered.set_value();
    opened.wait();
  }
};

// The tests fill this by position, as in id, track, statistics, gate, so the order of the fields
// matters. A gate left out is null and the read returns at once.
struct FakeProducer {
  std::string id;
  std::optional<std::string> track;  // none while paused
  stats::StatsReport stats;
  std::shared_ptr<ReadGate> gate;

  std::optional<std::string> get_id() const { return id; }
  // The same tag is returned whatever key the producer has in its map, so a test that needs to
  // tell producers apart must use their ids.
  std::optional<std::string> get_media_tag() const { return "cam-audio"; }
  std::optional<std::string> get_peer_id() const { return "me"; }
  std::optional<nlohmann::json> app_data() const { return nlohmann::json{{"mediaTag", "x"}}; }
  stats::StatsReport get_stats() const {
    if (gate) gate->pass();
    return stats;
  }
  std::optional<std::string> get_track_id() const { return track; }
};

// This implements the real receiver interface, since the consumer's getter has to return a pointer
// of that type. Its one source reports the level given at construction.
class FakeReceiver : public webrtc::RtpReceiverInterface {
 public:
  explicit FakeReceiver(std::uint8_t dbov) : dbov_(dbov) {}
  webrtc::MediaStreamTrack track() const override { return {}; }
  webrtc::MediaKind media_type() const override { return webrtc::MediaKind::kAudio; }
  std::vector<webrtc::RtpSource> GetSources() const override {
    return {webrtc::RtpSource{1, true, dbov_}};
  }

 private:
  std::uint8_t dbov_;
};

struct FakeConsumer {
  std::string id;
  // Audio is the default, so a consumer written as just an id is an audio consumer with neither a
  // peer nor a receiver.
  std::optional<std::string> media_kind = "audio";
  std::optional<std::string> peer;
  webrtc::ScopedRefPtr<webrtc::RtpReceiverInterface> receiver;

  std::optional<std::string> get_id_string() const { return id; }
  std::optional<std::string> get_media_tag() const { return "cam-audio"; }
  std::optional<std::string> get_peer_id() const { return peer; }
  std::optional<nlohmann::json> app_data() const { return std::nullopt; }
  stats::StatsReport get_stats() const { return {}; }
  // The producer and track ids are built from the consumer's own id: c1 gives p-c1 and track-c1.
  // Three different texts let a test notice when two fields are swapped.
  std::optional<std::string> producer_id() const { return "p-" + id; }
  std::optional<std::string> kind() const { return media_kind; }
  std::optional<std::string> get_track_id() const { return "track-" + id; }
  // The pointer is borrowed from the reference held by this consumer and is null when no receiver
  // was given; callers must cope with both.
  webrtc::RtpReceiverInterface* get_rtp_receiver() const { return receiver.get(); }
};

// The statistics are kept as text and parsed by the code under test, so a transport can also
// return something that is not JSON.
struct FakeTransport {
  std::string stats;
  std::shared_ptr<ReadGate> gate;

  std::string get_stats_string() const {
    if (gate) gate->pass();
    return stats;
  }
};

webrtc::ScopedRefPtr<webrtc::RtpReceiverInterface> receiver(std::uint8_t dbov) {
  return webrtc::make_ref_counted<FakeReceiver>(dbov);
}

// An empty optional inside the lock stands for a direction without a transport, which differs from
// a transport whose statistics cannot be read.
struct Slot {
  common_utils::sync::AsyncRwLock<std::optional<std::shared_ptr<FakeTransport>>> cell;
};

// Runs the read `start` makes on a one-worker runtime until it waits in `gate`, then another
// task beside it; opens the gate and returns what the read returned. A read holding the only
// worker while it waits on the engine's thread fails it.
template <class Start>
auto read_beside_another_task(ManualRuntime& rt, ReadGate& gate, Start start) {
  // The future is fetched before the read is launched, so that no other thread touches the promise
  // while this call is made.
  auto read_started = gate.entered.get_future();
  auto read = std::async(std::launch::async, [&] { return rt.handle().block_on(start()); });
  // Waiting here makes sure that the read is already blocked in the gate; a task started earlier
  // could finish before it and prove nothing.
  get_within(read_started);
  auto other = std::async(std::launch::async, [&] {
    return rt.handle().block_on([]() -> boost::asio::awaitable<int> { co_return 1; }());
  });
  // The outcome is only noted here and judged after the gate is opened. Leaving the function with
  // the gate closed would hang, because the futures from std::async wait for their threads when
  // destroyed.
  const bool ran = other.wait_for(kLimit) == std::future_status::ready;
  gate.open.set_value();
  EXPECT_TRUE(ran) << "another task waited for the engine's read";
  EXPECT_EQ(get_within(other), 1);
  return get_within(read);
}

// `rt` installs the log recorder the test reads: a runtime made here would replace it.
std::vector<telemetry::PeerConnectionSnapshot> snapshot(
    const ManualRuntime& rt, const std::map<MediaTag, FakeProducer>& producers,
    const std::map<std::string, FakeConsumer>& consumers, std::shared_ptr<FakeTransport> recv,
    std::shared_ptr<FakeTransport> send, stats::ReadFailureLog& failures) {
  Slot recv_slot;
  Slot send_slot;
  // The write guard is a temporary that is gone at the end of the statement, so the slot is
  // unlocked again before the snapshot reads it. A null transport leaves the slot empty.
  if (recv) *block_on_within(rt.handle(), recv_slot.cell.write()) = std::move(recv);
  if (send) *block_on_within(rt.handle(), send_slot.cell.write()) = std::move(send);
  return block_on_within(rt.handle(),
                         metrics_snapshot(producers, consumers, recv_slot, send_slot, failures));
}

// For tests that look at neither the log nor the memory of earlier failures: both are made anew
// for each call.
std::vector<telemetry::PeerConnectionSnapshot> snapshot(
    const std::map<MediaTag, FakeProducer>& producers,
    const std::map<std::string, FakeConsumer>& consumers, std::shared_ptr<FakeTransport> recv,
    std::shared_ptr<FakeTransport> send) {
  ManualRuntime rt;
  stats::ReadFailureLog failures;
  return snapshot(rt, producers, consumers, std::move(recv), std::move(send), failures);
}

TEST(MetricsSnapshotTest, OneSnapshotPerTransportWhoseStatisticsRead) {
  const std::map<MediaTag, FakeProducer> producers = {
      {MediaTag::camera_audio(), {"p1", "track-1", report(audio_source(0.5))}},
      {MediaTag::camera_video(), {"p2", std::nullopt, report(kVideoSource)}}};
  const std::map<std::string, FakeConsumer> consumers = {{"c1", {"c1"}}};
  auto good = [] { return std::make_shared<FakeTransport>(FakeTransport{kTransportStats}); };
  auto bad = [] { return std::make_shared<FakeTransport>(FakeTransport{"not json"}); };

  struct Row {
    const char* label;
    std::shared_ptr<FakeTransport> recv;
    std::shared_ptr<FakeTransport> send;
    std::vector<telemetry::ConnectionKind> kinds;
  };
  using K = telemetry::ConnectionKind;
  // Two rules are in the table: the receive snapshot comes first when both exist, and a transport
  // that cannot be read drops out without taking the other with it.
  const Row rows[] = {
      {"no transports", nullptr, nullptr, {}},
      {"both, the receive transport's first", good(), good(), {K::SfuRecv, K::SfuSend}},
      {"receive statistics unreadable", bad(), good(), {K::SfuSend}},
      {"send transport only", nullptr, good(), {K::SfuSend}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    auto snapshots = snapshot(producers, consumers, row.recv, row.send);
    ASSERT_EQ(snapshots.size(), row.kinds.size());
    for (std::size_t i = 0; i < snapshots.size(); ++i) {
      auto& s = snapshots[i];
      EXPECT_EQ(s.connection_kind, row.kinds[i]);
      // Both lists must be present in each snapshot, even the one that does not apply to its
      // direction; that one is checked to be empty below.
      ASSERT_TRUE(s.consumer_list && s.producer_list && s.stats);
      EXPECT_EQ(s.stats->size(), 1U);
      if (s.connection_kind == K::SfuRecv) {
        EXPECT_EQ(s.datastore_id, telemetry::ConnectionDataStoreId::sfu_recv());
        // The receive side carries the consumers and no producers; the send side is the reverse.
        // Mixing them would count the same media under both connections.
        ASSERT_EQ(s.consumer_list->size(), 1U);
        EXPECT_TRUE(s.producer_list->empty());
        const auto& c = s.consumer_list->front();
        EXPECT_EQ(c.id, "c1");
        EXPECT_EQ(c.producer_id, "p-c1");
        EXPECT_EQ(c.kind, "audio");
        EXPECT_EQ(c.track_id, "track-c1");
      } else {
        EXPECT_EQ(s.datastore_id, telemetry::ConnectionDataStoreId::sfu_send());
        // The list is expected in the map's order, with camera audio before camera video, which is
        // why index 1 below is the paused p2.
        ASSERT_EQ(s.producer_list->size(), 2U);
        EXPECT_TRUE(s.consumer_list->empty());
        // A paused producer has no track id but keeps its statistics.
        const auto& video = s.producer_list->at(1);
        EXPECT_EQ(video.id, "p2");
        EXPECT_FALSE(video.track_id);
        ASSERT_TRUE(video.stats);
        EXPECT_EQ(video.stats->size(), 1U);
      }
    }
  }
}

// A report holding a "data-channel" entry is refused whole, and its transport was left out of
// every collection without a word: the connection's telemetry read all zero, unexplained.
TEST(MetricsSnapshotTest, AnUnreadableReportIsLoggedOncePerCall) {
  ManualRuntime rt;
  // The closing bracket is cut off the valid report and a further entry is appended with a new
  // bracket. The transport entry in it is still good, so only the added one can cause the refusal.
  const auto with_channel = std::make_shared<FakeTransport>(
      FakeTransport{kTransportStats.substr(0, kTransportStats.size() - 1) +
                    R"(,{"type":"data-channel","id":"D","timestamp":1}])"});
  const auto good = std::make_shared<FakeTransport>(FakeTransport{kTransportStats});
  // One log object is passed to both collections, as within one call. It has to carry the memory
  // of the first failure into the second; a new object each time would know nothing of it.
  stats::ReadFailureLog failures;
  for (int collection = 0; collection < 2; ++collection) {
    auto snapshots = snapshot(rt, {}, {}, with_channel, good, failures);
    ASSERT_EQ(snapshots.size(), 1U);
    EXPECT_EQ(snapshots[0].connection_kind, telemetry::ConnectionKind::SfuSend);
  }
  std::vector<std::string> lines;
  for (const auto& record : rt.logs->records()) {
    // Only warnings are gathered, so other lines written by the runtime or the collection do not
    // disturb the count.
    if (record.level == common_utils::log::Level::Warn) lines.push_back(record.message);
  }
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_TRUE(lines[0].starts_with("statistics report unreadable: unknown variant `data-channel`"))
      << lines[0];
}

// The statistics read ran on a runtime worker and waited there on the engine's thread: with
// every worker in such a read, no other task of any call (a leave, signalling) ran.
TEST(MetricsSnapshotTest, AWaitingStatisticsReadLeavesTheWorkersFree) {
  // With a single worker, one read that blocks it is enough to stop all other tasks, so the fault
  // cannot hide behind a spare worker.
  ManualRuntime rt(1);
  auto gate = std::make_shared<ReadGate>();
  Slot recv_slot;
  Slot send_slot;
  *block_on_within(rt.handle(), recv_slot.cell.write()) =
      std::make_shared<FakeTransport>(FakeTransport{kTransportStats, gate});
  // The producer has no gate. The receive transport's read is the only one that blocks, and the
  // gate can be passed just once.
  const std::map<MediaTag, FakeProducer> producers = {
      {MediaTag::camera_audio(), {"p1", "track-1", report(audio_source(0.5))}}};
  const std::map<std::string, FakeConsumer> consumers = {{"c1", {"c1"}}};
  stats::ReadFailureLog failures;

  const auto result = read_beside_another_task(rt, *gate, [&] {
    return metrics_snapshot(producers, consumers, recv_slot, send_slot, failures);
  });
  ASSERT_EQ(result.size(), 1U);
  EXPECT_EQ(result[0].connection_kind, telemetry::ConnectionKind::SfuRecv);
  ASSERT_TRUE(result[0].consumer_list && result[0].stats);
  EXPECT_EQ(result[0].consumer_list->size(), 1U);
  EXPECT_EQ(result[0].stats->size(), 1U);
  EXPECT_EQ(join_test_threads(), 0U);
}

// The level must come from the microphone's producer alone, and whatever is missing on the way to
// it gives 0.0 rather than an error.
TEST(LocalAudioLevelTest, FirstAudioSourceOfTheMicrophone) {
  ManualRuntime rt;
  struct Row {
    const char* label;
    std::optional<std::string> microphone_stats;
    double level;
  };
  const Row rows[] = {
      {"no microphone", std::nullopt, 0.0},
      {"audio source", audio_source(0.25), 0.25},
      {"video source before the audio one", kVideoSource + "," + audio_source(0.5), 0.5},
      {"no audio source", kVideoSource, 0.0},
      {"no level",
       R"({"type":"media-source","kind":"audio","id":"A","timestamp":1,"trackIdentifier":"a"})",
       0.0},
      {"statistics unreadable", "", 0.0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // Each row also has screen audio at 0.9. If the function took the first producer with an audio
    // source instead of the microphone, that number would show up in place of the expected one.
    std::map<MediaTag, FakeProducer> producers = {
        {MediaTag::screen_audio(), {"s", "t", report(audio_source(0.9))}}};
    if (row.microphone_stats) {
      producers[MediaTag::camera_audio()] = {"m", "t", report(*row.microphone_stats)};
    }
    EXPECT_DOUBLE_EQ(block_on_within(rt.handle(), local_audio_level(producers)), row.level);
  }
}

// The host's level read ran on a runtime worker and waited there on the engine's thread, as
// the snapshot's reads did: while it waited no other task of any call ran.
TEST(LocalAudioLevelTest, AWaitingLevelReadLeavesTheWorkersFree) {
  // Here the gate sits in the producer instead of a transport, since the level is read from the
  // producer's own statistics. The value 0.25 must still arrive once the gate opens.
  ManualRuntime rt(1);
  auto gate = std::make_shared<ReadGate>();
  const std::map<MediaTag, FakeProducer> producers = {
      {MediaTag::camera_audio(), {"m", "t", report(audio_source(0.25)), gate}}};

  const double level =
      read_beside_another_task(rt, *gate, [&] { return local_audio_level(producers); });
  EXPECT_DOUBLE_EQ(level, 0.25);
  EXPECT_EQ(join_test_threads(), 0U);
}

// Five consumers go in and only one level may come out. Most of those to be left out have a
// receiver at full level, so one that slipped in would be plain to see.
TEST(RemoteAudioLevelsTest, OneLevelPerParticipantFromItsAudioConsumers) {
  const auto alice = PeerId::new_random();
  const auto bob = PeerId::new_random();
  std::map<std::string, FakeConsumer> consumers;
  // 0 dBov is 1.0, 20 dBov 0.1, 40 dBov 0.01.
  consumers["a-video"] = {"a-video", "video", alice.to_string(), receiver(0)};
  // Bob's consumer has no kind at all and still counts: a kind that is unknown is not taken as a
  // reason to skip, whereas a kind of video is.
  consumers["b-mic"] = {"b-mic", std::nullopt, bob.to_string(), receiver(40)};
  consumers["x-no-peer"] = {"x-no-peer", "audio", std::nullopt, receiver(0)};
  // The peer id is present but cannot be read as one, so there is no participant to give the level
  // to; it is dropped like the consumer without a peer.
  consumers["x-bad-peer"] = {"x-bad-peer", "audio", "not-a-peer-id", receiver(0)};
  // This peer id is valid, yet without a receiver the participant is left out of the map
  // altogether instead of being listed with a level of zero.
  consumers["x-no-receiver"] = {"x-no-receiver", "audio", PeerId::new_random().to_string(), {}};

  const auto levels = remote_audio_levels(consumers);
  ASSERT_EQ(levels.size(), 1U);
  EXPECT_FLOAT_EQ(levels.at(bob), 0.01F);
}

// The level of one of a participant's two audio consumers (microphone and screen audio) was
// lost: whichever came last in the map replaced the other.
TEST(RemoteAudioLevelsTest, MicrophoneAndScreenAudioOfOneParticipantBothCount) {
  const auto alice = PeerId::new_random();
  struct Row {
    const char* label;
    std::uint8_t microphone;
    std::uint8_t screen;
    float expected;
  };
  // In each row one consumer is at 127, the silent end of the scale, so the expected level is that
  // of the other: 20 gives 0.1 and 0 gives 1.0.
  for (const auto& row :
       {Row{"speaking, silent screen", 20, 127, 0.1F}, Row{"silent, loud screen", 127, 0, 1.0F}}) {
    SCOPED_TRACE(row.label);
    // Ids chosen so that either consumer may be visited last.
    for (const auto& [mic_id, screen_id] :
         {std::pair{"1-mic", "2-screen"}, std::pair{"2-mic", "1-screen"}}) {
      // The map visits its keys in order, so 1-mic comes before 2-screen and 1-screen before
      // 2-mic. A result that kept the last one visited would fail in one of the two arrangements.
      std::map<std::string, FakeConsumer> consumers;
      consumers[mic_id] = {mic_id, "audio", alice.to_string(), receiver(row.microphone)};
      consumers[screen_id] = {screen_id, "audio", alice.to_string(), receiver(row.screen)};
      const auto levels = remote_audio_levels(consumers);
      ASSERT_EQ(levels.size(), 1U);
      EXPECT_FLOAT_EQ(levels.at(alice), row.expected);
    }
  }
}

}  // namespace
}  // namespace ploxa::soup::media
