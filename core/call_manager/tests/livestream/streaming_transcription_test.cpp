// Live-stream and transcription commands against a recording SFU emitter, and the pushes that
// keep the streams and the transcription the call knows of.
#include "ploxa/call_manager/livestream/sfu_livestream_error.h"
#include "ploxa/call_manager/livestream/sfu_livestream_started.h"
#include "ploxa/call_manager/livestream/sfu_livestream_stopped.h"
#include "ploxa/call_manager/livestream/sfu_livestream_updated.h"
#include "ploxa/call_manager/livestream/sfu_livestream_warning.h"
#include "ploxa/call_manager/livestream/start_livestream.h"
#include "ploxa/call_manager/livestream/stop_livestream.h"
#include "ploxa/call_manager/livestream/update_livestream.h"
#include "ploxa/call_manager/livestream/update_livestream_endpoints.h"
#include "ploxa/call_manager/transcription/sfu_transcription_error.h"
#include "ploxa/call_manager/transcription/sfu_transcription_started.h"
#include "ploxa/call_manager/transcription/sfu_transcription_stopped.h"
#include "ploxa/call_manager/transcription/sfu_transcription_updated.h"
#include "ploxa/call_manager/transcription/start_transcription.h"
#include "ploxa/call_manager/transcription/stop_transcription.h"
#include "ploxa/call_manager/transcription/update_transcription.h"
#include "support/command_fixture.h"

