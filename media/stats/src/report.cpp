// The report envelope: an entry's "type" picks its record; a report is read whole or not at
// all.
#include "ploxa/stats/report.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "describe.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::stats {
namespace {

namespace wj = ploxa::wire_json;
using Alternatives = decltype(WebRtcStatsReport::value);

// Turns JSON text or values into typed report entries and back, and prints them. Reading runs from
// from_text or from_value through from_node to read_list_at and read_entry_at, where the tag's
// position in kVariants selects the record reader. For writing and printing, the variant's active
// index selects the row, so the table must follow the order of the alternatives. Errors are
// returned as results; only the overloads taking a ReadFailureLog also log them, and that log is
// the one state that lasts across calls.
constexpr std::string_view kLogTarget = "ploxa::stats";

// One "type" tag and the reader and writer of its record, in the order of the alternatives.
struct Variant {
  std::string_view tag;
  std::string_view name;
  wj::Status (*read)(wj::Cursor c, Alternatives& out);
  void (*write)(const Alternatives& in, nlohmann::json& out);
};

// The reader works on a local, value-initialised record, and out changes only on success.
// Emplacing by type requires T to occur exactly once among the alternatives.
template <class T, wj::Status (*Read)(wj::Cursor, T&)>
wj::Status read_as(wj::Cursor c, Alternatives& out) {
  T record{};
  wj::Status s = Read(c, record);
  if (s) out.template emplace<T>(std::move(record));
  return s;
}

// std::get throws std::bad_variant_access unless T is the active alternative, so the row must be
// chosen by in.index(), as write_entry does.
template <class T, void (*Write)(const T&, nlohmann::json&)>
void write_as(const Alternatives& in, nlohmann::json& out) {
  Write(std::get<T>(in), out);
}

// The reader and writer of one record type.
#define RECORD(T, family) read_as<T, detail::read_##family>, write_as<T, detail::write_##family>

// Row i must describe alternative i. If two rows were swapped, reading would still build the right
// type, since read_as emplaces by type, but write_entry would pick the wrong writer and throw.
constexpr std::array<Variant, 15> kVariants = {{
    {"codec", "Codec", RECORD(Codec, codec)},
    {"certificate", "Certificate", RECORD(Certificate, certificate)},
    {"peer-connection", "PeerConnection", RECORD(PeerConnection, peer_connection)},
    {"stream", "Stream", RECORD(Stream, stream)},
    {"remote-outbound-rtp", "RemoteOutboundRtp", RECORD(RemoteOutboundRtp, remote_outbound_rtp)},
    {"media-playout", "MediaPlayout", RECORD(MediaPlayout, media_playout)},
    {"candidate-pair", "CandidatePair", RECORD(CandidatePair, candidate_pair)},
    {"remote-candidate", "RemoteCandidate", RECORD(RemoteCandidate, remote_candidate)},
    {"local-candidate", "LocalCandidate", RECORD(LocalCandidate, local_candidate)},
    {"outbound-rtp", "OutboundRtp", RECORD(OutboundRtp, outbound_rtp)},
    {"inbound-rtp", "InboundRtp", RECORD(InboundRtp, inbound_rtp)},
    {"remote-inbound-rtp", "RemoteInboundRtp", RECORD(RemoteInboundRtp, remote_inbound_rtp)},
    {"transport", "Transport", RECORD(Transport, transport)},
    {"track", "Track", RECORD(Track, track)},
    {"media-source", "MediaSource", RECORD(MediaSource, media_source)},
}};
#undef RECORD
// This catches a missing or surplus row, not a wrong order.
static_assert(kVariants.size() == std::variant_size_v<Alternatives>);

// Gathers the tags in one contiguous array, as read_tag and one_of take them; index i stays the
// row number in kVariants.
constexpr auto kTags = [] {
  std::array<std::string_view, kVariants.size()> tags{};
  for (std::size_t i = 0; i < kVariants.size(); ++i) tags[i] = kVariants[i].tag;
  return tags;
}();

wj::Result<std::size_t> tag_of_array(wj::Cursor c) {
  const wj::Node& first = c.node();
  if (!first.is_string()) return c.invalid_type("variant identifier");
  for (std::size_t i = 0; i < kTags.size(); ++i) {
    if (kTags[i] == first.as_string()) return i;
  }
  return c.custom(fmt::format("unknown variant `{}`, expected {}", first.as_string(),
                              wj::one_of(kTags.data(), kTags.size())));
}

// The entry is held whole (buffered) while its tag is looked for: "type" may come last.
wj::Status read_entry_at(wj::Cursor c, WebRtcStatsReport& out) {
  const wj::Cursor entry = c.buffered();
  const wj::Node& n = entry.node();
  Alternatives value;
  if (n.is_array()) {
    if (n.size() == 0) return entry.custom("missing field `type`");
    wj::Result<std::size_t> index = tag_of_array(entry.child(n.items()[0]));
    if (!index) return std::move(index).error();
    // ["codec", a, b] leaves [a, b] for the codec reader. The node is a named local, so it lives
    // until the read below is done.
    const wj::Node rest =
        wj::Node::array(std::vector<wj::Node>(n.items().begin() + 1, n.items().end()));
    wj::Status s = kVariants[*index].read(entry.child(rest), value);
    if (!s) return s;
  } else {
    // Anything but an object fails here with the envelope's own expectation.
    wj::Result<std::size_t> index =
        wj::read_tag(entry, "WebRtcStatsReport", "type", kTags.data(), kTags.size());
    if (!index) return std::move(index).error();
    // The reader gets the whole object, "type" included; nothing is cut out as in the array form.
    wj::Status s = kVariants[*index].read(entry, value);
    if (!s) return s;
  }
  out.value = std::move(value);
  return {};
}

wj::Status read_list_at(wj::Cursor c, StatsReport& out) {
  if (!c.node().is_array()) return c.invalid_type("a sequence");
  // Entries gather in a local list, and the first failure ends the read: with three entries and
  // the second bad, the third is not looked at and out stays unchanged. An empty array gives an
  // empty report.
  StatsReport report;
  report.reserve(c.node().size());
  for (const wj::Node& item : c.node().items()) {
    WebRtcStatsReport entry;
    wj::Status s = read_entry_at(c.child(item), entry);
    if (!s) return s;
    report.push_back(std::move(entry));
  }
  out = std::move(report);
  return {};
}

template <class T>
wj::Result<T> from_node(const wj::Node& node, wj::ReadMode mode,
                        wj::Status (*read)(wj::Cursor, T&)) {
  T out{};
  wj::Status s = read(wj::Cursor(node, mode), out);
  if (!s) return std::move(s).error();
  return out;
}

// Text is parsed whole first; a data error that lies before a syntax error is reported,
// as a reader walking the text would meet it first.
template <class T>
wj::Result<T> from_text(std::string_view text, wj::Status (*read)(wj::Cursor, T&)) {
  wj::PartialParse parsed = wj::parse_partial(text);
  if (!parsed.error) return from_node(parsed.root, wj::ReadMode::Text, read);
  if (parsed.has_root) {
    // If the first entry has an unknown tag and the syntax error lies in the second, the tag error
    // is returned. If the partial tree reads well, or fails later than the syntax error, the
    // syntax error is returned instead.
    wj::Result<T> partial = from_node(parsed.root, wj::ReadMode::Text, read);
    if (!partial && wj::comes_before(partial.error(), *parsed.error)) {
      return std::move(partial).error();
    }
  }
  return std::move(*parsed.error);
}

template <class T>
wj::Result<T> from_value(const nlohmann::json& value, wj::Status (*read)(wj::Cursor, T&)) {
  wj::Result<wj::Node> node = wj::from_json(value);
  if (!node) return std::move(node).error();
  return from_node(*node, wj::ReadMode::Value, read);
}

// Passes the result through unchanged, so callers get the same error whether or not the log
// printed it.
wj::Result<StatsReport> logged(wj::Result<StatsReport> result, ReadFailureLog& log) {
  if (!result) log.note(result.error());
  return result;
}

}  // namespace

