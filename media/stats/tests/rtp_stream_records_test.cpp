/*
 * Checks the reading rules of the RTP, media source, playout, track and stream records one family
 * at a time. Tables passed to run_rows give an entry and the exact error it must cause, or an
 * empty string when it reads; the code after a table then checks which member each key fills. Two
 * differences run through the families: some records keep a group of optional members in
 * `attributes` beside their own, and some can be read from an array as well as an object. The
 * expected errors also fix the order of checks, since an input with two faults must report a
 * particular one.
 */
#include <gtest/gtest.h>

#include "ploxa/stats/report.h"
#include "stats_test_support.h"

namespace ploxa::stats::testing {
namespace {

// The smallest valid entries, extended row by row.
#define INBOUND R"("type":"inbound-rtp","id":"I1","ssrc":123,"kind":"video")"
// The macros leave out the braces so that a row can append members by joining string literals: "{"
// OUT_AUDIO, then a raw string that starts with a comma, then "}". Appending a key that a macro
// already holds makes a repeated key.
#define OUT_AUDIO \
  R"("type":"outbound-rtp","kind":"audio","id":"A1","timestamp":1000,"ssrc":1234,"mediaType":"audio")"
// Has the same keys as the audio entry, but mediaType is read by stricter rules here: it must be
// one of the known values, not just any text.
#define OUT_VIDEO \
  R"("type":"outbound-rtp","kind":"video","id":"V1","timestamp":1000,"ssrc":5,"mediaType":"video")"
// localId is required in this record, and its absence is an error even when all the other required
// members are there.
#define REMOTE_IN \
  R"("type":"remote-inbound-rtp","id":"R1","timestamp":5,"ssrc":7,"kind":"audio","localId":"A1")"
// Leaves out kind, which is optional for a track, and holds the three booleans, which are not.
#define TRACK \
  R"("type":"track","id":"T1","trackIdentifier":"a1","remoteSource":true,"ended":false,"detached":false,"timestamp":1000)"

// A fault in one of the record's own members is reported before a fault in the group. With ssrc
// missing and jitter given as text, the error names ssrc, because the group's values are read only
// once the own members are complete.
TEST(InboundRtpTest, ReadingRules) {
  // ssrc is read as an unsigned 64-bit integer, so 4294967296 (2^32) is accepted.
  // 18446744073709551616 (2^64) no longer fits any integer, is parsed as a double and fails as a
  // floating point number. 12.0 fails the same way although it is whole. The playout timestamp is
  // signed, so 9223372036854775808, one above the largest value, is out of range.
  run_rows({
      {"only the required members", "{" INBOUND "}", ""},
      {"unknown key, any value",
       "{" INBOUND R"(,"foo":[1,2])"
       "}",
       ""},
      {"null optional",
       "{" INBOUND R"(,"jitter":null,"roundTripTime":null)"
       "}",
       ""},
      {"float given as text",
       "{" INBOUND R"(,"jitter":"5")"
       "}",
       "invalid type: string \"5\", expected f64"},
      {"own optional given as text",
       "{" INBOUND R"(,"roundTripTime":"0.1")"
       "}",
       "invalid type: string \"0.1\", expected f64"},
      {"ssrc with a fraction", R"({"type":"inbound-rtp","id":"I","kind":"audio","ssrc":12.0})",
       "invalid type: floating point `12.0`, expected u64"},
      {"negative ssrc", R"({"type":"inbound-rtp","id":"I","kind":"audio","ssrc":-1})",
       "invalid value: integer `-1`, expected u64"},
      {"ssrc beyond 32 bits", R"({"type":"inbound-rtp","id":"I","kind":"audio","ssrc":4294967296})",
       ""},
      {"ssrc beyond 64 bits",
       R"({"type":"inbound-rtp","id":"I","kind":"audio","ssrc":18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {"ssrc null", R"({"type":"inbound-rtp","id":"I","kind":"audio","ssrc":null})",
       "invalid type: unit value, expected u64"},
      {"duplicate group key",
       "{" INBOUND R"(,"jitter":1,"jitter":2)"
       "}",
       "duplicate field `jitter`", Paths::TextOnly},
      {"duplicate own key",
       "{" INBOUND R"(,"id":"x")"
       "}",
       "duplicate field `id`", Paths::TextOnly},
      {"nothing required", R"({"type":"inbound-rtp"})", "missing field `id`"},
      {"no ssrc, bad group value", R"({"type":"inbound-rtp","id":"I","jitter":"x"})",
       "missing field `ssrc`"},
      {"no kind", R"({"type":"inbound-rtp","id":"I","ssrc":1})", "missing field `kind`"},
      {"kind in capitals", R"({"type":"inbound-rtp","id":"I","ssrc":1,"kind":"Audio"})",
       "unknown variant `Audio`, expected `audio` or `video`"},
      {"kind as a number", R"({"type":"inbound-rtp","id":"I","ssrc":1,"kind":0})",
       "invalid type: integer `0`, expected string or map"},
      {"kind as a map with a value",
       R"({"type":"inbound-rtp","id":"I","ssrc":1,"kind":{"video":1}})",
       "invalid type: integer `1`, expected unit"},
      {"playout timestamp with a fraction",
       "{" INBOUND R"(,"estimatedPlayoutTimestamp":39123.5)"
       "}",
       "invalid type: floating point `39123.5`, expected i64"},
      {"playout timestamp beyond i64",
       "{" INBOUND R"(,"estimatedPlayoutTimestamp":9223372036854775808)"
       "}",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"array form", R"(["inbound-rtp","I",1,"audio"])",
       "invalid type: sequence, expected struct InboundRtp"},
  });
}

TEST(InboundRtpTest, MembersAndGroup) {
  // Several keys come in look-alike pairs with different values, so the checks below show which
  // spelling is read. The other one is skipped as an unknown key and causes no error.
  const auto v = read_entry_from_value(nlohmann::json::parse(
      "{" INBOUND
      R"(,"timestamp":1234.5,"qpsumPerFrame":20,"qpSumPerFrame":9,"totalDecodeTime":1.5,
      "keyFramesDecodedFramesPerSec":3,"keyFramesDecodedPerSec":4,"packetsReceivedPerSec":50,
      "estimatedPlayoutTimestamp":39123,"jitter":5,"codecId":"C","roundTripTime":0.25)"
      "}"));
  ASSERT_TRUE(v) << v.error().to_string();
  // Refers into v, which has to outlive it.
  const auto& in = std::get<InboundRtp>(v->value);
  EXPECT_EQ(in.id, "I1");
  EXPECT_EQ(in.ssrc, 123U);
  EXPECT_EQ(in.kind, InboundRtpKind::Video);
  EXPECT_EQ(in.maybe_codec_id, "C");
  // Round trip time is a member of the record itself, while jitter and the counters sit in the
  // group.
  EXPECT_EQ(in.round_trip_time, 0.25);
  // This record has no timestamp of its own, so the key fills the optional one in the group.
  // Records with a required timestamp leave the group's empty.
  EXPECT_EQ(in.attributes.maybe_timestamp, 1234.5);
  // 20 comes from qpsumPerFrame, with a small s; the 9 under qpSumPerFrame is ignored.
  EXPECT_EQ(in.attributes.maybe_qp_sum_per_frame, 20.0);
  EXPECT_EQ(in.attributes.maybe_total_decode_time, 1.5);
  // 3 comes from keyFramesDecodedFramesPerSec; the 4 under the shorter keyFramesDecodedPerSec is
  // ignored.
  EXPECT_EQ(in.attributes.maybe_key_frames_decoded_per_sec, 3.0);
  EXPECT_EQ(in.attributes.maybe_estimated_playout_timestamp, 39123);
  EXPECT_EQ(in.attributes.maybe_jitter, 5.0);
  // The input does hold packetsReceivedPerSec with 50, yet the member stays empty because no key
  // fills it.
  EXPECT_FALSE(in.attributes.maybe_packets_received_per_sec);
  EXPECT_TRUE(in.meta.stream_id_map.empty());
}

TEST(InboundRtpTest, DefaultForKindHasNothingPresent) {
  const auto video = InboundRtp::default_for_kind(InboundRtpKind::Video);
  EXPECT_EQ(video.kind, InboundRtpKind::Video);
  EXPECT_EQ(video.id, "");
  EXPECT_EQ(video.ssrc, 0U);
  EXPECT_EQ(video.attributes, InboundRtpOptionalAttributes{});
  const std::string debug = debug_string(video);
  // Searching the printed form covers the optional members outside the group too, such as the
  // codec id, which the comparison above doesn't reach.
  EXPECT_EQ(debug.find("Some("), std::string::npos) << debug;
  EXPECT_NE(debug.find("kind: Video"), std::string::npos) << debug;
}

// Here kind selects which record is read, so it follows other rules than the kind of an inbound
// record: an index works as well as a name, with 0 for audio and 1 for video. 2 is an index out of
// range, while -1 can't be an index at all and is refused as a wrong type.
TEST(OutboundRtpTest, KindChoiceAndReadingRules) {
  // The chosen record decides what a member means. A numeric rid fails on video, but audio has no
  // such member, so the same value is skipped unread. Likewise "screen" is kept as an audio media
  // type and refused as a video one. In the array rows the kind is the element after the tag; once
  // it is found, the record refuses the rest because it can't be read from a sequence.
  run_rows({
      {"audio", "{" OUT_AUDIO "}", ""},
      {"video", "{" OUT_VIDEO "}", ""},
      {"kind by index",
       R"({"type":"outbound-rtp","kind":1,"id":"V","timestamp":1,"ssrc":1,"mediaType":""})", ""},
      {"kind index out of range", R"({"type":"outbound-rtp","kind":2})",
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"negative kind", R"({"type":"outbound-rtp","kind":-1})",
       "invalid type: integer `-1`, expected variant identifier"},
      {"boolean kind", R"({"type":"outbound-rtp","kind":true})",
       "invalid type: boolean `true`, expected variant identifier"},
      {"kind in capitals", R"({"type":"outbound-rtp","kind":"Video"})",
       "unknown variant `Video`, expected `audio` or `video`"},
      {"no kind", R"({"type":"outbound-rtp","id":"A","timestamp":1,"ssrc":1,"mediaType":"audio"})",
       "missing field `kind`"},
      {"kind twice", R"({"type":"outbound-rtp","kind":"audio","kind":"audio"})",
       "duplicate field `kind`", Paths::TextOnly},
      {"audio media type kept as any text",
       R"({"type":"outbound-rtp","kind":"audio","id":"A","timestamp":1,"ssrc":1,"mediaType":"screen"})",
       ""},
      {"video media type not a value",
       R"({"type":"outbound-rtp","kind":"video","id":"V","timestamp":1,"ssrc":1,"mediaType":"screen"})",
       "Invalid RtpMediaType: screen"},
      {"video media type null",
       R"({"type":"outbound-rtp","kind":"video","id":"V","timestamp":1,"ssrc":1,"mediaType":null})",
       R"(invalid type: unit value, expected either "audio", "video", or "" (empty string))"},
      {"video without media type",
       R"({"type":"outbound-rtp","kind":"video","id":"V","timestamp":1,"ssrc":1})",
       "missing field `mediaType`"},
      {"video without timestamp and ssrc",
       R"({"type":"outbound-rtp","kind":"video","id":"V","mediaType":"video"})",
       "missing field `timestamp`"},
      {"audio without id and media type",
       R"({"type":"outbound-rtp","kind":"audio","timestamp":1,"ssrc":1})", "missing field `id`"},
      {"rid as a number",
       "{" OUT_VIDEO R"(,"rid":1)"
       "}",
       "invalid type: integer `1`, expected a string"},
      {"rid dropped on audio",
       "{" OUT_AUDIO R"(,"rid":1)"
       "}",
       ""},
      {"missing member wins over a bad group value",
       R"({"type":"outbound-rtp","kind":"video","id":"V","timestamp":1,"mediaType":"video","qpSum":"x"})",
       "missing field `ssrc`"},
      {"group key twice",
       "{" OUT_VIDEO R"(,"framesEncoded":1,"framesEncoded":2)"
       "}",
       "duplicate field `framesEncoded`", Paths::TextOnly},
      {"array form", R"(["outbound-rtp","video",1,2])",
       "invalid type: sequence, expected struct OutboundVideoRtp"},
      {"empty array form", R"(["outbound-rtp"])", "missing field `kind`"},
  });
}

TEST(OutboundRtpTest, AudioAndVideoMembers) {
  const auto value = read_entry_from_value(nlohmann::json::parse(
      "{" OUT_AUDIO R"(,"bytesSent":5000,"packetsSent":50,"headerBytesSent":600,"nackCount":2)"
      "}"));
  ASSERT_TRUE(value);
  // Two steps, because the entry's variant holds OutboundRtp, which is itself a variant of the
  // audio and video records.
  const auto& a = std::get<OutboundAudioRtp>(std::get<OutboundRtp>(value->value));
  EXPECT_EQ(a.timestamp, 1000.0);
  EXPECT_EQ(a.ssrc, 1234U);
  EXPECT_EQ(a.media_type, "audio");
  EXPECT_EQ(a.attributes.maybe_bytes_sent, 5000.0);
  EXPECT_EQ(a.attributes.maybe_header_bytes_sent, 600.0);
  EXPECT_EQ(a.attributes.maybe_nack_count, 2.0);
  // The key was used by the required timestamp (1000), so the optional one of the same name in the
  // group stays empty.
  EXPECT_FALSE(a.attributes.maybe_timestamp);

  const auto v = std::get<OutboundVideoRtp>(read_record<OutboundRtp>(
      "{" OUT_VIDEO
      R"(,"headerBytesSent":600,"qualityLimitationResolutionChanges":3,"rid":"h",
      "qualityLimitedReasonResolutionChanges":2,"encoderImplementation":"libvpx"})"));
  // Video has its own member for this key, and it wins over the one in the group. For audio,
  // above, the same key fills the group's member.
  EXPECT_EQ(v.maybe_header_bytes_sent, 600.0);
  EXPECT_FALSE(v.attributes.maybe_header_bytes_sent);
  // Two members share this name and are filled by different keys:
  // qualityLimitationResolutionChanges (3) goes to the group,
  // qualityLimitedReasonResolutionChanges (2) to the record itself. Swapping the keys would still
  // read without an error, so only the values reveal it.
  EXPECT_EQ(v.attributes.maybe_quality_limitation_resolution_changes, 3.0);
  EXPECT_EQ(v.maybe_quality_limitation_resolution_changes, 2.0);
  EXPECT_EQ(v.attributes.maybe_rid, "h");
  EXPECT_EQ(v.maybe_encoder_implementation, "libvpx");
  EXPECT_EQ(v.media_type, RtpMediaType::Video);
  // An empty media type is a valid value and becomes Unknown; only a missing or null one is an
  // error.
  EXPECT_EQ(
      std::get<OutboundVideoRtp>(
          read_record<OutboundRtp>(
              R"({"type":"outbound-rtp","kind":"video","id":"V","timestamp":1,"ssrc":1,"mediaType":""})"))
          .media_type,
      RtpMediaType::Unknown);
}

TEST(OutboundRtpTest, DefaultVideoRecord) {
  const OutboundVideoRtp v;
  // The default is Video, not Unknown, so a record built by hand is written with
  // "mediaType":"video" without setting it.
  EXPECT_EQ(v.media_type, RtpMediaType::Video);
  EXPECT_EQ(v.timestamp, 0.0);
  EXPECT_EQ(v.ssrc, 0U);
  EXPECT_EQ(v.attributes, OutboundVideoRtpOptionalAttributes{});
}

// Own members are checked as they are met, and missing ones only at the end. That is why
// {"kind":"data"} complains about the variant although id, timestamp and ssrc are missing as well.
TEST(RemoteRtpTest, RemoteInboundReadingRules) {
  // kind is a plain value here, given as a name or as a map with one key, so the index 1 that
  // selects video for an outbound entry is refused. The last row runs on both paths: the standard
  // name and its alias are different JSON keys, so a parsed value keeps both, and the reader
  // itself has to notice that they fill one member.
  run_rows({
      {"required only", "{" REMOTE_IN "}", ""},
      {"no local id",
       R"({"type":"remote-inbound-rtp","id":"R","timestamp":5,"ssrc":7,"kind":"audio"})",
       "missing field `localId`"},
      {"no id and kind", R"({"type":"remote-inbound-rtp","timestamp":5,"ssrc":7})",
       "missing field `id`"},
      {"array form", R"(["remote-inbound-rtp","R"])",
       "invalid type: sequence, expected struct RemoteInboundRtp"},
      {"ssrc with a fraction", R"({"type":"remote-inbound-rtp","ssrc":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {"kind data", R"({"type":"remote-inbound-rtp","kind":"data"})",
       "unknown variant `data`, expected `audio` or `video`"},
      {"kind as a number", R"({"type":"remote-inbound-rtp","kind":1})",
       "invalid type: integer `1`, expected string or map"},
      {"kind map of two", R"({"type":"remote-inbound-rtp","kind":{"audio":null,"video":null}})",
       "invalid value: map, expected map with a single key"},
      {"group key twice",
       "{" REMOTE_IN R"(,"fractionLost":0.1,"fractionLost":0.2)"
       "}",
       "duplicate field `fractionLost`", Paths::TextOnly},
      {"missing member wins over a bad group value",
       R"({"type":"remote-inbound-rtp","id":"R","timestamp":5,"ssrc":7,"kind":"audio","jitter":"x"})",
       "missing field `localId`"},
      {"media type not a value",
       "{" REMOTE_IN R"(,"mediaType":"data")"
       "}",
       "Invalid RtpMediaType: data"},
      {"standard name and alias together",
       "{" REMOTE_IN R"(,"totalDecodeTime":1,"totalDeecodeTime":2)"
       "}",
       "duplicate field `totalDecodeTime`", Paths::Both},
  });
}

TEST(RemoteRtpTest, RemoteInboundGroupReadsStandardNamesAndOldAliases) {
  // Uses the standard spellings; the record read below uses the old ones, and both must fill the
  // same members.
  const auto r = read_record<RemoteInboundRtp>(
      "{" REMOTE_IN
      R"(,"roundTripTime":0.05,"fractionLost":0.1,"packetsLost":3,"jitter":0.002,
      "totalDecodeTime":1.5,"jitterBufferEmittedCount":9,"mediaType":"","foo":1)"
      "}");
  EXPECT_EQ(r.attributes.maybe_round_trip_time, 0.05);
  EXPECT_EQ(r.attributes.maybe_fraction_lost, 0.1);
  EXPECT_EQ(r.attributes.maybe_packets_lost, 3.0);
  EXPECT_EQ(r.attributes.maybe_jitter, 0.002);
  EXPECT_EQ(r.attributes.maybe_total_decode_time, 1.5);
  // The member is named after the old alias, but jitterBufferEmittedCount fills it too.
  EXPECT_EQ(r.attributes.maybe_jitter_buffer_delay_emitted_count, 9.0);
  // An empty text is present and means Unknown, which differs from an absent media type.
  EXPECT_EQ(r.attributes.maybe_media_type, RtpMediaType::Unknown);
  EXPECT_FALSE(r.attributes.maybe_timestamp);

