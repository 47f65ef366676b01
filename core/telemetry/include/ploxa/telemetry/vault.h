// `IceCandidatePairVault`: the candidate pairs one connection's reports have shown.
//
// Keeps each pair's last accepted report, turns two successive reports of a pair into period
// figures (bytes, bytes per second, available outgoing bitrate), and tracks which pairs are
// active (a byte counter grew in one of the last three reads). Owned by its data store; no
// lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ploxa/stats/connection_records.h"

namespace ploxa::telemetry {

struct CandidatePairPeriodStats {
  double bytes_sent = 0;
  double bytes_received = 0;
  double bytes_sent_per_sec = 0;
  double bytes_received_per_sec = 0;
  double available_outgoing_bitrate = 0;
  friend bool operator==(const CandidatePairPeriodStats&,
                         const CandidatePairPeriodStats&) = default;
};

struct IceCandidatePair {
  stats::CandidatePair last_report;
  std::optional<CandidatePairPeriodStats> period_stats;
  // The read whose report gave `period_stats`; only that read counts them.
  std::uint64_t figures_read = 0;
  // The ICE properties of the pair's last accepted candidate record.
  std::optional<std::string> network_type;
  std::optional<std::string> protocol;
  std::optional<std::string> candidate_type;
};

class IceCandidatePairVault {
 public:
  void add_new_candidate_pair(const std::string& key, stats::CandidatePair record);
  // Accepts a newer report of a known pair and computes its period figures.
  void update_report(const std::string& key, stats::CandidatePair record);
  void set_candidate_pair_as_active(const std::string& key, std::uint64_t read_count);
  // Drops from the active list the pairs not marked within the last three reads.
  void refresh_candidate_pair_states(std::uint64_t read_count);

  std::map<std::string, IceCandidatePair> candidate_pairs;
  std::vector<std::string> active_candidate_pairs;
  std::map<std::string, std::string> local_candidate_pairs;
  std::map<std::string, std::string> remote_candidate_pairs;
  std::map<std::string, std::uint64_t> last_active_at;
};

}  // namespace ploxa::telemetry
