// Answering the SFU's receiver reference times; see reference_time_echo.h.
#include "reference_time_echo.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>

#include "signaling_call.h"
#include "tsan_hand_over.h"

namespace ploxa::webrtc {
namespace {

constexpr std::uint8_t kSenderReport = 200;
constexpr std::uint8_t kExtendedReport = 207;
constexpr std::uint8_t kReferenceTimeBlock = 4;   // RRT
constexpr std::uint8_t kDelaySinceLastBlock = 5;  // DLRR
// A reference time older than this is not answered: the SFU stopped sending them.
constexpr std::chrono::seconds kReferenceLifetime{10};

std::uint32_t read_u32(std::span<const std::uint8_t> data, std::size_t at) {
  return (static_cast<std::uint32_t>(data[at]) << 24) |
         (static_cast<std::uint32_t>(data[at + 1]) << 16) |
         (static_cast<std::uint32_t>(data[at + 2]) << 8) | data[at + 3];
}

void write_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Calls `each(type, packet)` for each packet of a compound RTCP packet, as far as it is whole.
template <typename Each>
void for_each_packet(std::span<const std::uint8_t> rtcp, Each each) {
  std::size_t at = 0;
  while (at + 4 <= rtcp.size()) {
    if ((rtcp[at] >> 6) != 2) return;
    const std::size_t length =
        (static_cast<std::size_t>((rtcp[at + 2] << 8) | rtcp[at + 3]) + 1) * 4;
    if (at + length > rtcp.size()) return;
    each(rtcp[at + 1], rtcp.subspan(at, length));
    at += length;
  }
}

}  // namespace

void ReferenceTimeEcho::on_received(std::span<const std::uint8_t> rtcp, Clock::time_point now) {
  std::optional<Reference> found;
  for_each_packet(rtcp, [&](std::uint8_t type, std::span<const std::uint8_t> packet) {
    if (type != kExtendedReport || packet.size() < 8) return;
    // Report blocks after the header and the reporter's SSRC: type, reserved, length in words.
    std::size_t at = 8;
    while (at + 4 <= packet.size()) {
      const std::size_t length =
          4 + 4 * static_cast<std::size_t>((packet[at + 2] << 8) | packet[at + 3]);
      if (at + length > packet.size()) return;
      if (packet[at] == kReferenceTimeBlock && length == 12) {
        const std::uint32_t seconds = read_u32(packet, at + 4);
        const std::uint32_t fraction = read_u32(packet, at + 8);
        found = Reference{read_u32(packet, 4), (seconds << 16) | (fraction >> 16), now};
      }
      at += length;
    }
  });
  if (!found) return;
  common_utils::sync::MutexLock lock(mutex_);
  last_ = found;
}

std::optional<std::vector<std::uint8_t>> ReferenceTimeEcho::answer(
    std::span<const std::uint8_t> rtcp, Clock::time_point now) {
  std::optional<Reference> last;
  {
    common_utils::sync::MutexLock lock(mutex_);
    last = last_;
  }
  if (!last || now - last->arrived > kReferenceLifetime) return std::nullopt;
  std::vector<std::uint32_t> senders;
  for_each_packet(rtcp, [&](std::uint8_t type, std::span<const std::uint8_t> packet) {
    if (type == kSenderReport && packet.size() >= 8) senders.push_back(read_u32(packet, 4));
  });
  if (senders.empty()) return std::nullopt;
  // In units of 1/65536 s, and never 0, which says no reference time was received.
  const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(now - last->arrived);
  const auto delay =
      std::max<std::uint32_t>(1, static_cast<std::uint32_t>(waited.count() * 65536 / 1000000));
  std::vector<std::uint8_t> out(rtcp.begin(), rtcp.end());
  // One extended report per stream, from that stream: the SFU takes the round trip of the
  // stream named as the report's sender. The sub-block names whom it answers, the sender of
  // the reference time.
  const std::uint8_t header[] = {0x80, kExtendedReport, 0, 5};  // 6 words, less one
  const std::uint8_t block[] = {kDelaySinceLastBlock, 0, 0, 3};  // one sub-block of 3 words
  for (const std::uint32_t ssrc : senders) {
    out.insert(out.end(), std::begin(header), std::end(header));
    write_u32(out, ssrc);
    out.insert(out.end(), std::begin(block), std::end(block));
    write_u32(out, last->reporter);
    write_u32(out, last->middle);
    write_u32(out, delay);
  }
  return out;
}

namespace {

using Echoes = std::map<guint, std::shared_ptr<ReferenceTimeEcho>>;

struct Registry {
  common_utils::sync::Mutex mutex;
  Echoes echoes PLOXA_GUARDED_BY(mutex);
  std::shared_ptr<ReferenceTimeEcho> of(guint session) PLOXA_EXCLUDES(mutex) {
    common_utils::sync::MutexLock lock(mutex);
    auto& echo = echoes[session];
    if (!echo) echo = std::make_shared<ReferenceTimeEcho>();
    return echo;
  }
};

void read_received(ReferenceTimeEcho& echo, GstBuffer* buffer) {
  GstMapInfo map;
  if (buffer == nullptr || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
  echo.on_received({map.data, map.size}, ReferenceTimeEcho::Clock::now());
  gst_buffer_unmap(buffer, &map);
}

GstPadProbeReturn on_rtcp_received(GstPad* /*pad*/, GstPadProbeInfo* info, gpointer echo_ptr) {
  const GstCallbackScope in_callback;
  tsan::taken_back(echo_ptr);
  const tsan::HandOverOnReturn hand_over(echo_ptr);  // to the probe's removal, which frees it
  auto& echo = **static_cast<std::shared_ptr<ReferenceTimeEcho>*>(echo_ptr);
  if ((GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) != 0) {
    GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
    for (guint i = 0; i < gst_buffer_list_length(list); ++i)
      read_received(echo, gst_buffer_list_get(list, i));
  } else {
    read_received(echo, GST_PAD_PROBE_INFO_BUFFER(info));
  }
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn on_rtcp_sending(GstPad* /*pad*/, GstPadProbeInfo* info, gpointer echo_ptr) {
  const GstCallbackScope in_callback;
  tsan::taken_back(echo_ptr);
  const tsan::HandOverOnReturn hand_over(echo_ptr);  // to the probe's removal, which frees it
  auto& echo = **static_cast<std::shared_ptr<ReferenceTimeEcho>*>(echo_ptr);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  GstMapInfo map;
  if (buffer == nullptr || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_PAD_PROBE_OK;
  auto answered = echo.answer({map.data, map.size}, ReferenceTimeEcho::Clock::now());
  gst_buffer_unmap(buffer, &map);
  if (!answered) return GST_PAD_PROBE_OK;
  GstBuffer* out = gst_buffer_new_allocate(nullptr, answered->size(), nullptr);
  gst_buffer_fill(out, 0, answered->data(), answered->size());
  gst_buffer_copy_into(out, buffer, GST_BUFFER_COPY_METADATA, 0, -1);
  gst_buffer_unref(buffer);
  GST_PAD_PROBE_INFO_DATA(info) = out;
  return GST_PAD_PROBE_OK;
}

void attach(GstPad* pad, std::shared_ptr<ReferenceTimeEcho> echo, GstPadProbeType type,
            GstPadProbeCallback probe) {
  auto* holder = new std::shared_ptr<ReferenceTimeEcho>(std::move(echo));
  // The probe runs on a streaming thread, which GStreamer starts under its own locks.
  tsan::handed_over(holder);
  gst_pad_add_probe(pad, type, probe, holder, [](gpointer data) {
    tsan::taken_back(data);
    delete static_cast<std::shared_ptr<ReferenceTimeEcho>*>(data);
  });
}

}  // namespace

void ReferenceTimeEcho::watch_rtpbin(GstElement* rtpbin) {
  auto on_pad_added = +[](GstElement* /*rtpbin*/, GstPad* pad, gpointer registry_ptr) {
    auto& registry = *static_cast<Registry*>(registry_ptr);
    gchar* name = gst_pad_get_name(pad);
    if (g_str_has_prefix(name, "recv_rtcp_sink_")) {
      attach(
          pad, registry.of(static_cast<guint>(std::strtoul(name + 15, nullptr, 10))),
          static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
          &on_rtcp_received);
    } else if (g_str_has_prefix(name, "send_rtcp_src_")) {
      attach(pad, registry.of(static_cast<guint>(std::strtoul(name + 14, nullptr, 10))),
             GST_PAD_PROBE_TYPE_BUFFER, &on_rtcp_sending);
    }
    g_free(name);
  };
  g_signal_connect_data(
      rtpbin, "pad-added", G_CALLBACK(on_pad_added), new Registry,
      [](gpointer data, GClosure*) { delete static_cast<Registry*>(data); }, GConnectFlags(0));
}

}  // namespace ploxa::webrtc
