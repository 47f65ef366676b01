/*
 * Checks how the connection-side statistics records are read from JSON: which members are
 * required, which types are accepted, and what exact error text comes back. Each test feeds
 * run_rows a list of cases, each with a name, an input and an expected message, and covers both
 * the object form and the array form. Two of the tests for candidates and codecs, and the one for
 * transports, then use read_record to look at the values of a successfully read record. Macros
 * supply the required members of a record, so that a case can add just the member it is about.
 */
#include <gtest/gtest.h>

#include "ploxa/stats/report.h"
#include "stats_test_support.h"

namespace ploxa::stats::testing {
namespace {

// Holds the members without the enclosing braces, so a case can append one more, such as a null
// packetsSent, before closing the object. Adjacent string literals are joined by the compiler.
#define TRANSPORT \
  R"("type":"transport","timestamp":1,"id":"T","dtlsState":"connected","bytesSent":1200,"bytesReceived":5)"
// The values differ from member to member where the type allows, and the array cases below repeat
// them in the same order. The comma that joins the two halves sits at the end of the first
// literal.
#define PAIR                                                                                    \
  R"("type":"candidate-pair","bytesReceived":1,"bytesSent":2,"id":"P","localCandidateId":"L",)" \
  R"("nominated":true,"priority":3,"remoteCandidateId":"R","state":"succeeded","timestamp":4,"writable":true)"
// Fixed to the local type; cases for the remote side spell out their own object.
#define CANDIDATE R"("type":"local-candidate","id":"L","port":443,"priority":1,"timestamp":2)"
#define CODEC \
  R"("type":"codec","clockRate":48000,"id":"C","mimeType":"audio/opus","payloadType":111,"timestamp":1)"

TEST(TransportTest, ReadingRules) {
  // A wrong type is reported ahead of missing members: text in bytesSent gives the type error
  // although id and timestamp are absent too. In the array form the leading type name is not
  // counted, so fourteen values after it fall short of 15 and one extra gives length 16, each with
  // its own message. Repeated keys are marked TextOnly because a parsed object keeps one value per
  // key, and a null first value still counts as the first occurrence.
  run_rows({
      {"required only", "{" TRANSPORT "}", ""},
      {"no bytes received",
       R"({"type":"transport","timestamp":1,"id":"T","dtlsState":"new","bytesSent":1})",
       "missing field `bytesReceived`"},
      {"no id nor timestamp", R"({"type":"transport","dtlsState":"new"})",
       "missing field `timestamp`"},
      {"bytes sent as text", R"({"type":"transport","bytesSent":"1200"})",
       "invalid type: string \"1200\", expected f64"},
      {"bytes sent null", R"({"type":"transport","bytesSent":null})",
       "invalid type: unit value, expected f64"},
      {"packets sent null",
       "{" TRANSPORT R"(,"packetsSent":null)"
       "}",
       ""},
      {"packets sent as text",
       "{" TRANSPORT R"(,"packetsSent":"1")"
       "}",
       "invalid type: string \"1\", expected f64"},
      {"tls version as a number",
       "{" TRANSPORT R"(,"tlsVersion":12)"
       "}",
       "invalid type: integer `12`, expected a string"},
      {"library members ignored",
       "{" TRANSPORT
       R"(,"dtlsRole":1,"iceRole":[],"iceState":{},"rtcpTransportStatsId":null,"meta":5)"
       "}",
       ""},
      {"state twice",
       "{" TRANSPORT R"(,"dtlsState":"connected")"
       "}",
       "duplicate field `dtlsState`", Paths::TextOnly},
      {"null then value",
       "{" TRANSPORT R"(,"srtpCipher":null,"srtpCipher":"x")"
       "}",
       "duplicate field `srtpCipher`", Paths::TextOnly},
      {"keys in other case", R"({"type":"transport","Timestamp":1,"ID":"T"})",
       "missing field `timestamp`"},
      {"type last",
       R"({"timestamp":1,"id":"T","dtlsState":"x","bytesSent":1,"bytesReceived":5,"type":"transport"})",
       ""},
      {"fifteen values",
       R"(["transport",null,1,null,null,null,null,null,null,null,"T","new",null,1,2,null])", ""},
      {"fourteen values",
       R"(["transport",null,1,null,null,null,null,null,null,null,"T","new",null,1,2])",
       "invalid length 14, expected struct Transport with 15 elements"},
      {"sixteen values",
       R"(["transport",null,1,null,null,null,null,null,null,null,"T","new",null,1,2,null,null])",
       "invalid length 16, expected 15 elements in sequence"},
      {"null id",
       R"(["transport",null,1,null,null,null,null,null,null,null,null,"new",null,1,2,null])",
       "invalid type: unit value, expected a string"},
  });
  // Covers what the error texts cannot show: the values that end up in the struct.
  const auto v = read_record<Transport>(
      "{"
      R"("type":"transport","timestamp":1,"id":"T","dtlsState":"odd","bytesSent":1200.0,"bytesReceived":5,"maybeLookupId":"k")"
      "}");
  EXPECT_EQ(v.bytes_sent, 1200.0);
  // The state is kept as free text, so a word outside the usual set of states is not rejected.
  EXPECT_EQ(v.dtls_state, "odd");
  EXPECT_EQ(v.maybe_lookup_id, "k");
  // tlsVersion is absent from the input, and an absent optional member reads as empty.
  EXPECT_FALSE(v.tls_version);
}

TEST(CandidatePairTest, ReadingRules) {
  // bytesSent is named first when both it and writable are missing. Null is refused for a required
  // member such as state even in the array form, where the position is filled but the value has
  // the wrong type. Dropping the final true from the nineteen values leaves 18 and triggers the
  // length error.
  run_rows({
      {"required only", "{" PAIR "}", ""},
      {"round trip figures null",
       "{" PAIR R"(,"currentRoundTripTime":null,"availableOutgoingBitrate":null)"
       "}",
       ""},
      {"no nominated",
       R"({"type":"candidate-pair","bytesReceived":1,"bytesSent":2,"id":"P","localCandidateId":"L","priority":3,"remoteCandidateId":"R","state":"s","timestamp":4,"writable":true})",
       "missing field `nominated`"},
      {"no bytes sent nor writable", R"({"type":"candidate-pair","bytesReceived":1})",
       "missing field `bytesSent`"},
      {"id twice",
       "{" PAIR R"(,"id":"P")"
       "}",
       "duplicate field `id`", Paths::TextOnly},
      {"nominated one", R"({"type":"candidate-pair","nominated":1})",
       "invalid type: integer `1`, expected a boolean"},
      {"bytes sent as text", R"({"type":"candidate-pair","bytesSent":"1200"})",
       "invalid type: string \"1200\", expected f64"},
      {"requests sent true",
       "{" PAIR R"(,"requestsSent":true)"
       "}",
       "invalid type: boolean `true`, expected f64"},
      {"priority text before missing id", R"({"type":"candidate-pair","priority":"x"})",
       "invalid type: string \"x\", expected f64"},
      {"other keys ignored",
       "{" PAIR R"(,"lastPacketReceivedTimestamp":"x","packetsSent":[],"meta":1)"
       "}",
       ""},
      {"nineteen values",
       R"(["candidate-pair",null,1,2,null,null,"P","L",true,3,"R",null,null,null,null,"s",4,null,null,true])",
       ""},
      {"eighteen values",
       R"(["candidate-pair",null,1,2,null,null,"P","L",true,3,"R",null,null,null,null,"s",4,null,null])",
       "invalid length 18, expected struct CandidatePair with 19 elements"},
      {"null state",
       R"(["candidate-pair",null,1,2,null,null,"P","L",true,3,"R",null,null,null,null,null,4,null,null,true])",
       "invalid type: unit value, expected a string"},
  });
}

TEST(CandidateTest, ReadingRulesForBothSides) {
  // Cases alternate between local-candidate and remote-candidate to show that both types follow
  // one set of rules. With eleven values expected after the type name, a twelfth is reported as
  // length 12.
  run_rows({
      {"required only", "{" CANDIDATE "}", ""},
      {"no priority", R"({"type":"remote-candidate","id":"L","port":1,"timestamp":2})",
       "missing field `priority`"},
      {"no id nor timestamp", R"({"type":"local-candidate","port":1,"priority":1})",
       "missing field `id`"},
      {"port as text", R"({"type":"local-candidate","port":"443"})",
       "invalid type: string \"443\", expected f64"},
      {"null port", R"({"type":"local-candidate","port":null})",
       "invalid type: unit value, expected f64"},
      {"is remote as text",
       "{" CANDIDATE R"(,"isRemote":"true")"
       "}",
       "invalid type: string \"true\", expected a boolean"},
      {"id as a number", R"({"type":"local-candidate","id":1})",
       "invalid type: integer `1`, expected a string"},
      {"other members ignored",
       "{" CANDIDATE R"(,"relayProtocol":1,"url":{},"foundation":[null])"
       "}",
       ""},
      {"address twice",
       "{" CANDIDATE R"(,"address":null,"address":"a")"
       "}",
       "duplicate field `address`", Paths::TextOnly},
      {"eleven values", R"(["remote-candidate",null,null,"R",null,null,null,1,2,null,3,null])", ""},
      {"twelve values", R"(["remote-candidate",null,null,"R",null,null,null,1,2,null,3,null,null])",
       "invalid length 12, expected 11 elements in sequence"},
  });
  // A port of -5 and a priority of 0 are read as given, which pins down that the reader checks
  // types and not ranges.
  const auto l = read_record<LocalCandidate>(
      R"({"type":"local-candidate","id":"L","port":-5,"priority":0,"timestamp":2,"isRemote":true,"candidateType":"relay"})");
  EXPECT_EQ(l.port, -5.0);
  EXPECT_EQ(l.maybe_is_remote, true);
  EXPECT_EQ(l.maybe_candidate_type, "relay");
  // The same members under the other type name, so the comparisons below show both structs being
  // filled alike.
  const auto r = read_record<RemoteCandidate>(
      R"({"type":"remote-candidate","id":"L","port":-5,"priority":0,"timestamp":2,"isRemote":true,"candidateType":"relay"})");
  EXPECT_EQ(r.port, l.port);
  EXPECT_EQ(r.maybe_candidate_type, l.maybe_candidate_type);
}

TEST(CodecPeerConnectionCertificateTest, ReadingRules) {
  // Three small records share one list, with the record named at the start of each case. Keys are
  // matched by exact case, so MimeType leaves mimeType missing. The expected lengths differ: 8 for
  // a codec and 4 for a peer connection, where three values after the type name are one too few.
  run_rows({
      {"codec required only", "{" CODEC "}", ""},
      {"codec no id nor clock rate", R"({"type":"codec","mimeType":"x"})",
       "missing field `clockRate`"},
      {"codec payload type as text", R"({"type":"codec","payloadType":"111"})",
       "invalid type: string \"111\", expected f64"},
      {"codec payload type null", R"({"type":"codec","payloadType":null})",
       "invalid type: unit value, expected f64"},
      {"codec channels as text",
       "{" CODEC R"(,"channels":"2")"
       "}",
       "invalid type: string \"2\", expected f64"},
      {"codec mime type in other case",
       R"({"type":"codec","clockRate":1,"id":"C","MimeType":"x","payloadType":1,"timestamp":1})",
       "missing field `mimeType`"},
      {"codec clock rate text before missing id", R"({"type":"codec","clockRate":"x"})",
       "invalid type: string \"x\", expected f64"},
      {"codec eight values", R"(["codec",null,48000,"C","audio/opus",111,1,null,null])", ""},
      {"codec seven values", R"(["codec",null,48000,"C","audio/opus",111,1,null])",
       "invalid length 7, expected struct Codec with 8 elements"},
      {"codec null id", R"(["codec",null,48000,null,"audio/opus",111,1,null,null])",
       "invalid type: unit value, expected a string"},
      {"certificate with library members",
       R"({"type":"certificate","id":"x","fingerprintAlgorithm":"sha-256","base64Certificate":"QQ==","fingerprint":"AB","timestamp":1})",
       ""},
      {"certificate no fingerprint",
       R"({"type":"certificate","base64Certificate":"QQ==","timestamp":1})",
       "missing field `fingerprint`"},
      {"certificate numeric fingerprint", R"({"type":"certificate","fingerprint":1})",
       "invalid type: integer `1`, expected a string"},
      {"certificate three values", R"(["certificate","QQ==","AB",1])", ""},
      {"peer connection zeros",
       R"({"type":"peer-connection","dataChannelsOpened":0,"dataChannelsClosed":0,"id":"PC","timestamp":1})",
       ""},
      {"peer connection no opened",
       R"({"type":"peer-connection","dataChannelsClosed":0,"id":"PC","timestamp":1})",
       "missing field `dataChannelsOpened`"},
      {"peer connection null opened", R"({"type":"peer-connection","dataChannelsOpened":null})",
       "invalid type: unit value, expected f64"},
      {"peer connection three values", R"(["peer-connection",0,0,"PC"])",
       "invalid length 3, expected struct PeerConnection with 4 elements"},
  });
  // The raw string spans two lines; the line break falls between members, where JSON allows
  // whitespace.
  const auto codec = read_record<Codec>(
      R"({"type":"codec","clockRate":-1,"id":"C","mimeType":"video/VP8","payloadType":300,"timestamp":1,
          "sdpFmtpLine":"minptime=10;useinbandfec=1","channels":2})");
  // A negative clock rate and a payload type of 300 come through unchanged, as numbers are not
  // checked against the limits of RTP.
  EXPECT_EQ(codec.clock_rate, -1.0);
  EXPECT_EQ(codec.payload_type, 300.0);
  // The parameter line stays one string; it is not split at the semicolon.
  EXPECT_EQ(codec.sdp_fmtp_line, "minptime=10;useinbandfec=1");
  EXPECT_EQ(codec.channels, 2.0);
}

}  // namespace
}  // namespace ploxa::stats::testing
