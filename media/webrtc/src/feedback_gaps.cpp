// Widening transport-wide feedback over the packets lost between messages; see feedback_gaps.h.
#include "feedback_gaps.h"

#include <algorithm>
#include <cstring>

namespace ploxa::webrtc {
namespace {

constexpr std::size_t kHeader = 4;        // V/P/FMT, PT, length
constexpr std::size_t kFeedbackHead = 8;  // sender and media SSRC
constexpr std::size_t kFciHead = 8;       // base, count, reference time, feedback count

std::uint16_t read_u16(std::span<const std::uint8_t> data, std::size_t at) {
  return static_cast<std::uint16_t>((data[at] << 8) | data[at + 1]);
}

void write_u16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value & 0xff));
}

// Where the receive deltas of a feedback message with `count` statuses end (its padding
// begins); nullopt when it runs past its end or uses the reserved symbol.
std::optional<std::size_t> deltas_end(std::span<const std::uint8_t> fci, std::size_t count) {
  std::size_t at = kFciHead;
  std::size_t covered = 0;
  std::size_t deltas = 0;
  const auto add = [&](unsigned symbol, std::size_t times) {
    times = std::min(times, count - covered);
    covered += times;
    deltas += symbol == 1 ? times : symbol == 2 ? 2 * times : 0;
    return symbol != 3 || times == 0;
  };
  while (covered < count) {
    if (at + 2 > fci.size()) return std::nullopt;
    const std::uint16_t chunk = read_u16(fci, at);
    at += 2;
    if ((chunk & 0x8000) == 0) {
      if (!add((chunk >> 13) & 3, chunk & 0x1fff)) return std::nullopt;
    } else if ((chunk & 0x4000) == 0) {
      for (int i = 0; i < 14; ++i) add((chunk >> (13 - i)) & 1, 1);
    } else {
      for (int i = 0; i < 7; ++i)
        if (!add((chunk >> (2 * (6 - i))) & 3, 1)) return std::nullopt;
    }
  }
  if (at + deltas > fci.size()) return std::nullopt;
  return at + deltas;
}

// The feedback message `fci` widened by `gap` packets not received before its first one,
// padded to whole words.
std::vector<std::uint8_t> widened(std::span<const std::uint8_t> fci, std::size_t end,
                                  std::uint16_t base, std::uint16_t gap) {
  std::vector<std::uint8_t> out;
  out.reserve(fci.size() + 4);
  write_u16(out, base);
  write_u16(out, static_cast<std::uint16_t>(read_u16(fci, 2) + gap));
  out.insert(out.end(), fci.begin() + 4, fci.begin() + kFciHead);
  write_u16(out, gap);  // a run-length chunk of "not received"
  out.insert(out.end(), fci.begin() + kFciHead, fci.begin() + static_cast<long>(end));
  while (out.size() % 4 != 0) out.push_back(0);
  return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> FeedbackGaps::widen(std::span<const std::uint8_t> rtcp) {
  std::vector<std::uint8_t> out;
  bool changed = false;
  std::size_t at = 0;
  while (at + kHeader <= rtcp.size()) {
    const std::size_t length = (static_cast<std::size_t>(read_u16(rtcp, at + 2)) + 1) * 4;
    if (at + length > rtcp.size()) return std::nullopt;  // not ours to mend
    const auto packet = rtcp.subspan(at, length);
    at += length;
    const bool feedback = packet[1] == 205 && (packet[0] & 0x1f) == 15 && (packet[0] & 0x20) == 0 &&
                          length >= kHeader + kFeedbackHead + kFciHead;
    if (!feedback) {
      out.insert(out.end(), packet.begin(), packet.end());
      continue;
    }
    const auto fci = packet.subspan(kHeader + kFeedbackHead);
    const std::uint16_t base = read_u16(fci, 0);
    const std::uint16_t count = read_u16(fci, 2);
    const auto end = deltas_end(fci, count);
    const std::optional<std::uint16_t> expected = next_;
    const auto after = static_cast<std::uint16_t>(base + count);
    // Packets missing before this message; one that starts before the last one ended (it was
    // reordered) reads as more than half the sequence space.
    const auto gap = static_cast<std::uint16_t>(expected ? base - *expected : 0);
    const bool behind = gap >= 0x8000;
    if (!behind || static_cast<std::int16_t>(after - *expected) > 0) next_ = after;
    if (!end || gap == 0 || behind || gap > kMaxGap || count + gap > 0xffff) {
      out.insert(out.end(), packet.begin(), packet.end());
      continue;
    }
    const auto body = widened(fci, *end, *expected, gap);
    const std::size_t words = (kHeader + kFeedbackHead + body.size()) / 4 - 1;
    out.push_back(packet[0]);
    out.push_back(packet[1]);
    write_u16(out, static_cast<std::uint16_t>(words));
    out.insert(out.end(), packet.begin() + kHeader, packet.begin() + kHeader + kFeedbackHead);
    out.insert(out.end(), body.begin(), body.end());
    changed = true;
  }
  if (!changed || at != rtcp.size()) return std::nullopt;
  return out;
}

void FeedbackGaps::watch(GstPad* send_rtcp_src) {
  gst_pad_add_probe(
      send_rtcp_src, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
        auto& gaps = *static_cast<FeedbackGaps*>(data);
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        GstMapInfo map;
        if (buffer == nullptr || !gst_buffer_map(buffer, &map, GST_MAP_READ))
          return GST_PAD_PROBE_OK;
        auto mended = gaps.widen({map.data, map.size});
        gst_buffer_unmap(buffer, &map);
        if (!mended) return GST_PAD_PROBE_OK;
        GstBuffer* out = gst_buffer_new_allocate(nullptr, mended->size(), nullptr);
        gst_buffer_fill(out, 0, mended->data(), mended->size());
        gst_buffer_copy_into(out, buffer, GST_BUFFER_COPY_METADATA, 0, -1);
        gst_buffer_unref(buffer);
        GST_PAD_PROBE_INFO_DATA(info) = out;
        return GST_PAD_PROBE_OK;
      },
      new FeedbackGaps, [](gpointer data) { delete static_cast<FeedbackGaps*>(data); });
}

}  // namespace ploxa::webrtc
