// Recording commands against a recording SFU emitter: what each sends, what each answers, and
// how the SFU's pushes keep the recordings the call knows of.
#include "ploxa/call_manager/recording/sfu_recording_error.h"
#include "ploxa/call_manager/recording/sfu_recording_started.h"
#include "ploxa/call_manager/recording/sfu_recording_stopped.h"
#include "ploxa/call_manager/recording/start_recording.h"
#include "ploxa/call_manager/recording/stop_recording.h"
#include "ploxa/call_manager/recording/update_recording.h"
#include "support/command_fixture.h"

namespace ploxa::call_manager::events {
namespace {

using namespace testing;
using api_settings::StreamId;

// Runs recording commands through a call manager whose SFU emitter keeps each request until the
// test answers it. A test joins a room whose enable_recording value selects the kind of recording,
// issues a command and checks the request, the outcome or both. A command refused locally can
// simply be run; one that reaches the SFU has to be posted with a waiter, its request fetched and
// answered, and only then its outcome read. Requests are numbered from 0 across a whole test. The
// recordings that a stop or update looks up come from the SFU's pushes, not from the answers to
// start commands.
constexpr const char* kDefaultId = "c3df927c-f738-4471-a2b7-066fa7e95a6b";
// The id a raw-tracks start answers with, as kDefaultId is for a cloud start that names none. Both
// are reserved, so a host that names either in a cloud room is refused.
constexpr const char* kRawTracksId = "e1f2f6b7-b1ac-4202-85e5-d446cb6c3d3f";
// An ordinary id, which a host may name.
constexpr const char* kOtherId = "0f6e6b3c-6b0a-4a42-9d9c-2d1c1c5e0b11";

// Meant for the well-formed constants above: value() takes it for granted that the text parses.
StreamId id(const char* text) {
  return StreamId::from_str(text).value();
}

// Builds properties from their JSON form. A failed read is recorded as a test failure, but the
// function still has to return something, so it falls back to default properties and never
// dereferences the failed result.
api_settings::PloxaStartRecordingProperties properties(json value) {
  auto read = wire_json::from_value<api_settings::PloxaStartRecordingProperties>(value);
  EXPECT_TRUE(read.ok()) << read.error().to_string();
  return read.ok() ? *read : api_settings::PloxaStartRecordingProperties{};
}

class RecordingTest : public CommandFixture {};

TEST_F(RecordingTest, StartRefusals) {
  struct Row {
    const char* label;
    const char* room_type;  // nullptr: not in a call
    json properties;
    const char* answer;
  };
  // One camera more than the 20 in the default layout, which the cloud start test shows being
  // sent.
  const json portrait21 = {
      {"streamingSettings", {{"layout", {{"preset", "portrait"}, {"max_cam_streams", 21}}}}}};
  // Nothing here leaves a call, so the two rows without a room type must come first. Some answers
  // also fix the order of the checks: 21 cameras outside a call gives the stream error and not
  // "Not in a call", and a reserved id in a raw-tracks room is refused for the room's type and not
  // for being reserved.
  const Row rows[] = {
      {"too many cameras before the call check", nullptr, portrait21, "err: Stream error"},
      {"not in a call", nullptr, json::object(), "err: Not in a call"},
      {"id and forceNew",
       "cloud",
       {{"instanceId", kOtherId}, {"forceNew", true}},
       "err: Provided a desired recording ID and set the forceNew flag to true"},
      {"id in a raw-tracks room",
       "raw-tracks",
       {{"instanceId", kDefaultId}},
       "err: Provided a desired recording ID, but the recording type is 'raw-tracks'"},
      {"reserved default id",
       "cloud",
       {{"instanceId", kDefaultId}},
       "err: c3df927c-f738-4471-a2b7-066fa7e95a6b is a reserved stream id"},
      {"reserved raw-tracks id",
       "cloud",
       {{"instanceId", kRawTracksId}},
       "err: e1f2f6b7-b1ac-4202-85e5-d446cb6c3d3f is a reserved stream id"},
      {"local room", "local", json::object(), "err: Unsupported recording type"},
      {"recording off", "off", json::object(), "err: Recording not enabled on this room"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    if (row.room_type) join({{"enable_recording", row.room_type}});
    auto answer = run(CallManagerEventStartRecording{properties(row.properties)});
    EXPECT_EQ(outcome_text(answer), row.answer);
  }
  // Covers all the rows at once: each refusal was made locally, before any request went out.
  EXPECT_EQ(sfu->count(), 0u);
}

// Every refused start reached the host as "Recording(Properties(RecordingProperties))", so a
// host could not tell one refusal from another.
TEST_F(RecordingTest, RefusalsNameTheirCaseToTheHost) {
  struct Row {
    const char* room_type;  // nullptr: not in a call
    json properties;
    const char* host_sees;
  };
  // The diagnostic keeps the nested cause that the plain text drops: too many cameras reads only
  // "Stream error" in the test above, but names InvalidCamStreamCount here. The row outside a call
  // has to stay first, since the later rows join.
  const Row rows[] = {
      {nullptr,
       {{"streamingSettings", {{"layout", {{"preset", "default"}, {"max_cam_streams", 21}}}}}},
       "Recording(Properties(Stream(InvalidCamStreamCount)))"},
      {"cloud",
       {{"instanceId", kDefaultId}},
       "Recording(Properties(ReservedInstanceId(StreamId(c3df927c-f738-4471-a2b7-066fa7e95a6b))))"},
      {"local", json::object(), "Recording(Properties(UnsupportedType))"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.host_sees);
    if (row.room_type) join({{"enable_recording", row.room_type}});
    EXPECT_EQ(host_diagnostic(run(CallManagerEventStartRecording{properties(row.properties)})),
              row.host_sees);
  }
}

TEST_F(RecordingTest, CloudStartRequestsAndAnswers) {
  struct Row {
    const char* label;
    const char* room_type;
    json properties;
    // Only the members listed here are compared, so an empty object checks nothing beyond the
    // message name and the timeout.
    json expected_data;  // checked member by member
    SfuResponse response;
    // Compared as a prefix, so a row can stop before the part of an error text that it does not
    // fix.
    const char* answer;
  };
  // The first row lists the defaults and shows that a start answers with the id it sent, not with
  // the recordingId in the response. Giving only a frame rate changes the default size from
  // 1920x1080 to 1280x720, and an audio-only layout sends null for the video members. A conflict
  // is an error even though the response says ok.
  const Row rows[] = {
      {"defaults, recording id",
       "cloud",
       json::object(),
       {{"instanceId", kDefaultId},
        {"width", 1920},
        {"height", 1080},
        {"fps", 30},
        {"videoBitrate", 5000},
        {"audioBitrate", 160},
        {"maxDuration", 10800},
        {"backgroundColor", "0xff000000"},
        {"cloudAudioOnlyModeEnabled", false},
        {"joinToken", ""},
        {"layout", {{"preset", "default"}, {"max_cam_streams", 20}}}},
       msg_data({{"ok", true}, {"recordingId", kOtherId}}),
       "ok c3df927c-f738-4471-a2b7-066fa7e95a6b"},
      {"frame rate only: 720p",
       "cloud",
       {{"streamingSettings", {{"video", {{"fps", 15}}}}}},
       {{"width", 1280}, {"height", 720}, {"fps", 15}},
       msg_data({{"ok", true}}),
       "ok c3df927c-f738-4471-a2b7-066fa7e95a6b"},
      {"audio-only layout, audio-only room",
       "cloud-audio-only",
       {{"streamingSettings", {{"layout", {{"preset", "audio-only"}}}}}},
       {{"width", nullptr},
        {"height", nullptr},
        {"fps", nullptr},
        {"videoBitrate", nullptr},
        {"backgroundColor", nullptr},
        {"cloudAudioOnlyModeEnabled", true}},
       msg_data({{"ok", true}}),
       "ok c3df927c-f738-4471-a2b7-066fa7e95a6b"},
      {"named id, conflict",
       "cloud",
       {{"instanceId", kOtherId}},
       {{"instanceId", kOtherId}},
       msg_data({{"ok", true}, {"isConflict", true}}),
       "err: Recording with provided ID already exists"},
      {"refused without reason", "cloud", json::object(), json::object(), msg_data({{"ok", false}}),
       "err: Unknown call client error"},
      {"refused with reason", "cloud", json::object(), json::object(),
       msg_data({{"ok", false}, {"error", "quota reached"}}), "err: quota reached"},
      {"unreadable answer", "cloud", json::object(), json::object(), msg_data({{"ok", "yes"}}),
       "err: Failed to deserialize response: "},
      {"timed out", "cloud", json::object(), json::object(), timed_out(), "err: "},
  };
  // Each row sends exactly one request and the emitter keeps them all, so this index has to carry
  // on from row to row.
  std::size_t n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    join({{"enable_recording", row.room_type}});
    AnswerWaiter<CallManagerEventStartRecording::Output> waiter;
    // Posted and not run to its end, because the outcome arrives only after the request has been
    // answered below.
    manager->post_inner(waiter.responder(),
                        CallManagerEventStartRecording{properties(row.properties)});
    auto sent = sfu->request(n);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->request["msgStr"], "start-cloud-recording");
    EXPECT_EQ(sent->timeout,
              std::optional<common_utils::timers::Duration>(std::chrono::seconds(20)));
    for (const auto& [key, value] : row.expected_data.items()) {
      EXPECT_EQ(sent->request["msgData"][key], value) << key;
    }
    // Answers the request just checked, then moves the index on to the one the next row will send.
    answer(n++, row.response);
    const std::string text = outcome_text(waiter.get());
    // Cuts the outcome to the length of the expected text. For the timeout row that is the five
    // characters "err: ", so any error text passes; the full text is printed on a mismatch.
    EXPECT_EQ(text.substr(0, std::string(row.answer).size()), row.answer) << text;
  }
  // The answers never touched the recordings the call knows of.
  EXPECT_EQ(outcome_text(run(CallManagerEventStopRecording{})), "err: No recording in progress");
}

TEST_F(RecordingTest, ForceNewMakesAFreshId) {
  join({{"enable_recording", "cloud"}});
  AnswerWaiter<CallManagerEventStartRecording::Output> waiter;
  manager->post_inner(waiter.responder(),
                      CallManagerEventStartRecording{properties({{"forceNew", true}})});
  auto sent = sfu->request(0);
  ASSERT_TRUE(sent);
  // The id is made up during the start, so the test can learn it only from the request. The
  // outcome must then carry that same id.
  const std::string sent_id = sent->request["msgData"]["instanceId"];
  EXPECT_NE(sent_id, kDefaultId);
  answer(0, msg_data({{"ok", true}}));
  EXPECT_EQ(outcome_text(waiter.get()), "ok " + sent_id);
}

TEST_F(RecordingTest, RawTracksStartAndStop) {
  // The last argument is the join token, which the raw-tracks request has to carry; the cloud rows
  // join without one and expect an empty string.
  join({{"enable_recording", "raw-tracks"}}, json::array(), json::object(), "token-1");
  AnswerWaiter<CallManagerEventStartRecording::Output> started;
  manager->post_inner(started.responder(), CallManagerEventStartRecording{});
  auto sent = sfu->request(0);
  ASSERT_TRUE(sent);
  // The whole request is compared here, so a size, layout or instance id sent along with the token
  // would fail the test.
  EXPECT_EQ(sent->request, (json{{"msgStr", "start-recording-raw-tracks"},
                                 {"msgData", {{"joinToken", "token-1"}}}}));
  answer(0, msg_data({{"ok", true}}));
  // The request carried no id, yet the outcome names the reserved raw-tracks one.
  EXPECT_EQ(outcome_text(started.get()), std::string("ok ") + kRawTracksId);

  // Stopping needs the recording's start push first.
  EXPECT_EQ(outcome_text(run(CallManagerEventStopRecording{})), "err: No recording in progress");
  // Stands in for the SFU's start push. Only the stream id is set, and that is enough for the stop
  // to find the recording.
  run(CallManagerEventSfuRecordingStarted{
      {id(kRawTracksId), std::nullopt, std::nullopt, std::nullopt}});
  AnswerWaiter<CallManagerEventStopRecording::Output> stopped;
  manager->post_inner(stopped.responder(), CallManagerEventStopRecording{});
  // Number 1 is the second request of the test: the stop tried before the push was refused locally
  // and used up no number.
  auto stop = sfu->request(1);
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->request,
            (json{{"msgStr", "stop-recording-raw-tracks"}, {"msgData", json::object()}}));
  // A refusal without an error text, so the outcome falls back to the generic message, as it does
  // for a cloud start.
  answer(1, msg_data({{"ok", false}}));
  EXPECT_EQ(outcome_text(stopped.get()), "err: Unknown call client error");
}

