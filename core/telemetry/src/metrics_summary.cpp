// The metrics summary: per-connection blobs from the stores' summaries, and user figures.
#include "ploxa/telemetry/metrics_summary.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <fmt/format.h>

#include "ploxa/common_utils/log/span.h"
#include "ploxa/telemetry/saved_stats.h"
#include "ploxa/telemetry/session.h"

namespace ploxa::telemetry {

namespace {

// Condenses what the connection stores gathered since the last report into one metrics summary.
// get_metrics drives it: the stores' period lists give the user's bit rates, their summaries
// become blobs of named tracks through blob_of, and packet loss is added up per connection and
// then for the user. The loss figures travel through the blob itself: they are written into its
// "transport" track and read back by calculate_total_packet_loss, so the key names on both sides
// must match. The stores are reset last, once their figures have been taken.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that contains from is not
  // replaced again. from must not be empty, or a match would be found at every position.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string lower(std::string text) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values other than
  // EOF, which a plain char can hold.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Rounds to the nearest whole number before converting, halves away from zero: 2.5 becomes 3.
std::uint64_t rounded_count(double value) {
  return to_count(std::round(value));
}

nlohmann::json optional_number(const std::optional<double>& value) {
  return value ? json_number(*value) : nlohmann::json(nullptr);
}

// Regroups a flat store summary, keyed by family, stream and metric, into tracks named by role and
// stream. Remote-inbound figures get no track of their own; they are merged into the track of the
// stream they belong to.
SubMetricsBlob blob_of(const StoreSummary& summary, const StringInterner& interner) {
  SubMetricsBlob blob;
  const auto name = [&](const SummaryKey& key) { return interner.resolve(key.name); };
  const auto stream = [&](const SummaryKey& key) { return interner.resolve(key.stream); };
  // Lets family() return a reference even for an absent family. The object is never destroyed, so
  // it stays valid during program exit as well.
  static const auto& kEmpty = *new FamilySummary();
  const auto family = [&](DataFamily f) -> const FamilySummary& {
    auto found = summary.find(f);
    return found == summary.end() ? kEmpty : found->second;
  };
  const auto& remote_video = family(DataFamily::RemoteInboundRtpVideo);
  const auto& remote_audio = family(DataFamily::RemoteInboundRtpAudio);
  // Copies the far end's figures for the same stream into track, with the prefix before each name.
  // It runs again for each metric of the stream, which just writes the same values once more.
  const auto remote_of = [&](const SummaryKey& key, std::map<std::string, double>& track,
                             std::string_view prefix) {
    for (const auto* remote : {&remote_video, &remote_audio}) {
      for (const auto& [rkey, value] : *remote) {
        if (rkey.stream == key.stream) track[std::string(prefix) + name(rkey)] = value;
      }
    }
  };
  for (const auto& [f, entries] : summary) {
    for (const auto& [key, value] : entries) {
      switch (f) {
        case DataFamily::CandidatePair: {
          // "candidatePair-bytesSentPerSec" becomes "bitsSentPerSec", and the value is multiplied
          // by 8 to match. The available bitrate is exempt from the factor; another metric in this
          // family that is not in bytes would need the same exemption.
          auto metric = replace_all(replace_all(name(key), "bytes", "bits"), "candidatePair-", "");
          const bool keep = metric.find("availableOutgoingBitrate") != std::string::npos;
          blob.tracks["transport"][metric] = keep ? value : 8 * value;
          break;
        }
        case DataFamily::OutboundRtpAudio:
        case DataFamily::OutboundRtpVideo: {
          // Stream 0 gets no track, since a track is named after its stream.
          if (key.stream == 0) break;
          auto& track = blob.tracks["outbound-" + stream(key)];
          track[name(key)] = value;
          remote_of(key, track, "remoteInbound-");
          break;
        }
        case DataFamily::InboundRtpAudio:
        case DataFamily::InboundRtpVideo: {
          if (key.stream == 0) break;
          auto& track = blob.tracks["inbound-" + stream(key)];
          track[name(key)] = value;
          remote_of(key, track, "");
          break;
        }
        case DataFamily::MediaSourceAudio:
        case DataFamily::MediaSourceVideo:
          if (key.stream != 0) blob.tracks["mediasource-" + stream(key)][name(key)] = value;
          break;
        default:
          break;
      }
    }
  }
  return blob;
}

}  // namespace

// Adds up lost packets and the packet total over the tracks of one direction and returns them in
// that order. With 900 packets and 9 lost on a video track, and 300 and 3 on an audio track, the
// result is {12, 1200}. A missing metric adds nothing.
std::pair<std::uint64_t, std::uint64_t> sum_packet_loss_across_tracks(const SubMetricsBlob& blob,
                                                                      bool outbound) {
  const std::string total_key = outbound ? "packetsSentTotal" : "packetsReceivedTotal";
  const std::string_view direction = outbound ? "outbound" : "inbound";
  std::uint64_t lost = 0;
  std::uint64_t total = 0;
  for (const auto& [track_key, metrics] : blob.tracks) {
    // Lowercased because direction and "audio" are looked for as lowercase text. "outbound" does
    // not contain "inbound", so the two prefixes set by blob_of do not match each other, and
    // "transport" matches neither.
    const auto key = lower(track_key);
    if (key.find(direction) == std::string::npos) continue;
    if (auto found = metrics.find(total_key); found != metrics.end()) {
      total += to_count(found->second);
    }
    // Audio senders learn their losses from the far end's reports; video senders count
    // NACKs (their "packetsLost").
    const bool from_remote = outbound && key.find("audio") != std::string::npos;
    if (auto found =
            metrics.find(from_remote ? "remoteInbound-packetsLostTotal" : "packetsLostTotal");
        found != metrics.end()) {
      lost += to_count(found->second);
    }
  }
  return {lost, total};
}

// Sent packets already include the lost ones, so the sending side's ratio is lost / sent;
// received packets do not, so the receiving side's is lost / (received + lost).
PacketLossTotals calculate_total_packet_loss(
    const std::map<ConnectionDataStoreId, SubMetricsBlob>& blobs, bool sending) {
  // These names must equal the keys that generate_metrics_blob_and_calc_user_stats writes into the
  // transport track; a mismatch would silently count as 0.
  const std::string count_key = sending ? "packetsSent" : "packetsReceived";
  const std::string loss_key = sending ? "sendPacketsLost" : "recvPacketsLost";
  PacketLossTotals out;
  std::uint64_t lost_sum = 0;
  double worst = 0;
  for (const auto& [id, blob] : blobs) {
    auto transport = blob.tracks.find("transport");
    if (transport == blob.tracks.end()) continue;
    // An absent key reads as 0, so a connection limited to the other direction adds nothing to
    // this one.
    const auto value = [&](const std::string& key) {
      auto found = transport->second.find(key);
      return found == transport->second.end() ? 0.0 : found->second;
    };
    const double g = value(count_key);
    const double l = value(loss_key);
    out.packet_total += rounded_count(g);
    lost_sum += rounded_count(l);
    // Guards the division. Sending 200 with 10 lost gives 10 / 200, and receiving 190 with 10 lost
    // gives 10 / (190 + 10): 5 percent both times.
    if (g > 0) {
      const double r = sending ? l / g : l / (g + l);
      if (!std::isnan(r)) worst = std::max(worst, r);
    }
  }
  // With no packets at all, loss and worst percentage stay empty, so callers can tell "nothing
  // measured" from "nothing lost".
  if (out.packet_total != 0) {
    out.lost_total = lost_sum;
    out.worst_loss_pct = worst * 100;
  }
  return out;
}

// Computes the user's figures across the connections and returns them with the per-connection
// blobs. Bit rates come from the stores' period lists, packet figures from their summaries, so a
// store without a summary still counts towards the bit rates but gets no blob.
std::pair<CalcUserStatsResult, std::map<ConnectionDataStoreId, SubMetricsBlob>>
TelemetrySession::generate_metrics_blob_and_calc_user_stats() {
  // The periods of this report window: the most reads any store recorded since the last one.
  std::size_t periods = 0;
  for (const auto& [id, store] : data_stores_)
    periods = std::max(periods, store.stats_list().size());
  // One slot per period, starting at 0. A store with fewer periods than the longest one adds
  // nothing to the later slots.
  std::vector<double> received(periods, 0);
  std::vector<double> sent(periods, 0);
  std::map<ConnectionDataStoreId, StoreSummary> summaries;
  for (auto& [id, store] : data_stores_) {
    const auto& list = store.stats_list();
    for (std::size_t k = 0; k < list.size() && k < periods; ++k) {
      const auto figure = [&](const char* metric) {
        auto found = list[k].find(StatsListKey{std::nullopt, metric, DataFamily::CandidatePair});
        return found == list[k].end() ? 0.0 : found->second;
      };
      // Period k of the different stores is added up, in bits: 1000 and 500 bytes per second on
      // two connections give 12000 bits per second.
      received[k] += 8 * figure("bytesReceivedPerSec");
      sent[k] += 8 * figure("bytesSentPerSec");
    }
    if (auto summary = store.get_summary(interner_)) summaries.emplace(id, std::move(*summary));
  }
  std::map<ConnectionDataStoreId, SubMetricsBlob> blobs;
  for (const auto& [id, summary] : summaries) {
    auto& blob = blobs[id] = blob_of(summary, interner_);
    // Both directions are summed from the stream tracks before any totals go into the transport
    // track.
    const auto [recv_lost, recv_total] = sum_packet_loss_across_tracks(blob, false);
    const auto [sent_lost, sent_total] = sum_packet_loss_across_tracks(blob, true);
    auto& transport = blob.tracks["transport"];
    // A connection that only sends to the SFU gets no receive figures, and one that only receives
    // gets no send figures; other connections get both.
    if (!id.is_sfu_send()) {
      // Avoids a percentage when nothing was received. 3 lost and 297 received give 1 percent.
      if (recv_total != 0) {
        transport["recvPacketsLostPct"] =
            static_cast<double>(recv_lost) / static_cast<double>(recv_lost + recv_total) * 100;
      }
      transport["packetsReceived"] = static_cast<double>(recv_total);
      transport["recvPacketsLost"] = static_cast<double>(recv_lost);
    }
    if (!id.is_sfu_recv()) {
      transport["packetsSent"] = static_cast<double>(sent_total);
      transport["sendPacketsLost"] = static_cast<double>(sent_lost);
    }
  }
  CalcUserStatsResult user;
  // No period in the window: no bit rate (rather than an average over nothing).
  const auto fill = [periods](const std::vector<double>& list, std::optional<double>& avg,
                              std::optional<double>& max, std::optional<double>& min) {
    if (periods == 0) return;
    double sum = 0;
    for (double v : list) sum += v;
    avg = sum / static_cast<double>(periods);
    for (double v : list) {
      // NaN has no order, so std::max and std::min would give results that depend on the argument
      // order; such periods are left out of both extremes.
      if (std::isnan(v)) continue;
      max = max ? std::max(*max, v) : v;
      min = min ? std::min(*min, v) : v;
    }
  };
  fill(received, user.maybe_user_recv_bits_per_sec_avg, user.maybe_user_recv_bits_per_sec_max,
       user.maybe_user_recv_bits_per_sec_min);
  fill(sent, user.maybe_user_sent_bits_per_sec_avg, user.maybe_user_sent_bits_per_sec_max,
       user.maybe_user_sent_bits_per_sec_min);
  // Must follow the loop above, which writes the transport keys these calls read.
  const auto send = calculate_total_packet_loss(blobs, true);
  const auto recv = calculate_total_packet_loss(blobs, false);
  user.sent_packets = send.packet_total;
  user.sent_packets_lost = send.lost_total.value_or(0);
  // Loss over all connections together: 10 lost of 200 sent is 5 percent. The maximum set further
  // down is instead the worst single connection.
  user.user_total_send_packet_loss =
      send.lost_total
          ? static_cast<double>(*send.lost_total) / static_cast<double>(send.packet_total) * 100
          : 0;
  // Lost packets are added here because the received count lacks them: 297 received and 3 lost
  // make 300. The sent count above needs no such step.
  user.recv_packets = recv.packet_total + recv.lost_total.value_or(0);
  user.recv_packets_lost = recv.lost_total.value_or(0);
  user.maybe_user_sent_packet_loss_max = send.worst_loss_pct;
  user.maybe_user_recv_packet_loss_max = recv.worst_loss_pct;
  return {user, std::move(blobs)};
}

// Builds the summary for the report window and then starts a new one by resetting the stores. A
// second call therefore does not repeat the same figures.
std::optional<MetricsSummary> TelemetrySession::get_metrics() {
  common_utils::log::SpanGuard span(common_utils::log::Span::create("metrics: get_metrics"));
  auto [user, blobs] = generate_metrics_blob_and_calc_user_stats();
  // Returns before the reset at the end, so what the stores have gathered is kept for the next
  // attempt.
  if (blobs.empty()) return std::nullopt;
  MetricsSummary summary;
  summary.domain_name = meeting_.domain_name;
  summary.room_name = meeting_.room_name;
  summary.user_session_id = user_session_id_;
  summary.meeting_session_id = meeting_session_id_;
  summary.user_stats = user;
  const auto& history = saved_stats_.calculated_reports();
  // Without calculated reports the timestamp, video loss, SFU flag and per-connection metrics stay
  // empty; the user figures are still delivered.
  if (!history.empty()) {
    summary.maybe_timestamp = history.back().timestamp;
    double worst = 0;
    for (const auto& report : history) {
      // NaN marks no usable loss and is skipped. Since worst starts at 0, a history of nothing but
      // NaN yields 0.
      if (!std::isnan(report.video_recv_packet_loss)) {
        worst = std::max(worst, report.video_recv_packet_loss);
      }
    }
    summary.maybe_video_recv_packet_loss = 100 * worst;
    // Has to come before blobs is moved into the summary. One SFU connection is enough to set the
    // flag.
    summary.maybe_is_sfu = std::any_of(blobs.begin(), blobs.end(), [](const auto& entry) {
      return entry.first.is_sfu_send() || entry.first.is_sfu_recv();
    });
    summary.maybe_metrics = std::move(blobs);
  }
  for (auto& [id, store] : data_stores_) store.reset_current_stats();
  return summary;
}

nlohmann::json to_json(const SubMetricsBlob& blob) {
  auto out = nlohmann::json::object();
  for (const auto& [track, metrics] : blob.tracks) {
    // Assigning an empty object first makes a track without metrics appear as {} rather than null.
    auto& object = out[track] = nlohmann::json::object();
    for (const auto& [name, value] : metrics) object[name] = json_number(value);
  }
  return out;
}

// Unset figures are written as null, so the set of keys is the same in every report.
nlohmann::json to_json(const CalcUserStatsResult& s) {
  return {{"userRecvBitsPerSecAvg", optional_number(s.maybe_user_recv_bits_per_sec_avg)},
          {"userRecvBitsPerSecMax", optional_number(s.maybe_user_recv_bits_per_sec_max)},
          {"userRecvBitsPerSecMin", optional_number(s.maybe_user_recv_bits_per_sec_min)},
          {"userSentBitsPerSecAvg", optional_number(s.maybe_user_sent_bits_per_sec_avg)},
          {"userSentBitsPerSecMax", optional_number(s.maybe_user_sent_bits_per_sec_max)},
          {"userSentBitsPerSecMin", optional_number(s.maybe_user_sent_bits_per_sec_min)},
          {"sentPackets", s.sent_packets},
          {"sentPacketsLost", s.sent_packets_lost},
          {"userTotalSendPacketLoss", json_number(s.user_total_send_packet_loss)},
          {"recvPackets", s.recv_packets},
          {"recvPacketsLost", s.recv_packets_lost},
          {"userSentPacketLossMax", optional_number(s.maybe_user_sent_packet_loss_max)},
          {"userRecvPacketLossMax", optional_number(s.maybe_user_recv_packet_loss_max)}};
}

nlohmann::json to_json(const MetricsSummary& s) {
  // Starts from the user figures, so they sit at the top level next to the meeting fields and not
  // in an object of their own.
  auto out = to_json(s.user_stats);
  out["isSFU"] = s.maybe_is_sfu ? nlohmann::json(*s.maybe_is_sfu) : nlohmann::json(nullptr);
  out["domainName"] = s.domain_name;
  if (s.maybe_metrics) {
    auto metrics = nlohmann::json::object();
    // The displayed id becomes the JSON key, so two connections with the same display text would
    // share one entry.
    for (const auto& [id, blob] : *s.maybe_metrics) metrics[id.display()] = to_json(blob);
    out["metrics"] = std::move(metrics);
  } else {
    out["metrics"] = nullptr;
  }
  out["mtgSessionId"] = s.meeting_session_id;
  out["roomName"] = s.room_name;
  out["timestamp"] = s.maybe_timestamp ? nlohmann::json(*s.maybe_timestamp) : nullptr;
  out["userSessionId"] = s.user_session_id;
  out["videoRecvPacketLoss"] = optional_number(s.maybe_video_recv_packet_loss);
  return out;
}

std::string debug_string(const MetricsSummary& s) {
  return fmt::format("MetricsSummary {}", to_json(s).dump());
}

}  // namespace ploxa::telemetry
