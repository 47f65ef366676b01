// Objects of our own media: media-source, media-playout, track and stream.
#include <set>

#include "stats/translate.h"

namespace ploxa::webrtc::stats::detail {
namespace {

void write_source(Context& ctx, const SenderInput& s) {
  const std::string id = "media-source-" + s.id;
  auto o = base(ctx, "media-source", id);
  o["kind"] = kind_name(s.kind);
  o["trackIdentifier"] = s.track_id;
  if (s.kind == MediaKind::kAudio) {
    put(o, "audioLevel", s.audio_level);
    put(o, "totalAudioEnergy", s.total_audio_energy);
    put(o, "totalSamplesDuration", s.total_samples_duration);
  } else {
    put(o, "width", s.width);
    put(o, "height", s.height);
    put(o, "framesPerSecond", s.frames_per_second);
    put(o, "frames", s.frames);
  }
  ctx.out.push_back(std::move(o));
  ctx.source_ids[s.id] = id;
}

void write_playout(Context& ctx, const ReceiverInput& r) {
  const std::string id = "media-playout-" + r.id;
  auto o = base(ctx, "media-playout", id);
  o["kind"] = "audio";
  put(o, "totalSamplesDuration", r.total_samples_duration);
  ctx.out.push_back(std::move(o));
  ctx.playout_ids[r.id] = id;
}

std::optional<double> frames_sent(const SenderInput& s) {
  std::optional<double> sum;
  for (const EncodingInput& e : s.encodings) {
    if (e.frames_sent) sum = sum.value_or(0) + *e.frames_sent;
  }
  return sum;
}

void write_sender_track(Context& ctx, const SenderInput& s) {
  const std::string id = "track-sender-" + s.id;
  auto o = base(ctx, "track", id);
  o["trackIdentifier"] = s.track_id;
  o["kind"] = kind_name(s.kind);
  o["remoteSource"] = false;
  o["ended"] = s.track_ended;
  o["detached"] = false;
  o["mediaSourceId"] = ctx.source_ids[s.id];
  if (s.kind == MediaKind::kVideo) {
    put(o, "frameWidth", s.width);
    put(o, "frameHeight", s.height);
    put(o, "framesSent", frames_sent(s));
  } else {
    put(o, "audioLevel", s.audio_level);
    put(o, "totalAudioEnergy", s.total_audio_energy);
  }
  ctx.out.push_back(std::move(o));
  ctx.track_ids["sender:" + s.id] = id;
}

void write_receiver_track(Context& ctx, const ReceiverInput& r) {
  const std::string id = "track-receiver-" + r.id;
  auto o = base(ctx, "track", id);
  o["trackIdentifier"] = r.track_id;
  o["kind"] = kind_name(r.kind);
  o["remoteSource"] = true;
  o["ended"] = r.track_ended;
  o["detached"] = false;
  if (r.kind == MediaKind::kVideo) {
    put(o, "frameWidth", r.frame_width);
    put(o, "frameHeight", r.frame_height);
    put(o, "framesReceived", r.frames_received);
    put(o, "framesDecoded", r.frames_decoded);
    put(o, "framesDropped", r.frames_dropped);
  } else {
    put(o, "audioLevel", r.audio_level);
    put(o, "totalAudioEnergy", r.total_audio_energy);
    put(o, "totalSamplesReceived", r.total_samples_received);
    put(o, "concealedSamples", r.concealed_samples);
  }
  ctx.out.push_back(std::move(o));
  ctx.track_ids["receiver:" + r.id] = id;
}

}  // namespace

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
  auto add = [&](const std::vector<std::string>& stream_ids, const std::string& track) {
    for (const std::string& sid : stream_ids) {
      auto it = std::find_if(streams.begin(), streams.end(),
                             [&](const auto& s) { return s.first == sid; });
      if (it == streams.end()) it = streams.insert(streams.end(), {sid, {}});
      it->second.push_back(track);
    }
  };
  for (const SenderInput& s : ctx.input.senders) {
    if (s.track_id.empty()) continue;
    write_sender_track(ctx, s);
    add(s.stream_ids, ctx.track_ids["sender:" + s.id]);
  }
  for (const ReceiverInput& r : ctx.input.receivers) {
    write_receiver_track(ctx, r);
    add(r.stream_ids, ctx.track_ids["receiver:" + r.id]);
  }
  for (auto& [sid, tracks] : streams) {
    auto o = base(ctx, "stream", "stream-" + sid);
    o["streamIdentifier"] = sid;
    o["trackIds"] = tracks;
    ctx.out.push_back(std::move(o));
  }
}

}  // namespace ploxa::webrtc::stats::detail