TEST_F(RecordingTest, StopAndUpdateFindTheRecording) {
  struct Row {
    const char* label;
    const char* room_type;
    std::vector<const char*> running;
    std::optional<const char*> named;
    bool update;
    const char* answer;  // or the request sent
  };
  // With no id named, exactly one recording must be running: none and two are separate errors. A
  // named id is sent even when the call knows of no such recording. Finding the recording comes
  // before the check of the room's type, so an update in a raw-tracks room fails with "No
  // recording in progress" when nothing is named and with the non-cloud error when an id is given.
  const Row rows[] = {
      {"stop, none running", "cloud", {}, std::nullopt, false, "err: No recording in progress"},
      {"stop, two running",
       "cloud",
       {kDefaultId, kOtherId},
       std::nullopt,
       false,
       "err: Multiple recordings in progress"},
      {"stop, one running", "cloud", {kOtherId}, std::nullopt, false, "stop-cloud-recording"},
      {"stop, named unknown id", "cloud", {}, kOtherId, false, "stop-cloud-recording"},
      {"stop in a local room",
       "local",
       {kOtherId},
       std::nullopt,
       false,
       "err: Update not allowed for non-cloud recording"},
      {"update in a raw-tracks room, named",
       "raw-tracks",
       {},
       kOtherId,
       true,
       "err: Update not allowed for non-cloud recording"},
      {"update in a raw-tracks room, none running",
       "raw-tracks",
       {},
       std::nullopt,
       true,
       "err: No recording in progress"},
      {"update, one running",
       "cloud-audio-only",
       {kOtherId},
       std::nullopt,
       true,
       "update-cloud-recording"},
  };
  std::size_t n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    join({{"enable_recording", row.room_type}});
    mutate([&](CallManagerState& state) {
      // Cleared for each row, so recordings put there by an earlier one cannot turn "one running"
      // into several.
      state.recordings.clear();
      for (const char* r : row.running) state.recordings.emplace(id(r), std::nullopt);
    });
    std::optional<StreamId> named;
    if (row.named) named = id(*row.named);
    // Stop and update share this outcome type, so one waiter serves both branches.
    AnswerWaiter<Outcome<Unit, common_utils::errors::RecordingError>> waiter;
    if (row.update) {
      // The empty first member gives no settings, which is why the layout checked below is the
      // default one.
      manager->post_inner(waiter.responder(), CallManagerEventUpdateRecording{{}, named});
    } else {
      manager->post_inner(waiter.responder(), CallManagerEventStopRecording{named});
    }
    // A row whose answer starts with "err" is refused locally and sends nothing, so it skips the
    // request checks and leaves the index alone; advancing it would make the next row wait for a
    // request that never comes.
    if (std::string(row.answer).starts_with("err")) {
      EXPECT_EQ(outcome_text(waiter.get()), row.answer);
      continue;
    }
    auto sent = sfu->request(n);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->request["msgStr"], row.answer);
    // The rows that reach the SFU all aim at kOtherId, either by naming it or because it is the
    // only one running.
    EXPECT_EQ(sent->request["msgData"]["instanceId"], kOtherId);
    if (row.update) {
      EXPECT_EQ(sent->request["msgData"]["layout"],
                (json{{"preset", "default"}, {"max_cam_streams", 20}}));
    }
    answer(n++, msg_data({{"ok", true}}));
    EXPECT_EQ(outcome_text(waiter.get()), "ok");
  }
}

