// Reading webrtcbin's "get-stats" reply into JSON entries, and the small conversions the
// report needs (certificates, pair priority, NTP time).
#include <algorithm>
#include <cctype>
#include <cmath>

#include "gst_util.h"
#include "stats/stats_report.h"

namespace ploxa::webrtc::stats {

// Filters webrtcbin's statistics reply down to usable entries and does three conversions for the
// report. The reply is walked field by field in its own order, and a field becomes an entry only
// when it is a structure with a string type and a string id; a null reply gives an empty list. The
// functions share no state and do not call one another.
std::vector<GstEntry> read_gst_stats(const GstStructure* reply) {
  std::vector<GstEntry> out;
  if (reply == nullptr) return out;
  const int n = gst_structure_n_fields(reply);
  for (int i = 0; i < n; ++i) {
    const GValue* value =
        gst_structure_get_value(reply, gst_structure_nth_field_name(reply, static_cast<guint>(i)));
    if (G_VALUE_TYPE(value) != GST_TYPE_STRUCTURE) continue;
    // Nothing the report reads comes in other types.
    GstEntry entry = gst::structure_json(gst_value_get_structure(value), gst::OtherValues::kNull);
    if (!entry.contains("type") || !entry["type"].is_string()) continue;
    if (!entry.contains("id") || !entry["id"].is_string()) continue;
    out.push_back(std::move(entry));
  }
  return out;
}

// Reads only the first certificate in the text; a missing marker or data that decodes to nothing
// gives an empty result. The body returned is the base64 without its line breaks, while the
// fingerprint is the SHA-256 of the decoded bytes.
CertificateFacts certificate_facts(const std::string& pem) {
  static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  const auto begin = pem.find(kBegin);
  if (begin == std::string::npos) return {};
  const auto end = pem.find(kEnd, begin + kBegin.size());
  if (end == std::string::npos) return {};
  std::string body;
  for (std::size_t i = begin + kBegin.size(); i < end; ++i) {
    const auto c = static_cast<unsigned char>(pem[i]);
    if (std::isspace(c) == 0) body.push_back(static_cast<char>(c));
  }
  gsize size = 0;
  guchar* der = g_base64_decode(body.c_str(), &size);
  if (der == nullptr || size == 0) {
    g_free(der);
    return {};
  }
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, der, size);
  guint8 digest[32];
  gsize digest_size = sizeof(digest);
  g_checksum_get_digest(sum, digest, &digest_size);
  g_checksum_free(sum);
  g_free(der);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string fingerprint;
  // Two digits a byte, high half first: 0x0A then 0xF3 gives 0A:F3.
  for (gsize i = 0; i < digest_size; ++i) {
    if (i > 0) fingerprint.push_back(':');
    fingerprint.push_back(kHex[digest[i] >> 4]);
    fingerprint.push_back(kHex[digest[i] & 0xF]);
  }
  return {std::move(body), std::move(fingerprint)};
}

// 2^32 * min + 2 * max, plus 1 when the controlling side's priority is the larger. Local 1 and
// remote 2 give 4294967300 when controlling and 4294967301 when controlled.
double candidate_pair_priority(double local, double remote, bool controlling) {
  const double g = controlling ? local : remote;
  const double d = controlling ? remote : local;
  return std::ldexp(std::min(g, d), 32) + 2 * std::max(g, d) + (g > d ? 1 : 0);
}

double ntp_seconds_to_unix_ms(double ntp_seconds) {
  static constexpr double kNtpToUnix = 2208988800.0;  // 1900-01-01 to 1970-01-01
  return (ntp_seconds - kNtpToUnix) * 1000.0;
}

}  // namespace ploxa::webrtc::stats
