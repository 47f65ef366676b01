// The renderer commands' arguments: the host's source names mapped to media tags, the
// colour format and the participant id, checked in the exports' order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "args.h"
#include "ploxa/core_types/media_tag.h"
#include "ploxa/devices/video_frame.h"

namespace ploxa::native::ffi {

// "microphone" is the camera's audio, "screenAudio" the screen's; any other text a custom
// track's name.
core_types::MediaTag audio_source_tag(const std::string& source);
// "camera" and "screenVideo" likewise.
core_types::MediaTag video_source_tag(const std::string& source);

struct AudioRendererArgs {
  core_types::PeerId peer_id;
  core_types::MediaTag media_tag;
  std::uint32_t sample_rate = 0;
};
struct VideoRendererArgs {
  core_types::PeerId peer_id;
  core_types::MediaTag media_tag;
  devices::ColorFormat color_format = devices::ColorFormat::I420;
};

ArgResult<AudioRendererArgs> read_audio_renderer_args(const std::optional<std::string>& participant,
                                                      const std::optional<std::string>& source,
                                                      std::uint32_t sample_rate);
ArgResult<VideoRendererArgs> read_video_renderer_args(const std::optional<std::string>& participant,
                                                      const std::optional<std::string>& source,
                                                      const std::optional<std::string>& format);

}  // namespace ploxa::native::ffi
