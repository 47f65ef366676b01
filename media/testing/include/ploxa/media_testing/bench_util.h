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

// Limits what goes to `port` on loopback to `kbps` (a queue of 100 ms at that rate), or lifts
// the limit (0): tc's htb on lo, with everything else unhindered. Only for a program or test
// in a network namespace of its own: it replaces lo's root queueing discipline.
bool limit_uplink(int kbps, int port);

// The same for what comes from `port` (an SFU transport's, towards its client): the client's
// downlink. One limit at a time: each replaces the other.
bool limit_downlink(int kbps, int port);

// Runs `command` through /bin/sh and waits for it; the child's resource usage.
rusage run_command(const std::string& command);

}  // namespace ploxa::webrtc::bench
