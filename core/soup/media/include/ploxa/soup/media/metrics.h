// Statistics snapshots and audio levels of the media session manager.
//
// The snapshot action reads every producer, every consumer and both transports into the
// telemetry engine's records (`PeerConnectionSnapshot`, the receive transport's first); the
// local level is the "cam-audio" producer's first audio "media-source" level; the remote
// levels map each participant to the level of its audio consumers. All run on the manager's
// queue thread, read-only, and never fail: what cannot be read is left out (a member absent,
// a statistics list empty, a transport without snapshot, a consumer without peer id skipped).
// A transport's report that does not read (one entry of a kind the readers do not know, such
// as "data-channel", refuses it whole) goes to the call's read-failure log, so a connection
// whose telemetry stays empty says why. The snapshot's and the local level's reads wait on the
// engine's own thread, so they run off the runtime's workers (run_blocking.h): other calls'
// tasks go on meanwhile. The remote levels read what the receivers last saw and wait on nothing.
// A snapshot whose call has begun to leave (`abandoned`, asked before each read) ends with
// nothing: the leave's teardown queues behind it, and each read waits behind every other
// call's statistics on the engine's one thread.
//
// A participant with several audio consumers (microphone and screen audio) gets the louder
// of their levels, so neither is lost to the order the consumers are visited in.
//
// The builders are templates over the binding's producer, consumer and transport views
// (session_api/producer.h, session_api/transport.h) and the manager's transport slots, so tests
// give fakes with the same members. The snapshots reach the call manager, and through it the
// telemetry collector, as they are built.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ploxa/common_utils/runtime/run_blocking.h"
#include "ploxa/common_utils/sync/async_lock.h"
#include "ploxa/core_types/id.h"
#include "ploxa/core_types/media_tag.h"
#include "ploxa/soup/media/manager.h"
#include "ploxa/stats/report.h"
#include "ploxa/telemetry/records.h"
#include "ploxa/webrtc/rtp_views.h"

