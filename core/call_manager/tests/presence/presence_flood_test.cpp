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
  // About a second on a loaded machine; the quadratic absorption took over a minute.
  EXPECT_LT(took, std::chrono::seconds(10));
}

}  // namespace
}  // namespace ploxa::call_manager
