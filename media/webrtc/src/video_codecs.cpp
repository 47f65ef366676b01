// The video codec list; see video_codecs.h.
#include "video_codecs.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>

#include <fmt/format.h>

#include "gst_util.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::webrtc {

namespace {

// The list below offers only the two constrained profiles; the others are told apart so that an
// offer of them does not match by mistake.
enum class H264Profile { kConstrainedBaseline, kBaseline, kMain, kConstrainedHigh, kHigh };

// For codec names, which SDP compares without regard to case. The casts matter because
// std::tolower is undefined for negative char values.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The first value under exactly this key; nothing when the key is absent, which callers replace
// with the parameter's default.
std::optional<std::string> parameter(const SdpVideoFormat& format, std::string_view key) {
  for (const auto& [k, v] : format.parameters) {
    if (k == key) return v;
  }
  return std::nullopt;
}

// Reads hex digits of either case, "e0" giving 14 * 16 + 0 = 224, and nothing if any character is
// not a digit. The length is not checked here: callers cut out two characters.
std::optional<int> hex_byte(std::string_view text) {
  int value = 0;
  for (char c : text) {
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                      : (c >= 'a' && c <= 'f')                   ? c - 'a' + 10
                      : (c >= 'A' && c <= 'F')                   ? c - 'A' + 10
                                                                 : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + digit;
  }
  return value;
}

// The profile a "profile-level-id" names (profile_idc and the constraint flags); an absent one
// means Constrained Baseline.
std::optional<H264Profile> h264_profile(const SdpVideoFormat& format) {
  const std::string id = parameter(format, "profile-level-id").value_or("42e01f");
  if (id.size() != 6) return std::nullopt;
  const auto idc = hex_byte(std::string_view(id).substr(0, 2));
  const auto iop = hex_byte(std::string_view(id).substr(2, 2));
  // The third byte, the level, must be readable but does not affect the profile, so 42e01f and
  // 42e034 name the same one.
  if (!idc || !iop || !hex_byte(std::string_view(id).substr(4, 2))) return std::nullopt;
  // Each mask picks the constraint flags that matter for its profile_idc and also requires the
  // four low bits to match. For 42e01f, 0xe0 & 0x4f is 0x40, hence Constrained Baseline; for
  // 42001f it is 0x00, plain Baseline.
  switch (*idc) {
    case 0x42:
      return (*iop & 0x4f) == 0x40   ? std::optional(H264Profile::kConstrainedBaseline)
             : (*iop & 0x4f) == 0x00 ? std::optional(H264Profile::kBaseline)
                                     : std::nullopt;
    case 0x4d:
      // Main with constraint_set0 also obeys the Baseline limits, so it counts as Constrained
      // Baseline. Bit 0x40 is ignored in both tests: 4d401f is Main.
      if ((*iop & 0x8f) == 0x80) return H264Profile::kConstrainedBaseline;
      if ((*iop & 0xaf) == 0x00) return H264Profile::kMain;
      return std::nullopt;
    case 0x58:
      if ((*iop & 0xcf) == 0xc0) return H264Profile::kConstrainedBaseline;
      if ((*iop & 0xcf) == 0x80) return H264Profile::kBaseline;
      return std::nullopt;
    case 0x64:
      // High is matched on the whole byte, without a mask: 640c1f is Constrained High, while
      // 64081f is rejected.
      if (*iop == 0x00) return H264Profile::kHigh;
      if (*iop == 0x0c) return H264Profile::kConstrainedHigh;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// An absent mode means 0, so an offer without the parameter matches the mode 0 entries and not the
// mode 1 ones.
std::string packetization_mode(const SdpVideoFormat& format) {
  return parameter(format, "packetization-mode").value_or("0");
}

SdpVideoFormat h264_entry(const char* profile_level_id, const char* mode) {
  return {"H264",
          {{"profile-level-id", profile_level_id},
           {"level-asymmetry-allowed", "1"},
           {"packetization-mode", mode}},
          {"L1T1", "L1T2"}};
}

// Payload types of the list's entries, in its order (96 and 102 as before the list grew).
constexpr std::array<int, 6> kPayloadTypes = {100, 102, 104, 106, 108, 96};

bool all_installed(const ElementLookup& has, std::initializer_list<const char*> factories) {
  return std::all_of(factories.begin(), factories.end(), [&](const char* f) { return has(f); });
}

// Prefers FFmpeg's decoder, the one can_decode demands for Constrained High; null when neither is
// installed.
const char* h264_decoder(const ElementLookup& has) {
  if (has("avdec_h264")) return "avdec_h264";
  if (has("openh264dec")) return "openh264dec";
  return nullptr;
}

const char* h265_decoder(const ElementLookup& has) {
  // FFmpeg's decoder, from the package that also decodes H.264 High; libde265 otherwise.
  if (has("avdec_h265")) return "avdec_h265";
  if (has("libde265dec")) return "libde265dec";
  return nullptr;
}

// Elements each entry needs to send, and to receive.
bool can_encode(const SdpVideoFormat& format, const ElementLookup& has) {
  if (format.name == "H264") return all_installed(has, {"x264enc", "rtph264pay"});
  if (format.name == "H265") return all_installed(has, {"x265enc", "rtph265pay"});
  // Whatever is neither H264 nor H265 is taken as VP8, the only other name in the list; a new
  // codec needs its own branch here and in can_decode.
  return all_installed(has, {"vp8enc", "rtpvp8pay"});
}

bool can_decode(const SdpVideoFormat& format, const ElementLookup& has) {
  if (format.name == "H264") {
    // openh264 decodes Constrained Baseline only.
    const bool high = h264_profile(format) == H264Profile::kConstrainedHigh;
    // With only openh264dec installed the Constrained Baseline entries stay usable and the
    // Constrained High ones are dropped. When avdec_h264 is present, h264_decoder picks it, so the
    // check and the decoder in use agree.
    return all_installed(has, {"rtph264depay", "h264parse"}) && h264_decoder(has) != nullptr &&
           (!high || has("avdec_h264"));
  }
  if (format.name == "H265") {
    return all_installed(has, {"rtph265depay", "h265parse"}) && h265_decoder(has) != nullptr;
  }
  return all_installed(has, {"rtpvp8depay", "vp8dec"});
}

std::string describe(const SdpVideoFormat& format) {
  std::string out = format.name;
  if (const auto id = parameter(format, "profile-level-id")) out += " " + *id;
  if (const auto mode = parameter(format, "packetization-mode")) out += " mode " + *mode;
  return out;
}

}  // namespace

// The position of an entry decides its payload type through kPayloadTypes: 640c1f in mode 1 gets
// 100, H265 gets 108 and VP8 gets 96. Both lists must therefore change together, and an entry
// inserted in the middle shifts the numbers after it.
std::vector<SdpVideoFormat> video_codec_list() {
  return {h264_entry("640c1f", "1"), h264_entry("42e01f", "1"),
          h264_entry("640c1f", "0"), h264_entry("42e01f", "0"),
          {"H265", {}, {}},          {"VP8", {}, {"L1T1", "L1T2", "L1T3"}}};
}

// Names alone decide, except for H264, where profile and packetization mode must agree as well.
// The level is not compared, so 42e034 in mode 1 matches our 42e01f in mode 1.
bool is_codec_in_list(const SdpVideoFormat& format, const std::vector<SdpVideoFormat>& list) {
  return std::any_of(list.begin(), list.end(), [&](const SdpVideoFormat& entry) {
    if (!equals_ignoring_case(format.name, entry.name)) return false;
    if (!equals_ignoring_case(entry.name, "H264")) return true;
    const auto profile = h264_profile(format);
    // Without the first test, two unreadable profile ids would compare equal as empty optionals.
    return profile && profile == h264_profile(entry) &&
           packetization_mode(format) == packetization_mode(entry);
  });
}

// Keeps the order of the full list and takes out what the installed elements cannot handle. The
// caller owns the once flag, so it decides how often the missing codecs are logged.
std::vector<SdpVideoFormat> installed_video_formats(CodecUse use, const ElementLookup& has_element,
                                                    std::once_flag& logged) {
  std::vector<SdpVideoFormat> out;
  std::vector<std::string> missing;
  for (auto& format : video_codec_list()) {
    const bool usable = use == CodecUse::kEncode ? can_encode(format, has_element)
                                                 : can_decode(format, has_element);
    if (usable)
      out.push_back(std::move(format));
    else
      missing.push_back(describe(format));
  }
  std::call_once(logged, [&] {
    for (const auto& m : missing) {
      PLOXA_WARN(gst::kLogTarget, "video codec {} left out: this GStreamer has no {} for it", m,
                 use == CodecUse::kEncode ? "encoder" : "decoder");
    }
  });
  return out;
}

std::vector<SdpVideoFormat> supported_video_encoder_formats() {
  gst::ensure_initialized();
  // Separate from the decoder's flag, so that each direction logs its own missing codecs once per
  // process.
  static std::once_flag logged;
  return installed_video_formats(CodecUse::kEncode, &gst::has_element, logged);
}

std::vector<SdpVideoFormat> supported_video_decoder_formats() {
  gst::ensure_initialized();
  static std::once_flag logged;
  return installed_video_formats(CodecUse::kDecode, &gst::has_element, logged);
}

// An index past the table gives -1 rather than a payload type.
int video_payload_type(std::size_t index) {
  return index < kPayloadTypes.size() ? kPayloadTypes[index] : -1;
}

// Builds one caps structure per format, in the order given; the caller owns the returned caps. A
// format that equals no list entry is skipped, so the caps may come back empty.
GstCaps* video_codec_caps(const std::vector<SdpVideoFormat>& formats) {
  const auto list = video_codec_list();
  GstCaps* caps = gst_caps_new_empty();
  for (const auto& format : formats) {
    const auto at = std::find(list.begin(), list.end(), format);
    if (at == list.end()) continue;
    GstStructure* s =
        gst_structure_new("application/x-rtp", "media", G_TYPE_STRING, "video", "encoding-name",
                          G_TYPE_STRING, format.name.c_str(), "payload", G_TYPE_INT,
                          video_payload_type(static_cast<std::size_t>(at - list.begin())),
                          "clock-rate", G_TYPE_INT, 90000, nullptr);
    for (const auto& [key, value] : format.parameters)
      gst_structure_set(s, key.c_str(), G_TYPE_STRING, value.c_str(), nullptr);
    gst_structure_set(s, "rtcp-fb-nack", G_TYPE_BOOLEAN, TRUE, "rtcp-fb-nack-pli", G_TYPE_BOOLEAN,
                      TRUE, "rtcp-fb-ccm-fir", G_TYPE_BOOLEAN, TRUE, nullptr);
    // The caps take ownership of the structure, so it is not freed here.
    gst_caps_append_structure(caps, s);
  }
  return caps;
}

// Takes the first negotiated format with the preferred name that we can encode, else the first we
// can encode at all. With VP8 and then H264 negotiated, preferring "h264" gives H264 and
// preferring "H265" falls back to VP8.
std::optional<VideoCodecSetting> choose_send_codec(const std::vector<NegotiatedFormat>& negotiated,
                                                   std::string_view preferred) {
  const auto ours = supported_video_encoder_formats();
  // Points into `negotiated`, which outlives its use here.
  const NegotiatedFormat* chosen = nullptr;
  for (const auto& n : negotiated) {
    if (!is_codec_in_list(n.format, ours)) continue;
    if (chosen == nullptr) chosen = &n;
    if (equals_ignoring_case(n.format.name, preferred)) {
      chosen = &n;
      break;
    }
  }
  if (chosen == nullptr) return std::nullopt;
  VideoCodecSetting setting;
  setting.payload_type = chosen->payload_type;
  if (equals_ignoring_case(chosen->format.name, "H264")) {
    setting.kind = VideoCodecKind::kH264;
    setting.h264_high = h264_profile(chosen->format) == H264Profile::kConstrainedHigh;
    setting.packetization_mode = packetization_mode(chosen->format) == "1" ? 1 : 0;
  } else if (equals_ignoring_case(chosen->format.name, "H265")) {
    setting.kind = VideoCodecKind::kH265;
  }
  // For a codec that is neither H264 nor H265, `kind` keeps the default of VideoCodecSetting.
  return setting;
}

namespace {

// Levels in their order, level 1b (level_idc 11 with constraint_set3 in the Baseline, Main and
// Extended profiles, or level_idc 9) between 1 and 1.1.
int level_rank(int idc, int iop, int level) {
  // In these profiles level 11 with bit 0x10 set means 1b, not 1.1. Doubling leaves room for it
  // between its neighbours: level 1 ranks 20, 1b 21 and 1.1 22.
  const bool flagged_1b =
      level == 11 && (iop & 0x10) != 0 && (idc == 0x42 || idc == 0x4d || idc == 0x58);
  return flagged_1b || level == 9 ? 21 : level * 2;
}

}  // namespace

std::optional<std::vector<std::pair<std::string, std::string>>> h264_answer_parameters(
    const SdpVideoFormat& offered) {
  const auto list = video_codec_list();
  // Testing against one entry at a time yields the list entry that matched, whose level is needed
  // below. Nothing is returned when no entry matches, which includes an unreadable profile id.
  const auto local = std::find_if(list.begin(), list.end(), [&](const SdpVideoFormat& entry) {
    return entry.name == "H264" && is_codec_in_list(offered, {entry});
  });
  if (local == list.end()) return std::nullopt;
  const std::string offered_id = parameter(offered, "profile-level-id").value_or("42e01f");
  const std::string local_id = parameter(*local, "profile-level-id").value_or("42e01f");
  const auto byte_at = [](const std::string& id, std::size_t at) {
    return hex_byte(std::string_view(id).substr(at, 2)).value_or(0);
  };
  const int idc = byte_at(offered_id, 0);
  int iop = byte_at(offered_id, 2);
  const int offered_level = byte_at(offered_id, 4);
  const int local_level = byte_at(local_id, 4);
  const bool offer_asymmetry = parameter(offered, "level-asymmetry-allowed") == "1";
  const bool asymmetry = offer_asymmetry && parameter(*local, "level-asymmetry-allowed") == "1";
  // Without asymmetry on both sides the answer carries the lower level: offered 42e034 against our
  // 42e01f gives 42e01f, while offered 42e00a stays 42e00a. With asymmetry our own level is
  // stated, whatever was offered.
  int level = offered_level;
  if (asymmetry || level_rank(idc, iop, local_level) < level_rank(idc, iop, offered_level)) {
    level = local_level;
    // Offered 42f00b is level 1b; keeping the 0x10 flag beside our level would carry over a mark
    // that belonged to the offered one, so the answer becomes 42e01f.
    if (idc == 0x42 || idc == 0x4d || idc == 0x58) iop &= ~0x10;  // no longer level 1b
  }
  std::vector<std::pair<std::string, std::string>> out;
  // This and the packetization mode are repeated only if the offer named them; the mode already
  // agrees with ours through the match above.
  if (offer_asymmetry) out.emplace_back("level-asymmetry-allowed", "1");
  if (auto mode = parameter(offered, "packetization-mode"))
    out.emplace_back("packetization-mode", *mode);
  out.emplace_back("profile-level-id", fmt::format("{:02x}{:02x}{:02x}", idc, iop, level));
  return out;
}

// Knows only modes with a single spatial layer; anything else gives nothing, and the caller picks
// the fallback.
std::optional<unsigned> temporal_layers_of(std::string_view scalability_mode) {
  if (scalability_mode == "L1T1") return 1U;
  if (scalability_mode == "L1T2") return 2U;
  if (scalability_mode == "L1T3") return 3U;
  return std::nullopt;
}

// A stated mode wins, and an unknown one counts as a single layer. Without a mode, several
// encodings get three temporal layers each and a lone encoding gets one.
unsigned encoding_temporal_layers(const std::optional<std::string>& scalability_mode,
                                  std::size_t encodings) {
  if (scalability_mode) return temporal_layers_of(*scalability_mode).value_or(1);
  return encodings > 1 ? 3 : 1;
}

const char* h264_decoder() {
  return h264_decoder(&gst::has_element);
}

const char* h265_decoder() {
  return h265_decoder(&gst::has_element);
}

// Elements in link order, from depayloader to raw video. The result is empty for an unknown
// encoding or when no H264 or H265 decoder is installed; names must be upper case here. The VP8
// elements are listed without checking that they are installed.
std::vector<std::string> video_receive_chain(std::string_view encoding) {
  if (encoding == "VP8") return {"rtpvp8depay", "vp8dec", "videoconvert"};
  if (encoding == "H264" && h264_decoder() != nullptr)
    return {"rtph264depay", "h264parse", "capsfilter", h264_decoder(), "videoconvert"};
  if (encoding == "H265" && h265_decoder() != nullptr)
    return {"rtph265depay", "h265parse", "capsfilter", h265_decoder(), "videoconvert"};
  return {};
}

}  // namespace ploxa::webrtc
