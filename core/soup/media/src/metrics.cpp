/*
 * Turns stats text, consumers and producers into metrics snapshots and audio levels. A caller goes
 * through MediasoupEmitter, which wraps the request in an action and sends it along with the
 * continuation that takes the result. The action's run then reads the producers, consumers and
 * transports out of MediasoupManagerState. The free functions are the building blocks for one
 * transport, one report or one peer.
 */
#include "ploxa/soup/media/metrics.h"

#include <algorithm>

#include "ploxa/common_utils/log/log.h"
#include "ploxa/soup/media/emitter.h"

namespace ploxa::soup::media {
namespace {

constexpr std::string_view kMetricsLogTarget = kManagerLogTarget;

}  // namespace

// A report that can't be read drops the whole snapshot, consumers and producers included, and the
// reader gets `failures` to note it in. An empty result therefore means unreadable stats, not an
// idle connection.
std::optional<telemetry::PeerConnectionSnapshot> transport_snapshot(
    std::string_view stats_text, telemetry::ConnectionKind kind,
    std::vector<telemetry::ConsumerSnapshot> consumers,
    std::vector<telemetry::ProducerSnapshot> producers, stats::ReadFailureLog& failures) {
  auto report = stats::read_report(stats_text, failures);
  if (!report) return std::nullopt;
  telemetry::PeerConnectionSnapshot out;
  out.consumer_list = std::move(consumers);
  out.producer_list = std::move(producers);
  out.stats = std::move(report).value();
  out.connection_kind = kind;
  out.datastore_id = kind == telemetry::ConnectionKind::SfuRecv
                         ? telemetry::ConnectionDataStoreId::sfu_recv()
                         : telemetry::ConnectionDataStoreId::sfu_send();
  return out;
}

// The first audio source in report order decides, and video sources are passed over. A report
// without an audio source and a source without a level both give 0.0, so the caller can't tell
// them from silence.
double audio_source_level(const stats::StatsReport& report) {
  for (const auto& entry : report) {
    const auto* source = std::get_if<stats::MediaSource>(&entry.value);
    if (source == nullptr) continue;
    const auto* audio = std::get_if<stats::MediaSourceAudio>(source);
    if (audio == nullptr) continue;
    return audio->attributes.maybe_audio_level.value_or(0.0);
  }
  return 0.0;
}

// A missing id and a malformed one both end in nullopt with a warning of their own, so a caller
// can leave out that one consumer and go on with the rest.
std::optional<core_types::PeerId> remote_peer_id(const std::optional<std::string>& text) {
  if (!text) {
    PLOXA_WARN(kMetricsLogTarget, "audio consumer without peer id, skipped");
    return std::nullopt;
  }
  auto peer = core_types::PeerId::from_str(*text);
  if (!peer) {
    PLOXA_WARN(kMetricsLogTarget, "audio consumer with an invalid peer id {:?}, skipped", *text);
    return std::nullopt;
  }
  return std::move(peer).value();
}

void keep_louder(std::unordered_map<core_types::PeerId, float>& levels, core_types::PeerId peer,
                 float level) {
  auto [it, inserted] = levels.try_emplace(std::move(peer), level);
  if (!inserted) it->second = std::max(it->second, level);
}

boost::asio::awaitable<ManagerResult<std::vector<telemetry::PeerConnectionSnapshot>>>
MediasoupManagerActionGetMetricsSnapshot::run(MediasoupManagerState& state, ManagerQueuePtr) && {
  // Both transport pointers are dereferenced here, so the state must have them set before this
  // action runs.
  co_return co_await metrics_snapshot(state.producers, state.consumers, *state.recv_transport,
                                      *state.send_transport, state.stats_read_failures,
                                      std::move(abandoned));
}

boost::asio::awaitable<ManagerResult<double>> MediasoupManagerActionRetrieveLocalAudioLevel::run(
    MediasoupManagerState& state, ManagerQueuePtr) && {
  co_return co_await local_audio_level(state.producers);
}

boost::asio::awaitable<ManagerResult<std::unordered_map<core_types::PeerId, float>>>
MediasoupManagerActionRetrieveAudioLevelFromAllAudioConsumers::run(MediasoupManagerState& state,
                                                                   ManagerQueuePtr) && {
  co_return remote_audio_levels(state.consumers);
}

void MediasoupEmitter::get_metrics_snapshot(
    ManagerContinuation<std::vector<telemetry::PeerConnectionSnapshot>> then,
    SnapshotAbandoned abandoned) {
  send_with_responder(MediasoupManagerActionGetMetricsSnapshot{std::move(abandoned)},
                      std::move(then));
}

void MediasoupEmitter::retrieve_local_audio_level(ManagerContinuation<double> then) {
  send_with_responder(MediasoupManagerActionRetrieveLocalAudioLevel{}, std::move(then));
}

void MediasoupEmitter::retrieve_remote_audio_levels(
    ManagerContinuation<std::unordered_map<core_types::PeerId, float>> then) {
  send_with_responder(MediasoupManagerActionRetrieveAudioLevelFromAllAudioConsumers{},
                      std::move(then));
}

}  // namespace ploxa::soup::media
