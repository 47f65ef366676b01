// The one media session manager emitter of the call manager's tests. Every action is noted as
// a line of text; the responders and continuations it is handed are kept for the test to run
// with the result it chooses, and the local audio level is answered at once (0.5). With
// `Continuations::kRefuse` it stands for a manager without media, for tests that run none:
// each action is noted, then refused as the default does (a continuation hears an error) or
// its responder dropped.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ploxa/call_manager/actor/emitters.h"
#include "ploxa/call_manager/state/state.h"
#include "ploxa/soup/messages/messages.h"
#include "ploxa/telemetry/records.h"

namespace ploxa::call_manager::testing {

// Each override first writes its line through `add`, then either keeps what it was handed or, when
// refusing, passes the arguments on to the base class. Those base calls are qualified with the
// class name, which bypasses virtual dispatch; an unqualified call would re-enter the override.
class RecordingMediaEmitter final : public ExternalMediasoupEmitter {
 public:
  // Under `kRefuse` the kept lists, `send_transport` and `loaded_capabilities` stay empty, so a
  // test can then check only the noted lines and `slot`.
  enum class Continuations { kKeep, kRefuse };
  explicit RecordingMediaEmitter(Continuations continuations = Continuations::kKeep)
      : refuse_(continuations == Continuations::kRefuse) {}

  void set_call_manager(std::weak_ptr<CallManager> call_manager) override {
    std::lock_guard lock(mutex);
    // Held weakly, so this emitter does not keep the call manager alive.
    slot = std::move(call_manager);
  }
  void close_consumer(std::string_view label, std::string id, bool server_closed) override {
    // With label "close", id "c1" and `server_closed` true the line reads "close c1 server". There
    // is no continuation to keep, so both modes behave alike.
    add(std::string(label) + " " + id + (server_closed ? " server" : " client"));
  }
  void update_ice_config(std::string_view label,
                         std::optional<api_settings::UserOverrideIceConfig>) override {
    add(label);
  }
  void handle_adaptive_layer_new_stats(std::string_view label, AdaptiveLayerNewStats,
                                       api_settings::PloxaPublishingSettings) override {
    // Only the label is noted; the stats and the publishing settings are discarded.
    add(label);
  }
  void handle_adaptive_layer_send_settings(std::string_view label, AdaptiveLayerSendSettings,
                                           api_settings::PloxaPublishingSettings) override {
    add(label);
  }
  void create_send_transport(CallManagerEventResponder<MediasoupResult> responder) override {
    add("create send transport");
    if (refuse_) return;  // dropped: the event's poster hears it was cancelled
    // Taken only after `add` has returned, because `add` locks the same non-recursive mutex.
    // Holding it across that call would deadlock.
    std::lock_guard lock(mutex);
    // One slot, not a list: a second request destroys the responder kept from the first, so answer
    // each one before asking for the next.
    send_transport.emplace(std::move(responder));
  }
  void get_metrics_snapshot(
      CallManagerEventResponder<std::vector<PeerConnectionSnapshot>>) override {
    // The unnamed responder is destroyed on return in both modes, so a test cannot answer this
    // request later.
    add("get metrics snapshot");
  }
  void retrieve_local_audio_level(
      CallManagerEventResponder<common_utils::errors::Result<double, MediasoupManagerError>>
          responder) override {
    add("local audio level");
    // Responds on the calling thread before this method returns, so nothing is left for the test
    // to run.
    if (!refuse_) std::move(responder).respond(0.5);
  }
  void retrieve_remote_audio_levels(
      CallManagerEventResponder<common_utils::errors::Result<
          std::unordered_map<core_types::PeerId, float>, MediasoupManagerError>>) override {
    add("remote audio levels");
  }

