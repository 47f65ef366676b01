// Transport-wide feedback from every packet's arrival; see arrival_feedback.h.
#include "arrival_feedback.h"

#include <gst/rtp/rtp.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "ploxa/common_utils/sync/annotated_mutex.h"
#include "receive_session_hooks.h"
#include "signaling_call.h"
#include "tsan_hand_over.h"

namespace ploxa::webrtc {
namespace {

constexpr std::int64_t kFeedbackReferenceUs = 64'000;
constexpr std::int64_t kFeedbackDeltaUs = 250;
constexpr std::size_t kFeedbackHeaderBytes = 8;  // base, count, reference time, feedback count
// Arrivals kept while no RTCP goes out; the oldest go first.
constexpr std::size_t kMaxArrivalsKept = 4 * ArrivalFeedback::kMaxStatuses;

std::int64_t floor_divide(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

void put_be16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v & 0xff));
}

// The packet status chunks for `symbols`: a run-length chunk for a long run of one status,
// otherwise a vector of 14 one-bit or 7 two-bit symbols. A vector's slots past the last status
// are left "not received", which readers ignore. Every chunk but the last covers at least 7.
void put_status_chunks(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& symbols) {
  std::size_t i = 0;
  const std::size_t n = symbols.size();
  while (i < n) {
    std::size_t run = 1;
    while (i + run < n && symbols[i + run] == symbols[i] && run < 8191) ++run;
    const std::size_t window = std::min<std::size_t>(14, n - i);
    const bool large =
        std::any_of(symbols.begin() + static_cast<long>(i),
                    symbols.begin() + static_cast<long>(i + window), [](auto s) { return s == 2; });
    if (run >= 14 || (large && run >= 7)) {
      put_be16(out, static_cast<std::uint16_t>((symbols[i] << 13) | run));
      i += run;
    } else if (!large) {
      std::uint16_t chunk = 0x8000;
      for (std::size_t k = 0; k < window; ++k)
        chunk |= static_cast<std::uint16_t>(symbols[i + k] << (13 - k));
      put_be16(out, chunk);
      i += 14;
    } else {
      std::uint16_t chunk = 0xC000;
      for (std::size_t k = 0; k < 7 && i + k < n; ++k)
        chunk |= static_cast<std::uint16_t>(symbols[i + k] << (2 * (6 - k)));
      put_be16(out, chunk);
      i += 7;
    }
  }
}

}  // namespace

bool ArrivalFeedback::on_packet(std::uint16_t sequence, std::uint32_t ssrc,
                                std::int64_t arrival_us) {
  const std::int64_t number =
      highest_
          ? *highest_ + static_cast<std::int16_t>(sequence - static_cast<std::uint16_t>(*highest_))
          : sequence;
  if (!highest_ || number > *highest_) highest_ = number;
  // Already reported (as lost, since it comes only now).
  if (next_ && number < *next_) return false;
  if (media_ssrc_ == 0) media_ssrc_ = ssrc;
  arrivals_.emplace(number, arrival_us);
  if (arrivals_.size() > kMaxArrivalsKept) {
    next_ = std::next(arrivals_.begin())->first;
    arrivals_.erase(arrivals_.begin());
  }
  return !std::exchange(asked_, true);
}

