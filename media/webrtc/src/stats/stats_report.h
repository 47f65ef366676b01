// The statistics report: GStreamer's webrtcbin statistics and the engine's own counters
// turned into the standard WebRTC statistics objects, as one JSON array.
//
// Pure functions, no state: the peer connection calls `build_stats_report` on its signalling
// thread with the "get-stats" reply and a `StatsInput` it gathered; the result is what
// getStats answers for the connection, a sender or a receiver. Every object has "type", "id",
// "timestamp" (milliseconds since the Unix epoch) and camelCase members; only the record types
// the telemetry reads are written ("data-channel", "csrc" and the like never are, since one
// unknown type makes the whole report unreadable there).
//
// What webrtcbin 1.22 gets wrong is mended here, not passed on: local and remote candidates
// carry each other's type, every RTP stream of a bundle names the last codec, received audio
// is labelled video, RTCP-only sources show up as streams, timestamps are on the monotonic
// clock and remote timestamps are NTP seconds.
#pragma once

#include <gst/gst.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "stats/stats_input.h"

namespace ploxa::webrtc::stats {

// One webrtcbin statistics entry as JSON: GStreamer's own member names ("packets-sent"), the
// "type" as its standard name and nested structures as objects.
using GstEntry = nlohmann::json;

// The entries of a "get-stats" reply, in reply order; other fields are skipped.
std::vector<GstEntry> read_gst_stats(const GstStructure* reply);

// The report as a JSON array.
nlohmann::json translate_stats(const std::vector<GstEntry>& entries, const StatsInput& input,
                               const StatsScope& scope);

// read_gst_stats + translate_stats, as JSON text.
std::string build_stats_report(const GstStructure* reply, const StatsInput& input,
                               const StatsScope& scope);

// A certificate's base64 DER body and its SHA-256 fingerprint ("AB:CD:..."), from PEM text;
// empty texts when the PEM holds no certificate.
struct CertificateFacts {
  std::string base64;
  std::string fingerprint;
};
CertificateFacts certificate_facts(const std::string& pem);

// RFC 8445 pair priority from the two candidates' priorities.
double candidate_pair_priority(double local, double remote, bool controlling);

// Remote timestamps come as NTP seconds; the report wants Unix milliseconds.
double ntp_seconds_to_unix_ms(double ntp_seconds);

}  // namespace ploxa::webrtc::stats
