// The connection data store: track registration, stream ids, states, report ids and the
// end of each read.
#include "ploxa/telemetry/connection_datastore.h"

#include <algorithm>
#include <variant>

#include "ploxa/common_utils/fatal.h"

namespace ploxa::telemetry {

// Gives texts small numeric symbols and keeps one connection's bookkeeping between statistics
// reads. Registering a track collects the ssrcs in its report and gives each one a readable stream
// id; the lookups by ssrc or track id rely on those tables. Each read ends with the final update,
// which ages the candidate pairs and, once the first four reads are over, appends the current
// figures to the recorded list. Symbols start at 1, because a symbol is the number of texts after
// the new one was added.
std::uint32_t StringInterner::intern(std::string_view text) {
  auto found = symbols_.find(std::string(text));
  if (found != symbols_.end()) return found->second;
  texts_.emplace_back(text);
  const auto symbol = static_cast<std::uint32_t>(texts_.size());
  symbols_.emplace(std::string(text), symbol);
  return symbol;
}

const std::string& StringInterner::resolve(std::uint32_t symbol) const {
  if (symbol == 0 || symbol > texts_.size()) {
    common_utils::fatal("string interner asked for a symbol it never handed out");
  }
  // Symbols are one above the index: symbol 1 is `texts_[0]`, and 0 is never handed out.
  return texts_[symbol - 1];
}

ConnectionDataStore::ConnectionDataStore(ConnectionDataStoreId id, ConnectionKind kind,
                                         std::uint64_t capacity)
    : id_(std::move(id)), kind_(kind) {
  // Reserves at most 1024 entries, so a very large capacity does not allocate memory up front. The
  // list can still grow past that.
  stats_list_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(capacity, 1024)));
}

void ConnectionDataStore::update_connection_tracks(ConsumerSnapshot consumer) {
  register_track(consumer.track_id, consumer.media_tag, consumer.peer_id, false,
                 [&consumer] { return consumer.get_stats(); });
}

void ConnectionDataStore::update_connection_tracks(ProducerSnapshot producer) {
  register_track(producer.track_id, producer.media_tag, producer.peer_id, true,
                 [&producer] { return producer.get_stats(); });
}

void ConnectionDataStore::register_track(const std::optional<std::string>& track_id,
                                         const std::optional<std::string>& media_tag,
                                         const std::optional<std::string>& peer_id,
                                         bool is_producer,
                                         const std::function<stats::StatsReport()>& take_stats) {
  if (!track_id) return;
  std::string base_name = media_tag.value_or("");
  // Consumers carry the peer in the name: tag "cam" and peer "p1" give "cam&p1". Producers use the
  // tag alone.
  if (!is_producer && peer_id) base_name += "&" + *peer_id;
  // Checked before `take_stats`, so a track that is already registered costs no further statistics
  // call.
  if (registered_tracks_.contains(*track_id)) return;
  // A set, so an ssrc that appears in several records is named once, and the lowest ssrc gets the
  // first name. An ssrc of 0 counts as not assigned.
  std::set<std::uint64_t> ssrcs;
  for (const auto& entry : take_stats()) {
    if (const auto* in = std::get_if<stats::InboundRtp>(&entry.value)) {
      if (in->ssrc != 0) ssrcs.insert(in->ssrc);
    } else if (const auto* out = std::get_if<stats::OutboundRtp>(&entry.value)) {
      const auto ssrc = std::visit([](const auto& r) { return r.ssrc; }, *out);
      if (ssrc != 0) ssrcs.insert(ssrc);
    }
  }
  // No stream yet: the track is tried again at the next read.
  if (ssrcs.empty()) return;
  registered_tracks_.insert(*track_id);
  for (auto ssrc : ssrcs) {
    ssrc_to_track_id_[ssrc] = *track_id;
    add_new_ssrc(ssrc, base_name, is_producer);
  }
}

std::string ConnectionDataStore::add_new_ssrc(std::uint64_t ssrc, const std::string& base_name,
                                              bool is_producer) {
  std::string stream_id;
  // Producers and consumers are counted apart, even under the same base name. The first stream
  // keeps the plain name; the second takes the count to 2, so "cam" becomes "cam-2" and "cam&p1"
  // becomes "cam-2&p1".
  auto [count, inserted] = stream_id_counts_.try_emplace({base_name, is_producer}, 1);
  if (inserted) {
    stream_id = base_name;
  } else {
    const auto n = std::to_string(++count->second);
    const auto amp = base_name.find('&');
    if (amp == std::string::npos) {
      stream_id = base_name + "-" + n;
    } else {
      const auto second = base_name.find('&', amp + 1);
      const auto peer = base_name.substr(
          amp + 1, second == std::string::npos ? std::string::npos : second - amp - 1);
      stream_id = base_name.substr(0, amp) + "-" + n + "&" + peer;
    }
  }
  ssrc_to_stream_id_[ssrc] = stream_id;
  return stream_id;
}

