// Handlers run straight against a call state with recording emitters: what they send, post
// and emit is kept for the test, and a continuation the media session manager would run is
// kept too, for the test to run with the result it chooses. Follow-up events are not posted
// (the state has no call manager): a test hands each step's event to the next handler itself.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../tests/silent_media_emitter.h"
#include "ploxa/call_manager/state.h"
#include "ploxa/call_manager/track_repository.h"
#include "ploxa/core_types/presence/presence.h"

namespace ploxa::call_manager::testing {

// Test doubles for call-manager handlers. The two emitters turn each outgoing call into text or
// JSON and store the callbacks they are given without running them; the fixture wires both into a
// real call state, whose host events go to a channel the test drains. A test calls a handler,
// checks what was recorded, then runs a stored callback with a result of its choice. Recordings
// pile up in call order until the test clears them.
class RecordingSfuEmitter final : public ExternalSfuEmitter {
 public:
  void set_call_manager(std::weak_ptr<CallManager>) override {}
  // Keeps the signal's name and description as one string, parted by a space; the peer id is not
  // recorded.
  void send_signal(Signal signal, std::string description, core_types::PeerId) override {
    signals.push_back(signal.msg_str + " " + description);
  }
  void send_and_log_failure(std::string, SoupRequest request) override {
    requests.push_back(soup::messages::to_json(request));
  }
  // Adds one entry each to `requests`, `timeouts` and `answers`. The other sends add to `requests`
  // alone, so the indexes can drift apart: after one `send_and_log_failure` and one call here,
  // `answers[0]` belongs to `requests[1]`.
  void send_with_response(SoupRequest request, std::optional<common_utils::timers::Duration> t,
                          UniqueFunction<void(SfuResponse)> on_answer) override {
    requests.push_back(soup::messages::to_json(request));
    timeouts.push_back(t);
    answers.push_back(std::move(on_answer));
  }
  void send_and_wait_sent(
      SoupRequest request,
      UniqueFunction<void(common_utils::errors::Result<void, SignallingError>)> on_sent) override {
    // The waiter is only stored, so the handler's next step stays pending until the test calls it
    // with success or an error.
    requests.push_back(soup::messages::to_json(request));
    sent_waiters.push_back(std::move(on_sent));
  }
  // Lists the "msgStr" of each request in sending order, whichever method sent it; `at` throws
  // when a request lacks that key.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& r : requests) out.push_back(r.at("msgStr").get<std::string>());
    return out;
  }

  std::vector<std::string> signals;
  std::vector<nlohmann::json> requests;
  std::vector<std::optional<common_utils::timers::Duration>> timeouts;
  std::vector<UniqueFunction<void(SfuResponse)>> answers;
  std::vector<UniqueFunction<void(common_utils::errors::Result<void, SignallingError>)>>
      sent_waiters;
};

class RecordingMediaEmitter final : public SilentMediaEmitter {
 public:
  // Joins label, id and the closing side: label "x", id "c1" and `server_closed` true give "x c1
  // server".
  void close_consumer(std::string_view label, std::string id, bool server_closed) override {
    add(std::string(label) + " " + id + (server_closed ? " server" : " client"));
  }
  void update_ice_config(std::string_view label,
                         std::optional<api_settings::UserOverrideIceConfig>) override {
    add(label);
  }
  void handle_adaptive_layer_new_stats(std::string_view label, AdaptiveLayerNewStats,
                                       api_settings::PloxaPublishingSettings) override {
    add(label);
  }
  void handle_adaptive_layer_send_settings(std::string_view label, AdaptiveLayerSendSettings,
                                           api_settings::PloxaPublishingSettings) override {
    add(label);
  }
  // Only the call is recorded; the responder is not kept, so a test cannot answer it from here.
  void create_send_transport(CallManagerEventResponder<MediasoupResult>) override {
    add("create send transport");
  }
  void update_proxy_url(std::string_view label, std::optional<std::string> url) override {
    add(std::string(label) + " " + url.value_or("none"));
  }
  void send_track(std::string_view label, SendTrackAction action) override {
    // The text is built before `action` is moved into `sent` below; the other order would read a
    // moved-from value.
    add(std::string(label) + " " + action.media_tag.to_string() +
        (action.track ? "" : " (no track)"));
    sent.push_back(std::move(action));
  }
  void pause_producer(std::string_view label, core_types::MediaTag tag, bool no_track) override {
    add(std::string(label) + " " + tag.to_string() + (no_track ? " (no track)" : ""));
  }
  void close_producer(std::string_view label, std::string id) override {
    add(std::string(label) + " " + id);
  }
  void clear_producers(std::string_view label) override { add(label); }
  void update_adaptive_layer_processor_state(std::string_view label,
                                             api_settings::PloxaPublishingSettings,
                                             bool allow) override {
    add(std::string(label) + " adaptive " + (allow ? "allowed" : "not allowed"));
  }
  void ensure_loaded(mediasoupclient::RtpCapabilities caps,
                     MediasoupContinuation<Unit> then) override {
    add("ensure loaded");
    // Holds the capabilities of the latest call only, unlike the lists, which grow.
    loaded_capabilities = std::move(caps);
    units.push_back(std::move(then));
  }
  void update_peer_connection_config(common_utils::url::UrlParameters,
                                     std::shared_ptr<const core_types::room::RoomInfo>,
                                     MediasoupContinuation<Unit> then) override {
    add("update peer connection config");
    units.push_back(std::move(then));
  }
  void create_recv_transport(MediasoupContinuation<Unit> then) override {
    add("create recv transport");
    units.push_back(std::move(then));
  }
  void rtp_capabilities(MediasoupContinuation<mediasoupclient::RtpCapabilities> then) override {
    add("rtp capabilities");
    capabilities.push_back(std::move(then));
  }
  void consume(mediasoupclient::api::ConsumerOptions options,
               MediasoupContinuation<state::ConsumerDetails> then) override {
    add("consume " + options.id.value_or("?"));
    // `consumed_options` and `consumes` grow together, so the same index in both is the same call.
    // The id is read above, before the options are moved away.
    consumed_options.push_back(std::move(options));
    consumes.push_back(std::move(then));
  }
  void resume_consumer(std::string id, MediasoupContinuation<bool> then) override {
    add("resume consumer " + id);
    toggles.push_back(std::move(then));
  }
  void pause_consumer(std::string id, MediasoupContinuation<bool> then) override {
    add("pause consumer " + id);
    toggles.push_back(std::move(then));
  }
  void close_consumer_then(std::string id, bool server_closed,
                           MediasoupContinuation<Unit> then) override {
    add("close consumer " + id + (server_closed ? " server" : " client"));
    units.push_back(std::move(then));
  }
  void teardown(MediasoupContinuation<Unit> then) override {
    add("teardown");
    units.push_back(std::move(then));
  }
  void recreate() override { add("recreate"); }

