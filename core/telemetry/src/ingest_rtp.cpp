// Ingestion of the RTP stream records: inbound, outbound and remote-inbound streams.
#include <fmt/format.h>

#include <charconv>

#include "ingest_common.h"
#include "ploxa/telemetry/connection_datastore.h"

namespace ploxa::telemetry {

using detail::counter_rule;
using detail::per_second;
using detail::ratio;
using detail::times;
using stats::OptF64;

namespace {

// Turns the running totals of RTP stream records into figures for one reporting period. A record
// passes through its ingest method, which resolves the SSRC to a stream id, fetches that stream's
// entries in current_stats_ and previous_stats_, and works out the time since the last record.
// counter_rule then handles the counters, and rates, percentages and per-frame averages are
// derived from the result in cur. That order matters: the interval must be taken before the
// previous timestamp is overwritten, and derived figures must follow counter_rule.
void inbound_video(const stats::InboundRtpOptionalAttributes& r,
                   stats::InboundRtpOptionalAttributes& cur,
                   stats::InboundRtpOptionalAttributes& prev, bool baseline, double seconds) {
  using A = stats::InboundRtpOptionalAttributes;
  counter_rule<A>(r, cur, prev, baseline,
                  {&A::maybe_packets_received,
                   &A::maybe_bytes_received,
                   &A::maybe_header_bytes_received,
                   &A::maybe_packets_lost,
                   &A::maybe_jitter_buffer_delay,
                   &A::maybe_jitter_buffer_emitted_count,
                   &A::maybe_qp_sum,
                   &A::maybe_last_packet_received_timestamp,
                   &A::maybe_frames_decoded,
                   &A::maybe_key_frames_decoded,
                   &A::maybe_total_decode_time,
                   &A::maybe_total_inter_frame_delay,
                   &A::maybe_fir_count,
                   &A::maybe_pli_count,
                   &A::maybe_nack_count,
                   &A::maybe_frames_received,
                   &A::maybe_pause_count,
                   &A::maybe_freeze_count,
                   &A::maybe_total_pauses_duration,
                   &A::maybe_total_freezes_duration});
  // The rates divide what counter_rule left in cur, not the record's totals: 500 packets over 2
  // seconds give 250 per second.
  cur.maybe_packets_received_per_sec = per_second(cur.maybe_packets_received, seconds);
  cur.maybe_packets_lost_per_sec = per_second(cur.maybe_packets_lost, seconds);
  cur.maybe_bytes_received_per_sec = per_second(cur.maybe_bytes_received, seconds);
  cur.maybe_header_bytes_received_per_sec = per_second(cur.maybe_header_bytes_received, seconds);
  cur.maybe_frames_decoded_per_sec = per_second(cur.maybe_frames_decoded, seconds);
  // Received packets do not include lost ones, so their sum is what should have arrived: 5 lost
  // and 95 received give 5 percent. If either count is absent, the percentage is not set here.
  if (cur.maybe_packets_lost && cur.maybe_packets_received) {
    cur.maybe_packets_lost_percentage =
        *cur.maybe_packets_lost / (*cur.maybe_packets_lost + *cur.maybe_packets_received) * 100;
  }
  // These are handed on as reported, without a baseline, so a value missing from the record is
  // also missing from cur.
  cur.maybe_estimated_playout_timestamp = r.maybe_estimated_playout_timestamp;
  cur.maybe_jitter = r.maybe_jitter;
  cur.maybe_frame_width = r.maybe_frame_width;
  cur.maybe_frame_height = r.maybe_frame_height;
  cur.maybe_frames_dropped = r.maybe_frames_dropped;
  // Needs the byte rate set above: 1000 bytes per second become 8000 bits per second.
  cur.maybe_bits_received_per_sec = times(cur.maybe_bytes_received_per_sec, 8);
  // Sum and divisor cover the same period, so this is the average for the frames decoded in it: a
  // QP sum of 3000 over 100 frames gives 30.
  cur.maybe_qp_sum_per_frame = ratio(cur.maybe_qp_sum, cur.maybe_frames_decoded);
  cur.maybe_decode_time_per_frame = ratio(cur.maybe_total_decode_time, cur.maybe_frames_decoded);
  cur.maybe_jitter_buffer_delay_per_emitted_count =
      ratio(cur.maybe_jitter_buffer_delay, cur.maybe_jitter_buffer_emitted_count);
}

// The audio counterpart of inbound_video, with the same order of steps: counters first, then what
// is derived from them. It shares the attribute type with video but fills the sample, concealment
// and FEC fields instead of the frame ones. A new counter belongs in the list below; a momentary
// value is copied straight from r.
void inbound_audio(const stats::InboundRtpOptionalAttributes& r,
                   stats::InboundRtpOptionalAttributes& cur,
                   stats::InboundRtpOptionalAttributes& prev, bool baseline, double seconds) {
  using A = stats::InboundRtpOptionalAttributes;
  counter_rule<A>(
      r, cur, prev, baseline,
      {&A::maybe_packets_received, &A::maybe_bytes_received, &A::maybe_header_bytes_received,
       &A::maybe_packets_lost, &A::maybe_received_fec_packet_count,
       &A::maybe_discarded_fec_packet_count, &A::maybe_total_audio_energy,
       &A::maybe_inserted_samples_for_deceleration, &A::maybe_removed_samples_for_acceleration,
       &A::maybe_jitter_buffer_delay, &A::maybe_total_samples_received, &A::maybe_concealed_samples,
       &A::maybe_silent_concealed_samples, &A::maybe_jitter_buffer_emitted_count});
  cur.maybe_jitter = r.maybe_jitter;
  cur.maybe_estimated_playout_timestamp = r.maybe_estimated_playout_timestamp;
  cur.maybe_audio_level = r.maybe_audio_level;
  // Copied as reported, while the concealed sample counts go through counter_rule; the two
  // therefore do not describe the same span.
  cur.maybe_concealment_events = r.maybe_concealment_events;
  cur.maybe_jitter_buffer_delay_per_emitted_count =
      ratio(cur.maybe_jitter_buffer_delay, cur.maybe_jitter_buffer_emitted_count);
  cur.maybe_packets_received_per_sec = per_second(cur.maybe_packets_received, seconds);
  cur.maybe_packets_lost_per_sec = per_second(cur.maybe_packets_lost, seconds);
  cur.maybe_bytes_received_per_sec = per_second(cur.maybe_bytes_received, seconds);
  cur.maybe_header_bytes_received_per_sec = per_second(cur.maybe_header_bytes_received, seconds);
  // Sample counts for slowing down and speeding up playout are rated over the same interval as the
  // packets, so they too must follow counter_rule.
  cur.maybe_inserted_samples_for_deceleration_per_sec =
      per_second(cur.maybe_inserted_samples_for_deceleration, seconds);
  cur.maybe_removed_samples_for_acceleration_per_sec =
      per_second(cur.maybe_removed_samples_for_acceleration, seconds);
  cur.maybe_bits_received_per_sec = times(cur.maybe_bytes_received_per_sec, 8);
  // As for video, loss is measured against lost plus received: 2 lost and 198 received give 1
  // percent.
  if (cur.maybe_packets_lost && cur.maybe_packets_received) {
    cur.maybe_packets_lost_percentage =
        *cur.maybe_packets_lost / (*cur.maybe_packets_lost + *cur.maybe_packets_received) * 100;
  }
}

// Outbound loss: the sender cannot know what was lost, so the period's NACK count stands in
// for it; the server's figures have always been built on that.
template <class Attr>
void nack_count_as_loss(Attr& cur) {
  // Has to run after counter_rule, so that the copied NACK count is the period's. The optional is
  // copied as a whole: without a NACK count the loss is empty, not 0.
  cur.maybe_packets_lost = cur.maybe_nack_count;
}

}  // namespace

// Handles audio and video alike up to the last step, choosing tables and report key by kind. A
// record is dropped if it has no received bytes, an SSRC with no known stream, no timestamp, or a
// time not later than the stream's previous one.
void ConnectionDataStore::ingest(stats::InboundRtp record) {
  const bool video = record.kind == stats::InboundRtpKind::Video;
  const std::string family(
      family_name(video ? DataFamily::InboundRtpVideo : DataFamily::InboundRtpAudio));
  const auto& r = record.attributes;
  // Returns before any state is touched, so a stream's first baseline comes from a record that
  // shows traffic.
  if (!r.maybe_bytes_received || *r.maybe_bytes_received == 0) return;
  auto stream_id = stream_of(record.ssrc);
  if (!stream_id) return;
  auto& cur_table = video ? current_stats_.inbound_rtp_video : current_stats_.inbound_rtp_audio;
  auto& prev_table = video ? previous_stats_.inbound_rtp_video : previous_stats_.inbound_rtp_audio;
  auto& cur = detail::entry(cur_table.meta, *stream_id);
  auto& prev = detail::entry(prev_table.meta, *stream_id);
  // A record that cannot be placed in time cannot be rated.
  if (!r.maybe_timestamp) return;
  // first and seconds both depend on the old timestamp and must be computed before it is replaced.
  // A first record has no earlier time: 0 stands in for it, and the interval test below is not
  // applied.
  const bool first = !prev.maybe_timestamp;
  const double seconds = seconds_between(prev.maybe_timestamp.value_or(0), *r.maybe_timestamp);
  // Refuses repeated and out-of-order records while prev is still unchanged, so the next good
  // record is compared with the last accepted one. Written as a negated test, it also refuses NaN.
  if (!first && !(seconds > 0)) return;
  prev.maybe_timestamp = r.maybe_timestamp;
  // Registered only for an accepted record, and keyed by family and stream, so two streams do not
  // look like one changing its id. A change makes the record a baseline, just as a first one is.
  const bool changed = update_stats_report_id(family + "-" + *stream_id, record.id);
  if (video) {
    inbound_video(r, cur, prev, first || changed, seconds);
  } else {
    inbound_audio(r, cur, prev, first || changed, seconds);
  }
}

// Hands the record to the audio or video method according to the type it holds. The variant is
// taken by value, so its contents can be moved on.
void ConnectionDataStore::ingest(stats::OutboundRtp record) {
  if (auto* audio = std::get_if<stats::OutboundAudioRtp>(&record)) {
    ingest_audio_outbound(std::move(*audio));
  } else {
    ingest_video_outbound(std::move(std::get<stats::OutboundVideoRtp>(record)));
  }
}

// Follows the inbound pattern, but the time comes from the record itself instead of its
// attributes. Records without sent bytes or a known stream are dropped before any entry is
// fetched.
void ConnectionDataStore::ingest_audio_outbound(stats::OutboundAudioRtp record) {
  using A = stats::OutboundAudioRtpOptionalAttributes;
  const auto& r = record.attributes;
  if (!r.maybe_bytes_sent || *r.maybe_bytes_sent == 0) return;
  auto stream_id = stream_of(record.ssrc);
  if (!stream_id) return;
  auto& cur = detail::entry(current_stats_.outbound_rtp_audio.meta, *stream_id);
  auto& prev = detail::entry(previous_stats_.outbound_rtp_audio.meta, *stream_id);
  const bool changed = update_stats_report_id(
      std::string(family_name(DataFamily::OutboundRtpAudio)) + "-" + *stream_id, record.id);
  const bool first = !prev.maybe_timestamp;
  // Taken from the old timestamp, before it is replaced below. If the time has not advanced, the
  // method stops there, leaving the counters and rates as they were.
  const double seconds = seconds_between(prev.maybe_timestamp.value_or(0), record.timestamp);
  if (!first && !(seconds > 0)) return;
  prev.maybe_timestamp = record.timestamp;
  counter_rule<A>(r, cur, prev, first || changed,
                  {&A::maybe_packets_sent, &A::maybe_bytes_sent, &A::maybe_header_bytes_sent,
                   &A::maybe_nack_count, &A::maybe_retransmitted_packets_sent,
                   &A::maybe_retransmitted_bytes_sent});
  cur.maybe_packets_sent_per_sec = per_second(cur.maybe_packets_sent, seconds);
  cur.maybe_bytes_sent_per_sec = per_second(cur.maybe_bytes_sent, seconds);
  cur.maybe_bits_sent_per_sec = times(cur.maybe_bytes_sent_per_sec, 8);
  // Comes after counter_rule, which settles the NACK count that is copied.
  nack_count_as_loss(cur);
}

// Does for video what ingest_audio_outbound does for audio, and in addition reports encoder
// details as call state, averages per encoded frame, and reads a stream number out of the rid.
void ConnectionDataStore::ingest_video_outbound(stats::OutboundVideoRtp record) {
  using A = stats::OutboundVideoRtpOptionalAttributes;
  const auto& r = record.attributes;
  if (!r.maybe_bytes_sent || *r.maybe_bytes_sent == 0) return;
  auto stream_id = stream_of(record.ssrc);
  if (!stream_id) return;
  auto& cur = detail::entry(current_stats_.outbound_rtp_video.meta, *stream_id);
  auto& prev = detail::entry(previous_stats_.outbound_rtp_video.meta, *stream_id);
  const bool changed = update_stats_report_id(
      std::string(family_name(DataFamily::OutboundRtpVideo)) + "-" + *stream_id, record.id);
  const bool first = !prev.maybe_timestamp;
  const double seconds = seconds_between(prev.maybe_timestamp.value_or(0), record.timestamp);
  if (!first && !(seconds > 0)) return;
  prev.maybe_timestamp = record.timestamp;
  // Passed on as reported; it is deliberately absent from the counter list below, which would
  // otherwise treat it as a period figure.
  cur.maybe_quality_limitation_resolution_changes = r.maybe_quality_limitation_resolution_changes;
  counter_rule<A>(r, cur, prev, first || changed,
                  {&A::maybe_packets_sent, &A::maybe_bytes_sent, &A::maybe_header_bytes_sent,
                   &A::maybe_qp_sum, &A::maybe_frames_encoded, &A::maybe_key_frames_encoded,
                   &A::maybe_total_encode_time, &A::maybe_total_encoded_bytes_target,
                   &A::maybe_total_packets_send_delay, &A::maybe_fir_count, &A::maybe_pli_count,
                   &A::maybe_nack_count, &A::maybe_retransmitted_packets_sent,
                   &A::maybe_retransmitted_bytes_sent, &A::maybe_huge_frames_sent});
  // The call-state keys start with the stream id, so several video streams keep separate values.
  // An absent reason leaves the earlier state in place.
  if (record.maybe_quality_limitation_reason) {
    update_call_state(*stream_id + "-videoQualityLimReason",
                      *record.maybe_quality_limitation_reason);
  }
  if (record.maybe_encoder_implementation) {
    update_call_state(*stream_id + "-videoEncoderImpl", *record.maybe_encoder_implementation);
  }
  // Both dimensions are needed to form the "width x height" text; with one missing, no new size is
  // reported.
  if (r.maybe_frame_width && r.maybe_frame_height) {
    update_call_state(*stream_id + "-videoSendFrame",
                      fmt::format("{}x{}", *r.maybe_frame_width, *r.maybe_frame_height));
  }
  cur.maybe_packets_sent_per_sec = per_second(cur.maybe_packets_sent, seconds);
  cur.maybe_bytes_sent_per_sec = per_second(cur.maybe_bytes_sent, seconds);
  cur.maybe_frames_encoded_per_sec = per_second(cur.maybe_frames_encoded, seconds);
  cur.maybe_bits_sent_per_sec = times(cur.maybe_bytes_sent_per_sec, 8);
  nack_count_as_loss(cur);
  // Averages over the frames encoded in this period: a QP sum of 2400 over 80 frames gives 30.
  cur.maybe_qp_sum_per_frame = ratio(cur.maybe_qp_sum, cur.maybe_frames_encoded);
  cur.maybe_encode_time_per_frame = ratio(cur.maybe_total_encode_time, cur.maybe_frames_encoded);
  cur.maybe_frame_width = r.maybe_frame_width;
  cur.maybe_frame_height = r.maybe_frame_height;
  cur.maybe_rid = r.maybe_rid;
  if (cur.maybe_rid) {
    // A view into cur.maybe_rid, which must not be changed while rest is in use. Leading 'r'
    // characters are skipped, so "r2" leaves "2".
    std::string_view rest = *cur.maybe_rid;
    while (!rest.empty() && rest.front() == 'r') rest.remove_prefix(1);
    double number = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
    // from_chars stops at the first character it cannot use, so comparing end with the end of the
    // text rejects partial numbers. "r0" gives 0, while "r1a", "r" and "hi" set no number.
    if (!rest.empty() && error == std::errc{} && end == rest.data() + rest.size()) {
      cur.maybe_rtp_stream_id = number;
    }
  }
}

// Records what the far end reports about a stream sent from here. Loss is the one running counter;
// jitter, round-trip time and the lost fraction are taken as they come. The stream is found by
// SSRC, and audio and video have separate tables.
void ConnectionDataStore::ingest(stats::RemoteInboundRtp record) {
  using A = stats::RemoteInboundRtpOptionalAttributes;
  const bool video = record.kind == stats::InboundRtpKind::Video;
  auto stream_id = stream_of(record.ssrc);
  if (!stream_id) return;
  auto& cur_table =
      video ? current_stats_.remote_inbound_rtp_video : current_stats_.remote_inbound_rtp_audio;
  auto& prev_table =
      video ? previous_stats_.remote_inbound_rtp_video : previous_stats_.remote_inbound_rtp_audio;
  auto& cur = detail::entry(cur_table.meta, *stream_id);
  auto& prev = detail::entry(prev_table.meta, *stream_id);
  if (record.timestamp == 0) return;
  const auto family =
      family_name(video ? DataFamily::RemoteInboundRtpVideo : DataFamily::RemoteInboundRtpAudio);
  // Keyed per stream: two streams of one kind are two statistics objects.
  const bool changed = update_stats_report_id(std::string(family) + "-" + *stream_id, record.id);
  const bool first = !prev.maybe_timestamp;
  // Read before the timestamp is replaced on the next line, or the interval would be measured from
  // the record to itself.
  const double seconds = seconds_between(prev.maybe_timestamp.value_or(0), record.timestamp);
  prev.maybe_timestamp = record.timestamp;
  const auto& r = record.attributes;
  counter_rule<A>(r, cur, prev, first || changed, {&A::maybe_packets_lost});
  cur.maybe_jitter = r.maybe_jitter;
  cur.maybe_round_trip_time = r.maybe_round_trip_time;
  cur.maybe_fraction_lost = r.maybe_fraction_lost;
  // Scaled from the fraction the far end reports, not worked out from packet counts: 0.03 becomes
  // 3 percent.
  cur.maybe_packets_lost_percentage = times(r.maybe_fraction_lost, 100);
  cur.maybe_packets_lost_per_sec = per_second(cur.maybe_packets_lost, seconds);
}

}  // namespace ploxa::telemetry
