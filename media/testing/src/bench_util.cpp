/*
 * Helpers for benchmarks: they make raw test frames, run a command and measure its CPU time, and
 * cap the rate of chosen loopback traffic. `run_command` returns the resource usage that
 * `cpu_seconds` turns into one number. Both limiters end in `limit_loopback`, which rebuilds the
 * whole queueing tree on `lo`, so one cap exists at a time and each call replaces the last.
 */
#include "ploxa/media_testing/bench_util.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace ploxa::webrtc::bench {

// User and system time are summed, since kernel work done for the process counts as its cost too.
double cpu_seconds(const rusage& r) {
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// GStreamer must be initialised before this runs. The source stops after 60 buffers, and
// `sync=false` hands them over as fast as they are made, not at the pace of their timestamps.
std::vector<VideoFrame> capture_frames(int width, int height) {
  const std::string launch =
      "videotestsrc pattern=ball num-buffers=60 ! video/x-raw,format=I420,width=" +
      std::to_string(width) + ",height=" + std::to_string(height) +
      " ! appsink name=out sync=false";
  GstElement* pipeline = gst_parse_launch(launch.c_str(), nullptr);
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  std::vector<VideoFrame> frames;
  // The pull blocks until a sample is ready and gives null at end of stream, which ends the loop.
  while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      // The bytes are copied because the mapped memory is valid only until the unmap below.
      auto data = std::make_shared<std::vector<std::uint8_t>>(map.data, map.data + map.size);
      frames.emplace_back(width, height, 0, std::move(data));
      gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  return frames;
}

rusage run_command(const std::string& command) {
  const pid_t pid = fork();
  if (pid == 0) {
    // A successful `execl` does not return; 127 is the shell's own status for a command it could
    // not run.
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  // `wait4` reports the usage of this one child, with the descendants it has waited for, where
  // `getrusage` would sum up all children so far.
  wait4(pid, &status, 0, &usage);
  return usage;
}

namespace {

// What `match` (a u32 selector such as "ip dport 4000 0xffff") picks out of lo's traffic is
// limited to `kbps`, everything else unhindered; 0 lifts the limit.
bool limit_loopback(int kbps, const std::string& match) {
  const auto shell = [](const std::string& command) { return std::system(command.c_str()) == 0; };
  (void)shell("tc qdisc del dev lo root 2>/dev/null");
  if (kbps <= 0) return true;
  const std::string rate = std::to_string(kbps) + "kbit";
  // Unmatched packets fall into class 1:20 at 10 Gbit. Matched ones go to 1:10, whose queue holds
  // a tenth of a second at the cap: 800 kbps gives 800 * 1000 / 8 / 10 = 10000 bytes, and what
  // exceeds that is dropped.
  return shell("tc qdisc add dev lo root handle 1: htb default 20 r2q 1000") &&
         shell("tc class add dev lo parent 1: classid 1:10 htb rate " + rate + " ceil " + rate +
               " burst 15k quantum 1600") &&
         shell("tc class add dev lo parent 1: classid 1:20 htb rate 10gbit quantum 60000") &&
         shell("tc qdisc add dev lo parent 1:10 handle 10: bfifo limit " +
               std::to_string(kbps * 1000 / 8 / 10)) &&
         shell("tc filter add dev lo parent 1: protocol ip u32 match " + match + " flowid 1:10");
}

}  // namespace

// Picks packets sent to the port; `limit_downlink` picks those sent from it.
bool limit_uplink(int kbps, int port) {
  return limit_loopback(kbps, "ip dport " + std::to_string(port) + " 0xffff");
}

bool limit_downlink(int kbps, int port) {
  return limit_loopback(kbps, "ip sport " + std::to_string(port) + " 0xffff");
}

}  // namespace ploxa::webrtc::bench