TEST_F(RecordingTest, PushesKeepTheRecordingsAndReachTheHost) {
  join({{"enable_recording", "cloud"}});
  const StreamId stream = id(kOtherId);
  // The stream id and the recording id are deliberately different, so swapping them in the status
  // would show. The last field is left unset and must not appear in the status either.
  const auto started = CallManagerEventSfuRecordingStarted{
      {stream, api_settings::RecordingId{id(kDefaultId)}, local_id, std::nullopt}};
  run(started);
  run(started);  // a second start replaces the first and is reported again
  run(CallManagerEventSfuRecordingError{"disk full", stream});
  // An error without a stream id still reaches the host, in an event that has no streamId member.
  run(CallManagerEventSfuRecordingError{"raw failure", std::nullopt});
  // The error above did not forget the recording: this stop is still reported, while the one after
  // it finds nothing.
  run(CallManagerEventSfuRecordingStopped{stream});
  run(CallManagerEventSfuRecordingStopped{stream});  // unknown by now: nothing
  const json status = {
      {"streamId", kOtherId}, {"recordingId", kDefaultId}, {"startedBy", local_id.to_string()}};
  // Six pushes give five events, compared in order; the repeated stop is the one that adds none.
  EXPECT_EQ(host_events(),
            (std::vector<json>{
                {{"action", "recording-started"}, {"status", status}},
                {{"action", "recording-started"}, {"status", status}},
                {{"action", "recording-error"}, {"streamId", kOtherId}, {"message", "disk full"}},
                {{"action", "recording-error"}, {"message", "raw failure"}},
                {{"action", "recording-stopped"}, {"streamId", kOtherId}},
            }));
  // Two starts and one effective stop leave nothing behind, so the second start did not add an
  // entry of its own.
  EXPECT_EQ(outcome_text(run(CallManagerEventStopRecording{})), "err: No recording in progress");
}

}  // namespace
}  // namespace ploxa::call_manager::events