  // Each alias appears here without its standard name, since giving both is a duplicate.
  const auto old = read_record<RemoteInboundRtp>(
      "{" REMOTE_IN R"(,"totalDeecodeTime":2.5,"jitterBufferDelayEmittedCount":4)"
      "}");
  EXPECT_EQ(old.attributes.maybe_total_decode_time, 2.5);
  EXPECT_EQ(old.attributes.maybe_jitter_buffer_delay_emitted_count, 4.0);

  const auto video = RemoteInboundRtp::default_for_kind(InboundRtpKind::Video);
  // Not const, because its kind is changed below to show that kind is the only difference between
  // the two defaults.
  auto audio = RemoteInboundRtp::default_for_kind(InboundRtpKind::Audio);
  EXPECT_NE(video, audio);
  audio.kind = InboundRtpKind::Video;
  EXPECT_EQ(video, audio);
  // With no input the media type is absent, not Unknown, so the writer leaves the key out.
  EXPECT_FALSE(video.attributes.maybe_media_type);
}

// Every member of this record is optional, so an empty object reads. It has no group, which also
// allows the array form, but there each of the 13 positions must be present, as null if need be.
TEST(RemoteRtpTest, RemoteOutboundObjectAndArrayForms) {
  // The tag isn't counted in the lengths: 12 in the error means twelve elements after
  // "remote-outbound-rtp". A short array and a long one fail with different texts. A roundTripTime
  // given as text does no harm, because the key is unknown to this record and its value is never
  // checked.
  run_rows({
      {"empty object", R"({"type":"remote-outbound-rtp"})", ""},
      {"kind kept as any text", R"({"type":"remote-outbound-rtp","kind":"data","ssrc":null})", ""},
      {"round trip time is not a member", R"({"type":"remote-outbound-rtp","roundTripTime":"x"})",
       ""},
      {"thirteen nulls",
       R"(["remote-outbound-rtp",null,null,null,null,null,null,null,null,null,null,null,null,null])",
       ""},
      {"twelve elements",
       R"(["remote-outbound-rtp",null,null,null,null,null,null,null,null,null,null,null,null])",
       "invalid length 12, expected struct RemoteOutboundRtp with 13 elements"},
      {"fourteen elements",
       R"(["remote-outbound-rtp",null,null,null,null,null,null,null,null,null,null,null,null,null,1])",
       "invalid length 14, expected 13 elements in sequence"},
      {"key twice", R"({"type":"remote-outbound-rtp","id":"a","id":"b"})", "duplicate field `id`",
       Paths::TextOnly},
  });
  // kind is kept as plain text here, so "data" passes, although the remote inbound record refuses
  // it. The ssrc is the largest 32-bit value, 4294967295, and must come through unchanged.
  const auto r = read_record<RemoteOutboundRtp>(
      R"({"type":"remote-outbound-rtp","kind":"data","ssrc":4294967295,"remoteTimestamp":1.5})");
  EXPECT_EQ(r.maybe_kind, "data");
  EXPECT_EQ(r.maybe_ssrc, 4294967295U);
  EXPECT_EQ(r.maybe_remote_timestamp, 1.5);
}

