// A statistics snapshot of a live send transport, asked for through the call manager as the
// telemetry collector asks for it, arrives with its statistics and members.
#include "call_manager_fixture.h"
#include "ploxa/call_manager/actor/call_manager.h"
#include "ploxa/call_manager/legacy_support/get_metrics_snapshot.h"
#include "ploxa/soup/media/emitter.h"

namespace ploxa::soup::media::testing {
namespace {

namespace cm = call_manager;
using core_types::MediaTag;

class MetricsRouteTest : public CallManagerOverEmitterTest {
 protected:
  template <class A>
  task_queue::ActionResult<A> act_on_emitter(A action) {
    std::promise<task_queue::ActionResult<A>> promise;
    auto future = promise.get_future();
    emitter_->send_with_responder(std::move(action), [&promise](task_queue::ActionResult<A> r) {
      promise.set_value(std::move(r));
    });
    return common_utils::testing::get_within(future);
  }
};

// The call manager handed the collector JSON records with only a count of the statistics,
// so telemetry never saw a figure.
TEST_F(MetricsRouteTest, SnapshotReachesTheCallManagersAskerWithItsStatistics) {
  mediaclient::Fake::stats = nlohmann::json::parse(R"([
      {"type":"transport","timestamp":1,"id":"T","dtlsState":"connected","bytesSent":1,
       "bytesReceived":2},
      {"type":"media-source","kind":"audio","id":"A","timestamp":1,"trackIdentifier":"a",
       "audioLevel":0.5}])");
  auto caps = wire_json::from_value<mediasoupclient::RtpCapabilities>(router_capabilities());
  ASSERT_TRUE(act_on_emitter(MediasoupManagerActionEnsureLoaded{std::move(caps).value()}).ok());
  ASSERT_TRUE(
      act_on_emitter(send(MediaTag::camera_audio(), make_track(webrtc::MediaKind::kAudio, "mic-1")))
          .ok());

  auto answer = common_utils::testing::block_on_within(
      shared_runtime().handle(),
      call_manager_->post_and_wait_async(cm::events::CallManagerEventGetMetricsSnapshot{}));
  ASSERT_TRUE(answer.ok());
  auto snapshots = std::move(answer).value();
  ASSERT_EQ(snapshots.size(), 1u);  // no receive transport yet
  auto& send_side = snapshots[0];
  EXPECT_EQ(send_side.connection_kind, telemetry::ConnectionKind::SfuSend);
  EXPECT_TRUE(send_side.datastore_id.is_sfu_send());
  EXPECT_EQ(send_side.get_stats().size(), 2u);
  EXPECT_TRUE(send_side.consumers().empty());
  auto producers = send_side.producers();
  ASSERT_EQ(producers.size(), 1u);
  auto& microphone = producers[0];
  EXPECT_EQ(microphone.id, "p-1");
  EXPECT_EQ(microphone.media_tag, "cam-audio");
  EXPECT_EQ(microphone.track_id, "mic-1");
  ASSERT_TRUE(microphone.app_data);
  EXPECT_EQ(microphone.app_data->value("mediaTag", ""), "cam-audio");
  EXPECT_EQ(microphone.get_stats().size(), 2u);
}

}  // namespace
}  // namespace ploxa::soup::media::testing
