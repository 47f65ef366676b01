/*
 * Moves streaming settings between their nested and flat forms and fills in defaults.
 * to_streaming_settings builds the nested form from flat values, and effective_streaming_settings
 * flattens nested settings with each gap filled. Stream ids are UUIDs with their own parsing and
 * rendering.
 */
#include "ploxa/api_settings/streaming/settings.h"

#include "ploxa/core_types/wire_adapters.h"

namespace ploxa::api_settings {

namespace wj = wire_json;

PloxaStreamingSettings FlattenedPloxaStreamingSettings::to_streaming_settings() const {
  PloxaStreamingSettings out;
  // The video section is created only if one of its values is set. An empty section would not be
  // neutral, since effective_streaming_settings picks a smaller default size when a section
  // exists.
  if (width || height || fps || video_bitrate || background_color) {
    out.video = PloxaStreamingVideoSettings{width, height, fps, background_color, video_bitrate};
  }
  if (audio_bitrate) out.audio = PloxaStreamingAudioSettings{audio_bitrate};
  out.max_duration = max_duration;
  out.layout = layout;
  return out;
}

FlattenedPloxaStreamingSettings effective_streaming_settings(
    const std::optional<PloxaStreamingSettings>& settings, bool audio_only_recording) {
  PloxaStreamingSettings s = settings.value_or(PloxaStreamingSettings{});
  FlattenedPloxaStreamingSettings out;
  out.layout = s.layout.value_or(PloxaStreamingLayout::default_layout());
  out.audio_bitrate = s.audio && s.audio->bitrate ? *s.audio->bitrate : Bitrate{160};
  out.max_duration = s.max_duration.value_or(MaxDuration{10800});
  // The video fields stay unset in this case; both the flag and an audio-only layout are needed.
  if (audio_only_recording && out.layout->is_audio_only()) return out;
  // A video section without a size asks for 720p; no video section at all for 1080p.
  const PloxaStreamingVideoSettings video = s.video.value_or(PloxaStreamingVideoSettings{});
  // Width and height fall back separately: a section with only fps 15 gives 1280x720 at 15, and
  // one with only width 640 gives 640x720.
  out.width = video.width.value_or(s.video ? 1280 : 1920);
  out.height = video.height.value_or(s.video ? 720 : 1080);
  out.fps = video.fps.value_or(FrameRate{30});
  out.video_bitrate = video.bitrate.value_or(Bitrate{5000});
  // Alpha comes first, so this is opaque black.
  out.background_color = video.background_color.value_or(Color{255, 0, 0, 0});
  return out;
}

result::Result<StreamId, core_types::UuidParseError> StreamId::from_str(std::string_view text) {
  auto uuid = core_types::Uuid::parse(text);
  if (!uuid) return std::move(uuid).error();
  return StreamId(*uuid);
}

nlohmann::json as_user_facing(const StreamId& id) {
  return id.to_string();
}

wj::Status wire_read(wj::Tag<StreamId>, wj::Cursor c, StreamId& out) {
  // Read as participant ids are, so both fail in the same words.
  core_types::Uuid uuid;
  if (auto read = core_types::codec::read_uuid(c, uuid); !read) return read;
  out = StreamId(uuid);
  return {};
}

}  // namespace ploxa::api_settings