// kind selects the record, as for outbound entries, and may also be an index.
TEST(MediaSourceTest, ReadingRules) {
  // When two members are missing, the error names the one that comes first in the record: id
  // before timestamp, and timestamp before trackIdentifier. A value of the wrong type is reported
  // before either, as in the row with the timestamp as text. A second kind is a duplicate whatever
  // it holds, even null.
  run_rows({
      {"kind by index",
       R"({"type":"media-source","kind":1,"id":"S","timestamp":1,"trackIdentifier":"t"})", ""},
      {"kind out of range", R"({"type":"media-source","kind":2})",
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"kind screen", R"({"type":"media-source","kind":"screen"})",
       "unknown variant `screen`, expected `audio` or `video`"},
      {"no kind", R"({"type":"media-source","id":"S","timestamp":1,"trackIdentifier":"t"})",
       "missing field `kind`"},
      {"no id nor track", R"({"type":"media-source","kind":"audio","timestamp":1})",
       "missing field `id`"},
      {"no timestamp nor track", R"({"type":"media-source","kind":"video","id":"S"})",
       "missing field `timestamp`"},
      {"timestamp as text", R"({"type":"media-source","kind":"audio","timestamp":"1000"})",
       "invalid type: string \"1000\", expected f64"},
      {"missing member wins over a bad group value",
       R"({"type":"media-source","kind":"video","id":"S","timestamp":1,"width":"x"})",
       "missing field `trackIdentifier`"},
      {"group key twice",
       R"({"type":"media-source","kind":"audio","id":"S","timestamp":1,"trackIdentifier":"t","audioLevel":1,"audioLevel":1})",
       "duplicate field `audioLevel`", Paths::TextOnly},
      {"kind twice", R"({"type":"media-source","kind":"audio","x":1,"kind":null})",
       "duplicate field `kind`", Paths::TextOnly},
      {"array form", R"(["media-source","audio","S"])",
       "invalid type: sequence, expected struct MediaSourceAudio"},
  });
  // total_samples_duration belongs to the record itself, while the level and the energy belong to
  // the group; the timestamp goes only to the required member.
  const auto audio = std::get<MediaSourceAudio>(read_record<MediaSource>(
      R"({"type":"media-source","kind":"audio","id":"S1","timestamp":1000,"trackIdentifier":"t1",
          "audioLevel":0.25,"totalAudioEnergy":0.5,"totalSamplesDuration":3.5})"));
  EXPECT_EQ(audio.timestamp, 1000.0);
  EXPECT_EQ(audio.total_samples_duration, 3.5);
  EXPECT_EQ(audio.attributes.maybe_audio_level, 0.25);
  EXPECT_EQ(audio.attributes.maybe_total_audio_energy, 0.5);
  EXPECT_FALSE(audio.attributes.maybe_timestamp);
  // audioLevel is put in on purpose: a video source has no such member, so the key must be skipped
  // without an error.
  const auto video = std::get<MediaSourceVideo>(read_record<MediaSource>(
      R"({"type":"media-source","kind":"video","id":"S1","timestamp":1000,"trackIdentifier":"t1",
          "audioLevel":0.25,"frames":300,"framesPerSecond":30,"width":1280,"height":720})"));
  EXPECT_EQ(video.frames, 300.0);
  EXPECT_EQ(video.attributes.maybe_frames_per_second, 30.0);
  EXPECT_EQ(video.attributes.maybe_width, 1280.0);
  EXPECT_EQ(video.attributes.maybe_height, 720.0);
}

