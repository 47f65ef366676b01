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

#include "media_emitter.h"
#include "ploxa/call_manager/actor/signal.h"
#include "ploxa/call_manager/state/state.h"
#include "ploxa/call_manager/state/track_repository.h"
#include "ploxa/common_utils/runtime/mpsc.h"
#include "ploxa/core_types/presence/presence.h"
#include "ploxa/soup/messages/messages.h"
#include "sfu_emitter.h"

namespace ploxa::call_manager::testing {

// A track repository of the test's own, given to the state; handlers run on the test's thread.
struct OwnTrackRepository final : TrackRepository {
  void change(const Change& change) override { change(repository); }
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
    std::vector<nlohmann::json> out;
    while (auto e = channel.second.try_recv()) out.push_back(std::move(e->event));
    return out;
  }
  std::vector<std::string> host_actions() {
    std::vector<std::string> out;
    for (const auto& e : host_events()) out.push_back(e.at("action").get<std::string>());
    return out;
  }

  std::shared_ptr<OwnTrackRepository> tracks = std::make_shared<OwnTrackRepository>();
  std::pair<common_utils::runtime::mpsc::UnboundedSender<Emittable>,
            common_utils::runtime::mpsc::UnboundedReceiver<Emittable>>
      channel = common_utils::runtime::mpsc::unbounded_channel<Emittable>();
  std::shared_ptr<RecordingSfuEmitter> sfu = std::make_shared<RecordingSfuEmitter>();
  std::shared_ptr<RecordingMediaEmitter> media = std::make_shared<RecordingMediaEmitter>();
  core_types::PeerId local_id = core_types::PeerId::new_random();
  CallManagerState state{CallManagerEventHelper(std::weak_ptr<CallManager>()),
                         ExternalEventEmitter(channel.first),
                         sfu,
                         media,
                         local_id,
                         TrackRepositoryAccess(tracks)};
};

// A remote participant's presence.
inline core_types::presence::PresenceData remote_presence(const core_types::PeerId& id,
                                                          std::string name = "remote") {
  core_types::presence::PresenceData p;
  p.id = id;
  p.name = std::move(name);
  p.joined_at = core_types::JoinedAt::at(core_types::DateTime::unix_epoch());
  return p;
}

}  // namespace ploxa::call_manager::testing
