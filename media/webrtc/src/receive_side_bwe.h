// The receive side's bandwidth estimate, sent to the SFU as REMB.
//
// A stream whose m-line asks for "goog-remb" feedback and carries the absolute send time (and
// not the transport-wide sequence number) gets no transport-wide feedback from us: the SFU
// learns our downlink only from what we estimate and report. Each received packet's send time
// (the abs-send-time extension, 6.18 fixed-point seconds on the SFU's clock) and arrival time
// feed the same `BandwidthEstimator` the send side uses, as if every packet had been reported
// at once: it groups them by send time, detects a queue from the growth of delay between
// groups and limits the estimate by the rate that arrived over the last second.
// The estimate goes out as a REMB message in our RTCP once a second, and at once when it has
// fallen by 3 % or more since the last one sent.
//
// Used from the receiving streaming thread (packets), the RTCP thread (sending) and the
// signalling thread (what the remote description negotiated): one lock.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "bandwidth_estimator.h"
#include "ploxa/common_utils/sync/annotated_mutex.h"

namespace ploxa::webrtc {

inline constexpr const char* kAbsSendTimeUri =
    "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time";

// The feedback control information of a REMB message (PSFB, format 15): "REMB", the number of
// SSRCs, the bitrate as an 18-bit mantissa and a 6-bit exponent (rounded down), the SSRCs.
std::vector<std::uint8_t> remb_fci(double bitrate_bps, std::span<const std::uint32_t> ssrcs);
struct Remb {
  std::uint64_t bitrate_bps = 0;
  std::vector<std::uint32_t> ssrcs;
};
// Absent when it is not a REMB message or is cut short.
std::optional<Remb> parse_remb_fci(std::span<const std::uint8_t> fci);

// The estimate from received packets and when to report it. Pure: times come from the caller.
class RembEstimate {
 public:
  // A packet that arrived at `arrival_us` (monotonic), sent at `abs_send_time` (24 bits).
  void on_packet(std::int64_t arrival_us, std::uint32_t abs_send_time, std::size_t size);
  std::optional<double> estimate_bps() const { return estimator_.estimate_bps(); }
  // Whether a report is due now: the first, a second after the last, or on a decrease.
  bool due(std::int64_t now_us) const;
  // The bitrate to report now, if a report is due; it counts as sent.
  std::optional<double> report_due(std::int64_t now_us);
  // Whether the estimate has fallen by 3 % or more since the last report.
  bool decreased() const;

 private:
  BandwidthEstimator estimator_;
  std::optional<std::uint32_t> last_abs_send_time_;
  std::int64_t send_time_us_ = 0;  // unwrapped
  std::optional<double> reported_bps_;
  std::optional<std::int64_t> reported_at_us_;
};

class ReceiveSideBwe {
 public:
  // The extension id of abs-send-time for each SSRC to read, and the SSRCs to name in the
  // report (the video streams); an empty map turns the estimate off.
  void configure(std::map<std::uint32_t, int> extension_ids, std::vector<std::uint32_t> ssrcs)
      PLOXA_EXCLUDES(mutex_);
  // A received RTP packet (decrypted); true when a report is due and RTCP should go out for
  // it early (once until it has gone).
  bool on_packet(std::int64_t now_us, GstBuffer* buffer) PLOXA_EXCLUDES(mutex_);
  // The REMB message due now, as its FCI and the SSRCs; absent when none is due.
  std::optional<std::vector<std::uint8_t>> report_due(std::int64_t now_us) PLOXA_EXCLUDES(mutex_);
  std::optional<double> estimate_bps() const PLOXA_EXCLUDES(mutex_);

  // Reads the packets arriving at rtpbin and adds the report to the RTCP each session sends.
  static void watch_rtpbin(GstElement* rtpbin, const std::shared_ptr<ReceiveSideBwe>& bwe);

 private:
  // Whether any stream is read: every received packet asks, and most calls read none.
  std::atomic<bool> active_{false};
  mutable common_utils::sync::Mutex mutex_;
  std::map<std::uint32_t, int> extension_ids_ PLOXA_GUARDED_BY(mutex_);
  std::vector<std::uint32_t> ssrcs_ PLOXA_GUARDED_BY(mutex_);
  RembEstimate estimate_ PLOXA_GUARDED_BY(mutex_);
  bool early_requested_ PLOXA_GUARDED_BY(mutex_) = false;
};

}  // namespace ploxa::webrtc
