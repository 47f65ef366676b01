// Saved reports and the period figures of each collection iteration.
#include "ploxa/telemetry/saved_stats.h"

#include <cmath>
#include <limits>

namespace ploxa::telemetry {

// Two connections can use the same transport id, so the key is prefixed with the connection:
// record T01 on the sending SFU connection is stored as sfu-send-T01. The key is also kept in the
// record, where the bitrate calculation reads it to find the transport in the previous period.
void ReportsByFamily::insert_transport_report(stats::Transport record,
                                              const ConnectionDataStoreId& id) {
  auto key = id.display() + "-" + record.id;
  record.maybe_lookup_id = key;
  transport.insert_or_assign(std::move(key), std::move(record));
}
void ReportsByFamily::insert_candidate_pair_report(stats::CandidatePair record) {
  // The id is copied out first because the record is moved in the same call. As with the other
  // inserts, a record with an id already present replaces the earlier one.
  auto key = record.id;
  candidate_pair.insert_or_assign(std::move(key), std::move(record));
}
void ReportsByFamily::insert_inbound_audio_report(stats::InboundRtp record) {
  auto key = record.id;
  inbound_audio.insert_or_assign(std::move(key), std::move(record));
}
void ReportsByFamily::insert_inbound_video_report(stats::InboundRtp record) {
  auto key = record.id;
  inbound_video.insert_or_assign(std::move(key), std::move(record));
}
void ReportsByFamily::insert_outbound_audio_report(stats::OutboundAudioRtp record) {
  auto key = record.id;
  outbound_audio.insert_or_assign(std::move(key), std::move(record));
}
void ReportsByFamily::insert_outbound_video_report(stats::OutboundVideoRtp record) {
  auto key = record.id;
  outbound_video.insert_or_assign(std::move(key), std::move(record));
}
void ReportsByFamily::insert_remote_inbound_audio_report(stats::RemoteInboundRtp record) {
  auto key = record.id;
  remote_inbound_audio.insert_or_assign(std::move(key), std::move(record));
}

// Converts a figure to a whole count without an undefined cast. NaN and negative values become 0,
// a fraction is cut off (2.9 gives 2), and values too large saturate.
std::uint64_t to_count(double value) {
  if (std::isnan(value) || value <= 0) return 0;
  // This literal is 2 to the 64th, the first value that does not fit. The largest 64-bit integer
  // itself has no exact double, so the comparison uses the power of two.
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// Turns running totals into what was added since the previous read. Without a previous read the
// whole total counts as this period's, but no byte rate is set, as there is no time span to divide
// by.
ReportPeriodStats calc_period_stats(const PeriodFigures& c, const std::optional<PeriodFigures>& p) {
  ReportPeriodStats out;
  out.has_previous = p.has_value();
  // A total that went down is taken as a counter that restarted, so its present value is the
  // increase: 150 after 100 gives 50, 30 after 100 gives 30.
  const auto increase = [&](double now, double before) {
    return p && before <= now ? now - before : now;
  };
  const double bytes = increase(c.bytes, p ? p->bytes : 0);
  out.packets = to_count(increase(c.packets, p ? p->packets : 0));
  out.lost = to_count(increase(c.lost, p ? p->lost : 0));
  if (p && c.timestamp && p->timestamp) {
    const double seconds = seconds_between(*p->timestamp, *c.timestamp);
    // Zero or negative time leaves the rate unset, which keeps the division away from zero.
    if (seconds > 0) out.byte_rate = bytes / seconds;
  }
  return out;
}

namespace {

// Missing counters count as 0, while a missing timestamp stays missing, and calc_period_stats then
// gives no rate.
PeriodFigures figures_of(const stats::InboundRtp& r) {
  const auto& a = r.attributes;
  return {a.maybe_bytes_received.value_or(0), a.maybe_packets_received.value_or(0),
          a.maybe_packets_lost.value_or(0), a.maybe_timestamp};
}
// Outbound "loss" is the NACK count: the sender's only sign of packets the far end missed.
PeriodFigures figures_of(const stats::OutboundVideoRtp& r) {
  const auto& a = r.attributes;
  return {a.maybe_bytes_sent.value_or(0), a.maybe_packets_sent.value_or(0),
          a.maybe_nack_count.value_or(0), r.timestamp};
}
PeriodFigures figures_of(const stats::OutboundAudioRtp& r) {
  const auto& a = r.attributes;
  return {a.maybe_bytes_sent.value_or(0), a.maybe_packets_sent.value_or(0),
          a.maybe_nack_count.value_or(0), r.timestamp};
}
PeriodFigures figures_of(const stats::RemoteInboundRtp& r) {
  const auto& a = r.attributes;
  return {a.maybe_bytes_received.value_or(0), a.maybe_packets_received.value_or(0),
          a.maybe_packets_lost.value_or(0), r.timestamp};
}

struct Totals {
  double rate = 0;
  std::uint64_t packets = 0;
  std::uint64_t lost = 0;
};

// Sums the period figures of one family over its streams, matching each to the previous period by
// key. A stream seen for the first time adds its full packet and loss totals but nothing to the
// rate. Streams that have gone are not visited.
template <class Record>
Totals period_totals(const std::map<std::string, Record>& now,
                     const std::map<std::string, Record>* before) {
  Totals totals;
  for (const auto& [key, record] : now) {
    std::optional<PeriodFigures> previous;
    if (before) {
      if (auto found = before->find(key); found != before->end()) {
        previous = figures_of(found->second);
      }
    }
    const auto period = calc_period_stats(figures_of(record), previous);
    // Bytes per second become bits per second here.
    if (period.byte_rate) totals.rate += 8 * *period.byte_rate;
    totals.packets += period.packets;
    totals.lost += period.lost;
  }
  return totals;
}

// No packets at all counts as no loss, instead of 0 divided by 0 giving NaN.
double ratio(double numerator, double denominator) {
  return denominator == 0 ? 0 : numerator / denominator;
}

// Drops the part below a second but keeps the unit in milliseconds: 12,345 becomes 12,000.
std::int64_t whole_second_millis(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count() * 1000;
}

}  // namespace

CalculatedReport SavedStatsStore::compute_bitrate_and_video_packet_loss_and_update_last_period(
    const ReportsByFamily& r, std::chrono::system_clock::time_point now) {
  // Points into the member itself, so it sees the previous period only until that member is
  // overwritten further down.
  const auto* last = last_period_reports_ ? &*last_period_reports_ : nullptr;
  double received = 0;
  double sent = 0;
  // The first collection has nothing to compare with, so both total bitrates stay 0. A transport
  // new in this period is likewise passed over.
  if (last) {
    for (const auto& [key, transport] : r.transport) {
      if (!transport.maybe_lookup_id) continue;
      auto previous = last->transport.find(*transport.maybe_lookup_id);
      if (previous == last->transport.end()) continue;
      const double seconds = seconds_between(previous->second.timestamp, transport.timestamp);
      if (!(seconds > 0)) continue;  // no time between the two: no rate
      // Byte growth times 8 over the elapsed seconds: 125,000 more bytes in 1 second adds
      // 1,000,000 bits per second.
      received += 8 * (transport.bytes_received - previous->second.bytes_received) / seconds;
      sent += 8 * (transport.bytes_sent - previous->second.bytes_sent) / seconds;
    }
  }
  double bitrate_sum = 0;
  int bitrates = 0;
  for (const auto& [key, pair] : r.candidate_pair) {
    if (!pair.available_outgoing_bitrate) continue;
    bitrate_sum += *pair.available_outgoing_bitrate;
    ++bitrates;
  }
  const auto video_out = period_totals(r.outbound_video, last ? &last->outbound_video : nullptr);
  const auto video_in = period_totals(r.inbound_video, last ? &last->inbound_video : nullptr);
  const auto audio_in = period_totals(r.inbound_audio, last ? &last->inbound_audio : nullptr);
  const auto audio_out = period_totals(r.outbound_audio, last ? &last->outbound_audio : nullptr);
  const auto remote_audio =
      period_totals(r.remote_inbound_audio, last ? &last->remote_inbound_audio : nullptr);
  // This must follow the totals above: they read the old period through the pointer, and storing
  // the new one earlier would compare each record with itself.
  last_period_reports_ = r;

  const auto f = [](std::uint64_t n) { return static_cast<double>(n); };
  CalculatedReport report;
  report.recv_bits_per_second = received;
  report.send_bits_per_second = sent;
  // The mean over the candidate pairs that gave a bitrate; pairs without one do not pull it down,
  // and none at all gives 0.
  report.available_outgoing_bitrate = bitrates ? bitrate_sum / bitrates : 0;
  report.timestamp = whole_second_millis(now);
  // Received counts leave out lost packets, so the losses are added to the denominator: 5 lost and
  // 95 received give 0.05.
  report.total_recv_packet_loss =
      ratio(f(video_in.lost) + f(audio_in.lost),
            f(video_in.packets) + f(video_in.lost) + f(audio_in.lost) + f(audio_in.packets));
  // Sent counts already include packets that were lost on the way, so nothing is added below the
  // line. Audio loss comes from the remote inbound records, video loss from the NACK count.
  report.total_send_packet_loss =
      ratio(f(remote_audio.lost) + f(video_out.lost), f(audio_out.packets) + f(video_out.packets));
  report.video_recv_bits_per_second = video_in.rate;
  report.video_recv_packet_loss = ratio(f(video_in.lost), f(video_in.packets) + f(video_in.lost));
  report.video_send_bits_per_second = video_out.rate;
  report.video_send_packet_loss = ratio(f(video_out.lost), f(video_out.packets));
  return report;
}

const CalculatedReport& SavedStatsStore::update_stats_from_latest_reports(
    ReportsByFamily reports, std::chrono::system_clock::time_point now) {
  auto report = compute_bitrate_and_video_packet_loss_and_update_last_period(reports, now);
  // The worst figures only ever rise here, and a NaN leaves them as they were.
  if (!std::isnan(report.video_send_packet_loss)) {
    worst_video_send_packet_loss_ =
        std::max(worst_video_send_packet_loss_, report.video_send_packet_loss);
  }
  if (!std::isnan(report.video_recv_packet_loss)) {
    worst_video_receive_packet_loss_ =
        std::max(worst_video_receive_packet_loss_, report.video_recv_packet_loss);
  }
  calculated_reports_.push_back(report);
  // The limit is cut to whole seconds like the timestamps it is compared with. With a 10 second
  // window at 100.7 seconds it is 90,000, and a report stamped 90,000 stays.
  const auto threshold = whole_second_millis(now - history_window_);
  std::erase_if(calculated_reports_,
                [threshold](const CalculatedReport& r) { return r.timestamp < threshold; });
  // The report just appended carries `now` and always stays.
  return calculated_reports_.back();
}

}  // namespace ploxa::telemetry
