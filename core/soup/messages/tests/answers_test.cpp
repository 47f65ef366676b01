/*
 * Checks how the answers to recording, streaming, transcription and dialling commands are read, by
 * comparing one line of text per case. A row holds a label, the JSON input and the expected
 * result, which is either the debug form of the answer or the reader's message after "error: ".
 * The expected texts therefore pin the member names, their order in the debug form and the exact
 * wording of failures, so a change to any of these shows up here.
 */
#include <gtest/gtest.h>

#include "test_util.h"

namespace ploxa::soup::messages::testing {
namespace {

// The command answers read from "msgData": "ok" required and never null, the request key
// ignored, optional members absent when missing or null.
TEST(CommandAnswerReader, Recording) {
  // Quoted once, so that the same text fits both the JSON input and the expected Some(...) form.
  const std::string rec = "\"" + std::string(kStream) + "\"";
  // The c_str() pointer in the conflict row refers to a temporary string, which lives until the
  // end of this whole statement and so outlasts the call. In array form the members are counted:
  // [true] supplies 1 of 4, and the optional three may not be left out as they may in an object.
  // In the bad id, r is not a hex digit, and positions count from 1.
  run_reads<StartCloudRecordingResponse>({
      {"ok alone", R"({"ok":true})",
       "StartCloudRecordingResponse { ok: true, is_conflict: None, recording_id: None, error: "
       "None }"},
      {"refusal", R"({"ok":false,"error":"not allowed"})",
       R"(StartCloudRecordingResponse { ok: false, is_conflict: None, recording_id: None, )"
       R"(error: Some("not allowed") })"},
      {"null conflict", R"({"ok":true,"isConflict":null})",
       "StartCloudRecordingResponse { ok: true, is_conflict: None, recording_id: None, error: "
       "None }"},
      {"conflict and id", (R"({"ok":false,"isConflict":true,"recordingId":)" + rec + "}").c_str(),
       "StartCloudRecordingResponse { ok: false, is_conflict: Some(true), recording_id: Some(" +
           rec + "), error: None }"},
      {"null ok", R"({"ok":null})", "error: invalid type: unit value, expected a boolean"},
      {"no ok", "{}", "error: missing field `ok`"},
      {"bad recording id", R"({"ok":true,"recordingId":"r1"})",
       "error: UUID parsing failed: invalid character: found `r` at 1"},
      {"array form, short", "[true]",
       "error: invalid length 1, expected struct StartCloudRecordingResponse with 4 elements"},
  });
  // Has the same four members as the cloud recording answer, but its errors must carry its own
  // struct name.
  run_reads<StartRecordingRawTracksResponse>({
      {"conflict", R"({"ok":false,"isConflict":true})",
       "StartRecordingRawTracksResponse { ok: false, is_conflict: Some(true), recording_id: None, "
       "error: None }"},
      {"array form, short", "[true]",
       "error: invalid length 1, expected struct StartRecordingRawTracksResponse with 4 "
       "elements"},
  });
  // With a single member the message says "1 element", not "elements".
  run_reads<UpdateCloudRecordingResponse>({
      {"ok and key", R"({"ok":true,"_kTs":"1.0"})", "UpdateCloudRecordingResponse { ok: true }"},
      {"empty array", "[]",
       "error: invalid length 0, expected struct UpdateCloudRecordingResponse with 1 element"},
  });
  run_reads<StopCloudRecordingResponse>({
      {"ok and key", R"({"ok":false,"_kTs":"1.0"})", "StopCloudRecordingResponse { ok: false }"},
  });
  // A text is not converted to a boolean, and the error quotes the refused value.
  run_reads<StopRecordingRawTracksResponse>({
      {"ok as text", R"({"ok":"yes"})", "error: invalid type: string \"yes\", expected a boolean"},
  });
}

// The start answer can report a conflict but has no error member, unlike the recording and
// dial-out answers.
TEST(CommandAnswerReader, LiveStreaming) {
  run_reads<StartLiveStreamResponse>({
      {"ok", R"({"ok":true})", "StartLiveStreamResponse { ok: true, is_conflict: None }"},
      {"conflict", R"({"ok":false,"isConflict":true})",
       "StartLiveStreamResponse { ok: false, is_conflict: Some(true) }"},
      {"null ok", R"({"ok":null})", "error: invalid type: unit value, expected a boolean"},
      {"no ok", "{}", "error: missing field `ok`"},
  });
  run_reads<StopLiveStreamResponse>({
      {"ok and key", R"({"ok":true,"_kTs":"9.9"})", "StopLiveStreamResponse { ok: true }"},
  });
  run_reads<UpdateLiveStreamResponse>({
      {"ok and key", R"({"_kTs":"9.9","ok":true})", "UpdateLiveStreamResponse { ok: true }"},
  });
}

// The start answer can carry an error text but no conflict flag; a refusal without a text is still
// valid and reads as None.
TEST(CommandAnswerReader, Transcription) {
  run_reads<StartTranscriptionResponse>({
      {"refusal", R"({"ok":false,"error":"no credits"})",
       R"(StartTranscriptionResponse { ok: false, error: Some("no credits") })"},
      {"false alone", R"({"ok":false})", "StartTranscriptionResponse { ok: false, error: None }"},
      {"null ok", R"({"ok":null})", "error: invalid type: unit value, expected a boolean"},
      {"no ok", "{}", "error: missing field `ok`"},
  });
  run_reads<StopTranscriptionResponse>({
      {"ok", R"({"ok":true})", "StopTranscriptionResponse { ok: true }"},
  });
  run_reads<UpdateTranscriptionResponse>({
      {"ok", R"({"ok":true})", "UpdateTranscriptionResponse { ok: true }"},
  });
}

TEST(CommandAnswerReader, DialAndSip) {
  // The session id must be a UUID: "s-1" already fails at its first character, since s is not a
  // hex digit. The row for a good id builds its input in a temporary that lives until this
  // statement ends.
  run_reads<StartDialoutResponse>({
      {"null conflict", R"({"ok":true,"isConflict":null})",
       "StartDialoutResponse { ok: true, session_id: None, is_conflict: None, error: None }"},
      {"session", (R"({"ok":true,"sessionId":")" + std::string(kPeerA) + R"("})").c_str(),
       "StartDialoutResponse { ok: true, session_id: Some(\"" + std::string(kPeerA) +
           "\"), is_conflict: None, error: None }"},
      {"bad session id", R"({"ok":true,"sessionId":"s-1"})",
       "error: UUID parsing failed: invalid character: found `s` at 1"},
      {"null ok", R"({"ok":null})", "error: invalid type: unit value, expected a boolean"},
      {"no ok", "{}", "error: missing field `ok`"},
  });
  run_reads<StopDialoutResponse>({{"ok", R"({"ok":true})", "StopDialoutResponse { ok: true }"}});
  // An ok of false is a successful read of a refusal, not a reading error.
  run_reads<DialoutSendDtmfResponse>(
      {{"ok", R"({"ok":false})", "DialoutSendDtmfResponse { ok: false }"}});
  run_reads<SipCallTransferResponse>({
      {"refusal", R"({"ok":false,"error":"no refer"})",
       R"(SipCallTransferResponse { ok: false, error: Some("no refer") })"},
      {"false alone", R"({"ok":false})", "SipCallTransferResponse { ok: false, error: None }"},
  });
}

}  // namespace
}  // namespace ploxa::soup::messages::testing
