// Running figures of one video encoder (one simulcast layer), for its outbound-rtp statistics:
// frames and key frames encoded, time spent encoding, the quantizers of the encoded frames,
// huge frames and the bytes the encoder's target allowed. A frame's figures change together,
// so a report never counts a key frame without its size (it did, with the key frames counted
// apart).
//
// Probes on the encoder's pads feed it on the streaming threads: `on_input` as a frame enters
// the encoder, `on_output` as a coded frame leaves it. A frame is matched by its presentation
// time (frames the encoder skipped are dropped from the front, as our encoders hand frames out
// in order). A frame is huge when it is at least 2.5 times the mean size of the 30 frames
// before it. The target of a frame is the encoder's bitrate over the time since the previous
// frame (its presentation times; the first frame counts a thirtieth of a second). The
// statistics read the figures on the signalling thread; one mutex guards them.
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>

#include "ploxa/common_utils/sync/annotated_mutex.h"

namespace ploxa::webrtc::stats {

class EncodeCounters {
 public:
  using Clock = std::chrono::steady_clock;

  struct Figures {
    double frames_encoded = 0;
    double key_frames_encoded = 0;
    double total_encode_time = 0;  // seconds
    double huge_frames_sent = 0;
    double total_encoded_bytes_target = 0;
    std::optional<double> qp_sum;  // nothing until a coded frame's QP was read
  };

  void on_input(GstClockTime pts, Clock::time_point now) PLOXA_EXCLUDES(mutex_);
  // A coded frame of `size` bytes, a key frame when `key`; `bitrate_bps` the encoder's target
  // when it was coded.
  void on_output(GstClockTime pts, std::size_t size, bool key, std::optional<int> qp,
                 double bitrate_bps, Clock::time_point now) PLOXA_EXCLUDES(mutex_);
  // Nothing before the first coded frame.
  std::optional<Figures> figures() const PLOXA_EXCLUDES(mutex_);

 private:
  static constexpr std::size_t kMaxPending = 64;
  static constexpr std::size_t kSizeWindow = 30;
  static constexpr double kHugeFactor = 2.5;

  mutable common_utils::sync::Mutex mutex_;
  std::optional<Figures> figures_ PLOXA_GUARDED_BY(mutex_);
  struct Entered {
    GstClockTime pts;
    Clock::time_point in;
  };
  std::deque<Entered> pending_ PLOXA_GUARDED_BY(mutex_);
  std::deque<double> sizes_ PLOXA_GUARDED_BY(mutex_);
  double sizes_sum_ PLOXA_GUARDED_BY(mutex_) = 0;
  GstClockTime last_pts_ PLOXA_GUARDED_BY(mutex_) = GST_CLOCK_TIME_NONE;
};

}  // namespace ploxa::webrtc::stats