// Follows the same scheme as the remote outbound record, with 8 positions after the tag: an object
// may leave out anything, an array nothing.
TEST(MediaPlayoutTest, ObjectAndArrayForms) {
  run_rows({
      {"empty object", R"({"type":"media-playout"})", ""},
      {"eight nulls", R"(["media-playout",null,null,null,null,null,null,null,null])", ""},
      {"seven", R"(["media-playout",null,null,null,null,null,null,null])",
       "invalid length 7, expected struct MediaPlayout with 8 elements"},
      {"nine", R"(["media-playout",null,null,null,null,null,null,null,null,null])",
       "invalid length 9, expected 8 elements in sequence"},
      {"timestamp twice", R"({"type":"media-playout","timestamp":1,"timestamp":1})",
       "duplicate field `timestamp`", Paths::TextOnly},
  });
  // kind is free text that selects nothing here, so "video" is simply stored.
  const auto p = read_record<MediaPlayout>(
      R"({"type":"media-playout","kind":"video","totalPlayoutCount":480})");
  EXPECT_EQ(p.maybe_kind, "video");
  EXPECT_EQ(p.maybe_total_playout_count, 480.0);
}

// A null kind counts as absent, but an empty map is an error, because a map must have exactly one
// key. The booleans accept neither null nor 1.
TEST(TrackTest, ReadingRules) {
  // Missing members are named in the record's order, detached first, then ended, with
  // trackIdentifier after both. A bad frameWidth doesn't hide a missing trackIdentifier, since the
  // group is read last.
  run_rows({
      {"required only", "{" TRACK "}", ""},
      {"kind null",
       "{" TRACK R"(,"kind":null)"
       "}",
       ""},
      {"kind in capitals",
       "{" TRACK R"(,"kind":"Video")"
       "}",
       "unknown variant `Video`, expected `audio` or `video`"},
      {"kind as a number",
       "{" TRACK R"(,"kind":1)"
       "}",
       "invalid type: integer `1`, expected string or map"},
      {"kind empty map",
       "{" TRACK R"(,"kind":{})"
       "}",
       "invalid value: map, expected map with a single key"},
      {"no detached", R"({"type":"track","ended":false})", "missing field `detached`"},
      {"no ended nor track",
       R"({"type":"track","detached":false,"id":"T","remoteSource":true,"timestamp":1})",
       "missing field `ended`"},
      {"remote source null", R"({"type":"track","remoteSource":null})",
       "invalid type: unit value, expected a boolean"},
      {"remote source a number", R"({"type":"track","remoteSource":1})",
       "invalid type: integer `1`, expected a boolean"},
      {"missing member wins over a bad group value",
       R"({"type":"track","detached":false,"ended":false,"id":"T","remoteSource":true,"timestamp":1,"frameWidth":"x"})",
       "missing field `trackIdentifier`"},
      {"group key twice",
       "{" TRACK R"(,"framesSent":1,"framesSent":2)"
       "}",
       "duplicate field `framesSent`", Paths::TextOnly},
      {"standard name and alias together",
       "{" TRACK R"(,"concealedSamples":1,"concaledSamples":2)"
       "}",
       "duplicate field `concealedSamples`"},
      {"array form", R"(["track",false,false])", "invalid type: sequence, expected struct Track"},
  });
  // Uses the old spelling concaledSamples, which must keep working for senders that still write
  // it; the standard spelling is read at the end of this test.
  const auto t =
      read_record<Track>("{" TRACK
                         R"(,"kind":"audio","audioLevel":0.5,"totalSamplesReceived":48000,
      "concaledSamples":12,"interruptionDuration":2,"totalInterruptionDuration":3,"foo":1})");
  EXPECT_EQ(t.kind, TrackKind::Audio);
  EXPECT_TRUE(t.remote_source);
  EXPECT_EQ(t.attributes.maybe_audio_level, 0.5);
  EXPECT_EQ(t.attributes.maybe_total_samples_received, 48000.0);
  EXPECT_EQ(t.attributes.maybe_concealed_samples, 12.0);
  // 2 comes from interruptionDuration. The 3 under totalInterruptionDuration must not overwrite
  // it.
  EXPECT_EQ(t.attributes.maybe_interruption_duration, 2.0);
  // An optional member of the record itself rather than of the group; absent, because the input
  // doesn't give it.
  EXPECT_FALSE(t.huge_frames_sent);
  EXPECT_FALSE(t.attributes.maybe_timestamp);
  // Also shows the map form of kind, where the key is the name and the value must be null; the
  // inbound table has the same form with 1 as its value, which fails.
  EXPECT_EQ(read_record<Track>("{" TRACK R"(,"concealedSamples":7,"kind":{"video":null})"
                               "}")
                .attributes.maybe_concealed_samples,
            7.0);
}

