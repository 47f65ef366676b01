// The statistics report model: the typed form of a WebRTC statistics report.
//
// What it is: `WebRtcStatsReport`, one report entry as a choice of fifteen records picked by
// the entry's "type" ("outbound-rtp" and "media-source" then by "kind"), the readers of a
// whole report (a JSON array of entries) from its text or from a parsed JSON value, and the
// writer of one entry through the same descriptions, so a key is named in one place. A report
// is read whole or not at all: the first entry that fails fails the report, with the JSON
// reader's error text (on the text path followed by " at line L column C"). Unknown members
// are skipped; an unknown "type" fails (there is no catch-all record).
//
// Who calls it: the media session manager (connection reports as text) and the producer and
// consumer statistics of the media client binding (parsed values); the telemetry engine takes
// the entries apart. Our media engine's `GetStats` is the producer, and writes its entries
// with `write_entry`.
//
// Threads: readers, the writer and debug forms are pure functions, any thread. A `ReadFailureLog`
// belongs to one call and to the queue that reads that call's reports.
//
// Four keys that the report's consumers were once written against are misspelt and never
// appear in real reports; the standard keys are read, the misspelt ones accepted as aliases:
// "concealedSamples" ("concaledSamples") on tracks, "totalDecodeTime" ("totalDeecodeTime")
// and "jitterBufferEmittedCount" ("jitterBufferDelayEmittedCount") on remote inbound
// streams, "qualityLimitationReason" ("qualityLimitedReason") on outbound video. Giving both
// names of one member in an entry is a duplicate.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ploxa/stats/connection_records.h"
#include "ploxa/stats/rtp_stream_records.h"
#include "ploxa/wire_json/error.h"

namespace ploxa::stats {

// One report entry. The alternatives are in the order of their "type" tags: "codec",
// "certificate", "peer-connection", "stream", "remote-outbound-rtp", "media-playout",
// "candidate-pair", "remote-candidate", "local-candidate", "outbound-rtp", "inbound-rtp",
// "remote-inbound-rtp", "transport", "track", "media-source".
struct WebRtcStatsReport {
  std::variant<Codec, Certificate, PeerConnection, Stream, RemoteOutboundRtp, MediaPlayout,
               CandidatePair, RemoteCandidate, LocalCandidate, OutboundRtp, InboundRtp,
               RemoteInboundRtp, Transport, Track, MediaSource>
      value;

  friend bool operator==(const WebRtcStatsReport&, const WebRtcStatsReport&) = default;
};

using StatsReport = std::vector<WebRtcStatsReport>;

// A whole report from its JSON text: exactly one array, white space around it allowed.
wire_json::Result<StatsReport> read_report(std::string_view text);
// A whole report from a parsed value, which must be an array.
wire_json::Result<StatsReport> read_report_from_value(const nlohmann::json& value);
// One entry.
wire_json::Result<WebRtcStatsReport> read_entry(std::string_view text);
wire_json::Result<WebRtcStatsReport> read_entry_from_value(const nlohmann::json& value);

// One entry as JSON: its "type", for outbound streams and media sources its "kind", and the
// members its reader reads; absent members are left out, whole-number members (payload types,
// clock rates, pixel sizes) come out as integers.
nlohmann::json write_entry(const WebRtcStatsReport& entry);
// The same for one record, without building the entry (cheaper to compile for the writer).
nlohmann::json write_entry(const Codec& record);
nlohmann::json write_entry(const Certificate& record);
nlohmann::json write_entry(const PeerConnection& record);
nlohmann::json write_entry(const Stream& record);
nlohmann::json write_entry(const RemoteOutboundRtp& record);
nlohmann::json write_entry(const MediaPlayout& record);
nlohmann::json write_entry(const CandidatePair& record);
nlohmann::json write_entry(const RemoteCandidate& record);
nlohmann::json write_entry(const LocalCandidate& record);
nlohmann::json write_entry(const OutboundAudioRtp& record);
nlohmann::json write_entry(const OutboundVideoRtp& record);
nlohmann::json write_entry(const InboundRtp& record);
nlohmann::json write_entry(const RemoteInboundRtp& record);
nlohmann::json write_entry(const Transport& record);
nlohmann::json write_entry(const Track& record);
nlohmann::json write_entry(const MediaSourceAudio& record);
nlohmann::json write_entry(const MediaSourceVideo& record);

// Makes sure no failed read goes unseen without flooding the log: a failure's text is
// logged (warn) the first time this log meets it, and not again. One per call. Texts can
// carry values from the report, so it remembers at most `kMaxTexts` of them and then says
// once that it logs no more.
class ReadFailureLog {
 public:
  static constexpr std::size_t kMaxTexts = 64;

  // Logs the error unless its text was logged before; true when it logged.
  bool note(const wire_json::Error& error);

 private:
  std::unordered_set<std::string> logged_;
  bool full_ = false;
};

// The readers above, with any failure handed to `log`.
wire_json::Result<StatsReport> read_report(std::string_view text, ReadFailureLog& log);
wire_json::Result<StatsReport> read_report_from_value(const nlohmann::json& value,
                                                      ReadFailureLog& log);

// Debug forms: `Name { member: value, ... }` in declaration order; absent values "None",
// present ones "Some(...)"; an entry as "Variant(record)", a kind choice as "Audio(record)".
std::string debug_string(const WebRtcStatsReport& entry);
std::string debug_string(const StatsReport& report);
std::string debug_string(const OutboundRtp& choice);
std::string debug_string(const MediaSource& choice);
std::string debug_string(const InboundRtp& record);
std::string debug_string(const InboundRtpOptionalAttributes& group);
std::string debug_string(const OutboundAudioRtp& record);
std::string debug_string(const OutboundAudioRtpOptionalAttributes& group);
std::string debug_string(const OutboundVideoRtp& record);
std::string debug_string(const OutboundVideoRtpOptionalAttributes& group);
std::string debug_string(const RemoteInboundRtp& record);
std::string debug_string(const RemoteInboundRtpOptionalAttributes& group);
std::string debug_string(const RemoteOutboundRtp& record);
std::string debug_string(const MediaSourceAudio& record);
std::string debug_string(const MediaSourceAudioAttributes& group);
std::string debug_string(const MediaSourceVideo& record);
std::string debug_string(const MediaSourceVideoAttributes& group);
std::string debug_string(const MediaPlayout& record);
std::string debug_string(const Track& record);
std::string debug_string(const TrackAttributes& group);
std::string debug_string(const Stream& record);
std::string debug_string(const Transport& record);
std::string debug_string(const CandidatePair& record);
std::string debug_string(const LocalCandidate& record);
std::string debug_string(const RemoteCandidate& record);
std::string debug_string(const Codec& record);
std::string debug_string(const PeerConnection& record);
std::string debug_string(const Certificate& record);
std::string_view debug_string(InboundRtpKind kind);
std::string_view debug_string(TrackKind kind);
std::string_view debug_string(RtpMediaType type);

}  // namespace ploxa::stats
