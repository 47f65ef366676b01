/*
 * Pulls single facts out of SDP text for the SFU helpers. `sdp_lines` splits the raw text and
 * keeps the order of lines, while the other two parse the description to JSON and look up a
 * fingerprint or a header extension id. A value that is not there comes back as an empty optional.
 */
#include "sdp_reading.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "ploxa/sdp/sdp.h"

namespace ploxa::webrtc::testing {

using nlohmann::json;

// Accepts both CRLF and bare LF, and a last line without an ending: "v=0\r\n\r\ns=-" gives "v=0"
// and "s=-".
std::vector<std::string> sdp_lines(std::string_view sdp) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < sdp.size()) {
    auto end = sdp.find('\n', pos);
    if (end == std::string_view::npos) end = sdp.size();
    std::string_view line = sdp.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.emplace_back(line);
    pos = end + 1;
  }
  return lines;
}

namespace {

std::optional<std::string> sha256_of(const json& location) {
  const auto it = location.find("fingerprint");
  if (it == location.end() || !it->is_object()) return std::nullopt;
  std::string type = it->value("type", "");
  // The lambda takes `unsigned char` because `tolower` is undefined for negative values.
  std::ranges::transform(type, type.begin(), [](unsigned char c) { return std::tolower(c); });
  if (type != "sha-256") return std::nullopt;
  std::string hash = it->value("hash", "");
  std::ranges::transform(hash, hash.begin(), [](unsigned char c) { return std::toupper(c); });
  return hash;
}

}  // namespace

// A session-level fingerprint wins. Otherwise only the first m-line is asked, which is enough when
// all m-lines are bundled on one transport.
std::optional<std::string> sha256_fingerprint(const std::string& sdp) {
  const json session = sdp::parse(sdp);
  if (auto found = sha256_of(session)) return found;
  const auto media = session.find("media");
  if (media == session.end() || !media->is_array() || media->empty()) return std::nullopt;
  return sha256_of(media->front());
}

std::optional<int> extmap_id(const std::string& sdp, std::string_view mid, std::string_view uri) {
  const json session = sdp::parse(sdp);
  for (const auto& m : session.value("media", json::array())) {
    if (m.value("mid", "") != mid) continue;
    for (const auto& ext : m.value("ext", json::array())) {
      // The parser keeps the id under `value`; an entry without one answers 0, not an empty
      // optional.
      if (ext.value("uri", "") == uri) return ext.value("value", 0);
    }
  }
  return std::nullopt;
}

}  // namespace ploxa::webrtc::testing
