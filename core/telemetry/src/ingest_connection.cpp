// Ingestion of media sources, tracks, the transport, candidate pairs and candidates.
#include <fmt/format.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "ingest_common.h"
#include "ploxa/telemetry/connection_datastore.h"

namespace ploxa::telemetry {

using detail::counter_rule;

// Sorts non-RTP records into the store. Media sources and receiver tracks write this period's
// figures to current_stats_ and keep the values needed for the next comparison in previous_stats_;
// the transport and sender tracks end up as call state, and candidate pairs and candidates go into
// vault_. Report ids are tracked along the way, because a new id means the old baseline belongs to
// another statistics object. Pairs have to be ingested before candidates: a candidate's details
// are stored only when vault_ already lists its pair as active.
void ConnectionDataStore::ingest(stats::MediaSource record, StringInterner& interner) {
  if (auto* audio = std::get_if<stats::MediaSourceAudio>(&record)) {
    auto media_type = get_media_type(interner, audio->track_identifier);
    if (!media_type) return;
    auto& cur = detail::entry(current_stats_.media_source_audio.meta, *media_type);
    auto& prev = detail::entry(previous_stats_.media_source_audio.meta, *media_type);
    if (audio->timestamp == 0) return;
    // Keyed per source: a call may send several audio sources.
    const bool changed = update_stats_report_id(
        std::string(family_name(DataFamily::MediaSourceAudio)) + "-" + *media_type, audio->id);
    const auto& r = audio->attributes;
    cur.maybe_total_audio_energy = r.maybe_total_audio_energy;
    cur.maybe_audio_level = r.maybe_audio_level;
    if (r.maybe_total_audio_energy) {
      // After an id change the raw reading stands as the period's energy. Otherwise the baseline
      // is subtracted: 2.5 before and 4.0 now give 1.5. With no baseline yet, 0 is subtracted and
      // the whole reading counts.
      if (!changed) {
        cur.maybe_total_audio_energy =
            *r.maybe_total_audio_energy - prev.maybe_total_audio_energy.value_or(0);
      }
      // Stored after the subtraction, which needs the old value. A record without an energy
      // reading leaves the baseline alone, so the next difference spans the gap.
      prev.maybe_total_audio_energy = r.maybe_total_audio_energy;
    }
    return;
  }
  auto& video = std::get<stats::MediaSourceVideo>(record);
  auto media_type = get_media_type(interner, video.track_identifier);
  if (!media_type) return;
  auto& cur = detail::entry(current_stats_.media_source_video.meta, *media_type);
  detail::entry(previous_stats_.media_source_video.meta, *media_type);
  if (video.timestamp == 0) return;
  update_stats_report_id(std::string(family_name(DataFamily::MediaSourceVideo)) + "-" + *media_type,
                         video.id);
  cur.maybe_frames_per_second = video.attributes.maybe_frames_per_second;
  cur.maybe_width = video.attributes.maybe_width;
  cur.maybe_height = video.attributes.maybe_height;
}

void ConnectionDataStore::ingest(stats::Track record, StringInterner& interner) {
  // The direction is read from the id text. "sender" wins if both words occur, and a record with
  // neither word, or without a kind, is dropped.
  const bool sender = record.id.find("sender") != std::string::npos;
  const bool receiver = !sender && record.id.find("receiver") != std::string::npos;
  if (!record.kind || (!sender && !receiver)) return;
  if (*record.kind == stats::TrackKind::Video) {
    if (sender) {
      ingest_track_video_sender(interner, record);
    } else {
      ingest_track_video_receiver(record);
    }
  }
  // Audio senders carry nothing we report. Audio receiver tracks are not filled: the figures
  // the family reports (interruptions, jitter-buffer delay) are on the inbound streams.
}

void ConnectionDataStore::ingest_track_video_sender(StringInterner& interner,
                                                    const stats::Track& record) {
  const auto& r = record.attributes;
  // A track that has sent no frames yet must not record a frame size.
  if (!r.maybe_frames_sent || !(*r.maybe_frames_sent > 0)) return;
  auto media_type = get_media_type(interner, record.track_identifier);
  if (!media_type) return;
  if (!r.maybe_frame_width || !r.maybe_frame_height) return;  // nothing to record
  update_call_state(*media_type + "-HighestVideoSendFrameSize",
                    fmt::format("{}x{}", *r.maybe_frame_width, *r.maybe_frame_height));
}

void ConnectionDataStore::ingest_track_video_receiver(const stats::Track& record) {
  using A = stats::TrackAttributes;
  const auto& r = record.attributes;
  // A receiver sends nothing: whether it works shows in what it received and decoded.
  const bool receiving = (r.maybe_frames_received && *r.maybe_frames_received > 0) ||
                         (r.maybe_frames_decoded && *r.maybe_frames_decoded > 0);
  if (!receiving) return;
  // One track can be mapped from several SSRCs. They are collected first, so stream_of runs with
  // no iterator into ssrc_to_track_id_ held.
  std::vector<std::uint64_t> ssrcs;
  for (const auto& [ssrc, track] : ssrc_to_track_id_) {
    if (track == record.track_identifier) ssrcs.push_back(ssrc);
  }
  for (auto ssrc : ssrcs) {
    auto stream_id = stream_of(ssrc);
    if (!stream_id) continue;
    auto& cur = detail::entry(current_stats_.track_video_receiver.meta, *stream_id);
    auto& prev = detail::entry(previous_stats_.track_video_receiver.meta, *stream_id);
    if (record.timestamp == 0) continue;
    const bool changed = update_stats_report_id("trackVideoReceiver-" + *stream_id, record.id);
    // Must be read before the next line fills the timestamp; otherwise no record would ever count
    // as the first.
    const bool first = !prev.maybe_timestamp;
    prev.maybe_timestamp = record.timestamp;
    counter_rule<A>(r, cur, prev, first || changed,
                    {&A::maybe_jitter_buffer_delay, &A::maybe_jitter_buffer_emitted_count,
                     &A::maybe_frames_received, &A::maybe_frames_decoded});
    cur.maybe_frame_width = r.maybe_frame_width;
    cur.maybe_frame_height = r.maybe_frame_height;
    cur.maybe_frames_dropped = r.maybe_frames_dropped;
    // Built from the record's own totals, not from the figures in cur: a delay of 6 over 300
    // emitted gives 0.02.
    cur.maybe_jitter_buffer_delay_per_emitted_count =
        detail::ratio(r.maybe_jitter_buffer_delay, r.maybe_jitter_buffer_emitted_count);
  }
}

void ConnectionDataStore::ingest(stats::Transport record) {
  // A timestamp equal to the last one marks a transport record already handled, so neither the
  // report id nor the call state is touched again.
  if (record.timestamp == previous_stats_.transport.timestamp) return;
  update_stats_report_id("transport", record.id);
  previous_stats_.transport.timestamp = record.timestamp;
  // The same DTLS state is published under two keys; keep both in step when changing either.
  update_call_state("dtlsStats", record.dtls_state);
  update_call_state("dtlsState", record.dtls_state);
}

namespace {
// Removes each occurrence of the prefix and keeps the rest: "RTCIceCandidate_ab" becomes "_ab".
// The search resumes at the erased position, where the following text now starts.
std::string cleaned(std::string id) {
  constexpr std::string_view kPrefix = "RTCIceCandidate";
  for (auto at = id.find(kPrefix); at != std::string::npos; at = id.find(kPrefix, at)) {
    id.erase(at, kPrefix.size());
  }
  return id;
}
}  // namespace

void ConnectionDataStore::ingest(stats::CandidatePair record, std::uint64_t read_count) {
  std::string key;
  // Both candidate ids together name the pair, so "RTCIceCandidate_ab" and "RTCIceCandidate_cd"
  // give "_ab_cd". The record's own id is the fallback when either is empty; without that too, the
  // pair cannot be keyed and is dropped.
  if (!record.local_candidate_id.empty() && !record.remote_candidate_id.empty()) {
    key = cleaned(record.local_candidate_id) + cleaned(record.remote_candidate_id);
  } else if (!record.id.empty()) {
    key = cleaned(record.id);
  } else {
    return;
  }
  if (!(pair_read_timestamp_ >= record.timestamp)) pair_read_timestamp_ = record.timestamp;
  auto found = vault_.candidate_pairs.find(key);
  if (found == vault_.candidate_pairs.end()) {
    // Before any earlier pair read there is no period to charge the bytes to, so the record only
    // becomes the baseline for the next one.
    if (!last_pair_read_timestamp_) {
      vault_.add_new_candidate_pair(key, std::move(record));
      return;
    }
    // A pair that appears after a read that showed pairs (an ICE restart, a new network path)
    // was formed since then, with counters from zero: all it counted is this period's traffic.
    stats::CandidatePair formed = record;
    // With the last read at 1000 and a new pair at 2000 showing 500 bytes sent, the baseline is 0
    // bytes at 1000. The comparison below then sees 500 new bytes and marks the pair active at
    // once.
    formed.bytes_sent = 0;
    formed.bytes_received = 0;
    formed.timestamp = *last_pair_read_timestamp_;
    vault_.add_new_candidate_pair(key, std::move(formed));
    found = vault_.candidate_pairs.find(key);
  }
  // Copied out first, because update_report replaces last_report and takes the record by move.
  const auto old_timestamp = found->second.last_report.timestamp;
  const auto old_received = found->second.last_report.bytes_received;
  const auto old_sent = found->second.last_report.bytes_sent;
  const auto timestamp = record.timestamp;
  const auto received = record.bytes_received;
  const auto sent = record.bytes_sent;
  vault_.update_report(key, std::move(record));
  // Counts as read only if update_report really stored this timestamp and it is a new one. found
  // is used after that call, so update_report must not erase the entry.
  if (found->second.last_report.timestamp == timestamp && timestamp != old_timestamp) {
    found->second.figures_read = read_count;
  }
  // Growth in either direction is enough: received staying at 900 while sent goes from 400 to 460
  // makes the pair active. A repeated timestamp never does.
  if (timestamp != old_timestamp && (received > old_received || sent > old_sent)) {
    vault_.set_candidate_pair_as_active(key, read_count);
  }
}

// Goes from candidate id to pair key, then looks for that key in the active list. Unknown means
// the family is not a candidate family or no pair names the candidate; Inactive means its pair is
// known but not listed.
ConnectionDataStore::CandidatePairState ConnectionDataStore::is_candidate_pair_active(
    const std::string& candidate_id, DataFamily family) const {
  const std::map<std::string, std::string>* pairs = nullptr;
  if (family == DataFamily::LocalCandidate) pairs = &vault_.local_candidate_pairs;
  if (family == DataFamily::RemoteCandidate) pairs = &vault_.remote_candidate_pairs;
  if (!pairs) return CandidatePairState::Unknown;
  auto found = pairs->find(candidate_id);
  if (found == pairs->end()) return CandidatePairState::Unknown;
  const auto& active = vault_.active_candidate_pairs;
  return std::find(active.begin(), active.end(), found->second) != active.end()
             ? CandidatePairState::Active
             : CandidatePairState::Inactive;
}

void ConnectionDataStore::ingest(TaggedCandidate record) {
  const bool local = std::holds_alternative<stats::LocalCandidate>(record.candidate);
  const auto family = local ? DataFamily::LocalCandidate : DataFamily::RemoteCandidate;
  // Local and remote candidates are different types with the same fields; copying those into one
  // tuple lets the rest of the method treat them alike.
  auto fields = std::visit(
      [](auto& c) {
        return std::tuple(c.id, c.timestamp, c.maybe_network_type, c.maybe_protocol,
                          c.maybe_candidate_type);
      },
      record.candidate);
  auto& [id, timestamp, network_type, protocol, candidate_type] = fields;
  auto& last = local ? previous_stats_.local_candidate.timestamp
                     : previous_stats_.remote_candidate.timestamp;
  if (timestamp == last) return;
  // Checked before last is moved on. Were it the other way round, an inactive candidate would use
  // up the timestamp and an active one with the same time would be skipped.
  if (is_candidate_pair_active(id, family) != CandidatePairState::Active) return;
  update_stats_report_id(std::string(family_name(family)), id);
  last = timestamp;
  const auto& pairs = local ? vault_.local_candidate_pairs : vault_.remote_candidate_pairs;
  // at() cannot throw here: Active is returned only for an id found in this same map.
  auto& pair = vault_.candidate_pairs[pairs.at(id)];
  pair.network_type = network_type;
  pair.protocol = protocol;
  pair.candidate_type = candidate_type;
}

}  // namespace ploxa::telemetry
