/*
 * Checks how local and router capabilities are merged, and what is derived from the result for
 * receiving, sending, codec selection and probing. Larger cases parse a stored SDP as the local
 * side and compare the results with golden files. Smaller ones build just the JSON fields a rule
 * depends on, using the helpers between the tests. Payload types mostly differ between the local
 * and router sides, so a result that takes a number from the wrong side fails. The tests share no
 * state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "fixture_files.h"
#include "ploxa/mediaclient/mediasoup_client_errors.h"
#include "ploxa/mediaclient/ortc.h"
#include "ploxa/mediaclient/rtp_header_extension_uris.h"
#include "ploxa/mediaclient/sdp/utils.h"
#include "ploxa/sdp/sdp.h"

namespace ploxa::mediaclient::ortc {
namespace {

using testing::expectGolden;
using testing::jsonFixture;
using testing::sdpFixture;

// Gives the local side of a merge by parsing an SDP fixture and extracting its capabilities, so
// the tests start from realistic input instead of hand-written JSON.
json nativeCaps(const std::string& fixture) {
  return Sdp::Utils::extractRtpCapabilities(ploxa::sdp::parse(sdpFixture(fixture)));
}

// Follows one merge through to its receiving and sending results. When a change to the merge is
// intended, the later golden files may need to change with the first.
TEST(ExtendedCapabilitiesTest, WebrtcbinAgainstRouterGolden) {
  json local = nativeCaps("webrtcbin_recv_vp8_h264_rtx.sdp");
  json router = jsonFixture("router_rtp_capabilities.json");
  const json extended = getExtendedRtpCapabilities(local, router);
  expectGolden(extended, "extended_webrtcbin.json");
  expectGolden(getRecvRtpCapabilities(extended), "recv_webrtcbin.json");
  expectGolden(getSendingRtpParameters("video", extended), "sending_video_webrtcbin.json");
  expectGolden(getSendingRemoteRtpParameters("video", extended),
               "sending_remote_video_webrtcbin.json");
  EXPECT_TRUE(canSend("audio", extended));
  EXPECT_TRUE(canSend("video", extended));
  // Kinds are compared exactly, so a capital letter is enough to make the answer false.
  EXPECT_FALSE(canSend("Audio", extended));
}

// Uses a simulcast offer as the local side, so the merge also meets header extensions that the
// first fixture may not cover.
TEST(ExtendedCapabilitiesTest, BrowserOfferHeaderExtensionsGolden) {
  json local = nativeCaps("hand_simulcast_rid.sdp");
  json router = jsonFixture("router_rtp_capabilities.json");
  const json extended = getExtendedRtpCapabilities(local, router);
  expectGolden(extended, "extended_browser.json");
  expectGolden(getRecvRtpCapabilities(extended), "recv_browser.json");
}

// Builds a codec capability with a fixed clock rate of 90000 and no kind. Tests can then differ
// only in the MIME type, payload type, parameters and feedback they care about.
json cap(const char* mimeType, int pt, json parameters = json::object(),
         json feedback = json::array()) {
  json c = {{"mimeType", mimeType},
            {"clockRate", 90000},
            {"preferredPayloadType", pt},
            {"parameters", std::move(parameters)},
            {"rtcpFeedback", std::move(feedback)}};
  return c;
}

// The parameter is written even when empty, so plain "nack" and "nack" with "pli" are two distinct
// entries.
json fb(const char* type, const char* parameter = "") {
  return {{"type", type}, {"parameter", parameter}};
}

// The result follows the router's order: VP8 comes first although the local side lists H264 first.
// VP9 has no local match and is dropped. Each rtx entry is folded into the codec its apt names,
// which is why two entries remain: VP8 gets local 97 (apt 96) and remote 102 (apt 101), H264 gets
// 103 and 108. The number 102 is H264 locally but rtx at the router, so mixing up the sides would
// show.
TEST(ExtendedCapabilitiesTest, RouterOrderAndRtxPairing) {
  const json h264 = {{"packetization-mode", 1}, {"profile-level-id", "42e01f"}};
  json local = {{"codecs",
                 {cap("video/H264", 102, h264), cap("video/VP8", 96),
                  cap("video/rtx", 97, {{"apt", 96}}), cap("video/rtx", 103, {{"apt", 102}})}}};
  json router = {
      {"codecs",
       {cap("video/VP8", 101), cap("video/rtx", 102, {{"apt", 101}}), cap("video/H264", 107, h264),
        cap("video/rtx", 108, {{"apt", 107}}), cap("video/VP9", 110)}}};
  const json extended = getExtendedRtpCapabilities(local, router);
  ASSERT_EQ(extended["codecs"].size(), 2u);
  EXPECT_EQ(extended["codecs"][0]["mimeType"], "video/VP8");
  EXPECT_EQ(extended["codecs"][0]["localRtxPayloadType"], 97);
  EXPECT_EQ(extended["codecs"][0]["remoteRtxPayloadType"], 102);
  EXPECT_EQ(extended["codecs"][1]["mimeType"], "video/H264");
  EXPECT_EQ(extended["codecs"][1]["localRtxPayloadType"], 103);
  EXPECT_EQ(extended["codecs"][1]["remoteRtxPayloadType"], 108);
}

// Retransmission needs both sides. The router offers rtx 102 for VP8 but the local side has none,
// so both fields are null, not just the local one, and the receiving capabilities list VP8 without
// an rtx entry.
TEST(ExtendedCapabilitiesTest, RouterRtxWithoutLocalRtxLeavesBothNull) {
  json local = {{"codecs", {cap("video/VP8", 96)}}};
  json router = {{"codecs", {cap("video/VP8", 101), cap("video/rtx", 102, {{"apt", 101}})}}};
  const json extended = getExtendedRtpCapabilities(local, router);
  ASSERT_EQ(extended["codecs"].size(), 1u);
  EXPECT_TRUE(extended["codecs"][0]["localRtxPayloadType"].is_null());
  EXPECT_TRUE(extended["codecs"][0]["remoteRtxPayloadType"].is_null());
  EXPECT_EQ(getRecvRtpCapabilities(extended)["codecs"].size(), 1u);
}

// Only feedback known to both sides stays, in local order. The router lists "nack pli" before
// "nack", yet "nack" comes first in the result. "goog-remb" is missing at the router and
// "transport-cc" is missing locally, so both are dropped.
TEST(ExtendedCapabilitiesTest, FeedbackFollowsLocalOrderWithRouterEntries) {
  json local = {
      {"codecs",
       {cap("video/VP8", 96, json::object(), {fb("nack"), fb("nack", "pli"), fb("goog-remb")})}}};
  json router = {{"codecs",
                  {cap("video/VP8", 101, json::object(),
                       {fb("transport-cc"), fb("nack", "pli"), fb("nack")})}}};
  const json extended = getExtendedRtpCapabilities(local, router);
  EXPECT_EQ(extended["codecs"][0]["rtcpFeedback"], json::array({fb("nack"), fb("nack", "pli")}));
}

// A local codec is not used up by its first match. Router types 101 and 111 are both VP8, and each
// is paired with local 96.
TEST(ExtendedCapabilitiesTest, TwoRouterCodecsMayShareOneLocalCodec) {
  json local = {{"codecs", {cap("video/VP8", 96)}}};
  json router = {{"codecs", {cap("video/VP8", 101), cap("video/VP8", 111)}}};
  const json extended = getExtendedRtpCapabilities(local, router);
  ASSERT_EQ(extended["codecs"].size(), 2u);
  EXPECT_EQ(extended["codecs"][1]["localPayloadType"], 96);
  EXPECT_EQ(extended["codecs"][1]["remotePayloadType"], 111);
}

// The router's direction is turned round to give the local view: its recvonly for "a" becomes
// sendonly, and its sendonly for "b" becomes recvonly. The unknown value "both" for "c" leaves no
// direction at all. sendId is the local id and recvId the router's, here 1 and 11.
TEST(ExtendedCapabilitiesTest, HeaderExtensionDirections) {
  auto ext = [](const char* kind, const char* uri, int id, const char* direction) {
    return json{{"kind", kind}, {"uri", uri}, {"preferredId", id}, {"direction", direction}};
  };
  json local = {{"headerExtensions",
                 {ext("video", "a", 1, "sendrecv"), ext("video", "b", 2, "sendrecv"),
                  ext("video", "c", 3, "sendrecv"), ext("audio", "d", 4, "sendrecv")}}};
  json router = {{"headerExtensions",
                  {ext("video", "a", 11, "recvonly"), ext("video", "b", 12, "sendonly"),
                   ext("video", "c", 13, "both"), ext("video", "d", 14, "sendrecv")}}};
  const json extended = getExtendedRtpCapabilities(local, router);
  const json& exts = extended["headerExtensions"];
  // A match needs the same kind as well as the same URI.
  ASSERT_EQ(exts.size(), 3u);  // "d" is audio locally: lacking
  EXPECT_EQ(exts[0]["direction"], "sendonly");
  EXPECT_EQ(exts[0]["sendId"], 1);
  EXPECT_EQ(exts[0]["recvId"], 11);
  EXPECT_EQ(exts[1]["direction"], "recvonly");
  EXPECT_FALSE(exts[2].contains("direction"));
  const json recv = getRecvRtpCapabilities(extended);
  // Only "b" can be received. "a" is send only, and "c" is left out because it has no direction.
  // The id given is the router's 12, not the local 2.
  ASSERT_EQ(recv["headerExtensions"].size(), 1u);
  EXPECT_EQ(recv["headerExtensions"][0]["uri"], "b");
  EXPECT_EQ(recv["headerExtensions"][0]["preferredId"], 12);
}

// Starts from a finished merge, so only the step to receiving capabilities is tested. The one
// merged codec becomes two entries again, VP8 as 101 and rtx as 102, whose apt points to 101. The
// local types 96 and 97 must not appear.
TEST(RecvCapabilitiesTest, RtxEntryCarriesTheRemotePayloadTypes) {
  const json extended = {{"codecs",
                          {{{"mimeType", "video/VP8"},
                            {"kind", "video"},
                            {"clockRate", 90000},
                            {"localPayloadType", 96},
                            {"localRtxPayloadType", 97},
                            {"remotePayloadType", 101},
                            {"remoteRtxPayloadType", 102},
                            {"localParameters", {{"x", 1}}},
                            {"remoteParameters", json::object()},
                            {"rtcpFeedback", json::array()}}}},
                         {"headerExtensions", json::array()}};
  const json recv = getRecvRtpCapabilities(extended);
  ASSERT_EQ(recv["codecs"].size(), 2u);
  EXPECT_EQ(recv["codecs"][0]["preferredPayloadType"], 101);
  // The parameters come from the local side: the remote ones are empty here, so taking those would
  // lose "x".
  EXPECT_EQ(recv["codecs"][0]["parameters"], (json{{"x", 1}}));
  EXPECT_EQ(recv["codecs"][1], (json{{"mimeType", "video/rtx"},
                                     {"kind", "video"},
                                     {"preferredPayloadType", 102},
                                     {"clockRate", 90000},
                                     {"parameters", {{"apt", 101u}}},
                                     {"rtcpFeedback", json::array()}}));
  // The comparison above treats signed and unsigned numbers of equal value as equal, so the stored
  // type needs its own check.
  EXPECT_TRUE(recv["codecs"][1]["parameters"]["apt"].is_number_unsigned());
}

// Only the first codec's payload type is looked up among the remote ones. In the second row 101
// matches, and 55 in second place does no harm. With 55 in first place the answer is false, and so
// it is with no codecs.
TEST(CanReceiveTest, FirstCodecDecides) {
  const json extended = {{"codecs", {{{"remotePayloadType", 101}}}}};
  const struct {
    const char* label;
    json params;
    bool expected;
  } rows[] = {
      {"empty codecs", {{"codecs", json::array()}}, false},
      {"first matches",
       {{"codecs",
         {{{"mimeType", "video/VP8"}, {"payloadType", 101}, {"clockRate", 90000}},
          {{"mimeType", "video/VP9"}, {"payloadType", 55}, {"clockRate", 90000}}}}},
       true},
      {"first does not",
       {{"codecs", {{{"mimeType", "video/VP9"}, {"payloadType", 55}, {"clockRate", 90000}}}}},
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // The check changes its argument, so each row is copied from the const table first.
    json params = row.params;
    EXPECT_EQ(canReceive(params, extended), row.expected);
    EXPECT_TRUE(params.contains("rtcp"));  // validated in place
  }
}

// Picks one codec plus the rtx entry directly after it, if there is one. Without a wish the first
// codec is taken, giving 96 and 97. Asking for H264 gives 102 and 103; the later H264 entry 104 is
// not considered, since the first match wins.
TEST(ReduceCodecsTest, Table) {
  auto c = [](const char* mimeType, int pt) {
    return json{{"mimeType", mimeType},
                {"payloadType", pt},
                {"clockRate", 90000},
                {"parameters", json::object()}};
  };
  const json codecs = {c("video/VP8", 96), c("video/rtx", 97), c("video/H264", 102),
                       c("video/rtx", 103), c("video/H264", 104)};
  const json h264 = {{"mimeType", "video/H264"}, {"clockRate", 90000}};
  const json last = {{"mimeType", "video/rtx"}, {"clockRate", 90000}};
  EXPECT_EQ(reduceCodecs(codecs, nullptr), json::array({codecs[0], codecs[1]}));
  EXPECT_EQ(reduceCodecs(codecs, &h264), json::array({codecs[2], codecs[3]}));
  // H264 is the last entry here, so there is no follower to look at and it is returned alone.
  const json tail = {c("video/VP8", 96), c("video/H264", 102)};
  EXPECT_EQ(reduceCodecs(tail, &h264), json::array({tail[1]}));
  // Even rtx can be asked for. The first one, 97, is followed by H264 and not by another rtx, so
  // it stands alone.
  EXPECT_EQ(reduceCodecs(codecs, &last), json::array({codecs[1]}));
  // The MIME type matches but the clock rate does not, which is enough to refuse the codec.
  const json other = {{"mimeType", "video/H264"}, {"clockRate", 48000}};
  // Written out by hand because the message is checked as well as the type. FAIL is reached only
  // if nothing was thrown.
  try {
    (void)reduceCodecs(codecs, &other);
    FAIL();
  } catch (const MediaSoupClientTypeError& e) {
    EXPECT_STREQ(e.what(), "no matching codec found");
  }
  // An empty list has no first codec to fall back on, so it throws even without a wish.
  EXPECT_THROW((void)reduceCodecs(json::array(), nullptr), MediaSoupClientTypeError);
}

// The probator keeps just the first codec, without its rtx, and two of the five header extensions:
// absolute send time (4) and transport sequence number (5). Its mid, cname and ssrc are fixed
// values that replace the given ones, so the given ssrc 5555 must not come through.
TEST(ProbatorTest, Parameters) {
  const json given = {
      {"codecs",
       {{{"mimeType", "video/VP8"}, {"payloadType", 101}, {"clockRate", 90000}},
        {{"mimeType", "video/rtx"},
         {"payloadType", 102},
         {"clockRate", 90000},
         {"parameters", {{"apt", 101}}}}}},
      {"headerExtensions",
       {{{"uri", "urn:ietf:params:rtp-hdrext:sdes:mid"}, {"id", 1}},
        {{"uri", kAbsSendTimeUri}, {"id", 4}},
        {{"uri", "urn:3gpp:video-orientation"}, {"id", 11}},
        {{"uri", kTransportSequenceNumberUri}, {"id", 5}},
        {{"uri", "HTTP://WWW.WEBRTC.ORG/experiments/rtp-hdrext/abs-send-time"}, {"id", 6}}}},
      {"encodings", {{{"ssrc", 5555}}}},
  };
  // Compared after the call to make sure the probator parameters are built on a copy, since the
  // consumer goes on using its own.
  const json before = given;
  const json probator = generateProbatorRtpParameters(given);
  EXPECT_EQ(given, before);
  EXPECT_EQ(probator["mid"], "probator");
  ASSERT_EQ(probator["codecs"].size(), 1u);
  EXPECT_EQ(probator["codecs"][0]["mimeType"], "video/VP8");
  // The entry with id 6 has the right URI in different letter case and is left out, so URIs are
  // matched exactly.
  ASSERT_EQ(probator["headerExtensions"].size(), 2u);
  EXPECT_EQ(probator["headerExtensions"][0]["id"], 4);
  EXPECT_EQ(probator["headerExtensions"][1]["id"], 5);
  // The input had no "encrypt" field; it is filled in with false along the way.
  EXPECT_EQ(probator["headerExtensions"][0]["encrypt"], false);
  EXPECT_EQ(probator["encodings"], json::parse(R"([{"ssrc":1234}])"));
  EXPECT_EQ(probator["rtcp"], (json{{"cname", "probator"}}));
}

// Makes a merged result with one VP8 codec. The local and remote parameters differ ("l" and "r"),
// so a test can tell which side was used. The feedback holds both congestion control types, with
// "transport-cc" twice, and two unrelated entries.
json extendedWith(json headerExtensions) {
  json codec = {{"mimeType", "video/VP8"},
                {"kind", "video"},
                {"clockRate", 90000},
                {"localPayloadType", 96},
                {"localRtxPayloadType", 97},
                {"remotePayloadType", 101},
                {"remoteRtxPayloadType", 102},
                {"localParameters", {{"l", 1}}},
                {"remoteParameters", {{"r", 1}}},
                {"rtcpFeedback",
                 {fb("goog-remb"), fb("transport-cc"), fb("transport-cc"), fb("nack", "pli"),
                  fb("ccm", "fir")}}};
  return {{"codecs", {codec}}, {"headerExtensions", std::move(headerExtensions)}};
}

// The send and receive ids differ, so a result shows which of the two it took.
json extended(const char* uri, const char* direction = "sendrecv") {
  return {{"kind", "video"}, {"uri", uri},       {"sendId", 3},
          {"recvId", 9},     {"encrypt", false}, {"direction", direction}};
}

// At most one kind of congestion feedback is left in the remote parameters. The transport sequence
// number extension keeps "transport-cc" and drops "goog-remb", absolute send time does the
// reverse, and with neither both go. Unrelated feedback stays, and the doubled "transport-cc"
// stays doubled. In the last row the extension is recvonly, so it does not count for sending.
TEST(SendingParametersTest, FeedbackTrimmedByCongestionControl) {
  const struct {
    const char* label;
    json headerExtensions;
    std::vector<std::string> types;
  } rows[] = {
      {"transport-wide cc",
       {extended(kTransportSequenceNumberUri)},
       {"transport-cc", "transport-cc", "nack", "ccm"}},
      {"abs-send-time", {extended(kAbsSendTimeUri)}, {"goog-remb", "nack", "ccm"}},
      {"neither", json::array(), {"nack", "ccm"}},
      {"transport-wide cc not sendable",
       {extended(kTransportSequenceNumberUri, "recvonly")},
       {"nack", "ccm"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const json ext = extendedWith(row.headerExtensions);
    const json remote = getSendingRemoteRtpParameters("video", ext);
    std::vector<std::string> types;
    for (const auto& entry : remote["codecs"][0]["rtcpFeedback"]) types.push_back(entry["type"]);
    EXPECT_EQ(types, row.types);
    EXPECT_EQ(remote["codecs"][0]["parameters"], (json{{"r", 1}}));
    const json local = getSendingRtpParameters("video", ext);
    // The local parameters are not trimmed: all five feedback entries are still there, whatever
    // the extensions.
    EXPECT_EQ(local["codecs"][0]["rtcpFeedback"].size(), 5u);
    EXPECT_EQ(local["codecs"][0]["parameters"], (json{{"l", 1}}));
  }
}

// Checks the skeleton of the sending parameters. The mid is null and the encodings are empty, as
// neither follows from capabilities alone.
TEST(SendingParametersTest, Shape) {
  const json ext = extendedWith(
      {extended("urn:a"), extended("urn:b", "inactive"), extended("urn:c", "sendonly")});
  const json params = getSendingRtpParameters("video", ext);
  EXPECT_TRUE(params["mid"].is_null());
  EXPECT_EQ(params["encodings"], json::array());
  EXPECT_EQ(params["rtcp"], json::object());
  ASSERT_EQ(params["codecs"].size(), 2u);
  // The local payload types are used here: rtx is 97 and its apt is 96, whereas the receiving side
  // uses the remote pair.
  EXPECT_EQ(params["codecs"][1], (json{{"mimeType", "video/rtx"},
                                       {"payloadType", 97},
                                       {"clockRate", 90000},
                                       {"parameters", {{"apt", 96u}}},
                                       {"rtcpFeedback", json::array()}}));
  // Only extensions that can be sent remain, so "sendrecv" and "sendonly" stay and "inactive"
  // goes. The id is the sendId 3, not the recvId 9.
  ASSERT_EQ(params["headerExtensions"].size(), 2u);
  EXPECT_EQ(
      params["headerExtensions"][0],
      (json{{"uri", "urn:a"}, {"id", 3}, {"encrypt", false}, {"parameters", json::object()}}));
  EXPECT_EQ(params["headerExtensions"][1]["uri"], "urn:c");
  // A kind without a codec gives an empty array, not an error or a missing field. SendTransport
  // relies on this when it builds both kinds up front.
  EXPECT_EQ(getSendingRtpParameters("audio", ext)["codecs"], json::array());
}

}  // namespace
}  // namespace ploxa::mediaclient::ortc