// All four members are required, though an empty track list is fine. An array must hold exactly
// four elements after the tag, so both three and five are refused.
TEST(StreamTest, ObjectAndArrayForms) {
  run_rows({
      {"empty track list",
       R"({"type":"stream","id":"S","streamIdentifier":"s","timestamp":5,"trackIds":[]})", ""},
      {"track id not text",
       R"({"type":"stream","id":"S","streamIdentifier":"s","timestamp":5,"trackIds":["T1",2]})",
       "invalid type: integer `2`, expected a string"},
      {"track ids a text",
       R"({"type":"stream","id":"S","streamIdentifier":"s","timestamp":5,"trackIds":"T1"})",
       "invalid type: string \"T1\", expected a sequence"},
      {"no track ids", R"({"type":"stream","id":"S","streamIdentifier":"s","timestamp":5})",
       "missing field `trackIds`"},
      {"no identifier nor track ids", R"({"type":"stream","id":"S","timestamp":5})",
       "missing field `streamIdentifier`"},
      {"three elements", R"(["stream","S1","st",5])",
       "invalid length 3, expected struct Stream with 4 elements"},
      {"five elements", R"(["stream","S1","st",5,[],1])",
       "invalid length 5, expected 4 elements in sequence"},
  });
  // The track ids are an array nested within the entry's array; they fill a single position and
  // don't count towards its length.
  const auto s = read_record<Stream>(R"(["stream","S1","st",5,["T1"]])");
  EXPECT_EQ(s.timestamp, 5.0);
  EXPECT_EQ(s.track_ids, std::vector<std::string>{"T1"});
}

}  // namespace
}  // namespace ploxa::stats::testing