namespace ploxa::call_manager::events {
namespace {

using namespace testing;
using api_settings::PloxaLiveStreamEndpoints;
using api_settings::StreamId;

// The instance id sent when a start names no stream. A caller who names it himself is refused, as
// it is reserved.
constexpr const char* kDefaultId = "c3df927c-f738-4471-a2b7-066fa7e95a6b";
// An id that callers may name freely, used wherever a stream must differ from the default one.
constexpr const char* kOtherId = "0f6e6b3c-6b0a-4a42-9d9c-2d1c1c5e0b11";
const json kStreaming = json::array({"streaming"});
const json kTranscription = json::array({"transcription"});

StreamId id(const char* text) {
  // The text must be a well-formed id, as the result is unwrapped without a check.
  return StreamId::from_str(text).value();
}

// Goes through the wire reader, so the tests write properties as a host would send them.
// Unreadable JSON fails the test but still returns default properties, which avoids reading a
// value that is not there.
api_settings::PloxaStartLiveStreamProperties live(json value) {
  auto read = wire_json::from_value<api_settings::PloxaStartLiveStreamProperties>(value);
  EXPECT_TRUE(read.ok()) << read.error().to_string();
  return read.ok() ? *read : api_settings::PloxaStartLiveStreamProperties{};
}
// The last part of the URL stands for a stream key; the log check further down searches for this
// very text.
const json kUrls = {
    {"endpoints", {{"preset", "rtmpUrls"}, {"rtmpUrls", {"rtmp://host/live/secret-key"}}}}};

class LiveStreamTest : public CommandFixture {};

// Each row breaks one rule, and the rows follow the order of the checks: settings, call, right,
// domain, then the stream id. The first row is also outside a call, yet the camera count is what
// gets reported.
TEST_F(LiveStreamTest, StartChecksInOrder) {
  struct Row {
    const char* label;
    bool joined;
    json can_admin;
    json domain;
    json properties;
    const char* answer;
  };
  json too_many = kUrls;
  // One more than the 20 cameras that the default layout carries in the update test below.
  too_many["streamingSettings"] = {{"layout", {{"preset", "default"}, {"max_cam_streams", 21}}}};
  json named_and_new = kUrls;
  named_and_new["streamId"] = kOtherId;
  named_and_new["forceNew"] = true;
  json reserved = kUrls;
  reserved["streamId"] = kDefaultId;
  const Row rows[] = {
      {"too many cameras first", false, kStreaming, json::object(), too_many, "err: Stream error"},
      {"not in a call", false, kStreaming, json::object(), kUrls, "err: Not in a call"},
      {"no streaming right", true, json::array({"participants"}), json::object(), kUrls,
       "err: Live stream can only be started by a streaming admin"},
      {"disabled on the domain",
       true,
       kStreaming,
       {{"max_live_streams", 0}},
       kUrls,
       "err: Live stream not enabled on this domain"},
      {"id and forceNew", true, kStreaming, json::object(), named_and_new,
       "err: Provided a desired stream ID and set the forceNew flag to true"},
      {"reserved id", true, kStreaming, json::object(), reserved,
       "err: c3df927c-f738-4471-a2b7-066fa7e95a6b is a reserved streamId"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // Nothing leaves the call again, so the rows outside a call have to come first. Joining anew
    // replaces the rights and domain settings of the row before.
    if (row.joined) join(json::object(), row.can_admin, row.domain);
    EXPECT_EQ(outcome_text(run(CallManagerEventStartLivestream{live(row.properties)})), row.answer);
  }
  // A refused start must stop short of the SFU, so the recorder has seen nothing after all the
  // rows.
  EXPECT_EQ(sfu->count(), 0u);
}

// Every refused live-stream command reached the host as
// "LiveStream(Properties(LiveStreamProperties))", whatever the case.
TEST_F(LiveStreamTest, RefusalsNameTheirCaseToTheHost) {
  json too_many = kUrls;
  too_many["streamingSettings"] = {{"layout", {{"preset", "default"}, {"max_cam_streams", 21}}}};
  json reserved = kUrls;
  reserved["streamId"] = kDefaultId;
  // No join is needed, because the settings are checked before the call. The host is told which
  // setting was wrong, where the plain answer says just "Stream error".
  EXPECT_EQ(host_diagnostic(run(CallManagerEventStartLivestream{live(too_many)})),
            "LiveStream(Properties(Stream(InvalidCamStreamCount)))");
  join(json::object(), json::array({"participants"}));
  EXPECT_EQ(host_diagnostic(run(CallManagerEventStartLivestream{live(kUrls)})),
            "LiveStream(Properties(UserMustBeAdmin))");
  // The second join grants the streaming right; without it the reserved id would be hidden behind
  // UserMustBeAdmin.
  join(json::object(), kStreaming);
  EXPECT_EQ(
      host_diagnostic(run(CallManagerEventStartLivestream{live(reserved)})),
      "LiveStream(Properties(ReservedStreamId(StreamId(c3df927c-f738-4471-a2b7-066fa7e95a6b))))");
}

TEST_F(LiveStreamTest, StartRequestAnswersAndLog) {
  struct Row {
    const char* label;
    json properties;
    // Holds the msgData keys that matter to the row; others may be present and are not compared.
    json expected_data;
    SfuResponse response;
    const char* answer;
  };
  // A video block with only a frame rate does not get the sizes of a start without settings: the
  // request then carries 1280x720, not 1920x1080.
  json names = {
      {"endpoints", {{"preset", "preconfigured"}, {"preConfiguredEndpoints", {"a", "b"}}}},
      {"streamingSettings", {{"video", {{"fps", 25}}}}}};
  // An answer with ok set is not enough for success: in the second row isConflict turns it into an
  // error about an existing id. A bare refusal gives the general client error.
  const Row rows[] = {
      {"URLs, defaults",
       kUrls,
       {{"instanceId", kDefaultId},
        {"width", 1920},
        {"height", 1080},
        {"fps", 30},
        {"videoBitrate", 5000},
        {"audioBitrate", 160},
        {"maxDuration", 10800},
        {"rtmpUrl", {"rtmp://host/live/secret-key"}},
        {"endpoints", nullptr},
        {"joinToken", ""}},
       msg_data({{"ok", true}}),
       "ok c3df927c-f738-4471-a2b7-066fa7e95a6b"},
      {"named endpoints, frame rate only",
       names,
       {{"width", 1280},
        {"height", 720},
        {"fps", 25},
        {"rtmpUrl", nullptr},
        {"endpoints", {{{"endpoint", "a"}}, {{"endpoint", "b"}}}}},
       msg_data({{"ok", true}, {"isConflict", true}}),
       "err: Live stream with provided ID already exists"},
      {"refused", kUrls, json::object(), msg_data({{"ok", false}}),
       "err: Unknown call client error"},
  };
  // Counts requests over all rows, since the recorder is not emptied between them: row 0 reads
  // request 0, row 1 request 1.
  std::size_t n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    join(json::object(), kStreaming);
    AnswerWaiter<CallManagerEventStartLivestream::Output> waiter;
    // Posted with a waiter instead of run(), because the outcome exists only after the test has
    // played the SFU and answered the request.
    manager->post_inner(waiter.responder(), CallManagerEventStartLivestream{live(row.properties)});
    auto sent = sfu->request(n);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->request["msgStr"], "start-rtmp-streaming");
    // Compared key by key, so a failure names the key and unlisted ones are ignored.
    for (const auto& [key, value] : row.expected_data.items()) {
      EXPECT_EQ(sent->request["msgData"][key], value) << key;
    }
    answer(n++, row.response);
    EXPECT_EQ(outcome_text(waiter.get()), row.answer);
  }
  // The stream key never reaches a log line.
  bool logged = false;
  for (const auto& line : rt.logs->messages()) {
    EXPECT_EQ(line.find("secret-key"), std::string::npos) << line;
    logged = logged || line.starts_with("request livestream: ");
  }
  // Without this the search for the key would also pass if the request were not logged at all.
  EXPECT_TRUE(logged);
}

TEST_F(LiveStreamTest, StopAndUpdatesFindTheStream) {
  join(json::object(), json::array());
  // The lookup comes before the right.
  EXPECT_EQ(outcome_text(run(CallManagerEventStopLivestream{})), "err: No live stream in progress");
  // A named id is taken as it is, even though no such stream is known, so this command gets past
  // the lookup and fails on the right instead.
  EXPECT_EQ(outcome_text(run(CallManagerEventStopLivestream{id(kOtherId)})),
            "err: Live stream can only be started by a streaming admin");
  join(json::object(), kStreaming);
  // Two started pushes make a stop without an id ambiguous, and it is refused rather than applied
  // to either stream.
  run(CallManagerEventSfuLivestreamStarted{{id(kOtherId), std::nullopt, std::nullopt}});
  run(CallManagerEventSfuLivestreamStarted{{id(kDefaultId), std::nullopt, std::nullopt}});
  EXPECT_EQ(outcome_text(run(CallManagerEventStopLivestream{})),
            "err: Multiple live streams in progress");
  // Leaves kOtherId as the one known stream, which every command below finds without naming it.
  run(CallManagerEventSfuLivestreamStopped{id(kDefaultId)});
  // Adding plain URLs to a running stream is refused, although a start accepts them. Only
  // preconfigured endpoints can be changed later.
  EXPECT_EQ(
      outcome_text(run(CallManagerEventUpdateLivestreamEndpoints{
          PloxaLiveStreamEndpoints{PloxaLiveStreamEndpoints::Kind::RtmpUrls, {"rtmp://x/y/z"}},
          std::nullopt, api_settings::UpdateLiveStreamingEndpointsOperation::AddEndpoints})),
      "err: It is only allowed to add or remove PloxaPreConfiguredEndpoints");

  struct Row {
    const char* label;
    // Wraps the posting, so that three different commands, which share one outcome type, fit in
    // one table.
    std::function<void(AnswerWaiter<Outcome<Unit, common_utils::errors::LiveStreamError>>&)> post;
    json request;
  };
  // Later rows still find kOtherId after the SFU has accepted the stop in the first. The answer
  // does not forget the stream; the stopped push does. An update without a layout sends the
  // default one with 20 cameras.
  const Row rows[] = {
      {"stop",
       [&](auto& w) { manager->post_inner(w.responder(), CallManagerEventStopLivestream{}); },
       {{"msgStr", "stop-rtmp-streaming"}, {"msgData", {{"instanceId", kOtherId}}}}},
      {"layout update without a layout",
       [&](auto& w) { manager->post_inner(w.responder(), CallManagerEventUpdateLivestream{}); },
       {{"msgStr", "update-rtmp-streaming"},
        {"msgData",
         {{"instanceId", kOtherId},
          {"layout", {{"preset", "default"}, {"max_cam_streams", 20}}},
          {"endpoints", nullptr},
          {"endpointsOp", nullptr}}}}},
      {"remove endpoints",
       [&](auto& w) {
         manager->post_inner(
             w.responder(),
             CallManagerEventUpdateLivestreamEndpoints{
                 PloxaLiveStreamEndpoints{PloxaLiveStreamEndpoints::Kind::PreConfigured, {"a"}},
                 std::nullopt,
                 api_settings::UpdateLiveStreamingEndpointsOperation::RemoveEndpoints});
       },
       {{"msgStr", "update-rtmp-streaming"},
        {"msgData",
         {{"instanceId", kOtherId},
          {"layout", nullptr},
          {"endpoints", {{{"endpoint", "a"}}}},
          {"endpointsOp", "remove-endpoints"}}}}},
  };
  // Starts at 0 because none of the refusals above sent a request. If one had, the first row would
  // read that request and fail.
  std::size_t n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    AnswerWaiter<Outcome<Unit, common_utils::errors::LiveStreamError>> waiter;
    row.post(waiter);
    auto sent = sfu->request(n);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->request, row.request);
    // Rows 0 and 2 are accepted and row 1 is refused, which covers both answers. It has to be
    // computed before n is incremented in the next line.
    const bool accepted = n % 2 == 0;
    answer(n++, msg_data({{"ok", accepted}}));
    EXPECT_EQ(outcome_text(waiter.get()), accepted ? "ok" : "err: Unknown call client error");
  }
}