std::optional<std::vector<std::uint8_t>> ArrivalFeedback::take(std::size_t max_bytes) {
  asked_ = false;
  if (arrivals_.empty()) return std::nullopt;
  const auto& [first, first_arrival] = *arrivals_.begin();
  // From where the last message ended, so the packets lost since are reported too; a gap
  // wider than a message (a restart) starts at the first that arrived.
  const std::int64_t base =
      next_ && first - *next_ < static_cast<std::int64_t>(kMaxStatuses) ? *next_ : first;
  const std::int64_t reference = floor_divide(first_arrival, kFeedbackReferenceUs);
  std::int64_t clock = reference * kFeedbackReferenceUs;
  std::vector<std::uint8_t> symbols;
  std::vector<std::uint8_t> deltas;
  std::int64_t last = base - 1;  // the last number the message covers
  auto it = arrivals_.begin();
  for (std::int64_t number = base; it != arrivals_.end() && symbols.size() < kMaxStatuses;
       ++number) {
    if (number < it->first) {
      symbols.push_back(0);
      continue;
    }
    const std::int64_t ticks = floor_divide(it->second - clock, kFeedbackDeltaUs);
    const bool small = ticks >= 0 && ticks <= 0xff;
    // A delta beyond 16 bits (8 s) starts the next message, with its own reference.
    if (!small && (ticks < INT16_MIN || ticks > INT16_MAX)) break;
    const std::size_t n = symbols.size() + 1;
    const std::size_t bound =
        kFeedbackHeaderBytes + 2 * ((n + 6) / 7) + deltas.size() + (small ? 1 : 2) + 3;
    if (bound > max_bytes) break;
    symbols.push_back(small ? 1 : 2);
    if (small) {
      deltas.push_back(static_cast<std::uint8_t>(ticks));
    } else {
      put_be16(deltas, static_cast<std::uint16_t>(static_cast<std::int16_t>(ticks)));
    }
    clock += ticks * kFeedbackDeltaUs;
    last = number;
    ++it;
  }
  if (last < base) return std::nullopt;
  symbols.resize(static_cast<std::size_t>(last - base + 1));
  std::vector<std::uint8_t> out;
  put_be16(out, static_cast<std::uint16_t>(base));
  put_be16(out, static_cast<std::uint16_t>(symbols.size()));
  const auto ref = static_cast<std::uint32_t>(reference) & 0xffffff;
  out.push_back(static_cast<std::uint8_t>(ref >> 16));
  out.push_back(static_cast<std::uint8_t>(ref >> 8));
  out.push_back(static_cast<std::uint8_t>(ref));
  out.push_back(feedback_count_++);
  put_status_chunks(out, symbols);
  out.insert(out.end(), deltas.begin(), deltas.end());
  while (out.size() % 4 != 0) out.push_back(0);
  next_ = last + 1;
  arrivals_.erase(arrivals_.begin(), arrivals_.upper_bound(last));
  return out;
}

double FeedbackPacer::received_bps(std::int64_t now_us) {
  while (!window_.empty() && window_.front().first <= now_us - kRateWindowUs) {
    window_bytes_ -= window_.front().second;
    window_.pop_front();
  }
  return 8.0 * static_cast<double>(window_bytes_) * 1e6 / static_cast<double>(kRateWindowUs);
}

void FeedbackPacer::on_received(std::int64_t now_us, std::size_t bytes) {
  window_.emplace_back(now_us, bytes);
  window_bytes_ += bytes;
  (void)received_bps(now_us);  // keeps the window a second long
}

void FeedbackPacer::on_sent(std::int64_t now_us, std::size_t bytes) {
  const double rate = received_bps(now_us);
  const double share_us = 8.0 * static_cast<double>(bytes) * 1e6 / (kShare * rate);
  const std::int64_t interval =
      rate > 0 && share_us < static_cast<double>(kMaxIntervalUs)
          ? std::max(kMinIntervalUs, static_cast<std::int64_t>(std::llround(share_us)))
          : kMaxIntervalUs;
  due_us_ = now_us + interval;
}

namespace {

// What SRTCP adds to each packet on the wire: its index and authentication tag.
constexpr std::size_t kSrtcpTrailerBytes = 4 + 10;

// One rtpbin session's writer, shared by its receiving probe, its RTCP handler and the timer
// that asks for its next RTCP.
struct SessionFeedback {
  explicit SessionFeedback(std::shared_ptr<ArrivalFeedbackSessions> s) : sessions(std::move(s)) {
    g_weak_ref_init(&session, nullptr);
  }
  ~SessionFeedback() { g_weak_ref_clear(&session); }
  SessionFeedback(const SessionFeedback&) = delete;
  SessionFeedback& operator=(const SessionFeedback&) = delete;

