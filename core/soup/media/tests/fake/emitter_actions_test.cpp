// The media actions through the media action emitter, over the fake media client library and a
// scripted SFU: each reaches the manager, each continuation runs once.
#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "ploxa/soup/media/emitter.h"
#include "ploxa/soup/media/producers.h"
#include "ploxa/soup/testing/send_fixture.h"

namespace ploxa::soup::media::testing {
namespace {

using core_types::MediaTag;

// What one continuation heard.
template <class T>
struct Heard {
  // Both fields are shared pointers, so a continuation that is still held by the emitter keeps
  // them alive after this object is gone.
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::promise<ManagerResult<T>>> result =
      std::make_shared<std::promise<ManagerResult<T>>>();

  // Counts each call but keeps just the first outcome, since a second set_value on the promise
  // would throw. If an action answered twice, `calls` would read 2 and the test could report it,
  // where otherwise an exception would be thrown inside the continuation.
  ManagerContinuation<T> then() {
    return [calls = calls, result = result](ManagerResult<T> outcome) {
      if (++*calls == 1) result->set_value(std::move(outcome));
    };
  }
  // Can be called once per object: a promise gives out its future a single time, and a second
  // get() would throw.
  ManagerResult<T> get() {
    auto future = result->get_future();
    return common_utils::testing::get_within(future);
  }
};

// Gives each test its own emitter over the scripted SFU, with ways to look at the manager's state
// on its own queue and to count the failures the emitter logged.
class EmitterActionsTest : public SendSideTest {
 protected:
  EmitterActionsTest() {
    emitter_ = std::make_unique<MediasoupEmitter>(nullptr, sfu_, no_engine_deps());
  }
  // The emitter is released before the base fixture is destroyed, while the sfu_ it was built on
  // still exists.
  ~EmitterActionsTest() override { emitter_.reset(); }

  // Runs `f` on the emitter's queue after everything posted before.
  template <class F>
  void on_queue(F f) {
    // Blocks until the continuation fires, so `f` may capture the test's locals by reference. The
    // result is ignored: a check inside `f` reports through its own EXPECT.
    std::promise<void> done;
    auto future = done.get_future();
    emitter_->queue()->post_with_callback(Inspect<F>{std::move(f)},
                                          [&done](ManagerResult<void>) { done.set_value(); });
    common_utils::testing::get_within(future);
  }
  std::size_t failures_logged() const { return logged_starting("Mediasoup action "); }

  // Waits for the load to finish, so callers can rely on a loaded device afterwards. A failed
  // ASSERT leaves only this helper, not the test that called it.
  void load() {
    auto caps = wire_json::from_value<mediasoupclient::RtpCapabilities>(router_capabilities());
    Heard<void> loaded;
    emitter_->ensure_loaded(std::move(caps).value(), loaded.then());
    auto got = loaded.get();
    ASSERT_TRUE(got.ok()) << got.error().text();
  }

