// `ConnectionDataStore`: what is known about one peer connection of the call.
//
// What it owns: which SSRC belongs to which track and under which stream id its figures are
// filed; the current read's figures and the last cumulative values (`WebRtcStats`); the
// candidate-pair vault; named connection states; and, from the fifth read on, one map of
// figures per read (`stats_list`), which `get_summary` condenses and empties.
//
// Who drives it: the telemetry session (session.h), once per statistics read, in this order:
// fresh current figures, `update_connection_tracks` for every consumer then every producer,
// `ingest` for every record of the report, `final_update_after_stats_read`. Ingestion never
// fails: records that do not qualify are dropped. No lock: the session's owner serialises
// every call.
//
// Counters: a cumulative counter becomes its increase over the stream's previous read. A
// stream's first record, and the first record after its statistics object was replaced,
// only set the baseline: no period figure and no rate comes from lifetime totals. A candidate
// pair that first shows up after a read that showed pairs is the exception: it formed since,
// its counters started at zero, and its first report is that period's traffic.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ploxa/stats/report.h"
#include "ploxa/telemetry/records.h"
#include "ploxa/telemetry/vault.h"
#include "ploxa/telemetry/webrtc_stats.h"

namespace ploxa::telemetry {

// Interned texts: nonzero symbols, equal texts equal symbols. One per session, never emptied.
class StringInterner {
 public:
  std::uint32_t intern(std::string_view text);
  // The text of a symbol this interner gave out; anything else is a broken invariant.
  const std::string& resolve(std::uint32_t symbol) const;

 private:
  std::unordered_map<std::string, std::uint32_t> symbols_;
  std::vector<std::string> texts_;
};

struct StatsListKey {
  std::optional<std::string> stream_id;  // absent for the candidate-pair figures
  std::string metric;
  DataFamily family = DataFamily::Codec;
  friend auto operator<=>(const StatsListKey&, const StatsListKey&) = default;
};
using StatsRead = std::map<StatsListKey, double>;

struct SummaryKey {
  std::uint32_t name = 0;
  std::uint32_t stream = 0;  // 0: no stream
  DataFamily family = DataFamily::Codec;
  friend auto operator<=>(const SummaryKey&, const SummaryKey&) = default;
};
using FamilySummary = std::map<SummaryKey, double>;
using StoreSummary = std::map<DataFamily, FamilySummary>;

// A local or a remote candidate record.
struct TaggedCandidate {
  std::variant<stats::LocalCandidate, stats::RemoteCandidate> candidate;
};

class ConnectionDataStore {
 public:
  ConnectionDataStore(ConnectionDataStoreId id, ConnectionKind kind, std::uint64_t capacity);

  // Registers the SSRCs of a consumer (`is_producer` false) or producer track.
  void update_connection_tracks(ConsumerSnapshot consumer);
  void update_connection_tracks(ProducerSnapshot producer);
  // Assigns the SSRC its stream id ("T", "T-2", ...; "T&P", "T-2&P" for consumers).
  std::string add_new_ssrc(std::uint64_t ssrc, const std::string& base_name, bool is_producer);
  // The first two hyphen-separated parts of the stream id of an SSRC carrying the track.
  std::optional<std::string> get_media_type(StringInterner& interner, const std::string& track_id);
  void update_call_state(const std::string& key, const std::string& value);
  // True when another id was recorded under `key` (the statistics object was replaced);
  // the given id is recorded either way.
  bool update_stats_report_id(const std::string& key, const std::string& report_id);
  void final_update_after_stats_read(std::uint64_t read_count);
  // Condenses the reads recorded since the last summary; nothing when there is none.
  std::optional<StoreSummary> get_summary(StringInterner& interner);

  // Ingestion of each record kind.
  void ingest(stats::InboundRtp record);
  void ingest(stats::OutboundRtp record);
  void ingest(stats::RemoteInboundRtp record);
  void ingest(stats::MediaSource record, StringInterner& interner);
  void ingest(stats::Track record, StringInterner& interner);
  void ingest(stats::Transport record);
  void ingest(stats::CandidatePair record, std::uint64_t read_count);
  void ingest(TaggedCandidate record);

  const ConnectionDataStoreId& id() const { return id_; }
  ConnectionKind kind() const { return kind_; }
  WebRtcStats& current_stats() { return current_stats_; }
  const WebRtcStats& current_stats() const { return current_stats_; }
  const WebRtcStats& previous_stats() const { return previous_stats_; }
  const std::vector<StatsRead>& stats_list() const { return stats_list_; }
  const std::map<std::uint64_t, std::string>& ssrc_to_stream_id() const {
    return ssrc_to_stream_id_;
  }
  const std::map<std::string, std::string>& call_states() const { return call_states_; }
  const IceCandidatePairVault& vault() const { return vault_; }
  void reset_current_stats() { current_stats_ = WebRtcStats{}; }

 private:
  void register_track(const std::optional<std::string>& track_id,
                      const std::optional<std::string>& media_tag,
                      const std::optional<std::string>& peer_id, bool is_producer,
                      const std::function<stats::StatsReport()>& take_stats);
  void ingest_audio_outbound(stats::OutboundAudioRtp record);
  void ingest_video_outbound(stats::OutboundVideoRtp record);
  void ingest_track_video_sender(StringInterner& interner, const stats::Track& record);
  void ingest_track_video_receiver(const stats::Track& record);
  std::optional<std::string> stream_of(std::uint64_t ssrc) const;
  enum class CandidatePairState { Active, Inactive, Unknown };
  CandidatePairState is_candidate_pair_active(const std::string& candidate_id,
                                              DataFamily family) const;

  WebRtcStats current_stats_;
  WebRtcStats previous_stats_;
  std::vector<StatsRead> stats_list_;
  std::map<std::uint64_t, std::string> ssrc_to_track_id_;
  std::map<std::uint64_t, std::string> ssrc_to_stream_id_;
  IceCandidatePairVault vault_;
  // The newest candidate-pair timestamp of the read in progress and of the last read that
  // showed pairs: a pair first seen after such a read counts from zero since then.
  std::optional<double> pair_read_timestamp_;
  std::optional<double> last_pair_read_timestamp_;
  std::map<std::string, std::string> report_ids_;
  std::map<std::string, std::string> call_states_;
  std::set<std::string> registered_tracks_;
  std::map<std::pair<std::string, bool>, std::uint64_t> stream_id_counts_;
  ConnectionDataStoreId id_;
  ConnectionKind kind_;
};

// The calcs of a summarised (family, metric); empty for pairs outside the table.
enum class SummaryCalc { Max, Min, Avg, Total, LastValue };
std::string_view calc_name(SummaryCalc calc);
const std::vector<SummaryCalc>& get_calc_list_for_data_family_metric(DataFamily family,
                                                                     std::string_view metric);
// The summarised families in summary order, and each one's metric list.
const std::vector<DataFamily>& summarised_families();
const std::vector<std::string_view>& summarised_metrics(DataFamily family);
// Whether the family's summary names are bare metric names (the ten stream families).
bool is_bare_name_family(DataFamily family);

}  // namespace ploxa::telemetry