  void add(std::string_view entry) { actions.emplace_back(entry); }
  // Returns the actions so far and leaves the list empty, so the next check sees new ones only.
  // Stored continuations and `sent` are not touched.
  std::vector<std::string> take() { return std::exchange(actions, {}); }

  std::vector<std::string> actions;
  std::vector<SendTrackAction> sent;
  std::optional<mediasoupclient::RtpCapabilities> loaded_capabilities;
  // Shared by every `Unit` continuation, in call order: `ensure_loaded` followed by
  // `create_recv_transport` puts the latter's at index 1. Read `actions` to tell which call an
  // entry came from.
  std::vector<MediasoupContinuation<Unit>> units;
  std::vector<MediasoupContinuation<mediasoupclient::RtpCapabilities>> capabilities;
  std::vector<MediasoupContinuation<state::ConsumerDetails>> consumes;
  std::vector<mediasoupclient::api::ConsumerOptions> consumed_options;
  // Resume and pause continuations share this list, in call order.
  std::vector<MediasoupContinuation<bool>> toggles;
};

// A track repository of the test's own, installed for its lifetime.
struct OwnTrackRepository {
  OwnTrackRepository() {
    // The hook captures `this`, so the object must stay at its address while installed.
    install_track_repository([this](const TrackRepositoryChange& change) { change(repository); });
  }
  // Replaces the hook with an empty one, so that no later change reaches the destroyed
  // `repository`.
  ~OwnTrackRepository() { install_track_repository({}); }
  webrtc::MediaStreamTrackRepository repository;
};

struct HandlerFixture : ::testing::Test {
  HandlerFixture() {
    // The local participant exists from start-up.
    state.participants.participants.emplace(
        local_id, core_types::participant::Participant{
                      local_id, core_types::participant::ParticipantInfo{{}, true}, {}});
  }

  // Every host event emitted since the last call, as {"action": ..., ...}.
  std::vector<nlohmann::json> host_events() {
    // Takes events off the channel until `try_recv` has none, so an event is returned once.
    std::vector<nlohmann::json> out;
    while (auto e = channel.second.try_recv()) out.push_back(std::move(e->event));
    return out;
  }
  // Drains the channel through `host_events`, so calling both in a row leaves the second with
  // nothing; pick one per step.
  std::vector<std::string> host_actions() {
    std::vector<std::string> out;
    for (const auto& e : host_events()) out.push_back(e.at("action").get<std::string>());
    return out;
  }

  // Declared before `state`, so the hook is installed before the state is built and removed only
  // after it is destroyed.
  OwnTrackRepository tracks;
  std::pair<common_utils::runtime::mpsc::UnboundedSender<Emittable>,
            common_utils::runtime::mpsc::UnboundedReceiver<Emittable>>
      channel = common_utils::runtime::mpsc::unbounded_channel<Emittable>();
  // Shared with `state`, so the test reads the same recordings the handlers write.
  std::shared_ptr<RecordingSfuEmitter> sfu = std::make_shared<RecordingSfuEmitter>();
  std::shared_ptr<RecordingMediaEmitter> media = std::make_shared<RecordingMediaEmitter>();
  core_types::PeerId local_id = core_types::PeerId::new_random();
  // Its initializer reads `channel`, `sfu`, `media` and `local_id`. Members are built in
  // declaration order, so this one must stay below them.
  CallManagerState state{CallManagerEventHelper(std::weak_ptr<CallManager>()),
                         ExternalEventEmitter(channel.first), sfu, media, local_id};
};

// A remote participant's presence.
inline core_types::presence::PresenceData remote_presence(const core_types::PeerId& id,
                                                          std::string name = "remote") {
  core_types::presence::PresenceData p;
  p.id = id;
  p.name = std::move(name);
  // A fixed join time keeps results the same from run to run; two participants made here tie on it
  // unless the test changes one.
  p.joined_at = core_types::JoinedAt::at(core_types::DateTime::unix_epoch());
  return p;
}

}  // namespace ploxa::call_manager::testing
