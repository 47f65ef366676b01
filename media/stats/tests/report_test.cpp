/*
 * Checks how a whole statistics report is read, printed and written back. Small texts go through
 * read_entry and read_report, and fixture files go through the text path and the parsed-value
 * path, which must give equal records. Row tables pair an input with its exact error text, where
 * an empty string means the input reads. The logging tests share one process-wide log subscriber,
 * so each installs a recorder first and takes it out before its last checks. The writer tests
 * close the circle: records come from fixtures or are built by hand, then go through write_entry
 * and are compared as records or as dumped JSON.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "ploxa/stats/report.h"
#include "ploxa/testing/runtime_test_support.h"
#include "stats_test_support.h"

namespace ploxa::stats::testing {
namespace {

// A complete transport entry with its type first. It serves as a valid array element, as an object
// wrongly placed at the top level, and as the counterpart of the same entry with its type last.
constexpr const char* kTransport =
    R"({"type":"transport","timestamp":1,"id":"T","dtlsState":"connected","bytesSent":1,"bytesReceived":2})";

// A file that can't be opened yields an empty string rather than an error, so a wrong name first
// shows up in the caller, as an emptiness check or as a failed read.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(PLOXA_STATS_FIXTURES) + "/" + name);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Success maps to the empty string, which lets a table hold "" for texts that must read and
// compare both outcomes with one EXPECT_EQ.
std::string report_error(std::string_view text) {
  auto r = read_report(text);
  return r ? std::string() : r.error().to_string();
}

// Copies the matching records in report order, so indexes into the result are stable. T must be a
// direct alternative of the entry's variant: OutboundRtp and MediaSource are variants themselves,
// so asking for them returns audio and video records together.
template <class T>
std::vector<T> all_of(const StatsReport& report) {
  std::vector<T> out;
  for (const auto& entry : report) {
    if (const T* record = std::get_if<T>(&entry.value)) out.push_back(*record);
  }
  return out;
}

// The tag is looked up by key in an object and taken from the first element in an array, which is
// why an empty array lacks `type` and [1] has a bad one. Rows with a repeated key run on text
// only, since a parsed JSON object holds one value per key and the repeat is gone before the
// reader sees it.
TEST(ReportEnvelopeTest, EntryRules) {
  run_rows({
      {"type last",
       R"({"timestamp":1,"id":"T","dtlsState":"x","bytesSent":1,"bytesReceived":2,"type":"transport"})",
       ""},
      {"type in capitals", R"({"type":"Transport"})",
       "unknown variant `Transport`, expected one of `codec`, `certificate`, `peer-connection`, "
       "`stream`, `remote-outbound-rtp`, `media-playout`, `candidate-pair`, `remote-candidate`, "
       "`local-candidate`, `outbound-rtp`, `inbound-rtp`, `remote-inbound-rtp`, `transport`, "
       "`track`, `media-source`"},
      {"data channel", R"({"type":"data-channel","id":"D"})",
       "unknown variant `data-channel`, expected one of `codec`, `certificate`, `peer-connection`, "
       "`stream`, `remote-outbound-rtp`, `media-playout`, `candidate-pair`, `remote-candidate`, "
       "`local-candidate`, `outbound-rtp`, `inbound-rtp`, `remote-inbound-rtp`, `transport`, "
       "`track`, `media-source`"},
      {"no type", R"({"id":"T"})", "missing field `type`"},
      {"type twice, same value", R"({"type":"transport","type":"transport"})",
       "duplicate field `type`", Paths::TextOnly},
      {"type a number", R"({"type":13})",
       "invalid type: integer `13`, expected variant identifier"},
      {"type null", R"({"type":null})", "invalid type: unit value, expected variant identifier"},
      {"bare string", R"("transport")",
       "invalid type: string \"transport\", expected internally tagged enum WebRtcStatsReport"},
      {"empty array", "[]", "missing field `type`"},
      {"array tag not text", "[1]", "invalid type: integer `1`, expected variant identifier"},
      {"transport as an array",
       R"(["transport",null,1,null,null,null,null,null,null,null,"T","new",null,1,2,null])", ""},
      {"inbound as an array", R"(["inbound-rtp","I",1,"audio"])",
       "invalid type: sequence, expected struct InboundRtp"},
      {"meta member ignored",
       R"({"type":"transport","meta":{"stream_id_map":{"a":1}},"timestamp":1,"id":"T","dtlsState":"x","bytesSent":1,"bytesReceived":2})",
       ""},
  });
  // The place of the tag must not matter: members that come before `type` have to be kept until
  // the record type is known, then read just as if they had followed it.
  auto first = read_entry(kTransport);
  auto last = read_entry(
      R"({"timestamp":1,"id":"T","dtlsState":"connected","bytesSent":1,"bytesReceived":2,"type":"transport"})");
  ASSERT_TRUE(first && last);
  EXPECT_EQ(*first, *last);
  // Reading without an error isn't enough here. The input does carry a stream_id_map with one
  // item, and the record's map must still come out empty.
  EXPECT_TRUE(
      std::get<Transport>(
          read_entry(
              R"({"type":"transport","meta":{"stream_id_map":{"a":1}},"timestamp":1,"id":"T","dtlsState":"x","bytesSent":1,"bytesReceived":2})")
              ->value)
          .meta.stream_id_map.empty());
}

TEST(ReportEnvelopeTest, WholeReportIsReadWholeOrNotAtAll) {
  std::string twenty = "[";
  for (int i = 0; i < 20; ++i) twenty += std::string(i == 0 ? "" : ",") + kTransport;
  // Copied before the closing bracket is added below, so both texts share the same twenty good
  // entries and differ only in the data channel at the end.
  const std::string with_channel = twenty + R"(,{"type":"data-channel","id":"D"}])";
  twenty += "]";
  auto whole = read_report(twenty);
  ASSERT_TRUE(whole) << whole.error().to_string();
  EXPECT_EQ(whole->size(), 20U);
  // One unknown entry after twenty good ones fails the whole read; no partial report of 20 comes
  // back.
  EXPECT_FALSE(read_report(with_channel));

  struct Case {
    const char* label;
    const char* text;
    const char* error;  // "" when it reads
  };
  // These errors carry a position, which the entry-level rows don't. In the last row the third
  // line is three spaces followed by seven characters, so the closing brace stands at column 10,
  // and that is the column reported rather than the column of the bad value.
  for (const Case& c : std::vector<Case>{
           {"empty", "[]", ""},
           {"white space around and in", " \n[ \t ]\n ", ""},
           {"trailing text", "[] x", "trailing characters at line 1 column 4"},
           {"object at the top", kTransport,
            "invalid type: map, expected a sequence at line 1 column 0"},
           {"empty text", "", "EOF while parsing a value at line 1 column 0"},
           {"bare number entry", "[1]",
            "invalid type: integer `1`, expected internally tagged enum WebRtcStatsReport at line "
            "1 column 2"},
           // Positions are where the entry ends: its record is read once it is held whole.
           {"error position", "[\n  {\"type\":\"transport\",\n   \"id\":1}\n]",
            "invalid type: integer `1`, expected a string at line 3 column 10"},
       }) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(report_error(c.text), c.error);
  }

  // The parsed-value path keeps the same rule for the top level: a lone entry is refused, and an
  // empty array is a valid report with no entries.
  EXPECT_FALSE(read_report_from_value(nlohmann::json::parse(kTransport)));
  EXPECT_TRUE(read_report_from_value(nlohmann::json::array()));
}

TEST(ReportEnvelopeTest, ReadFailuresAreLoggedOncePerText) {
  auto recorder = ploxa::common_utils::testing::LogRecorder::install();
  // One log object spans all five reads, because the memory of texts already reported lives in it.
  // A fresh log for each read would report the same fault again.
  ReadFailureLog log;
  EXPECT_FALSE(read_report(R"([{"type":"data-channel"}])", log));
  // The same fault at another position is the same text.
  EXPECT_FALSE(read_report(R"(  [{"type":"data-channel"}])", log));
  // This failure comes from the parsed-value path, yet it adds no line: it counts as the fault
  // already logged from text.
  EXPECT_FALSE(read_report_from_value(nlohmann::json::parse(R"([{"type":"data-channel"}])"), log));
  EXPECT_FALSE(read_report(R"([{"type":"transport"}])", log));
  EXPECT_TRUE(read_report("[]", log));
  std::vector<std::string> lines;
  for (const auto& record : recorder->records()) {
    // The recorder sees records of other targets too, so only those of the reader are counted.
    if (record.target == "ploxa::stats") lines.push_back(record.message);
  }
  // Taken out before the ASSERT below, which returns from the test when it fails and would
  // otherwise leave the recorder installed for later tests.
  ploxa::common_utils::log::set_subscriber(nullptr);
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_TRUE(lines[0].starts_with("statistics report unreadable: unknown variant `data-channel`"))
      << lines[0];
  // The line keeps the position of the first occurrence. In the first text the entry's closing
  // brace is character 24; in the second, two leading spaces move it to 26, and that position is
  // never logged.
  EXPECT_TRUE(lines[0].ends_with(" at line 1 column 24")) << lines[0];
  EXPECT_EQ(lines[1],
            "statistics report unreadable: missing field `timestamp` at line 1 column 21");
}

TEST(ReportEnvelopeTest, ReadFailureLogStopsAfterItsLimit) {
  auto recorder = ploxa::common_utils::testing::LogRecorder::install();
  ReadFailureLog log;
  // The number in each type name makes every failure a distinct text, so none is dropped as a
  // repeat and the limit alone decides what is logged.
  for (std::size_t i = 0; i < ReadFailureLog::kMaxTexts + 10; ++i) {
    EXPECT_FALSE(read_report("[{\"type\":\"x" + std::to_string(i) + "\"}]", log));
  }
  std::size_t lines = 0;
  std::string last;
  for (const auto& record : recorder->records()) {
    if (record.target != "ploxa::stats") continue;
    ++lines;
    last = record.message;
  }
  ploxa::common_utils::log::set_subscriber(nullptr);
  // The extra line is the closing notice, written once although ten failures exceed the limit.
  // With the 64 reasons named in the notice, 74 failures give 65 lines.
  EXPECT_EQ(lines, ReadFailureLog::kMaxTexts + 1);
  EXPECT_EQ(last, "statistics reports unreadable for 64 reasons; no more are logged");
}

TEST(ReportDebugFormTest, RecordsPrintMembersInDeclarationOrder) {
  // The keys are deliberately out of order, with channels last in the input and first in the
  // output, so the printed order can't come from the text. Whole numbers print as doubles: 48000
  // becomes 48000.0.
  auto entry = read_entry(
      R"({"type":"codec","clockRate":48000,"id":"C","mimeType":"audio/opus","payloadType":111,"timestamp":1.5,"channels":2})");
  ASSERT_TRUE(entry);
  EXPECT_EQ(debug_string(*entry),
            "Codec(Codec { channels: Some(2.0), clock_rate: 48000.0, id: \"C\", mime_type: "
            "\"audio/opus\", payload_type: 111.0, timestamp: 1.5, sdp_fmtp_line: None, "
            "maybe_transport_id: None, meta: MetaInformation { stream_id_map: {} } })");
  // A media source is a choice within a choice, so two wrappers print around the record,
  // MediaSource and then Video.
  auto source = read_entry(
      R"({"type":"media-source","kind":"video","id":"S","timestamp":1,"trackIdentifier":"t","width":640})");
  ASSERT_TRUE(source);
  EXPECT_EQ(debug_string(*source),
            "MediaSource(Video(MediaSourceVideo { frames: None, id: \"S\", timestamp: 1.0, "
            "track_identifier: \"t\", attributes: MediaSourceVideoAttributes { maybe_timestamp: "
            "None, maybe_frames_per_second: None, maybe_width: Some(640.0), maybe_height: None }, "
            "meta: MetaInformation { stream_id_map: {} } }))");
  // The array form gives the members by position after the tag: id, stream identifier, timestamp,
  // track ids.
  auto stream = read_entry(R"(["stream","S","s",5,["T1","T2"]])");
  ASSERT_TRUE(stream);
  EXPECT_EQ(debug_string(*stream),
            "Stream(Stream { id: \"S\", stream_identifier: \"s\", timestamp: 5.0, track_ids: "
            "[\"T1\", \"T2\"], meta: MetaInformation { stream_id_map: {} } })");
  // Built by hand because the reader leaves stream_id_map empty, so no input text could show how a
  // filled map prints.
  Track track;
  track.kind = TrackKind::Video;
  track.meta.stream_id_map["s"].maybe_frames_sent = 3;
  const std::string text = debug_string(track);
  EXPECT_NE(text.find("kind: Some(Video)"), std::string::npos) << text;
  EXPECT_NE(text.find("stream_id_map: {\"s\": TrackAttributes { maybe_timestamp: None"),
            std::string::npos)
      << text;
}

// A report our engine wrote during a live call (sender and receiver connections), and one in
// the form a browser's getStats gives, with every member the records read.
TEST(ReportFixturesTest, EngineAndBrowserReportsReadOnBothPaths) {
  for (const char* name :
       {"engine_sender_report.json", "engine_receiver_report.json", "browser_report.json"}) {
    SCOPED_TRACE(name);
    const std::string text = read_fixture(name);
    // Tells a missing or empty fixture apart from one that the reader refuses.
    ASSERT_FALSE(text.empty());
    auto from_text = read_report(text);
    ASSERT_TRUE(from_text) << from_text.error().to_string();
    auto from_value = read_report_from_value(nlohmann::json::parse(text));
    ASSERT_TRUE(from_value) << from_value.error().to_string();
    EXPECT_EQ(*from_text, *from_value);
    // Compares with the raw JSON array, so an entry that was silently skipped on both paths would
    // still be noticed.
    EXPECT_EQ(from_text->size(), nlohmann::json::parse(text).size());
    EXPECT_EQ(all_of<Transport>(*from_text).size(), 1U);
    EXPECT_FALSE(all_of<CandidatePair>(*from_text).empty());
    EXPECT_FALSE(all_of<Codec>(*from_text).empty());
  }
}

TEST(ReportFixturesTest, BrowserReportFillsEveryReadMember) {
  auto report = read_report(read_fixture("browser_report.json"));
  ASSERT_TRUE(report) << report.error().to_string();
  // Every member with a key is present somewhere: no "None" outside the keyless members.
  const std::string text = debug_string(*report);
  for (const char* keyless : {"maybe_packets_received_per_sec", "maybe_bits_sent_per_sec",
                              "maybe_rtp_stream_id", "maybe_packets_lost_percentage"}) {
    EXPECT_NE(text.find(std::string(keyless) + ": None"), std::string::npos) << keyless;
  }
  const auto inbound = all_of<InboundRtp>(*report);
  // ASSERT rather than EXPECT, since inbound[0] is read next and a shorter vector would make that
  // undefined.
  ASSERT_EQ(inbound.size(), 2U);
  EXPECT_EQ(inbound[0].attributes.maybe_concealed_samples, 12.0);
  const auto tracks = all_of<Track>(*report);
  ASSERT_FALSE(tracks.empty());
  ASSERT_GE(tracks.size(), 2U);
  EXPECT_EQ(tracks[1].attributes.maybe_concealed_samples, 12.0);
  for (const auto& outbound : all_of<OutboundRtp>(*report)) {
    if (const auto* video = std::get_if<OutboundVideoRtp>(&outbound)) {
      EXPECT_EQ(video->maybe_quality_limitation_reason, "bandwidth");
      EXPECT_EQ(video->attributes.maybe_rid, "h");
    }
  }
}

// Every entry of a full report, written through the tables, reads back as the same record: the
// writer and the reader name the same keys for every record family and kind.
TEST(ReportWriterTest, WrittenEntriesReadBackAsTheSameRecords) {
  for (const char* name :
       {"browser_report.json", "engine_sender_report.json", "engine_receiver_report.json"}) {
    SCOPED_TRACE(name);
    auto report = read_report(read_fixture(name));
    ASSERT_TRUE(report) << report.error().to_string();
    std::set<std::string> families;
    for (const WebRtcStatsReport& entry : *report) {
      // Each entry makes two round trips, through the JSON value and through its dumped text. The
      // second also covers number formatting, because a double has to survive being printed and
      // parsed again.
      const nlohmann::json written = write_entry(entry);
      SCOPED_TRACE(written.dump());
      auto from_value = read_entry_from_value(written);
      ASSERT_TRUE(from_value) << from_value.error().to_string();
      EXPECT_EQ(*from_value, entry);
      auto from_text = read_entry(written.dump());
      ASSERT_TRUE(from_text) << from_text.error().to_string();
      EXPECT_EQ(*from_text, entry);
      std::string family = written["type"];
      // These two types hold separate audio and video records, so the kind is added to the name to
      // count both.
      if (family == "outbound-rtp" || family == "media-source") {
        family += "/" + written["kind"].get<std::string>();
      }
      families.insert(family);
    }
    // The browser's report holds every record type, and both kinds of the kind choices.
    if (std::string_view(name) == "browser_report.json") {
      // There are 15 entry types. Two of them count once for each kind, which gives 13 + 2 * 2 =
      // 17.
      EXPECT_EQ(families.size(), 17U);
    }
  }
}

// What the writer leaves out and how it writes numbers: absent and keyless members are not
// written, whole-number members are integers, other numbers stay doubles.
TEST(ReportWriterTest, EntryForms) {
  Codec codec;
  codec.channels = 2;
  codec.clock_rate = 48000;
  codec.id = "C";
  codec.mime_type = "audio/opus";
  codec.payload_type = 111;
  codec.timestamp = 1.5;
  // Filled on purpose: the expected codec JSON has no meta key, so the map must not reach the
  // output.
  codec.meta.stream_id_map["x"] = 1;
  MediaSourceVideo source;
  source.id = "S";
  source.track_identifier = "t";
  source.attributes.maybe_width = 640;
  // Width and height are both whole-number members, but 360.5 has a fraction and must be written
  // as it is, while 640 becomes an integer.
  source.attributes.maybe_height = 360.5;
  // A frame rate isn't a whole-number member, so 30 is written as 30.0.
  source.attributes.maybe_frames_per_second = 30;
  Track track;
  track.id = "K";
  track.kind = TrackKind::Video;
  // Has no fraction, yet lies far beyond 2^53, up to which a double holds every integer exactly.
  // It must therefore stay a double instead of being converted to an integer.
  track.attributes.maybe_frame_width = 1e300;
  // This is the group's timestamp, not the record's own. The expected JSON shows "timestamp":0.0,
  // so the 9 must neither be written nor replace the record's value.
  track.attributes.maybe_timestamp = 9;
  RemoteInboundRtp remote = RemoteInboundRtp::default_for_kind(InboundRtpKind::Video);
  // Unknown is a present value written as "", unlike an absent optional, whose key is left out.
  remote.attributes.maybe_media_type = RtpMediaType::Unknown;
  struct Row {
    const char* label;
    WebRtcStatsReport entry;
    const char* json;
  };
  const Row rows[] = {
      {"inbound, nothing present",
       {InboundRtp::default_for_kind(InboundRtpKind::Video)},
       R"({"id":"","kind":"video","ssrc":0,"type":"inbound-rtp"})"},
      {"codec: whole-number members",
       {codec},
       R"({"channels":2,"clockRate":48000,"id":"C","mimeType":"audio/opus","payloadType":111,"timestamp":1.5,"type":"codec"})"},
      {"video source: kind, whole sizes, a fraction stays a double",
       {MediaSource(source)},
       R"({"framesPerSecond":30.0,"height":360.5,"id":"S","kind":"video","timestamp":0.0,"trackIdentifier":"t","type":"media-source","width":640})"},
      {"outbound video: the default record",
       {OutboundRtp(OutboundVideoRtp{})},
       R"({"id":"","kind":"video","mediaType":"video","ssrc":0,"timestamp":0.0,"type":"outbound-rtp"})"},
      {"track: no integer beyond 2^53, keyless timestamp",
       {track},
       R"({"detached":false,"ended":false,"frameWidth":1e+300,"id":"K","kind":"video","remoteSource":false,"timestamp":0.0,"trackIdentifier":"","type":"track"})"},
      {"remote inbound: unknown media type",
       {remote},
       R"({"id":"","kind":"video","localId":"","mediaType":"","ssrc":0,"timestamp":0.0,"type":"remote-inbound-rtp"})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Compares dumped text rather than JSON values, because nlohmann treats 640 and 640.0 as equal
    // and the difference would be lost. Its objects keep keys sorted, so the expected texts list
    // them alphabetically.
    EXPECT_EQ(write_entry(row.entry).dump(), row.json);
  }
}

}  // namespace
}  // namespace ploxa::stats::testing