  void update_proxy_url(std::string_view label, std::optional<std::string> url) override {
    // `value_or` on an lvalue copies, so `url` is still whole for the move below. A missing url
    // with label "proxy" is noted as "proxy none".
    add(std::string(label) + " " + url.value_or("none"));
    if (refuse_) ExternalMediasoupEmitter::update_proxy_url(label, std::move(url));
  }
  void send_track(std::string_view label, SendTrackAction action) override {
    // The line has to be built before `action` is moved away. A null track adds " (no track)",
    // which lets a test tell the two cases apart by text alone.
    add(std::string(label) + " " + action.media_tag.to_string() +
        (action.track ? "" : " (no track)"));
    if (refuse_) return ExternalMediasoupEmitter::send_track(label, std::move(action));
    sent.push_back(std::move(action));
  }
  void pause_producer(std::string_view label, core_types::MediaTag tag, bool no_track) override {
    add(std::string(label) + " " + tag.to_string() + (no_track ? " (no track)" : ""));
    if (refuse_) ExternalMediasoupEmitter::pause_producer(label, std::move(tag), no_track);
  }
  void close_producer(std::string_view label, std::string id) override {
    add(std::string(label) + " " + id);
    if (refuse_) ExternalMediasoupEmitter::close_producer(label, std::move(id));
  }
  void clear_producers(std::string_view label) override {
    add(label);
    if (refuse_) ExternalMediasoupEmitter::clear_producers(label);
  }
  void update_adaptive_layer_processor_state(std::string_view label,
                                             api_settings::PloxaPublishingSettings publishing,
                                             bool allow) override {
    // Only the label and the flag reach the line, for example "update adaptive not allowed"; the
    // publishing settings are not recorded.
    add(std::string(label) + " adaptive " + (allow ? "allowed" : "not allowed"));
    if (refuse_) {
      ExternalMediasoupEmitter::update_adaptive_layer_processor_state(label, std::move(publishing),
                                                                      allow);
    }
  }
  void ensure_loaded(mediasoupclient::RtpCapabilities caps,
                     MediasoupContinuation<Unit> then) override {
    add("ensure loaded");
    if (refuse_) return ExternalMediasoupEmitter::ensure_loaded(std::move(caps), std::move(then));
    // Overwritten by each call, so it holds the capabilities of the latest load, while `units`
    // gains one continuation per call.
    loaded_capabilities = std::move(caps);
    units.push_back(std::move(then));
  }
  void update_peer_connection_config(common_utils::url::UrlParameters parameters,
                                     std::shared_ptr<const core_types::room::RoomInfo> room_info,
                                     MediasoupContinuation<Unit> then) override {
    add("update peer connection config");
    if (refuse_) {
      return ExternalMediasoupEmitter::update_peer_connection_config(
          std::move(parameters), std::move(room_info), std::move(then));
    }
    units.push_back(std::move(then));
  }
  void create_recv_transport(MediasoupContinuation<Unit> then) override {
    add("create recv transport");
    if (refuse_) return ExternalMediasoupEmitter::create_recv_transport(std::move(then));
    units.push_back(std::move(then));
  }
  void rtp_capabilities(MediasoupContinuation<mediasoupclient::RtpCapabilities> then) override {
    add("rtp capabilities");
    if (refuse_) return ExternalMediasoupEmitter::rtp_capabilities(std::move(then));
    // Has a list of its own because its continuation takes capabilities, not a `Unit`.
    capabilities.push_back(std::move(then));
  }
  void consume(mediasoupclient::api::ConsumerOptions options,
               MediasoupContinuation<state::ConsumerDetails> then) override {
    // Reads the id before `options` is moved; an absent id is noted as "?".
    add("consume " + options.id.value_or("?"));
    if (refuse_) return ExternalMediasoupEmitter::consume(std::move(options), std::move(then));
    // Pushed together with the continuation, so index n in `consumed_options` and in `consumes`
    // belongs to the same call. Removing from one list alone breaks that pairing.
    consumed_options.push_back(std::move(options));
    consumes.push_back(std::move(then));
  }
  void resume_consumer(std::string id, MediasoupContinuation<bool> then) override {
    add("resume consumer " + id);
    if (refuse_) return ExternalMediasoupEmitter::resume_consumer(std::move(id), std::move(then));
    toggles.push_back(std::move(then));
  }
  void pause_consumer(std::string id, MediasoupContinuation<bool> then) override {
    add("pause consumer " + id);
    if (refuse_) return ExternalMediasoupEmitter::pause_consumer(std::move(id), std::move(then));
    toggles.push_back(std::move(then));
  }
  void close_consumer_then(std::string id, bool server_closed,
                           MediasoupContinuation<Unit> then) override {
    // Gives the same text as `close_consumer` would with the label "close consumer", so the line
    // alone does not show which of the two was called.
    add("close consumer " + id + (server_closed ? " server" : " client"));
    if (refuse_) {
      return ExternalMediasoupEmitter::close_consumer_then(std::move(id), server_closed,
                                                           std::move(then));
    }
    units.push_back(std::move(then));
  }
  void teardown(MediasoupContinuation<Unit> then) override {
    add("teardown");
    if (refuse_) return ExternalMediasoupEmitter::teardown(std::move(then));
    units.push_back(std::move(then));
  }
  void recreate() override { add("recreate"); }

  // The actions noted, from any thread.
  void add(std::string_view entry) {
    // Locks by itself, so callers must not already hold `mutex`. The entry is copied into a
    // string, which makes it fine to pass a temporary.
    std::lock_guard lock(mutex);
    actions.emplace_back(entry);
  }
  std::vector<std::string> recorded() {
    std::lock_guard lock(mutex);
    // Returns a copy and leaves the list as it is, so later calls see these lines again.
    return actions;
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    // Empties the list under the same lock that reads it, so no line is lost or returned twice
    // between two calls.
    return std::exchange(actions, {});
  }

  // Guards `slot`, `actions` and `send_transport`, which the call manager's thread fills; the
  // kept continuations are for tests that run handlers on their own thread.
  std::mutex mutex;
  std::weak_ptr<CallManager> slot;
  std::vector<std::string> actions;
  std::optional<CallManagerEventResponder<MediasoupResult>> send_transport;
  std::vector<SendTrackAction> sent;
  std::optional<mediasoupclient::RtpCapabilities> loaded_capabilities;
  // Shared by loading, peer connection config, receive transport, consumer close and teardown, in
  // call order. A test picks by position: after `ensure_loaded` and then `create_recv_transport`,
  // index 1 is the transport's.
  std::vector<MediasoupContinuation<Unit>> units;
  std::vector<MediasoupContinuation<mediasoupclient::RtpCapabilities>> capabilities;
  std::vector<MediasoupContinuation<state::ConsumerDetails>> consumes;
  std::vector<mediasoupclient::api::ConsumerOptions> consumed_options;
  // Resume and pause both append here; the matching line in `actions` tells which one an entry
  // came from.
  std::vector<MediasoupContinuation<bool>> toggles;

 private:
  // Written only by the constructor, which is why the overrides read it without the lock.
  bool refuse_;
};

}  // namespace ploxa::call_manager::testing