wj::Result<StatsReport> read_report(std::string_view text) {
  return from_text<StatsReport>(text, read_list_at);
}
wj::Result<StatsReport> read_report_from_value(const nlohmann::json& value) {
  return from_value<StatsReport>(value, read_list_at);
}
// Takes a single entry, not a list. A report of object entries passed here is taken for an entry
// in array form and fails, because its first element is no text tag.
wj::Result<WebRtcStatsReport> read_entry(std::string_view text) {
  return from_text<WebRtcStatsReport>(text, read_entry_at);
}
wj::Result<WebRtcStatsReport> read_entry_from_value(const nlohmann::json& value) {
  return from_value<WebRtcStatsReport>(value, read_entry_at);
}

wj::Result<StatsReport> read_report(std::string_view text, ReadFailureLog& log) {
  return logged(read_report(text), log);
}
wj::Result<StatsReport> read_report_from_value(const nlohmann::json& value, ReadFailureLog& log) {
  return logged(read_report_from_value(value), log);
}

nlohmann::json write_entry(const WebRtcStatsReport& entry) {
  const Variant& variant = kVariants[entry.value.index()];
  nlohmann::json out;
  variant.write(entry.value, out);
  // Set after the record's writer has run; operator[] adds the key or replaces one already there,
  // so the envelope's tag stands.
  out["type"] = std::string(variant.tag);
  return out;
}

// T is the record passed in and Alternative the type that holds it in the variant. They differ for
// the audio and video records, which are wrapped first: an OutboundAudioRtp becomes an
// OutboundRtp. The record is copied on the way.
#define WRITE_ENTRY(T, Alternative)                                           \
  nlohmann::json write_entry(const T& record) {                               \
    return write_entry(WebRtcStatsReport{Alternatives(Alternative(record))}); \
  }
