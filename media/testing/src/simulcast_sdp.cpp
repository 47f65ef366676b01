/*
 * Carries simulcast from an offer over to the other side of a test connection. read_rids collects
 * the sending rids and the rid extension id of one media section, and that result feeds two uses:
 * with_simulcast splices the receiving lines into an answer, and simulcast_produce_parameters
 * lists one encoding per rid for the SFU.
 */
#include "ploxa/media_testing/simulcast_sdp.h"

#include <fmt/format.h>

#include "sdp_reading.h"

namespace ploxa::webrtc::testing {

OfferedRids read_rids(const std::string& sdp, const std::string& mid) {
  OfferedRids out;
  std::vector<std::string> section;
  bool ours = false;
  for (const auto& line : sdp_lines(sdp)) {
    if (line.starts_with("m=")) {
      // Lines are gathered from each m= line on, since a rid line may stand before the a=mid line
      // that identifies the section.
      if (ours) break;
      section.clear();
    }
    if (line == "a=mid:" + mid) ours = true;
    section.push_back(line);
  }
  if (!ours) return out;
  for (const auto& line : section) {
    // From "a=rid:hi send" this takes "hi": the first space is at index 8, and 8 - 6 leaves two
    // characters.
    if (line.starts_with("a=rid:") && line.ends_with(" send"))
      out.rids.push_back(line.substr(6, line.find(' ') - 6));
  }
  out.rid_ext_id = extmap_id(sdp, mid, kRidUri).value_or(0);
  return out;
}

std::string with_simulcast(const std::string& answer, const std::string& mid,
                           const OfferedRids& offered) {
  std::string lines = fmt::format("a=extmap:{} {}\r\n", offered.rid_ext_id, kRidUri);
  std::string list;
  for (const auto& rid : offered.rids) {
    lines += fmt::format("a=rid:{} recv\r\n", rid);
    list += (list.empty() ? "" : ";") + rid;
  }
  lines += "a=simulcast:recv " + list + "\r\n";
  const std::string anchor = "a=mid:" + mid + "\r\n";
  std::string out = answer;
  const auto at = out.find(anchor);
  // An answer without this mid is returned unchanged.
  if (at != std::string::npos) out.insert(at + anchor.size(), lines);
  return out;
}

nlohmann::json simulcast_produce_parameters(const OfferedMedia& media, const OfferedRids& offered) {
  nlohmann::json p = produce_parameters(media);
  p["encodings"] = nlohmann::json::array();
  // As the media client library tells the SFU of VP8 and H.264 layers.
  const bool three_temporal = media.codec == "VP8" || media.codec == "H264";
  for (const auto& rid : offered.rids) {
    p["encodings"].push_back({{"rid", rid}});
    if (three_temporal) p["encodings"].back()["scalabilityMode"] = "S1T3";
  }
  p["headerExtensions"].push_back({{"uri", kRidUri}, {"id", offered.rid_ext_id}});
  return p;
}

}  // namespace ploxa::webrtc::testing