namespace ploxa::soup::media {

// The object a map entry holds, directly or through a pointer.
template <class T>
const auto& held(const T& value) {
  if constexpr (requires { value.operator->(); }) {
    return *value;
  } else {
    return value;
  }
}

template <class Producer>
telemetry::ProducerSnapshot producer_snapshot(const Producer& producer) {
  telemetry::ProducerSnapshot out;
  out.id = producer.get_id();
  out.media_tag = producer.get_media_tag();
  out.peer_id = producer.get_peer_id();
  out.app_data = producer.app_data();
  out.stats = producer.get_stats();
  out.track_id = producer.get_track_id();
  return out;
}

template <class Consumer>
telemetry::ConsumerSnapshot consumer_snapshot(const Consumer& consumer) {
  telemetry::ConsumerSnapshot out;
  out.id = consumer.get_id_string();
  out.media_tag = consumer.get_media_tag();
  out.peer_id = consumer.get_peer_id();
  out.app_data = consumer.app_data();
  out.stats = consumer.get_stats();
  out.producer_id = consumer.producer_id();
  out.kind = consumer.kind();
  out.track_id = consumer.get_track_id();
  return out;
}

// One transport's snapshot from its statistics text; none when the text does not read, the
// failure then handed to `failures`.
std::optional<telemetry::PeerConnectionSnapshot> transport_snapshot(
    std::string_view stats_text, telemetry::ConnectionKind kind,
    std::vector<telemetry::ConsumerSnapshot> consumers,
    std::vector<telemetry::ProducerSnapshot> producers, stats::ReadFailureLog& failures);

// The snapshot of one slot's transport, when it holds one whose statistics read.
template <class Slot, class Snapshots>
boost::asio::awaitable<void> add_transport_snapshot(
    Slot& slot, telemetry::ConnectionKind kind, std::vector<telemetry::ConsumerSnapshot> consumers,
    std::vector<telemetry::ProducerSnapshot> producers, stats::ReadFailureLog& failures,
    Snapshots& out) {
  auto current = co_await slot.cell.read();
  const auto& held_transport = *current;
  if (!held_transport || !*held_transport) co_return;
  // The read lock stays held across the read: a leave cannot free the transport meanwhile.
  auto text = co_await common_utils::runtime::run_blocking(
      [&] { return (*held_transport)->get_stats_string(); });
  if (auto snapshot = transport_snapshot(text, kind, std::move(consumers), std::move(producers),
                                         failures)) {
    out.push_back(std::move(*snapshot));
  }
}

// True once the snapshot's call has begun to leave.
using SnapshotAbandoned = std::function<bool()>;

// Every producer and consumer, then each transport under its slot's read lock, the receive
// transport's first. `failures` is the call's, kept across collections. Nothing at all once
// `abandoned` says so before one of the reads.
template <class Producers, class Consumers, class RecvSlot, class SendSlot>
boost::asio::awaitable<std::vector<telemetry::PeerConnectionSnapshot>> metrics_snapshot(
    const Producers& producers, const Consumers& consumers, RecvSlot& recv, SendSlot& send,
    stats::ReadFailureLog& failures, SnapshotAbandoned abandoned = {}) {
  const auto gone = [&] { return abandoned && abandoned(); };
  auto [producer_list, consumer_list] = co_await common_utils::runtime::run_blocking([&] {
    std::pair<std::vector<telemetry::ProducerSnapshot>, std::vector<telemetry::ConsumerSnapshot>>
        lists;
    for (const auto& [tag, producer] : producers) {
      if (gone()) return lists;
      lists.first.push_back(producer_snapshot(held(producer)));
    }
    for (const auto& [id, consumer] : consumers) {
      if (gone()) return lists;
      lists.second.push_back(consumer_snapshot(held(consumer)));
    }
    return lists;
  });
  std::vector<telemetry::PeerConnectionSnapshot> out;
  if (gone()) co_return out;
  co_await add_transport_snapshot(recv, telemetry::ConnectionKind::SfuRecv,
                                  std::move(consumer_list), {}, failures, out);
  if (gone()) co_return std::vector<telemetry::PeerConnectionSnapshot>{};
  co_await add_transport_snapshot(send, telemetry::ConnectionKind::SfuSend, {},
                                  std::move(producer_list), failures, out);
  co_return out;
}

// The "audioLevel" of the first audio "media-source" record; 0.0 without one.
double audio_source_level(const stats::StatsReport& report);

// The microphone producer's level, 0.0 without one. Its statistics read waits on the engine's
// own thread, so it runs off the runtime's workers as the snapshot's do.
template <class Producers>
boost::asio::awaitable<double> local_audio_level(const Producers& producers) {
  const auto microphone = producers.find(core_types::MediaTag::camera_audio());
  if (microphone == producers.end()) co_return 0.0;
  const auto& producer = held(microphone->second);
  co_return audio_source_level(
      co_await common_utils::runtime::run_blocking([&] { return producer.get_stats(); }));
}

// The consumer's "peerId" as a participant id; none (with a warning) when absent or not an id.
std::optional<core_types::PeerId> remote_peer_id(const std::optional<std::string>& text);

// Keeps the louder level of a participant's audio consumers.
void keep_louder(std::unordered_map<core_types::PeerId, float>& levels, core_types::PeerId peer,
                 float level);

// Every audio consumer's receiver level under its participant; a consumer whose kind is
// unknown counts as audio, one without receiver or readable peer id is skipped.
template <class Consumers>
std::unordered_map<core_types::PeerId, float> remote_audio_levels(const Consumers& consumers) {
  std::unordered_map<core_types::PeerId, float> levels;
  for (const auto& [id, entry] : consumers) {
    const auto& consumer = held(entry);
    const auto kind = consumer.kind();
    if (kind && *kind != "audio") continue;
    auto peer = remote_peer_id(consumer.get_peer_id());
    if (!peer) continue;
    const auto* receiver = consumer.get_rtp_receiver();
    if (receiver == nullptr) continue;
    keep_louder(levels, std::move(*peer), webrtc::webrtc_ploxa_rtp_receiver_audio_level(*receiver));
  }
  return levels;
}

struct MediasoupManagerActionGetMetricsSnapshot {
  using Success = std::vector<telemetry::PeerConnectionSnapshot>;
  using Error = MediasoupManagerError;
  static constexpr std::string_view kName = "MediasoupManagerActionGetMetricsSnapshot";
  SnapshotAbandoned abandoned;
  boost::asio::awaitable<ManagerResult<Success>> run(MediasoupManagerState& state,
                                                     ManagerQueuePtr queue) &&;
};

struct MediasoupManagerActionRetrieveLocalAudioLevel {
  using Success = double;
  using Error = MediasoupManagerError;
  static constexpr std::string_view kName = "MediasoupManagerActionRetrieveLocalAudioLevel";
  boost::asio::awaitable<ManagerResult<Success>> run(MediasoupManagerState& state,
                                                     ManagerQueuePtr queue) &&;
};

struct MediasoupManagerActionRetrieveAudioLevelFromAllAudioConsumers {
  using Success = std::unordered_map<core_types::PeerId, float>;
  using Error = MediasoupManagerError;
  static constexpr std::string_view kName =
      "MediasoupManagerActionRetrieveAudioLevelFromAllAudioConsumers";
  boost::asio::awaitable<ManagerResult<Success>> run(MediasoupManagerState& state,
                                                     ManagerQueuePtr queue) &&;
};

}  // namespace ploxa::soup::media
