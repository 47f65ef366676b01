// Objects of our own media: media-source, media-playout, track and stream.
#include <set>

#include "stats/translate.h"

namespace ploxa::webrtc::stats::detail {
namespace {

// Builds the report's objects for the media itself: a source for each sender with a track, a
// playout for audio receivers, then track objects and the streams that group them. Each writer
// appends its record to ctx.out and notes the record's id in one of the context's maps, through
// which other objects refer to it. The sources must be written before the tracks, because a
// sender's track looks up its source id there.
void write_source(Context& ctx, const SenderInput& s) {
  const std::string id = "media-source-" + s.id;
  if (s.kind == MediaKind::kAudio) {
    records::MediaSourceAudio a;
    a.id = id;
    a.timestamp = ctx.input.timestamp_ms;
    a.track_identifier = s.track_id;
    a.attributes.maybe_audio_level = s.audio_level;
    a.attributes.maybe_total_audio_energy = s.total_audio_energy;
    a.total_samples_duration = s.total_samples_duration;
    ctx.out.push_back(records::write_entry(a));
  } else {
    records::MediaSourceVideo v;
    v.id = id;
    v.timestamp = ctx.input.timestamp_ms;
    v.track_identifier = s.track_id;
    v.attributes.maybe_width = figure(s.width);
    v.attributes.maybe_height = figure(s.height);
    v.attributes.maybe_frames_per_second = s.frames_per_second;
    v.frames = s.frames;
    ctx.out.push_back(records::write_entry(v));
  }
  ctx.source_ids[s.id] = id;
}

// The caller passes audio receivers only, hence the fixed kind. The synthesized events are the
// receiver's concealment events.
void write_playout(Context& ctx, const ReceiverInput& r) {
  const std::string id = "media-playout-" + r.id;
  records::MediaPlayout p;
  p.maybe_id = id;
  p.maybe_timestamp = ctx.input.timestamp_ms;
  p.maybe_kind = "audio";
  p.maybe_total_samples_duration = r.total_samples_duration;
  p.maybe_synthesized_samples_duration = r.synthesized_samples_duration;
  p.maybe_synthesized_samples_events = r.concealment_events;
  p.maybe_total_playout_delay = r.jitter_buffer_delay;
  // Played samples are those the jitter buffer emitted plus the concealed ones: 48000 emitted and
  // 480 concealed give 48480. Without an emitted count the total is left out, even when concealed
  // samples are known.
  if (r.jitter_buffer_emitted_count)
    p.maybe_total_playout_count = *r.jitter_buffer_emitted_count + r.concealed_samples.value_or(0);
  ctx.out.push_back(records::write_entry(p));
  ctx.playout_ids[r.id] = id;
}

// Adds up the encodings that have a figure: 100, nothing and 50 give 150. When none has one the
// result is nothing rather than 0, so "not known" stays apart from "none sent".
std::optional<double> frames_sent(const SenderInput& s) {
  std::optional<double> sum;
  for (const EncodingInput& e : s.encodings) {
    if (e.frames_sent) sum = sum.value_or(0) + *e.frames_sent;
  }
  return sum;
}

// The part common to both directions; the callers add the attributes of their kind and direction,
// and the sender also its source id.
records::Track track(const Context& ctx, const std::string& id, const std::string& track_id,
                     MediaKind kind, bool remote, bool ended) {
  records::Track t;
  t.id = id;
  t.timestamp = ctx.input.timestamp_ms;
  t.track_identifier = track_id;
  t.kind = kind == MediaKind::kAudio ? records::TrackKind::Audio : records::TrackKind::Video;
  t.remote_source = remote;
  t.ended = ended;
  t.detached = false;
  return t;
}

void write_sender_track(Context& ctx, const SenderInput& s) {
  const std::string id = "track-sender-" + s.id;
  records::Track t = track(ctx, id, s.track_id, s.kind, false, s.track_ended);
  // Filled by write_source for the same sender; the same test for an empty track id guards both,
  // so a sender that gets here has an entry once write_media_sources has run. Run the other way
  // round, the lookup would insert an empty id.
  t.media_source_id = ctx.source_ids[s.id];
  if (s.kind == MediaKind::kVideo) {
    t.attributes.maybe_frame_width = figure(s.width);
    t.attributes.maybe_frame_height = figure(s.height);
    t.attributes.maybe_frames_sent = frames_sent(s);
  } else {
    t.attributes.maybe_audio_level = s.audio_level;
    t.attributes.maybe_total_audio_energy = s.total_audio_energy;
  }
  ctx.out.push_back(records::write_entry(t));
  // The prefix keeps a sender and a receiver with the same id apart, as both share this map.
  ctx.track_ids["sender:" + s.id] = id;
}

void write_receiver_track(Context& ctx, const ReceiverInput& r) {
  const std::string id = "track-receiver-" + r.id;
  records::Track t = track(ctx, id, r.track_id, r.kind, true, r.track_ended);
  if (r.kind == MediaKind::kVideo) {
    t.attributes.maybe_frame_width = figure(r.frame_width);
    t.attributes.maybe_frame_height = figure(r.frame_height);
    t.attributes.maybe_frames_received = r.frames_received;
    t.attributes.maybe_frames_decoded = r.frames_decoded;
    t.attributes.maybe_frames_dropped = r.frames_dropped;
  } else {
    t.attributes.maybe_audio_level = r.audio_level;
    t.attributes.maybe_total_audio_energy = r.total_audio_energy;
    t.attributes.maybe_total_samples_received = r.total_samples_received;
    t.attributes.maybe_concealed_samples = r.concealed_samples;
    t.attributes.maybe_concealment_events = r.concealment_events;
    t.attributes.maybe_interruption_count = r.interruption_count;
    t.attributes.maybe_interruption_duration = r.interruption_duration;
    t.attributes.maybe_jitter_buffer_delay = r.jitter_buffer_delay;
    t.attributes.maybe_jitter_buffer_emitted_count = r.jitter_buffer_emitted_count;
  }
  ctx.out.push_back(records::write_entry(t));
  ctx.track_ids["receiver:" + r.id] = id;
}

}  // namespace

// Must run before write_tracks_and_streams. A playout is written only for an audio receiver whose
// samples duration is known.
void write_media_sources(Context& ctx) {
  for (const SenderInput& s : ctx.input.senders) {
    if (!s.track_id.empty()) write_source(ctx, s);
  }
  for (const ReceiverInput& r : ctx.input.receivers) {
    if (r.kind == MediaKind::kAudio && r.total_samples_duration) write_playout(ctx, r);
  }
}

void write_tracks_and_streams(Context& ctx) {
  // Streams in first-seen order, each with the track objects of its tracks.
  std::vector<std::pair<std::string, std::vector<std::string>>> streams;
  // Appends the track to each of its streams, opening a stream the first time its id is seen. The
  // search is linear so that the vector keeps the order of appearance. With a sender in streams A
  // and B and a receiver in B, A lists one track and B lists two, the sender's first.
  auto add = [&](const std::vector<std::string>& stream_ids, const std::string& track) {
    for (const std::string& sid : stream_ids) {
      auto it = std::find_if(streams.begin(), streams.end(),
                             [&](const auto& s) { return s.first == sid; });
      // The insertion may move the vector's elements, so the iterator it returns replaces the old
      // one.
      if (it == streams.end()) it = streams.insert(streams.end(), {sid, {}});
      it->second.push_back(track);
    }
  };
  for (const SenderInput& s : ctx.input.senders) {
    // A sender without a track has no source either. Receivers have no such test: each one gets a
    // track object.
    if (s.track_id.empty()) continue;
    write_sender_track(ctx, s);
    add(s.stream_ids, ctx.track_ids["sender:" + s.id]);
  }
  for (const ReceiverInput& r : ctx.input.receivers) {
    write_receiver_track(ctx, r);
    add(r.stream_ids, ctx.track_ids["receiver:" + r.id]);
  }
  // Comes last, since a stream's track list is complete only after the senders and receivers have
  // both been walked.
  for (auto& [sid, tracks] : streams) {
    records::Stream stream;
    stream.id = "stream-" + sid;
    stream.stream_identifier = sid;
    stream.timestamp = ctx.input.timestamp_ms;
    stream.track_ids = std::move(tracks);
    ctx.out.push_back(records::write_entry(stream));
  }
}

}  // namespace ploxa::webrtc::stats::detail
