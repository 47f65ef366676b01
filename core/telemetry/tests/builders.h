// Test support: statistics records written as the engine writes them, read through the
// report readers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "ploxa/stats/report.h"
#include "ploxa/telemetry/connection_datastore.h"

namespace ploxa::telemetry::testing {

// Members the readers require and the tests do not care about are filled in.
inline stats::WebRtcStatsReport entry(nlohmann::json j) {
  // A missing type reads as an empty string, so no defaults are filled in and the reader decides.
  const auto type = j.value("type", "");
  if (type == "track") {
    // Flags the test has set itself are kept.
    for (const char* flag : {"detached", "ended", "remoteSource"}) {
      if (!j.contains(flag)) j[flag] = false;
    }
  }
  // mediaType is copied from kind, so an outbound test record should give at least one of them.
  if (type == "outbound-rtp" && !j.contains("mediaType")) j["mediaType"] = j["kind"];
  auto read = stats::read_entry_from_value(j);
  // ADD_FAILURE marks the test failed without stopping it, so a default entry is returned to let
  // it run on.
  if (!read) {
    ADD_FAILURE() << read.error().to_string() << ": " << j.dump();
    return {};
  }
  return std::move(*read);
}

// Reads the JSON through entry and takes out the record of type T. Another kind of record fails
// the test and gives an empty T.
template <class T>
T record(const nlohmann::json& j) {
  auto e = entry(j);
  if (auto* r = std::get_if<T>(&e.value)) return std::move(*r);
  ADD_FAILURE() << "not the record wanted: " << j.dump();
  return T{};
}

// A consumer (or producer) track carrying the given SSRCs.
inline ConsumerSnapshot consumer(const std::string& track, const std::string& tag,
                                 const std::string& peer, std::vector<std::uint64_t> ssrcs,
                                 const char* kind = "audio") {
  ConsumerSnapshot c;
  c.track_id = track;
  c.media_tag = tag;
  c.peer_id = peer;
  // The list exists even with no SSRCs, so the snapshot then has empty stats and not absent ones.
  c.stats.emplace();
  for (auto ssrc : ssrcs) {
    c.stats->push_back(
        entry({{"type", "inbound-rtp"}, {"id", "in"}, {"kind", kind}, {"ssrc", ssrc}}));
  }
  return c;
}

// Like consumer, but with outbound records, no peer and video by default. The records share one id
// and differ by SSRC.
inline ProducerSnapshot producer(const std::string& track, const std::string& tag,
                                 std::vector<std::uint64_t> ssrcs, const char* kind = "video") {
  ProducerSnapshot p;
  p.track_id = track;
  p.media_tag = tag;
  p.stats.emplace();
  for (auto ssrc : ssrcs) {
    p.stats->push_back(entry({{"type", "outbound-rtp"},
                              {"id", "out"},
                              {"kind", kind},
                              {"ssrc", ssrc},
                              {"timestamp", 0}}));
  }
  return p;
}

}  // namespace ploxa::telemetry::testing
