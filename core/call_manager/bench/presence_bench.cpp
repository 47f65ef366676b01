// A flood of new participants: N presences of participants the call has not seen, handled as
// the server's "sig-presence" pushes are, one after another on one call state, with the host
// events they raise taken off as the host's forwarding would. Reports the time per presence
// and the heap the call keeps per participant (participant, stored presence, published
// tracks). The cost per
// presence must not grow with the room. The second argument is the number of tracks each of
// them publishes, reported by the SFU before their presences arrive.
//   build/core/call_manager/call_manager_presence_bench [--benchmark_filter=...]
#include <malloc.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ploxa/call_manager/presence/sig_presence.h"
#include "ploxa/call_manager/state/state.h"
#include "ploxa/call_manager/state/track_repository.h"
#include "ploxa/common_utils/runtime/mpsc.h"

namespace ploxa::call_manager {
namespace {

using core_types::PeerId;
using core_types::presence::PresenceData;

struct OwnTracks final : TrackRepository {
  void change(const Change& change) override { change(repository); }
  webrtc::MediaStreamTrackRepository repository;
};

// A call state as the loop builds it, with its local participant; the presence path reaches
// neither the SFU nor the media session manager while nothing is published.
struct Call {
  Call() {
    state.participants.participants.emplace(
        local_id, core_types::participant::Participant{
                      local_id, core_types::participant::ParticipantInfo{{}, true}, {}});
  }
  std::size_t drain_host_events() {
    std::size_t n = 0;
    while (channel.second.try_recv()) ++n;
    return n;
  }

  std::pair<common_utils::runtime::mpsc::UnboundedSender<Emittable>,
            common_utils::runtime::mpsc::UnboundedReceiver<Emittable>>
      channel = common_utils::runtime::mpsc::unbounded_channel<Emittable>();
  PeerId local_id = PeerId::new_random();
  CallManagerState state{CallManagerEventHelper(std::weak_ptr<CallManager>()),
                         ExternalEventEmitter(channel.first),
                         nullptr,
                         nullptr,
                         local_id,
                         TrackRepositoryAccess(std::make_shared<OwnTracks>())};
};

// A full presence record as a browser participant's arrives.
PresenceData arriving(std::size_t i) {
  auto presence = PresenceData::new_local(PeerId::new_random());
  presence.name = "guest " + std::to_string(i);
  presence.user_id = "user-" + std::to_string(i);
  return presence;
}

std::size_t heap_in_use() {
  return mallinfo2().uordblks;
}

void BM_NewParticipantsPushed(benchmark::State& bench) {
  const auto n = static_cast<std::size_t>(bench.range(0));
  const auto tracks = static_cast<std::size_t>(bench.range(1));
  const std::vector<core_types::MediaTag> tags = {core_types::MediaTag::camera_audio(),
                                                  core_types::MediaTag::camera_video()};
  double bytes_per_participant = 0;
  std::size_t events = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    const auto heap_before = heap_in_use();
    std::vector<PresenceData> presences;
    presences.reserve(n);
    for (std::size_t i = 0; i < n; ++i) presences.push_back(arriving(i));
    auto call = std::make_unique<Call>();
    for (const auto& presence : presences) {
      auto& published = call->state.subscriptions.partial_tracks[presence.id];
      for (std::size_t t = 0; t < tracks && t < tags.size(); ++t) published.insert(tags[t]);
    }
    bench.ResumeTiming();
    for (std::size_t i = 0; i < n; ++i) {
      const auto id = presences[i].id;
      const auto count = static_cast<std::uint32_t>(i + 2);
      events::CallManagerEventSfuSigPresence::on_handle(
          {{id, std::move(presences[i]), count, count, 0u}}, call->state);
      if (i % 1024 == 1023) events += call->drain_host_events();
    }
    events += call->drain_host_events();
    bench.PauseTiming();
    presences.clear();
    presences.shrink_to_fit();
    bytes_per_participant =
        static_cast<double>(heap_in_use() - heap_before) / static_cast<double>(n);
    call.reset();
    bench.ResumeTiming();
  }
  bench.counters["per_presence"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
  bench.counters["bytes_per_participant"] = bytes_per_participant;
  bench.counters["host_events"] =
      static_cast<double>(events) / static_cast<double>(bench.iterations());
}
BENCHMARK(BM_NewParticipantsPushed)
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({1000, 2})
    ->Args({10000, 2})
    ->Args({100000, 2})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace ploxa::call_manager

BENCHMARK_MAIN();
