/*
 * Parses JSON answers into response types and compares the outcome, mostly as debug text or as an
 * "error: ..." string. Table rows give a label, the input and the expected text, and run_reads is
 * told which type to read. Where the text alone is not enough, the join answer is read directly
 * and its members are inspected. Together the cases fix which members are required, how null
 * differs from missing, and which credentials are hidden.
 */
#include <gtest/gtest.h>

#include "test_util.h"

namespace ploxa::soup::messages::testing {
namespace {

// msgData must be present, but its value is free: 5 and null are both accepted, and only a missing
// member is an error. The array form is positional and must hold exactly one element, so lengths 0
// and 2 fail with different messages.
TEST(SoupResponseReader, Envelope) {
  run_reads<SoupResponse>({
      {"only the request key", R"({"msgData":{"_kTs":"1700000000000.3"}})",
       R"(SoupResponse { msg_data: Object {"_kTs": String("1700000000000.3")} })"},
      {"other members ignored", R"({"msgStr":"x","msgData":5})", "SoupResponse { msg_data: 5 }"},
      {"null data is data", R"({"msgData":null})", "SoupResponse { msg_data: Null }"},
      {"no data", R"({"msgStr":"recv-track"})", "error: missing field `msgData`"},
      {"array form", R"([{"a":1}])", R"(SoupResponse { msg_data: Object {"a": Number(1)} })"},
      {"array too long", R"([1,2])", "error: invalid length 2, expected fewer elements in array"},
      {"array too short", R"([])",
       "error: invalid length 0, expected struct SoupResponse with 1 element"},
      {"not an object", R"("x")",
       "error: invalid type: string \"x\", expected struct SoupResponse"},
  });
}

TEST(SoupResponseReader, JoinAnswer) {
  const std::string caps = R"("routerRtpCapabilities":{"codecs":[],"headerExtensions":[]})";
  // The c_str() text belongs to a temporary string that lives until the end of this statement, so
  // it may be used only during the call.
  run_reads<JoinAsNewPeerResponse>({
      {"capabilities only", ("{" + caps + R"(,"_kTs":"1.0"})").c_str(),
       R"(JoinAsNewPeerResponse { router_rtp_capabilities: Object {"codecs": Array [], )"
       R"("headerExtensions": Array []}, live_streaming_state: None, cloud_recording_state: None, )"
       R"(is_recording_raw_tracks: None, is_live_transcribing: None })"},
      {"no capabilities", R"({"isRecordingRawTracks":true})",
       "error: missing field `routerRtpCapabilities`"},
  });
  // Supplies the one required member, so a case writes just the members it is about. The argument
  // follows a comma inside the object, so it must be non-empty and must not start with a comma
  // itself.
  auto read = [](const std::string& rest) {
    return wire_json::from_value<JoinAsNewPeerResponse>(
        nlohmann::json::parse(R"({"routerRtpCapabilities":{},)" + rest + "}"));
  };
  {
    SCOPED_TRACE("raw tracks false is present; null is absent");
    auto r = read(R"("isRecordingRawTracks":false,"liveStreamingState":null)");
    // ASSERT stops the test here, before a failed result is dereferenced below.
    ASSERT_TRUE(r) << r.error().to_string();
    // An absent value would compare unequal to false, so this also proves that the member was
    // kept.
    EXPECT_EQ(r->is_recording_raw_tracks, nlohmann::json(false));
    EXPECT_FALSE(r->live_streaming_state);
  }
  {
    SCOPED_TRACE("running recording and transcription");
    // Builds a map from stream id to recording, with the same id as the key and as instanceId.
    auto r = read(std::string(R"("cloudRecordingState":{")") + std::string(kStream) +
                  R"(":{"instanceId":")" + std::string(kStream) + R"(","startedBy":")" +
                  std::string(kPeerA) +
                  R"("}},"isLiveTranscribing":{"instanceId":"t-1","language":"en"})");
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_TRUE(r->cloud_recording_state);
    // Guards the begin() access on the next line against an empty map.
    ASSERT_EQ(r->cloud_recording_state->by_stream.size(), 1u);
    EXPECT_EQ(r->cloud_recording_state->by_stream.begin()->second.started_by, peer(kPeerA));
    // The transcription's instanceId "t-1" is no UUID and is still accepted, unlike a recording's
    // key.
    ASSERT_TRUE(r->is_live_transcribing);
    EXPECT_EQ(r->is_live_transcribing->language, "en");
  }
  {
    SCOPED_TRACE("a recording keyed by something other than a UUID fails the whole answer");
    // The instanceId is a valid stream id here, and the bad entry is not skipped: the read as a
    // whole fails.
    auto r =
        read(R"("cloudRecordingState":{"rec-1":{"instanceId":")" + std::string(kStream) + R"("}})");
    EXPECT_FALSE(r);
  }
}

TEST(SoupResponseReader, MediaAnswers) {
  // An error does not replace transportOptions, which stays required. The options are printed from
  // their parsed form, hence the appData of Null that the input lacks.
  run_reads<CreateTransportResponse>({
      {"refusal without options", R"({"error":{"reason":"full"},"_kTs":"1.1"})",
       "error: missing field `transportOptions`"},
      {"options, ICE password and TURN credential hidden",
       R"({"transportOptions":{"id":"t1","iceParameters":{"usernameFragment":"u",)"
       R"("password":"p"},"iceCandidates":[],"dtlsParameters":{},)"
       R"("iceServers":[{"urls":"turn:h","username":"n","credential":"c"}]}})",
       R"(CreateTransportResponse { transport_options: Object {"appData": Null, )"
       R"("dtlsParameters": Object {}, "iceCandidates": Array [], "iceParameters": Object )"
       R"({"password": String("<redacted>"), "usernameFragment": String("u")}, "iceServers": )"
       R"(Array [Object {"credential": String("<redacted>"), "urls": String("turn:h"), )"
       R"("username": String("n")}], "id": String("t1")}, error: None })"},
  });
  // Both members are optional here, so a refusal alone reads fine, but a producerInfo that is
  // present must have an id.
  run_reads<SendTrackResponse>({
      {"producer", R"({"producerInfo":{"id":"p-9"},"_kTs":"1.2"})",
       R"(SendTrackResponse { error: None, producer_info: Some(Object {"id": String("p-9")}) })"},
      {"refusal only", R"({"error":"no"})",
       R"(SendTrackResponse { error: Some("no"), producer_info: None })"},
      {"producer without id", R"({"producerInfo":{}})", "error: missing field `id`"},
  });
  // The parameters are kept as raw JSON, so the unknown member x survives.
  run_reads<RecvTrackResponse>({
      {"null consumer parameters are absent", R"({"consumerParameters":null})",
       "RecvTrackResponse { error: None, consumer_parameters: None }"},
      {"consumer parameters kept unread", R"({"consumerParameters":{"id":"c","x":[1]}})",
       R"(RecvTrackResponse { error: None, consumer_parameters: Some(Object {"id": String("c"), )"
       R"("x": Array [Number(1)]}) })"},
  });
  // Parameters that are present need a password, which the debug text then redacts.
  run_reads<RestartIceResponse>({
      {"fresh parameters, password hidden",
       R"({"iceParameters":{"usernameFragment":"u","password":"secret","iceLite":true}})",
       R"(RestartIceResponse { ice_parameters: Some(Object {"iceLite": Bool(true), )"
       R"("password": String("<redacted>"), "usernameFragment": String("u")}), error: None })"},
      {"parameters without password", R"({"iceParameters":{"usernameFragment":"u"}})",
       "error: missing field `password`"},
  });
  // Nothing is stored, so any members are ignored and an empty array is accepted too.
  run_reads<SetConsumerLayersResponse>({
      {"any members", R"({"spatialLayer":2,"_kTs":"1.3"})", "SetConsumerLayersResponse"},
      {"empty array", "[]", "SetConsumerLayersResponse"},
  });
  // A missing error and a null one both read as None.
  run_reads<PauseConsumerResponse>({
      {"only the key", R"({"_kTs":"1.4"})", "PauseConsumerResponse { error: None }"},
      {"null error", R"({"error":null})", "PauseConsumerResponse { error: None }"},
      {"text error", R"({"error":"gone"})", R"(PauseConsumerResponse { error: Some("gone") })"},
  });
  // The error is kept as arbitrary JSON, so an object works as well as a text.
  run_reads<ResumeProducerResponse>({
      {"object error", R"({"error":{"code":1}})",
       R"(ResumeProducerResponse { error: Some(Object {"code": Number(1)}) })"},
  });
}

}  // namespace
}  // namespace ploxa::soup::messages::testing