std::optional<std::string> ConnectionDataStore::get_media_type(StringInterner& interner,
                                                               const std::string& track_id) {
  // Equal texts share a symbol, so comparing symbols compares track ids. The first ssrc found for
  // the track decides the result.
  const auto wanted = interner.intern(track_id);
  for (const auto& [ssrc, track] : ssrc_to_track_id_) {
    if (interner.intern(track) != wanted) continue;
    auto stream = ssrc_to_stream_id_.find(ssrc);
    if (stream == ssrc_to_stream_id_.end()) return std::nullopt;
    const auto& id = stream->second;
    const auto first = id.find('-');
    if (first == std::string::npos) return std::nullopt;
    const auto second = id.find('-', first + 1);
    // Cuts at the second dash, which removes a stream counter: "cam-video-2" gives "cam-video".
    // With one dash the whole id is returned, and an id without a dash gives nothing.
    return id.substr(0, second);
  }
  return std::nullopt;
}

void ConnectionDataStore::update_call_state(const std::string& key, const std::string& value) {
  call_states_[key] = value;
}

bool ConnectionDataStore::update_stats_report_id(const std::string& key,
                                                 const std::string& report_id) {
  // True only when a known key changes its id: "r1" then "r1" gives false twice, and a following
  // "r2" gives true. The first id seen for a key is stored and is not a change.
  auto [found, inserted] = report_ids_.try_emplace(key, report_id);
  if (inserted || found->second == report_id) return false;
  found->second = report_id;
  return true;
}

std::optional<std::string> ConnectionDataStore::stream_of(std::uint64_t ssrc) const {
  auto found = ssrc_to_stream_id_.find(ssrc);
  if (found == ssrc_to_stream_id_.end()) return std::nullopt;
  return found->second;
}

void ConnectionDataStore::final_update_after_stats_read(std::uint64_t read_count) {
  vault_.refresh_candidate_pair_states(read_count);
  // A read without a pair timestamp leaves the last known one in place. The current one is cleared
  // either way, so it cannot leak into the next read.
  if (pair_read_timestamp_) last_pair_read_timestamp_ = pair_read_timestamp_;
  pair_read_timestamp_.reset();
  // The first reads settle the baselines and are not recorded.
  if (read_count <= 4) return;
  StatsRead read;
  for (auto family : kStreamFamilies) {
    for (auto& item : get_stream_based_mini_data_logging_stream(current_stats_, family)) {
      // An absent attribute is left out rather than recorded as 0, which would look like a
      // measured value.
      if (!item.value) continue;
      read[StatsListKey{std::move(item.stream_id), std::string(item.metric), family}] = *item.value;
    }
  }
  CandidatePairPeriodStats sum;
  for (const auto& [key, pair] : vault_.candidate_pairs) {
    // Only figures of this read: a pair no longer reported (replaced by an ICE restart) or
    // whose report did not advance carried nothing in it.
    if (!pair.period_stats || pair.figures_read != read_count) continue;
    sum.bytes_sent += pair.period_stats->bytes_sent;
    sum.bytes_received += pair.period_stats->bytes_received;
    sum.bytes_sent_per_sec += pair.period_stats->bytes_sent_per_sec;
    sum.bytes_received_per_sec += pair.period_stats->bytes_received_per_sec;
    sum.available_outgoing_bitrate += pair.period_stats->available_outgoing_bitrate;
  }
  const auto put = [&read](const char* metric, double value) {
    // These entries have no stream id because they cover the whole connection. They are written on
    // every recorded read, as 0 when no pair contributed.
    read[StatsListKey{std::nullopt, metric, DataFamily::CandidatePair}] = value;
  };
  put("bytesSent", sum.bytes_sent);
  put("bytesReceived", sum.bytes_received);
  put("bytesSentPerSec", sum.bytes_sent_per_sec);
  put("bytesReceivedPerSec", sum.bytes_received_per_sec);
  put("availableOutgoingBitrate", sum.available_outgoing_bitrate);
  stats_list_.push_back(std::move(read));
}

}  // namespace ploxa::telemetry
