// What both publishing benchmarks share: the captured test picture, CPU time from rusage, and a
// shell command run to completion with its resource usage.
#pragma once

#include <sys/resource.h>

#include <string>
#include <vector>

#include "ploxa/webrtc/media_frames.h"

namespace ploxa::webrtc::bench {

double cpu_seconds(const rusage& r);

// videotestsrc's moving ball at width x height (60 I420 frames), captured once, so the engine
// run pays for no rendering and encodes the same picture the plain pipeline does.
std::vector<VideoFrame> capture_frames(int width, int height);

// Runs `command` through /bin/sh and waits for it; the child's resource usage.
rusage run_command(const std::string& command);

}  // namespace ploxa::webrtc::bench