TEST_F(LiveStreamTest, PushesReachTheHost) {
  join(json::object(), kStreaming);
  run(CallManagerEventSfuLivestreamStarted{{id(kOtherId), local_id, std::nullopt}});
  run(CallManagerEventSfuLivestreamUpdated{
      {id(kOtherId), api_settings::LiveStreamState::Interrupted}});
  // Neither an error nor a warning ends the stream: the stopped push after them is still reported
  // to the host.
  run(CallManagerEventSfuLivestreamError{"bad key", id(kOtherId)});
  run(CallManagerEventSfuLivestreamWarning{"slow", id(kOtherId)});
  run(CallManagerEventSfuLivestreamStopped{id(kOtherId)});
  // The stream is already gone, so this repeat must be swallowed. Six pushes give five host
  // events.
  run(CallManagerEventSfuLivestreamStopped{id(kOtherId)});
  // Compares the whole list, so the order counts and an extra event fails too. A field without a
  // value is left out of the event, not sent as null.
  EXPECT_EQ(host_events(),
            (std::vector<json>{
                {{"action", "live-stream-started"},
                 {"status", {{"streamId", kOtherId}, {"startedBy", local_id.to_string()}}}},
                {{"action", "live-stream-updated"},
                 {"update", {{"streamId", kOtherId}, {"state", "interrupted"}}}},
                {{"action", "live-stream-error"}, {"streamId", kOtherId}, {"message", "bad key"}},
                {{"action", "live-stream-warning"}, {"streamId", kOtherId}, {"message", "slow"}},
                {{"action", "live-stream-stopped"}, {"streamId", kOtherId}},
            }));
}

