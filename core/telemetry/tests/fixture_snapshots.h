// Test support: collection iterations kept as JSON (the statistics our engine wrote for a
// live call, with the tracks each connection carried) and turned back into snapshots.
//
//   {"periods": [{"recv": {"stats": [...], "consumers": [{"trackId", "mediaTag", "peerId",
//                 "stats": [...]}]},
//                 "send": {"stats": [...], "producers": [{"trackId", "mediaTag",
//                 "stats": [...]}]}}, ...]}
#pragma once

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ploxa/stats/report.h"
#include "ploxa/telemetry/records.h"

namespace ploxa::telemetry::testing {

inline std::optional<std::string> text_field(const nlohmann::json& j, const char* key) {
  if (!j.contains(key) || !j[key].is_string()) return std::nullopt;
  return j[key].get<std::string>();
}

// Statistics that do not read give none, as the media session manager does.
inline std::optional<stats::StatsReport> read_stats(const nlohmann::json& j) {
  if (!j.contains("stats")) return std::nullopt;
  auto report = stats::read_report_from_value(j["stats"]);
  if (!report) return std::nullopt;
  return std::move(*report);
}

inline std::vector<PeerConnectionSnapshot> snapshots_of(const nlohmann::json& period) {
  std::vector<PeerConnectionSnapshot> out;
  if (period.contains("recv")) {
    const auto& recv = period["recv"];
    PeerConnectionSnapshot snapshot;
    snapshot.stats = read_stats(recv);
    snapshot.connection_kind = ConnectionKind::SfuRecv;
    snapshot.datastore_id = ConnectionDataStoreId::sfu_recv();
    snapshot.producer_list.emplace();
    snapshot.consumer_list.emplace();
    for (const auto& c : recv.value("consumers", nlohmann::json::array())) {
      ConsumerSnapshot consumer;
      consumer.track_id = text_field(c, "trackId");
      consumer.media_tag = text_field(c, "mediaTag");
      consumer.peer_id = text_field(c, "peerId");
      consumer.stats = read_stats(c);
      snapshot.consumer_list->push_back(std::move(consumer));
    }
    if (snapshot.stats) out.push_back(std::move(snapshot));
  }
  if (period.contains("send")) {
    const auto& send = period["send"];
    PeerConnectionSnapshot snapshot;
    snapshot.stats = read_stats(send);
    snapshot.connection_kind = ConnectionKind::SfuSend;
    snapshot.datastore_id = ConnectionDataStoreId::sfu_send();
    snapshot.consumer_list.emplace();
    snapshot.producer_list.emplace();
    for (const auto& p : send.value("producers", nlohmann::json::array())) {
      ProducerSnapshot producer;
      producer.track_id = text_field(p, "trackId");
      producer.media_tag = text_field(p, "mediaTag");
      producer.stats = read_stats(p);
      snapshot.producer_list->push_back(std::move(producer));
    }
    if (snapshot.stats) out.push_back(std::move(snapshot));
  }
  return out;
}

inline nlohmann::json read_json_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str());
}

}  // namespace ploxa::telemetry::testing
