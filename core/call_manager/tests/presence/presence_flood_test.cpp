// A flood of new participants queued on the call manager's loop: what a host asks meanwhile
// is answered once the backlog is absorbed, at a cost per presence that does not grow with
// the room.
#include <chrono>

#include "ploxa/call_manager/legacy_support/set_call_state.h"
#include "ploxa/call_manager/participants/participants.h"
#include "ploxa/call_manager/presence/sig_presence.h"
#include "support/call_manager_fixture.h"

namespace ploxa::call_manager {
namespace {

using namespace events;
using core_types::PeerId;
using core_types::presence::PresenceData;

class PresenceFloodTest : public testing::CallManagerFixture {};

TEST_F(PresenceFloodTest, ALeaveAndTheParticipantsGetterAreAnsweredSoonBehindAFlood) {
  // Each new participant copied the whole participant map: 10,000 arrivals queued before a
  // leave took minutes, and the participants getter timed out behind them.
  constexpr std::uint32_t kArrivals = 10'000;
  testing::Gate gate;
  gate.close(*manager);
  for (std::uint32_t i = 0; i < kArrivals; ++i) {
    auto presence = PresenceData::new_local(PeerId::new_random());
    presence.name = "guest " + std::to_string(i);
    const auto id = presence.id;
    manager->post(CallManagerEventSfuSigPresence{{id, std::move(presence), i + 2, i + 2, 0u}});
  }
  testing::AnswerWaiter<Unit> leaving;
  testing::AnswerWaiter<core_types::participant::CallParticipants> participants;
  manager->post_inner(
      leaving.responder(),
      CallManagerEventSetCallState{core_types::CallState::leaving(std::nullopt), std::nullopt});
  manager->post_inner(participants.responder(), CallManagerEventGetterParticipants{});
  const auto start = std::chrono::steady_clock::now();
  gate.open();

  auto left = leaving.get();
  ASSERT_TRUE(left && left->ok());
  auto seen = participants.get();
  ASSERT_TRUE(seen && seen->ok());
  const auto took = std::chrono::steady_clock::now() - start;
  std::size_t remote = 0;
  for (const auto& [id, unused] : seen->value().all_participants) remote += id != local_id;
  EXPECT_EQ(remote, kArrivals);
  // About a second on a loaded machine (25 s under TSan); the quadratic absorption took over a
  // minute.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  EXPECT_LT(took, std::chrono::seconds(60));
#else
  EXPECT_LT(took, std::chrono::seconds(10));
#endif
}

TEST_F(PresenceFloodTest, PresencesQueuedBeforeALeaveBeganAreDroppedAndNoneFollowsIt) {
  constexpr std::uint32_t kQueued = 1'000;
  const auto presence_of = [](std::uint32_t i) {
    auto presence = PresenceData::new_local(PeerId::new_random());
    const auto id = presence.id;
    return CallManagerEventSfuSigPresence{{id, std::move(presence), i + 2, i + 2, 0u}};
  };
  const auto remotes = [this] {
    testing::AnswerWaiter<core_types::participant::CallParticipants> participants;
    manager->post_inner(participants.responder(), CallManagerEventGetterParticipants{});
    auto seen = participants.get();
    EXPECT_TRUE(seen && seen->ok());
    std::size_t remote = 0;
    if (seen && seen->ok()) {
      for (const auto& [id, unused] : seen->value().all_participants) remote += id != local_id;
    }
    return remote;
  };
  testing::Gate gate;
  gate.close(*manager);
  // Stamped before the leave began: dropped, however many; unstamped ones still count.
  for (std::uint32_t i = 0; i < kQueued; ++i) {
    auto event = presence_of(i);
    event.posted_in = manager->stamp();
    manager->post(std::move(event));
  }
  manager->post(presence_of(kQueued));
  manager->begin_leave();
  // Stamped after it, while the call is still joined: applied.
  auto after = presence_of(kQueued + 1);
  after.posted_in = manager->stamp();
  manager->post(std::move(after));
  gate.open();
  EXPECT_EQ(remotes(), 2u);

  // Once the call is leaving (and after it has left), none applies.
  for (const auto& state :
       {core_types::CallState::leaving(std::nullopt), core_types::CallState::left(std::nullopt)}) {
    testing::AnswerWaiter<Unit> set;
    manager->post_inner(set.responder(), CallManagerEventSetCallState{state, std::nullopt});
    ASSERT_TRUE(set.get());
    auto late = presence_of(kQueued + 2);
    late.posted_in = manager->stamp();
    manager->post(std::move(late));
    EXPECT_EQ(remotes(), 2u);
  }
}

}  // namespace
}  // namespace ploxa::call_manager