class TranscriptionTest : public CommandFixture {};

TEST_F(TranscriptionTest, CommandsAndAnswers) {
  // The refusals come in the order of the checks: first the call, then the right, and for a stop
  // also whether a transcription is running.
  EXPECT_EQ(outcome_text(run(CallManagerEventStartTranscription{})), "err: Not in a call");
  join(json::object(), json::array({"participants"}));
  EXPECT_EQ(outcome_text(run(CallManagerEventStartTranscription{})),
            "err: User must be room owner or have transcription admin permission");
  join(json::object(), kTranscription);
  EXPECT_EQ(outcome_text(run(CallManagerEventStopTranscription{})),
            "err: No transcription in progress");

  struct Row {
    const char* label;
    SfuResponse response;
    const char* answer;
  };
  // The SFU's own reason becomes the answer when it gives one; without it the general client error
  // is used.
  const Row rows[] = {
      {"accepted", msg_data({{"ok", true}}), "ok"},
      {"refused with reason", msg_data({{"ok", false}, {"error", "no credits"}}),
       "err: no credits"},
      {"refused", msg_data({{"ok", false}}), "err: Unknown call client error"},
  };
  std::size_t n = 0;
  // The second and third starts still reach the SFU after the first was accepted, so an accepted
  // answer alone does not block another start.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    AnswerWaiter<CallManagerEventStartTranscription::Output> waiter;
    api_settings::PloxaStartTranscriptionProperties properties;
    properties.language = "fr";
    manager->post_inner(waiter.responder(), CallManagerEventStartTranscription{properties});
    auto sent = sfu->request(n);
    ASSERT_TRUE(sent);
    // The whole request is compared. Its msgData has a second member that the test did not set, so
    // it is filled in on the way to the SFU.
    EXPECT_EQ(sent->request, (json{{"msgStr", "start-transcription"},
                                   {"msgData", {{"deepgram", true}, {"language", "fr"}}}}));
    // The start carries its own time limit of 20 seconds, which has to be passed on with the
    // request.
    EXPECT_EQ(sent->timeout,
              std::optional<common_utils::timers::Duration>(std::chrono::seconds(20)));
    answer(n++, row.response);
    EXPECT_EQ(outcome_text(waiter.get()), row.answer);
  }
}