WRITE_ENTRY(Codec, Codec)
WRITE_ENTRY(Certificate, Certificate)
WRITE_ENTRY(PeerConnection, PeerConnection)
WRITE_ENTRY(Stream, Stream)
WRITE_ENTRY(RemoteOutboundRtp, RemoteOutboundRtp)
WRITE_ENTRY(MediaPlayout, MediaPlayout)
WRITE_ENTRY(CandidatePair, CandidatePair)
WRITE_ENTRY(RemoteCandidate, RemoteCandidate)
WRITE_ENTRY(LocalCandidate, LocalCandidate)
WRITE_ENTRY(OutboundAudioRtp, OutboundRtp)
WRITE_ENTRY(OutboundVideoRtp, OutboundRtp)
WRITE_ENTRY(InboundRtp, InboundRtp)
WRITE_ENTRY(RemoteInboundRtp, RemoteInboundRtp)
WRITE_ENTRY(Transport, Transport)
WRITE_ENTRY(Track, Track)
WRITE_ENTRY(MediaSourceAudio, MediaSource)
WRITE_ENTRY(MediaSourceVideo, MediaSource)
#undef WRITE_ENTRY

bool ReadFailureLog::note(const wire_json::Error& error) {
  // The same fault in every report differs only in its position: the text alone decides.
  if (full_ || logged_.contains(error.message())) return false;
  // With a limit of 3, three different texts are logged, the fourth prints the closing notice and
  // sets full_, and everything later returns at the check above. The set thus never outgrows
  // kMaxTexts. The result tells whether this error itself was logged, so the notice returns false.
  if (logged_.size() == kMaxTexts) {
    full_ = true;
    PLOXA_WARN(kLogTarget, "statistics reports unreadable for {} reasons; no more are logged",
               kMaxTexts);
    return false;
  }
  logged_.insert(error.message());
  PLOXA_WARN(kLogTarget, "statistics report unreadable: {}", error.to_string());
  return true;
}

std::string debug_string(const WebRtcStatsReport& entry) {
  // The alternative's name goes around the record's own form: Codec(Codec { ... }), or
  // OutboundRtp(Audio(...)) where the alternative is itself a choice.
  const std::string_view name = kVariants[entry.value.index()].name;
  return std::visit(
      [&](const auto& record) { return fmt::format("{}({})", name, debug_string(record)); },
      entry.value);
}

std::string debug_string(const StatsReport& report) {
  std::string out = "[";
  for (std::size_t i = 0; i < report.size(); ++i) {
    out += i == 0 ? "" : ", ";
    out += debug_string(report[i]);
  }
  return out + "]";
}

std::string debug_string(const OutboundRtp& choice) {
  return std::visit(
      [&](const auto& record) {
        // The label comes from the index, so the audio record must stay the first alternative.
        return fmt::format("{}({})", choice.index() == 0 ? "Audio" : "Video", debug_string(record));
      },
      choice);
}

std::string debug_string(const MediaSource& choice) {
  return std::visit(
      [&](const auto& record) {
        return fmt::format("{}({})", choice.index() == 0 ? "Audio" : "Video", debug_string(record));
      },
      choice);
}

// Capitalised names for the debug form; the JSON texts are lowercase and come from audio_or_video.
std::string_view debug_string(InboundRtpKind kind) {
  return kind == InboundRtpKind::Audio ? "Audio" : "Video";
}
std::string_view debug_string(TrackKind kind) {
  return kind == TrackKind::Audio ? "Audio" : "Video";
}
std::string_view debug_string(RtpMediaType type) {
  switch (type) {
    case RtpMediaType::Audio:
      return "Audio";
    case RtpMediaType::Video:
      return "Video";
    case RtpMediaType::Unknown:
      break;
  }
  return "Unknown";
}

namespace detail {

void debug_value(std::string& out, const std::string& v) {
  out += wj::debug_quote(v);
}
void debug_value(std::string& out, double v) {
  // 48000 formats as "48000" and becomes "48000.0", while 0.5 and 1e+20 already hold a mark. The n
  // in the search set leaves nan and inf as they are.
  std::string text = fmt::format("{}", v);
  // Whole numbers keep a decimal point, so a float never reads as an integer.
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  out += text;
}
void debug_value(std::string& out, std::uint64_t v) {
  out += std::to_string(v);
}
void debug_value(std::string& out, std::int64_t v) {
  out += std::to_string(v);
}
void debug_value(std::string& out, bool v) {
  out += v ? "true" : "false";
}
void debug_value(std::string& out, const std::vector<std::string>& v) {
  out += '[';
  for (std::size_t i = 0; i < v.size(); ++i) {
    out += i == 0 ? "" : ", ";
    // Elements go through the string overload, so each is quoted and a comma inside one is not
    // taken for a separator.
    debug_value(out, v[i]);
  }
  out += ']';
}

}  // namespace detail
}  // namespace ploxa::stats
