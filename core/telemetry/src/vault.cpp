// The candidate-pair vault.
#include "ploxa/telemetry/vault.h"

#include <algorithm>

#include "ploxa/telemetry/records.h"

namespace ploxa::telemetry {

// Adding a known key again replaces its record and clears its period figures. Each candidate id
// maps to the pair added last with it.
void IceCandidatePairVault::add_new_candidate_pair(const std::string& key,
                                                   stats::CandidatePair record) {
  local_candidate_pairs[record.local_candidate_id] = key;
  remote_candidate_pairs[record.remote_candidate_id] = key;
  // The record is moved here, so its ids have to be read first.
  candidate_pairs.insert_or_assign(key, IceCandidatePair{std::move(record), std::nullopt});
}

// Turns two successive reports into rates: 3000 more bytes over 2 seconds gives 1500 per second.
// Unknown keys are ignored, and a report without a usable period leaves the old baseline in place.
void IceCandidatePairVault::update_report(const std::string& key, stats::CandidatePair record) {
  auto found = candidate_pairs.find(key);
  if (found == candidate_pairs.end()) return;
  auto& entry = found->second;
  const double seconds = seconds_between(entry.last_report.timestamp, record.timestamp);
  // Equal, earlier and unreadable timestamps give no period.
  if (!(seconds > 0)) return;
  CandidatePairPeriodStats period;
  period.bytes_sent = record.bytes_sent - entry.last_report.bytes_sent;
  period.bytes_received = record.bytes_received - entry.last_report.bytes_received;
  period.bytes_sent_per_sec = period.bytes_sent / seconds;
  period.bytes_received_per_sec = period.bytes_received / seconds;
  period.available_outgoing_bitrate = record.available_outgoing_bitrate.value_or(0);
  entry.period_stats = period;
  // The new baseline is stored last because the differences above need the old one.
  entry.last_report = std::move(record);
}

void IceCandidatePairVault::set_candidate_pair_as_active(const std::string& key,
                                                         std::uint64_t read_count) {
  last_active_at[key] = read_count;
  if (std::find(active_candidate_pairs.begin(), active_candidate_pairs.end(), key) ==
      active_candidate_pairs.end()) {
    active_candidate_pairs.push_back(key);
  }
}

// A pair last active at read 7 survives reads 8 and 9 and is dropped at read 10.
void IceCandidatePairVault::refresh_candidate_pair_states(std::uint64_t read_count) {
  std::erase_if(active_candidate_pairs, [&](const std::string& key) {
    auto found = last_active_at.find(key);
    return found == last_active_at.end() || read_count - found->second >= 3;
  });
}

}  // namespace ploxa::telemetry