  std::shared_ptr<ArrivalFeedbackSessions> sessions;
  // rtpbin's internal session, asked for RTCP when the pacer lets it.
  GWeakRef session;
  // Arrivals count from the session's start, so the reference time (24 bits of 64 ms) does
  // not wrap in any call.
  const std::int64_t epoch_us = g_get_monotonic_time();
  common_utils::sync::Mutex mutex;
  ArrivalFeedback feedback PLOXA_GUARDED_BY(mutex);
  FeedbackPacer pacer PLOXA_GUARDED_BY(mutex);
};

using SessionHolder = std::shared_ptr<SessionFeedback>;

// The mark of the RTCP packets that carry our messages (a flag free for media use).
constexpr auto kOurFeedback = static_cast<GstBufferFlags>(GST_BUFFER_FLAG_LAST);

// Whether `buffer` carries a transport-wide number; then reads it into `sequence`.
bool read_transport_sequence(GstBuffer* buffer, int id, std::uint16_t& sequence,
                             std::uint32_t& ssrc) {
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) return false;
  gpointer data = nullptr;
  guint length = 0;
  const bool found = gst_rtp_buffer_get_extension_onebyte_header(&rtp, static_cast<guint8>(id), 0,
                                                                 &data, &length) &&
                     length == 2;
  if (found) {
    const auto* b = static_cast<const std::uint8_t*>(data);
    sequence = static_cast<std::uint16_t>((b[0] << 8) | b[1]);
    ssrc = gst_rtp_buffer_get_ssrc(&rtp);
  }
  gst_rtp_buffer_unmap(&rtp);
  return found;
}

void ask_for_rtcp(SessionFeedback& s) {
  if (GObject* internal = static_cast<GObject*>(g_weak_ref_get(&s.session))) {
    g_signal_emit_by_name(internal, "send-rtcp", ArrivalFeedbackSessions::kFeedbackDelay);
    g_object_unref(internal);
  }
}

// How early the clock may wake us.
constexpr std::int64_t kTimerSlackUs = 1'000;

// Asks for the session's RTCP once the pacer lets it, `after_us` from now.
void ask_for_rtcp_after(const SessionHolder& s, std::int64_t after_us) {
  if (after_us <= 0) {
    ask_for_rtcp(*s);
    return;
  }
  GstClock* clock = gst_system_clock_obtain();
  GstClockID id = gst_clock_new_single_shot_id(
      clock, gst_clock_get_time(clock) + static_cast<GstClockTime>(after_us) * GST_USECOND);
  auto* holder = new SessionHolder(s);
  tsan::handed_over(holder);
  gst_clock_id_wait_async(
      id,
      [](GstClock*, GstClockTime, GstClockID, gpointer data) -> gboolean {
        tsan::taken_back(data);
        const tsan::HandOverOnReturn hand_over(data);  // to the destroy notify
        SessionFeedback& session = **static_cast<SessionHolder*>(data);
        {
          // An RTCP packet of the session's own may have taken the feedback meanwhile; then
          // the next packet to arrive asks again, for the interval that packet began.
          common_utils::sync::MutexLock lock(session.mutex);
          const std::int64_t now = g_get_monotonic_time() - session.epoch_us;
          if (!session.feedback.pending() || session.pacer.due_us() > now + kTimerSlackUs)
            return TRUE;
        }
        ask_for_rtcp(session);
        return TRUE;
      },
      holder,
      [](gpointer data) {
        tsan::taken_back(data);
        delete static_cast<SessionHolder*>(data);
      });
  gst_clock_id_unref(id);
  gst_object_unref(clock);
}