// Every refused transcription command reached the host as
// "Transcription(Properties(TranscriptionProperties))", the server's reason included.
TEST_F(TranscriptionTest, RefusalsNameTheirCaseToTheHost) {
  join(json::object(), json::array({"participants"}));
  EXPECT_EQ(host_diagnostic(run(CallManagerEventStartTranscription{})),
            "Transcription(Properties(UserMustBeAdmin))");
  join(json::object(), kTranscription);
  AnswerWaiter<CallManagerEventStartTranscription::Output> waiter;
  manager->post_inner(waiter.responder(), CallManagerEventStartTranscription{});
  // Index 0 again, as the refused start before it sent nothing.
  ASSERT_TRUE(sfu->request(0));
  // The reason contains quotes on purpose: the host's text must show them escaped inside the
  // quoted reason.
  answer(0, msg_data({{"ok", false}, {"error", "no \"credits\""}}));
  EXPECT_EQ(host_diagnostic(waiter.get()),
            R"(Transcription(Properties(CallClientError("no \"credits\""))))");
}

TEST_F(TranscriptionTest, UpdateNamesTheKnownInstance) {
  join(json::object(), kTranscription);
  const auto peer = core_types::PeerId::new_random();
  struct Row {
    const char* label;
    std::optional<const char*>
        known;  // the instance of the last start push; none: no transcription
    // Empty means that the caller names no instance.
    std::string named;
    json instance_sent;
  };
  // A named instance wins over the known one, and the known one fills in for an empty name. With
  // no transcription known, null is sent even though the caller named "mine".
  const Row rows[] = {
      {"none known, one named", std::nullopt, "mine", nullptr},
      {"known, none named", "known-1", "", "known-1"},
      {"known, another named", "known-1", "mine", "mine"},
  };
  std::size_t n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // Sets the state directly instead of sending a push, and clears it first so that no row
    // inherits the instance of the one before.
    mutate([&](CallManagerState& state) {
      state.transcription.reset();
      if (row.known)
        state.transcription = api_settings::TranscriptionStatus{std::string(*row.known)};
    });
    AnswerWaiter<CallManagerEventUpdateTranscription::Output> waiter;
    manager->post_inner(waiter.responder(),
                        CallManagerEventUpdateTranscription{std::vector{peer}, row.named});
    // A request is expected in the first row too: an update, unlike a stop, is not refused when no
    // transcription is known.
    auto sent = sfu->request(n);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->request["msgData"],
              (json{{"instanceId", row.instance_sent}, {"participants", {peer.to_string()}}}));
    answer(n++, msg_data({{"ok", true}}));
    EXPECT_EQ(outcome_text(waiter.get()), "ok");
  }
}

TEST_F(TranscriptionTest, PushesKeepTheStatus) {
  join(json::object(), kTranscription);
  api_settings::TranscriptionStatus status;
  status.instance_id = "i-1";
  status.language = "en";
  run(CallManagerEventSfuTranscriptionStarted{status});
  // Carries another instance than the started push. The host is told of it as it came, while the
  // call keeps its own status.
  run(CallManagerEventSfuTranscriptionUpdated{{"i-2", std::nullopt, std::nullopt}});
  run(CallManagerEventSfuTranscriptionError{"model down"});
  // Neither the update nor the error changed the status: a stop is still sent.
  AnswerWaiter<CallManagerEventStopTranscription::Output> stop;
  manager->post_inner(stop.responder(), CallManagerEventStopTranscription{});
  auto sent = sfu->request(0);
  ASSERT_TRUE(sent);
  // The stop names no instance; its msgData is an empty object, not null.
  EXPECT_EQ(sent->request, (json{{"msgStr", "stop-transcription"}, {"msgData", json::object()}}));
  answer(0, msg_data({{"ok", true}}));
  EXPECT_EQ(outcome_text(stop.get()), "ok");
  run(CallManagerEventSfuTranscriptionStopped{local_id, false});
  // Sent when the transcription has already stopped, and still passed on to the host, unlike a
  // repeated stop of a live stream. With nobody named as the cause, the event has no updatedBy.
  run(CallManagerEventSfuTranscriptionStopped{std::nullopt, true});
  EXPECT_EQ(host_events(),
            (std::vector<json>{
                {{"action", "transcription-started"},
                 {"status", {{"instanceId", "i-1"}, {"language", "en"}}}},
                {{"action", "transcription-updated"}, {"update", {{"instanceId", "i-2"}}}},
                {{"action", "transcription-error"}, {"message", "model down"}},
                {{"action", "transcription-stopped"},
                 {"updatedBy", local_id.to_string()},
                 {"stoppedByError", false}},
                {{"action", "transcription-stopped"}, {"stoppedByError", true}},
            }));
  // The right is still held, so this refusal comes from the cleared status: after the stopped
  // pushes there is nothing left to stop.
  EXPECT_EQ(outcome_text(run(CallManagerEventStopTranscription{})),
            "err: No transcription in progress");
}

}  // namespace
}  // namespace ploxa::call_manager::events
