// The custom track commands' arguments: the host's track pointer (one reference taken for
// the call) and the track's name, checked in the exports' order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "args.h"
#include "ploxa/webrtc/media_stream.h"

namespace ploxa::native::ffi {

enum class TrackKind : std::uint8_t { Audio, Video };

struct CustomTrackArgs {
  std::string name;
  webrtc::MediaStreamTrack track;  // holds the reference taken for the call
};

// The pointer is checked first; no reference is taken on a failure. A pointer that is no
// track reads as null.
ArgResult<CustomTrackArgs> read_custom_track_args(TrackKind kind,
                                                  const std::optional<std::string>& name,
                                                  void* track);
ArgResult<std::string> read_custom_track_name(TrackKind kind,
                                              const std::optional<std::string>& name);

// 0 false, 1 true, anything else not given.
std::optional<bool> ignore_audio_level_arg(std::int32_t value);

}  // namespace ploxa::native::ffi