GstPadProbeReturn on_arrival(GstPad* /*pad*/, GstPadProbeInfo* info, gpointer holder) {
  const GstCallbackScope in_callback;
  tsan::taken_back(holder);
  const tsan::HandOverOnReturn hand_over(holder);  // to the probe's removal, which frees it
  SessionFeedback& s = **static_cast<SessionHolder*>(holder);
  const int id = s.sessions->extension_id();
  if (id == 0) return GST_PAD_PROBE_OK;
  const std::int64_t now = g_get_monotonic_time() - s.epoch_us;
  bool ask = false;
  std::int64_t wait = 0;
  const auto add = [&](GstBuffer* buffer) {
    std::uint16_t sequence = 0;
    std::uint32_t ssrc = 0;
    const bool numbered = read_transport_sequence(buffer, id, sequence, ssrc);
    common_utils::sync::MutexLock lock(s.mutex);
    s.pacer.on_received(now, gst_buffer_get_size(buffer));
    if (numbered && s.feedback.on_packet(sequence, ssrc, now)) {
      ask = true;
      wait = s.pacer.wait_us(now);
    }
  };
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
    for (guint i = 0; i < gst_buffer_list_length(list); ++i) add(gst_buffer_list_get(list, i));
  } else {
    add(GST_PAD_PROBE_INFO_BUFFER(info));
  }
  // The session's next RTCP carries the message, once the interval since the last is over.
  if (ask) ask_for_rtcp_after(*static_cast<SessionHolder*>(holder), wait);
  return GST_PAD_PROBE_OK;
}

// rtpsession's "on-sending-rtcp": the compound packet about to leave, ours to add to.
gboolean add_feedback_to_rtcp(GObject* /*session*/, GstBuffer* buffer, gboolean /*early*/,
                              gpointer holder) {
  const GstCallbackScope in_callback;
  tsan::taken_back(holder);
  const tsan::HandOverOnReturn hand_over(holder);  // to the session's finalize, which frees it
  SessionFeedback& s = **static_cast<SessionHolder*>(holder);
  common_utils::sync::MutexLock lock(s.mutex);
  GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
  if (!gst_rtcp_buffer_map(buffer, GST_MAP_READWRITE, &rtcp)) return FALSE;
  // In an early packet of reduced size rtpsession's own message may come first: it goes, unless
  // it is all the packet holds and we add nothing (then the packet is dropped on its way out).
  const auto own = [](GstRTCPPacket* p) {
    return gst_rtcp_packet_get_type(p) == GST_RTCP_TYPE_RTPFB &&
           gst_rtcp_packet_fb_get_type(p) == GST_RTCP_RTPFB_TYPE_TWCC;
  };
  GstRTCPPacket at;
  int total = 0;
  int theirs = 0;
  for (bool more = gst_rtcp_buffer_get_first_packet(&rtcp, &at); more;
       more = gst_rtcp_packet_move_to_next(&at)) {
    ++total;
    if (own(&at)) ++theirs;
  }
  const bool pending = s.feedback.pending();
  if (theirs > 0 && (pending || theirs < total)) {
    bool more = gst_rtcp_buffer_get_first_packet(&rtcp, &at);
    while (more) more = own(&at) ? gst_rtcp_packet_remove(&at) : gst_rtcp_packet_move_to_next(&at);
  }
  if (!pending) {
    gst_rtcp_buffer_unmap(&rtcp);
    return FALSE;
  }
  const guint32 sender = compound_sender_ssrc(rtcp);
  constexpr std::size_t kFeedbackHead = 12;  // RTCP header, sender and media SSRC
  bool added = false;
  GstRTCPPacket packet;
  while (s.feedback.pending() && gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_RTPFB, &packet)) {
    // What the buffer can still take (its size so far is what it holds); the checks that
    // add to it want a word to spare.
    const std::size_t space = rtcp.map.maxsize - packet.offset;
    const auto fci =
        space > kFeedbackHead + 4 ? s.feedback.take(space - kFeedbackHead - 4) : std::nullopt;
    if (!fci) {
      gst_rtcp_packet_remove(&packet);
      break;
    }
    gst_rtcp_packet_fb_set_type(&packet, GST_RTCP_RTPFB_TYPE_TWCC);
    gst_rtcp_packet_fb_set_sender_ssrc(&packet, sender);
    gst_rtcp_packet_fb_set_media_ssrc(&packet, s.feedback.media_ssrc());
    if (!gst_rtcp_packet_fb_set_fci_length(&packet, static_cast<guint16>(fci->size() / 4))) {
      gst_rtcp_packet_remove(&packet);
      break;
    }
    std::copy(fci->begin(), fci->end(), gst_rtcp_packet_fb_get_fci(&packet));
    added = true;
  }
  gst_rtcp_buffer_unmap(&rtcp);
  if (added) {
    s.pacer.on_sent(g_get_monotonic_time() - s.epoch_us,
                    gst_buffer_get_size(buffer) + kSrtcpTrailerBytes);
  }
  // An early packet in reduced size may start with our message: marked as ours on its way out.
  if (added) GST_BUFFER_FLAG_SET(buffer, kOurFeedback);
  // An early packet that carries feedback is not to be suppressed.
  return added ? TRUE : FALSE;
}

