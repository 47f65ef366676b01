// Running figures of one video receiver's decoder, for its inbound-rtp statistics: key frames
// decoded, time spent decoding, frames dropped before or in decoding, the time between decoded
// frames, and freezes.
//
// Probes on the decoder's pads feed it on the streaming thread: `on_input` as a frame enters
// the decoder, `on_output` as a decoded frame leaves it. A frame is matched by its
// presentation time; frames that entered before a decoded one and never came out (the
// decoder dropped them, as after a loss until the next key frame) count as dropped, since our
// decoders hand frames out in order (no B-frames). A freeze is a gap between decoded frames
// longer than three mean frame gaps and than the mean plus 150 ms, the mean taken over the
// last 30 gaps; a gap of 5 s or more is a pause instead (the stream stopped, as when the SFU
// pauses it), never a freeze. The quantizers of the frames handed to the decoder (`on_qp`) are
// summed as they enter: a decoder's output is not always matched to its input by time. The
// statistics read the figures on the signalling thread; one mutex guards them.
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <deque>
#include <optional>

#include "ploxa/common_utils/sync/annotated_mutex.h"

namespace ploxa::webrtc::stats {

class DecodeCounters {
 public:
  using Clock = std::chrono::steady_clock;

  struct Figures {
    double key_frames_decoded = 0;
    double total_decode_time = 0;  // seconds
    double frames_dropped = 0;
    double freeze_count = 0;
    double total_freezes_duration = 0;  // seconds
    double pause_count = 0;
    double total_pauses_duration = 0;    // seconds
    double total_inter_frame_delay = 0;  // seconds between decoded frames, pauses included
    std::optional<double> qp_sum;        // nothing until a frame's QP was read
  };

  // `key_frame`: the frame decodes on its own (no delta-unit flag from the depayloader or
  // parser).
  void on_input(GstClockTime pts, bool key_frame, Clock::time_point now) {
    common_utils::sync::MutexLock lock(mutex_);
    pending_.push_back({pts, now, key_frame});
    // A decoder that keeps nothing back never holds this many; bounded all the same.
    if (pending_.size() > kMaxPending) {
      pending_.pop_front();
      figures_.frames_dropped += 1;
    }
  }

  // The QP read from a frame entering the decoder.
  void on_qp(int qp) {
    common_utils::sync::MutexLock lock(mutex_);
    figures_.qp_sum = figures_.qp_sum.value_or(0) + qp;
  }

  void on_output(GstClockTime pts, Clock::time_point now) {
    common_utils::sync::MutexLock lock(mutex_);
    // A decoder never lets its output's time go back: a frame that entered with an earlier time
    // than the last one out (the jitter buffer's times step back after a stall now and then)
    // comes out at the last one's time, and is matched in order.
    const bool restamped =
        GST_CLOCK_TIME_IS_VALID(pts) && GST_CLOCK_TIME_IS_VALID(last_pts_) && pts <= last_pts_;
    while (!restamped && !pending_.empty() && GST_CLOCK_TIME_IS_VALID(pts) &&
           pending_.front().pts < pts) {
      pending_.pop_front();
      figures_.frames_dropped += 1;
    }
    if (GST_CLOCK_TIME_IS_VALID(pts)) last_pts_ = pts;
    // A frame that entered without a time is matched in order: the decoder stamps it itself.
    if (!pending_.empty() && (restamped || pending_.front().pts == pts ||
                              !GST_CLOCK_TIME_IS_VALID(pending_.front().pts))) {
      figures_.total_decode_time +=
          std::chrono::duration<double>(now - pending_.front().in).count();
      if (pending_.front().key_frame) figures_.key_frames_decoded += 1;
      pending_.pop_front();
    }
    if (last_output_) {
      const double gap = std::chrono::duration<double>(now - *last_output_).count();
      figures_.total_inter_frame_delay += gap;
      if (gap >= kPauseSeconds) {
        figures_.pause_count += 1;
        figures_.total_pauses_duration += gap;
      } else if (gaps_.size() >= kFreezeWindow) {
        const double mean = gaps_sum_ / static_cast<double>(gaps_.size());
        if (gap > 3 * mean && gap > mean + 0.150) {
          figures_.freeze_count += 1;
          figures_.total_freezes_duration += gap;
        }
      }
      gaps_.push_back(gap);
      gaps_sum_ += gap;
      if (gaps_.size() > kFreezeWindow) {
        gaps_sum_ -= gaps_.front();
        gaps_.pop_front();
      }
    }
    last_output_ = now;
    started_ = true;
  }

  // Nothing before the first decoded frame.
  std::optional<Figures> figures() const {
    common_utils::sync::MutexLock lock(mutex_);
    if (!started_) return std::nullopt;
    return figures_;
  }

 private:
  static constexpr std::size_t kMaxPending = 64;
  static constexpr std::size_t kFreezeWindow = 30;
  static constexpr double kPauseSeconds = 5.0;

  mutable common_utils::sync::Mutex mutex_;
  Figures figures_ PLOXA_GUARDED_BY(mutex_);
  bool started_ PLOXA_GUARDED_BY(mutex_) = false;
  struct Entered {
    GstClockTime pts;
    Clock::time_point in;
    bool key_frame;
  };
  std::deque<Entered> pending_ PLOXA_GUARDED_BY(mutex_);
  std::optional<Clock::time_point> last_output_ PLOXA_GUARDED_BY(mutex_);
  GstClockTime last_pts_ PLOXA_GUARDED_BY(mutex_) = GST_CLOCK_TIME_NONE;  // the last one out
  std::deque<double> gaps_ PLOXA_GUARDED_BY(mutex_);
  double gaps_sum_ PLOXA_GUARDED_BY(mutex_) = 0;
};

}  // namespace ploxa::webrtc::stats
