// Local send delay of RTP packets; see send_delay.h.
#include "stats/send_delay.h"

#include <gst/rtp/gstrtpbuffer.h>

#include <chrono>
#include <string_view>

#include "tsan_hand_over.h"

namespace ploxa::webrtc::stats {
namespace {

using DelayHolder = std::shared_ptr<PacketSendDelay>;

// Times RTP packets between two points: a pad probe stamps them by SSRC and sequence number, and
// on_socket reads the same two values from the raw header and adds the elapsed time to the
// stream's sum. Both ends must use one clock, so callers of on_socket and on_sent have to pass
// steady-clock microseconds, as the probe does. mutex_ guards the map they share, and the probe's
// own shared_ptr keeps the PacketSendDelay alive while it is installed.
std::int64_t steady_now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void stamp_one(PacketSendDelay& delay, GstBuffer* buffer, std::int64_t now) {
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  // A buffer that does not map as RTP gets no stamp, and must not be unmapped either.
  if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) return;
  delay.on_packetized(gst_rtp_buffer_get_ssrc(&rtp), gst_rtp_buffer_get_seq(&rtp), now);
  gst_rtp_buffer_unmap(&rtp);
}

GstPadProbeReturn stamp_packets(GstPad* /*pad*/, GstPadProbeInfo* info, gpointer holder) {
  tsan::taken_back(holder);
  const tsan::HandOverOnReturn hand_over(holder);  // to the probe's removal, which frees it
  PacketSendDelay& delay = **static_cast<DelayHolder*>(holder);
  // Read once, so all packets of a buffer list share one stamp.
  const std::int64_t now = steady_now_us();
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
    for (guint i = 0; i < gst_buffer_list_length(list); ++i)
      stamp_one(delay, gst_buffer_list_get(list, i), now);
  } else {
    stamp_one(delay, GST_PAD_PROBE_INFO_BUFFER(info), now);
  }
  return GST_PAD_PROBE_OK;
}

}  // namespace

void PacketSendDelay::on_packetized(std::uint32_t ssrc, std::uint16_t sequence,
                                    std::int64_t now_us) {
  common_utils::sync::MutexLock lock(mutex_);
  Stamps& s = streams_[ssrc];
  // Each stream is a ring of 512 slots. Sequences 1000 and 1512 both land in slot 488, the later
  // replacing the earlier. As 65536 is a multiple of 512, the wrap from 65535 (slot 511) to 0
  // (slot 0) stays in step.
  s.at[sequence % kHistory] = now_us;
  s.sequence[sequence % kHistory] = sequence;
}

void PacketSendDelay::on_sent(std::uint32_t ssrc, std::uint16_t sequence, std::int64_t now_us) {
  common_utils::sync::MutexLock lock(mutex_);
  auto it = streams_.find(ssrc);
  if (it == streams_.end()) return;
  Stamps& s = it->second;
  std::int64_t& at = s.at[sequence % kHistory];
  // A zero time means never stamped or already counted; a different sequence means the slot was
  // reused.
  if (at == 0 || s.sequence[sequence % kHistory] != sequence) return;
  if (now_us >= at) {
    s.figures.total_seconds += static_cast<double>(now_us - at) / 1e6;
    s.figures.packets += 1;
  }
  // Clears the slot through the reference, so sending the same sequence again adds nothing.
  at = 0;
}

std::map<std::uint32_t, PacketSendDelay::Stream> PacketSendDelay::streams() const {
  common_utils::sync::MutexLock lock(mutex_);
  std::map<std::uint32_t, Stream> out;
  for (const auto& [ssrc, s] : streams_) out[ssrc] = s.figures;
  return out;
}

void PacketSendDelay::on_socket(const std::uint8_t* data, std::size_t size, std::int64_t now_us) {
  // RTP and RTCP start with version 2 (128..191); RTCP's packet types 200..204 read as 72..76.
  if (size < 12 || data[0] < 128 || data[0] > 191) return;
  const int type = data[1] & 0x7f;
  if (type >= 72 && type <= 76) return;
  // Header fields are big-endian: bytes 0x12 0x34 give 4660.
  const auto sequence = static_cast<std::uint16_t>((data[2] << 8) | data[3]);
  const std::uint32_t ssrc = (static_cast<std::uint32_t>(data[8]) << 24) |
                             (static_cast<std::uint32_t>(data[9]) << 16) |
                             (static_cast<std::uint32_t>(data[10]) << 8) | data[11];
  on_sent(ssrc, sequence, now_us);
}

void PacketSendDelay::watch_send_branch(GstPad* branch_src,
                                        const std::shared_ptr<PacketSendDelay>& delay) {
  GstPad* pad = nullptr;
  if (GstElement* parent = gst_pad_get_parent_element(branch_src)) {
    GstElementFactory* factory = gst_element_get_factory(parent);
    if (factory != nullptr &&
        std::string_view(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory))) == "queue") {
      pad = gst_element_get_static_pad(parent, "sink");
    }
    gst_object_unref(parent);
  }
  // Takes a reference so that both ways of finding the pad own one, which the single unref at the
  // end releases.
  if (pad == nullptr) pad = GST_PAD(gst_object_ref(branch_src));
  // Owned by the probe; the destroy callback deletes it when the probe goes.
  auto* holder = new DelayHolder(delay);
  // The probe runs on a streaming thread, which GStreamer starts under its own locks.
  tsan::handed_over(holder);
  gst_pad_add_probe(
      pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      &stamp_packets, holder, [](gpointer data) {
        tsan::taken_back(data);
        delete static_cast<DelayHolder*>(data);
      });
  gst_object_unref(pad);
}

}  // namespace ploxa::webrtc::stats