// rtpsession's own transport-wide feedback leaves as RTCP packets of their own: dropped while
// we write it. The packets that carry ours bear the mark.
GstPadProbeReturn drop_session_feedback(GstPad* /*pad*/, GstPadProbeInfo* info, gpointer holder) {
  tsan::taken_back(holder);
  const tsan::HandOverOnReturn hand_over(holder);  // to the probe's removal, which frees it
  const auto& sessions = *static_cast<std::shared_ptr<ArrivalFeedbackSessions>*>(holder);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (buffer == nullptr || sessions->extension_id() == 0 ||
      GST_BUFFER_FLAG_IS_SET(buffer, kOurFeedback))
    return GST_PAD_PROBE_OK;
  std::uint8_t head[2] = {0, 0};
  if (gst_buffer_extract(buffer, 0, head, 2) != 2) return GST_PAD_PROBE_DROP;  // emptied
  const bool own_feedback = head[1] == GST_RTCP_TYPE_RTPFB && (head[0] & 0x1f) == 15;
  return own_feedback ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

}  // namespace

void ArrivalFeedbackSessions::watch_rtpbin(
    GstElement* rtpbin, const std::shared_ptr<ArrivalFeedbackSessions>& sessions) {
  using SessionsHolder = std::shared_ptr<ArrivalFeedbackSessions>;
  auto on_pad_added = +[](GstElement* bin, GstPad* pad, gpointer data) {
    const auto& shared = *static_cast<SessionsHolder*>(data);
    gchar* name = gst_pad_get_name(pad);
    if (g_str_has_prefix(name, "send_rtcp_src_")) {
      auto* holder = new SessionsHolder(shared);
      tsan::handed_over(holder);  // to the probe, on the session's RTCP thread
      gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &drop_session_feedback, holder,
                        [](gpointer p) {
                          tsan::taken_back(p);
                          delete static_cast<SessionsHolder*>(p);
                        });
    } else if (g_str_has_prefix(name, "recv_rtp_sink_")) {
      auto session = std::make_shared<SessionFeedback>(shared);
      GObject* internal = receive_session(bin, name);
      if (internal != nullptr) {
        g_weak_ref_set(&session->session, internal);
        g_object_set(internal, "twcc-feedback-interval",
                     ArrivalFeedbackSessions::kSessionFeedbackInterval, nullptr);
      }
      hook_receive_session(pad, internal, session, &on_arrival, G_CALLBACK(add_feedback_to_rtcp));
      if (internal != nullptr) g_object_unref(internal);
    }
    g_free(name);
  };
  g_signal_connect_data(
      rtpbin, "pad-added", G_CALLBACK(on_pad_added), new SessionsHolder(sessions),
      [](gpointer data, GClosure*) { delete static_cast<SessionsHolder*>(data); },
      GConnectFlags(0));
}

}  // namespace ploxa::webrtc