  std::unique_ptr<MediasoupEmitter> emitter_;
};

// The rows share one emitter and run in order, each building on the state the earlier ones left:
// the device is loaded, the camera becomes p-1, is paused and closed, then the microphone becomes
// p-2 and is cleared.
TEST_F(EmitterActionsTest, LoggedActionsReachTheManager) {
  // `call` runs on the test's thread and posts the action. `check` runs on the manager's queue,
  // where the state may be read.
  struct Row {
    const char* label;
    std::function<void(MediasoupEmitter&)> call;
    std::function<void(MediasoupManagerState&)> check;
  };
  auto room = std::make_shared<core_types::room::RoomInfo>();
  room->stun = {"stun:127.0.0.1:3478"};
  room->ice_config.ice_transport_policy = "relay";
  MediasoupManagerActionSendTrack camera;
  camera.media_tag = MediaTag::camera_video();
  camera.track = make_track(webrtc::MediaKind::kVideo);
  camera.preferred_codec = preferred_video_codec(api_settings::CodecName::H264);
  MediasoupManagerActionSendTrack microphone;
  microphone.media_tag = MediaTag::camera_audio();
  microphone.track = make_track(webrtc::MediaKind::kAudio, "mic");

  const Row rows[] = {
      {"ensure loaded", [&](MediasoupEmitter&) { load(); },
       [](MediasoupManagerState& s) { EXPECT_TRUE(s.device->loaded()); }},
      {"peer connection config",
       [&](MediasoupEmitter& e) {
         common_utils::url::UrlParameters url;
         url.room = "hall";
         Heard<void> configured;
         // This call takes a continuation and no label, so its failure is heard there, where the
         // labelled actions report theirs in the log.
         e.update_peer_connection_config(url, room, configured.then());
         EXPECT_TRUE(configured.get().ok());
       },
       [](MediasoupManagerState& s) {
         EXPECT_EQ(s.pc_config.url_parameters()->room, "hall");
         EXPECT_EQ(s.pc_config.stun_urls(), std::vector<std::string>{"stun:127.0.0.1:3478"});
         EXPECT_EQ(s.pc_config.room_ice_config().ice_transport_policy, "relay");
       }},
      {"proxy url",
       [](MediasoupEmitter& e) { e.update_proxy_url("Update proxy url", "http://127.0.0.1:9"); },
       [](MediasoupManagerState& s) { EXPECT_EQ(s.pc_config.proxy_url(), "http://127.0.0.1:9"); }},
      {"send camera track",
       [&](MediasoupEmitter& e) { e.send_track("sending send_stream video track", camera); },
       [&](MediasoupManagerState& s) {
         EXPECT_TRUE(s.producers.contains(MediaTag::camera_video()));
         EXPECT_EQ(sfu_->requests("send-track").size(), 1U);
       }},
      {"adaptive layer state",
       [](MediasoupEmitter& e) {
         e.update_adaptive_layer_processor_state("sending send_stream video track", {}, false);
       },
       [](MediasoupManagerState&) {}},
      {"pause producer",
       [](MediasoupEmitter& e) {
         // The last argument is true here, and the check expects the "stopping producer track"
         // line to appear once.
         e.pause_producer("pausing send_stream video track", MediaTag::camera_video(), true);
       },
       [&](MediasoupManagerState& s) {
         EXPECT_TRUE(s.producers.at(MediaTag::camera_video()).paused());
         EXPECT_EQ(sfu_->requests("pause-producer").size(), 1U);
         EXPECT_EQ(logged_starting("stopping producer track"), 1U);
       }},
      {"close producer", [](MediasoupEmitter& e) { e.close_producer("close producer", "p-1"); },
       [](MediasoupManagerState& s) {
         EXPECT_FALSE(s.producers.contains(MediaTag::camera_video()));
       }},
      {"send microphone track",
       [&](MediasoupEmitter& e) { e.send_track("sending send_stream audio track", microphone); },
       [](MediasoupManagerState& s) {
         EXPECT_TRUE(s.producers.contains(MediaTag::camera_audio()));
       }},
      // The producers of the transport about to be replaced are closed at the SFU too: one the
      // SFU closed itself (above) is not asked again.
      {"clear producers",
       [](MediasoupEmitter& e) { e.clear_producers("reconnect send: clear producers"); },
       [&](MediasoupManagerState& s) {
         EXPECT_TRUE(s.producers.empty());
         // Compares the whole list of requests, so an extra close for p-1 would fail as surely as
         // a missing one for p-2.
         EXPECT_EQ(sfu_->requests("close-producer"), (std::vector<json>{{{"producerId", "p-2"}}}));
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    row.call(*emitter_);
    // Posted after the row's action to the same queue, so the check sees its effect without a
    // separate wait.
    on_queue([&](MediasoupManagerState& s) { row.check(s); });
    // The labelled actions give the caller no result, so a failure would show only in the log. The
    // count covers the whole test, and has to stay at zero from row to row.
    EXPECT_EQ(failures_logged(), 0U);
  }
}

TEST_F(EmitterActionsTest, ContinuationsHearTheirActionsResults) {
  load();
  {
    Heard<void> created;
    emitter_->create_recv_transport(created.then());
    EXPECT_TRUE(created.get().ok());
    // The request must name the receiving direction and hold nothing else, as the whole JSON
    // object is compared.
    EXPECT_EQ(sfu_->requests("create-transport").at(0), (json{{"direction", "recv"}}));
  }
  {
    Heard<mediasoupclient::RtpCapabilities> caps;
    emitter_->rtp_capabilities(caps.then());
    EXPECT_TRUE(caps.get().ok());
  }
  {
    mediasoupclient::api::ConsumerOptions options;
    options.id = "c-1";
    options.producer_id = "p-9";
    options.kind = mediasoupclient::MediaKind::Video;
    options.rtp_parameters.emplace();
    // The tag travels in the consumer's application data and comes back in the pause and resume
    // log lines checked further down.
    options.app_data = json{{"mediaTag", "cam-video"}};
    Heard<mc::ConsumerDetails> consumed;
    emitter_->consume(std::move(options), consumed.then());
    auto got = consumed.get();
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(got->id.id, "c-1");
    EXPECT_EQ(got->track->id(), "remote-c-1");
  }
  // A consumer starts paused.
  struct Row {
    const char* label;
    bool pause;
    std::string id;
    // The value expected from the continuation: true if the call changed the consumer's state,
    // false if it was already as asked.
    std::optional<bool> changed;  // none: the action fails
  };
  // The order matters, because each row starts from the state the one before left. The consumer
  // c-1 goes from paused to running, stays running, is paused, and stays paused, which gives true,
  // false, true, false.
  const Row rows[] = {
      {"resume a paused consumer", false, "c-1", true},
      {"resume a running consumer", false, "c-1", false},
      {"pause a running consumer", true, "c-1", true},
      {"pause a paused consumer", true, "c-1", false},
      {"pause an unknown consumer", true, "c-404", std::nullopt},
      {"resume an unknown consumer", false, "c-404", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    Heard<bool> heard;
    if (row.pause) {
      emitter_->pause_consumer(row.id, heard.then());
    } else {
      emitter_->resume_consumer(row.id, heard.then());
    }
    auto got = heard.get();
    // Asserted before the result is opened, so the value is read only from a success and the error
    // only from a failure.
    ASSERT_EQ(got.ok(), row.changed.has_value());
    if (row.changed) {
      EXPECT_EQ(*got, *row.changed);
    } else {
      EXPECT_EQ(got.error().text(), "Consumer no longer exists: ConsumerId(\"c-404\")");
    }
  }
  // Six calls were made, but only the two that changed c-1 reached the SFU. The repeated ones and
  // those for c-404 end in the manager.
  EXPECT_EQ(sfu_->requests("resume-consumer").size(), 1U);
  EXPECT_EQ(sfu_->requests("pause-consumer").size(), 1U);
  // Both went up with the call's log lines (the flag was once the text "true", never read).
  EXPECT_TRUE(logged_for_upload("resuming consumer for track: cam-video"));
  EXPECT_TRUE(logged_for_upload("pausing consumer for track: cam-video"));
  {
    Heard<void> closed;
    emitter_->close_consumer_then("c-1", false, closed.then());
    EXPECT_TRUE(closed.get().ok());
    EXPECT_EQ(sfu_->requests("close-consumer").size(), 1U);
    Heard<void> again;
    // The first close removed c-1, so closing it again fails, whatever the flag says.
    emitter_->close_consumer_then("c-1", true, again.then());
    EXPECT_FALSE(again.get().ok());
  }
  {
    Heard<void> down;
    emitter_->teardown(down.then());
    EXPECT_TRUE(down.get().ok());
    // The queue still takes actions after a teardown, so the state can be inspected as before.
    on_queue([](MediasoupManagerState& s) { EXPECT_TRUE(s.consumers.empty()); });
  }
}

// The ICE configuration's transport policy ("relay" from the room's ICE answer) was dropped
// before the transports were made, so a relay-only call still offered the machine's addresses.
TEST_F(EmitterActionsTest, TransportPolicyReachesBothTransports) {
  using webrtc::IceTransportPolicy;
  struct Row {
    const char* label;
    std::optional<std::string> policy;  // in the room's ICE answer
    IceTransportPolicy applied;
  };
  // "all" comes after "relay" on purpose: it shows that a policy from an earlier room does not
  // stick to the transports made later.
  const Row rows[] = {
      {"no policy", std::nullopt, IceTransportPolicy::kAll},
      {"relay", "relay", IceTransportPolicy::kRelay},
      {"back to all", "all", IceTransportPolicy::kAll},
  };
  load();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const SfuIceConfig answer{{{{"alice", "s3cret", {"turn:127.0.0.1:3478"}}}, row.policy}};
    // Changes the manager's state on its own queue and waits for it, so both transports below are
    // created with the new room and the new answer.
    on_queue([&](MediasoupManagerState& s) {
      common_utils::url::UrlParameters url;
      url.room = row.label;  // another room each time: nothing cached is reused
      s.pc_config.update_room(url, {}, {});
      // Stands in for the real fetch and returns the row's answer. The lambda holds its own copy,
      // because the manager's state keeps it after this iteration's `answer` is gone.
      s.deps.ice.fetch = [answer](std::string, std::optional<std::string>)
          -> boost::asio::awaitable<std::optional<SfuIceConfig>> { co_return answer; };
    });
    ASSERT_TRUE(queue_create_send_transport(*emitter_).ok());
    Heard<void> received;
    emitter_->create_recv_transport(received.then());
    ASSERT_TRUE(received.get().ok());

    EXPECT_EQ(fake_transport().ice_transport_policy, row.applied);
    // The library's fake records the latest receiving transport, and the pointer is checked for
    // null before it is read.
    auto* recv = mediaclient::Fake::last_recv_transport.load();
    ASSERT_NE(recv, nullptr);
    EXPECT_EQ(recv->ice_transport_policy, row.applied);
  }
}

// An action that never ran released its continuation unrun, so a join or leave waiting on
// it waited forever.
TEST_F(EmitterActionsTest, ActionNeverRunAnswersTaskAbortedOnce) {
  // A task that throws ends the queue's worker: what is buffered is dropped, later posts
  // are refused.
  emitter_->queue()->post_with_callback(
      Inspect{[](MediasoupManagerState&) { throw std::runtime_error("worker ends"); }},
      [](ManagerResult<void>) {});

  // Built from the error itself, so the test follows any change of its wording.
  const std::string aborted = MediasoupManagerError(MediasoupManagerError::TaskAborted{}).text();
  Heard<void> loaded;
  Heard<void> configured;
  Heard<void> down;
  Heard<mc::ConsumerDetails> consumed;
  Heard<bool> paused;
  // Depending on whether the worker has already ended, each of these actions is either buffered
  // and dropped or refused outright. The caller must hear the same answer in both cases.
  emitter_->ensure_loaded({}, loaded.then());
  emitter_->update_peer_connection_config({}, nullptr, configured.then());
  emitter_->teardown(down.then());
  emitter_->consume({}, consumed.then());
  emitter_->pause_consumer("c-1", paused.then());
  struct Row {
    const char* label;
    std::function<std::optional<std::string>()> error;  // none: the action succeeded
    std::shared_ptr<std::atomic<int>> calls;
  };
  // Turns the differently typed results into one kind of function, so they fit in one table. It
  // refers to the Heard object, which must outlive the row, and may be called once, as get() may.
  auto error_of = [](auto& heard) {
    return [&heard]() -> std::optional<std::string> {
      auto got = heard.get();
      if (got.ok()) return std::nullopt;
      return got.error().text();
    };
  };
  const Row rows[] = {
      {"ensure loaded", error_of(loaded), loaded.calls},
      {"peer connection config", error_of(configured), configured.calls},
      {"teardown", error_of(down), down.calls},
      {"consume", error_of(consumed), consumed.calls},
      {"pause consumer", error_of(paused), paused.calls},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // Waits for the answer, so the count on the next line is read after the continuation has run.
    // A count of 2 there would mean that both the drop and the refusal answered.
    EXPECT_EQ(row.error(), aborted);
    EXPECT_EQ(row.calls->load(), 1);
  }
}

}  // namespace
}  // namespace ploxa::soup::media::testing
