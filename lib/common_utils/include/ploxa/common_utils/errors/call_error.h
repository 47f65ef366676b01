// The error model of call operations: `CallError` and one error type per domain.
//
// Every call operation the host can request fails with a `CallError`, which places a domain
// error in the variant of its domain. The call client sends `text()` as the failure message
// of a request: the payload's own sentence, never prefixed with a domain or variant name.
// `diagnostic()` gives the derived notation (e.g. Connection(CallState(NotInACall))) and is
// used in log lines only.
//
// Errors of layers built on top of this library (the signalling client's `SignallingError`,
// the SFU client's `SoupSfuClientError`, the media session manager's
// `MediasoupManagerError`, `SubscriptionError`, the settings model's properties errors,
// `RoomError`, `MediaStreamError`) are carried as `BoxedError`: their text is inserted
// unchanged and their owners can look inside with `BoxedError::get_if`.
//
// Plain values, no state, no threads: built by the call manager's handlers and the call
// client, read by whoever reports them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "ploxa/common_utils/errors/boxed_error.h"
#include "ploxa/common_utils/errors/error_variant.h"
#include "ploxa/common_utils/errors/http_error.h"

namespace ploxa::common_utils::errors {

// ---- Small errors shared by the domain errors -------------------------------------------

class CallStateError
    : public ErrorVariant<
          Fixed<"AlreadyInCall",
                "Client already in a call, leave the current one before joining a new one">,
          Fixed<"NotInACall", "Not in a call">> {
 public:
  using AlreadyInCall =
      Fixed<"AlreadyInCall",
            "Client already in a call, leave the current one before joining a new one">;
  using NotInACall = Fixed<"NotInACall", "Not in a call">;
  using ErrorVariant::ErrorVariant;
};

class AudioLevelObserverError
    : public ErrorVariant<Fixed<"AudioLevelObserverAlreadyInProgress",
                                "Audio level observer already in progress">> {
 public:
  using AudioLevelObserverAlreadyInProgress =
      Fixed<"AudioLevelObserverAlreadyInProgress", "Audio level observer already in progress">;
  using ErrorVariant::ErrorVariant;
};

class RecordingStateError
    : public ErrorVariant<
          Fixed<"NoRecordingInProgress", "No recording in progress">,
          Fixed<"MultipleRecordingsInProgress", "Multiple recordings in progress">> {
 public:
  using NoRecordingInProgress = Fixed<"NoRecordingInProgress", "No recording in progress">;
  using MultipleRecordingsInProgress =
      Fixed<"MultipleRecordingsInProgress", "Multiple recordings in progress">;
  using ErrorVariant::ErrorVariant;
};

class LiveStreamStateError
    : public ErrorVariant<
          Fixed<"NoLiveStreamInProgress", "No live stream in progress">,
          Fixed<"MultipleLiveStreamInProgress", "Multiple live streams in progress">> {
 public:
  using NoLiveStreamInProgress = Fixed<"NoLiveStreamInProgress", "No live stream in progress">;
  using MultipleLiveStreamInProgress =
      Fixed<"MultipleLiveStreamInProgress", "Multiple live streams in progress">;
  using ErrorVariant::ErrorVariant;
};

class DialoutStateError
    : public ErrorVariant<Fixed<"NoDialoutInProgress", "No dialout in progress">> {
 public:
  using NoDialoutInProgress = Fixed<"NoDialoutInProgress", "No dialout in progress">;
  using ErrorVariant::ErrorVariant;
};

class TranscriptionStateError
    : public ErrorVariant<Fixed<"NoTranscriptionInProgress", "No transcription in progress">> {
 public:
  using NoTranscriptionInProgress =
      Fixed<"NoTranscriptionInProgress", "No transcription in progress">;
  using ErrorVariant::ErrorVariant;
};

class SipStateError : public ErrorVariant<Fixed<"NoSipCallInProgress", "No SIP call in progress">> {
 public:
  using NoSipCallInProgress = Fixed<"NoSipCallInProgress", "No SIP call in progress">;
  using ErrorVariant::ErrorVariant;
};

// ---- Room lookup ------------------------------------------------------------------------

// The room lookup's failure: a refused or invalid room (`RoomError`, boxed) or a failed fetch.
class RoomLookupError
    : public ErrorVariant<
          Wrapped<"RoomInfoError", BoxedError>,
          Wrapped<"RoomInfoFetchFailed", HttpError, "Failed to fetch room information: ">> {
 public:
  using RoomInfoError = Wrapped<"RoomInfoError", BoxedError>;
  using RoomInfoFetchFailed =
      Wrapped<"RoomInfoFetchFailed", HttpError, "Failed to fetch room information: ">;
  using ErrorVariant::ErrorVariant;
};

// ---- Domain errors ----------------------------------------------------------------------

class PermissionsError
    : public ErrorVariant<Fixed<"InvalidMeetingToken", "You do not have access to this room">,
                          Fixed<"NotAllowed", "You might not have the necessary permissions">,
                          Wrapped<"CallState", CallStateError>, Wrapped<"SfuClient", BoxedError>,
                          OperationInterrupted> {
 public:
  using InvalidMeetingToken = Fixed<"InvalidMeetingToken", "You do not have access to this room">;
  using NotAllowed = Fixed<"NotAllowed", "You might not have the necessary permissions">;
  using CallState = Wrapped<"CallState", CallStateError>;
  using SfuClient = Wrapped<"SfuClient", BoxedError>;  // SoupSfuClientError
  using OperationInterrupted = errors::OperationInterrupted;
  using ErrorVariant::ErrorVariant;
};

class ApiError
    : public ErrorVariant<Wrapped<"JSONSerialization", BoxedError, "Failed to serialize: ">,
                          Wrapped<"Permissions", PermissionsError>,
                          Wrapped<"RoomLookup", RoomLookupError>, OperationInterrupted> {
 public:
  using JSONSerialization = Wrapped<"JSONSerialization", BoxedError, "Failed to serialize: ">;
  using Permissions = Wrapped<"Permissions", PermissionsError>;
  using RoomLookup = Wrapped<"RoomLookup", RoomLookupError>;
  using OperationInterrupted = errors::OperationInterrupted;
  using ErrorVariant::ErrorVariant;
};

// A host string that is not UTF-8: where decoding stopped, and the length of the bad
// sequence when known. The position is kept for logs but never shown to the host.
struct InvalidString {
  std::size_t valid_up_to = 0;
  std::optional<std::size_t> error_len;

  std::string text() const { return "Invalid string"; }
  std::string diagnostic() const;
  friend bool operator==(const InvalidString&, const InvalidString&) = default;
};

class FfiError
    : public ErrorVariant<
          InvalidString, Fixed<"UnexpectedNullPointer", "Unexpected null pointer">,
          Wrapped<"JsonDeserialization", BoxedError, "Failed to deserialize JSON response: ">> {
 public:
  using InvalidString = errors::InvalidString;
  using UnexpectedNullPointer = Fixed<"UnexpectedNullPointer", "Unexpected null pointer">;
  using JsonDeserialization =
      Wrapped<"JsonDeserialization", BoxedError, "Failed to deserialize JSON response: ">;
  using ErrorVariant::ErrorVariant;
};

// A failed local media request; the text shows the `MediaStreamError` record in its
// diagnostic form (name, message, constraint).
struct LocalStream {
  BoxedError error;  // MediaStreamError

  std::string text() const { return "Failed to start local camera stream: " + error.diagnostic(); }
  std::string diagnostic() const { return "LocalStream(" + error.diagnostic() + ")"; }
  friend bool operator==(const LocalStream&, const LocalStream&) = default;
};

class StreamError
    : public ErrorVariant<
          LocalStream,
          Wrapped<"SetLocalCameraStreamFailed", BoxedError, "Failed to set local camera stream: ">,
          Wrapped<"SetLocalScreenStreamFailed", BoxedError, "Failed to set local screen stream: ">,
          Wrapped<"SetCustomStreamFailed", BoxedError, "Failed to set custom stream: ">> {
 public:
  using LocalStream = errors::LocalStream;
  // The three below carry a SoupSfuClientError.
  using SetLocalCameraStreamFailed =
      Wrapped<"SetLocalCameraStreamFailed", BoxedError, "Failed to set local camera stream: ">;
  using SetLocalScreenStreamFailed =
      Wrapped<"SetLocalScreenStreamFailed", BoxedError, "Failed to set local screen stream: ">;
  using SetCustomStreamFailed =
      Wrapped<"SetCustomStreamFailed", BoxedError, "Failed to set custom stream: ">;
  using ErrorVariant::ErrorVariant;
};

class DeviceError : public ErrorVariant<Wrapped<"Ffi", FfiError>, Wrapped<"Stream", StreamError>> {
 public:
  using Ffi = Wrapped<"Ffi", FfiError>;
  using Stream = Wrapped<"Stream", StreamError>;
  using ErrorVariant::ErrorVariant;
};

struct TrackNameAlreadyInUse {
  std::string name;

  std::string text() const { return "Track name '" + name + "' is already in use"; }
  std::string diagnostic() const { return "TrackNameAlreadyInUse(" + debug_quote(name) + ")"; }
  friend bool operator==(const TrackNameAlreadyInUse&, const TrackNameAlreadyInUse&) = default;
};

class InputsError
    : public ErrorVariant<
          Wrapped<"Stream", StreamError>, Wrapped<"MediasoupManagerError", BoxedError>,
          TrackNameAlreadyInUse, OperationInterrupted,
          Fixed<"VideoProcessorStartFailure", "Failed to start the video processor">> {
 public:
  using Stream = Wrapped<"Stream", StreamError>;
  using MediasoupManagerError = Wrapped<"MediasoupManagerError", BoxedError>;
  using TrackNameAlreadyInUse = errors::TrackNameAlreadyInUse;
  using OperationInterrupted = errors::OperationInterrupted;
  using VideoProcessorStartFailure =
      Fixed<"VideoProcessorStartFailure", "Failed to start the video processor">;
  using ErrorVariant::ErrorVariant;
};

class PublishingError : public ErrorVariant<Wrapped<"Inputs", InputsError>, OperationInterrupted> {
 public:
  using Inputs = Wrapped<"Inputs", InputsError>;
  using OperationInterrupted = errors::OperationInterrupted;
  using ErrorVariant::ErrorVariant;
};

class AppMessageError
    : public ErrorVariant<Wrapped<"Signalling", BoxedError>, OperationInterrupted> {
 public:
  using Signalling = Wrapped<"Signalling", BoxedError>;  // SignallingError
  using OperationInterrupted = errors::OperationInterrupted;
  using ErrorVariant::ErrorVariant;
};

class CallConfigError
    : public ErrorVariant<Wrapped<"Api", ApiError>, Wrapped<"CallState", CallStateError>> {
 public:
  using Api = Wrapped<"Api", ApiError>;
  using CallState = Wrapped<"CallState", CallStateError>;
  using ErrorVariant::ErrorVariant;
};

class ConnectionError
    : public ErrorVariant<Wrapped<"Api", ApiError>, Wrapped<"CallState", CallStateError>,
                          Wrapped<"Mediasoup", BoxedError>,
                          Wrapped<"Permissions", PermissionsError>,
                          Wrapped<"Publishing", PublishingError>, Wrapped<"SfuClient", BoxedError>,
                          Wrapped<"Subscription", BoxedError>, Wrapped<"Signalling", BoxedError>,
                          OperationInterrupted> {
 public:
  using Api = Wrapped<"Api", ApiError>;
  using CallState = Wrapped<"CallState", CallStateError>;
  using Mediasoup = Wrapped<"Mediasoup", BoxedError>;  // MediasoupManagerError
  using Permissions = Wrapped<"Permissions", PermissionsError>;
  using Publishing = Wrapped<"Publishing", PublishingError>;
  using SfuClient = Wrapped<"SfuClient", BoxedError>;        // SoupSfuClientError
  using Subscription = Wrapped<"Subscription", BoxedError>;  // SubscriptionError
  using Signalling = Wrapped<"Signalling", BoxedError>;      // SignallingError
  using OperationInterrupted = errors::OperationInterrupted;
  using ErrorVariant::ErrorVariant;
};

class DialoutError
    : public ErrorVariant<Wrapped<"CallState", CallStateError>, Wrapped<"SfuClient", BoxedError>,
                          Wrapped<"State", DialoutStateError>, Wrapped<"Properties", BoxedError>,
                          Wrapped<"Signalling", BoxedError>, OperationInterrupted> {
 public:
  using CallState = Wrapped<"CallState", CallStateError>;
  using SfuClient = Wrapped<"SfuClient", BoxedError>;  // SoupSfuClientError
  using State = Wrapped<"State", DialoutStateError>;
  using Properties = Wrapped<"Properties", BoxedError>;  // the settings model's properties error
  using Signalling = Wrapped<"Signalling", BoxedError>;  // SignallingError
  using OperationInterrupted = errors::OperationInterrupted;
  using ErrorVariant::ErrorVariant;
};

class LiveStreamError
    : public ErrorVariant<Wrapped<"CallState", CallStateError>, Wrapped<"Properties", BoxedError>,
                          Wrapped<"SfuClient", BoxedError>, Wrapped<"State", LiveStreamStateError>,
                          Wrapped<"Signalling", BoxedError>, OperationInterrupted> {
 public:
  using CallState = Wrapped<"CallState", CallStateError>;
  using Properties = Wrapped<"Properties", BoxedError>;  // the settings model's properties error
  using SfuClient = Wrapped<"SfuClient", BoxedError>;    // SoupSfuClientError
  using State = Wrapped<"State", LiveStreamStateError>;
  using Signalling = Wrapped<"Signalling", BoxedError>;  // SignallingError
  using OperationInterrupted = errors::OperationInterrupted;
  using ErrorVariant::ErrorVariant;
};

// No signalling variant: a recording command's signalling failure arrives through SfuClient.
class RecordingError
    : public ErrorVariant<Wrapped<"CallState", CallStateError>, Wrapped<"Properties", BoxedError>,
                          Wrapped<"SfuClient", BoxedError>, Wrapped<"State", RecordingStateError>,
                          OperationInterrupted> {
 public:
  using CallState = Wrapped<"CallState", CallStateError>;
  using Properties = Wrapped<"Properties", BoxedError>;  // the settings model's properties error
  using SfuClient = Wrapped<"SfuClient", BoxedError>;    // SoupSfuClientError
  using State = Wrapped<"State", RecordingStateError>;
  using OperationInterrupted = errors::OperationInterrupted;
  using ErrorVariant::ErrorVariant;
};

class RemoteParticipantsError
    : public ErrorVariant<Wrapped<"CallState", CallStateError>,
                          Wrapped<"Permissions", PermissionsError>,
                          Wrapped<"SfuClient", BoxedError>, OperationInterrupted> {
 public:
  using CallState = Wrapped<"CallState", CallStateError>;
  using Permissions = Wrapped<"Permissions", PermissionsError>;
  using SfuClient = Wrapped<"SfuClient", BoxedError>;  // SoupSfuClientError
  using OperationInterrupted = errors::OperationInterrupted;
  using ErrorVariant::ErrorVariant;
};

class SipError
    : public ErrorVariant<Wrapped<"CallState", CallStateError>, Wrapped<"SfuClient", BoxedError>,
                          Wrapped<"State", SipStateError>, Wrapped<"Properties", BoxedError>,
                          Wrapped<"Signalling", BoxedError>, OperationInterrupted> {
 public:
  using CallState = Wrapped<"CallState", CallStateError>;
  using SfuClient = Wrapped<"SfuClient", BoxedError>;  // SoupSfuClientError
  using State = Wrapped<"State", SipStateError>;
  using Properties = Wrapped<"Properties", BoxedError>;  // the settings model's properties error
  using Signalling = Wrapped<"Signalling", BoxedError>;  // SignallingError
  using OperationInterrupted = errors::OperationInterrupted;
  using ErrorVariant::ErrorVariant;
};

class TranscriptionError
    : public ErrorVariant<Wrapped<"CallState", CallStateError>, Wrapped<"SfuClient", BoxedError>,
                          Wrapped<"State", TranscriptionStateError>,
                          Wrapped<"Properties", BoxedError>, Wrapped<"Signalling", BoxedError>,
                          OperationInterrupted> {
 public:
  using CallState = Wrapped<"CallState", CallStateError>;
  using SfuClient = Wrapped<"SfuClient", BoxedError>;  // SoupSfuClientError
  using State = Wrapped<"State", TranscriptionStateError>;
  using Properties = Wrapped<"Properties", BoxedError>;  // the settings model's properties error
  using Signalling = Wrapped<"Signalling", BoxedError>;  // SignallingError
  using OperationInterrupted = errors::OperationInterrupted;
  using ErrorVariant::ErrorVariant;
};

// ---- The error of every call operation ------------------------------------------------

class CallError
    : public ErrorVariant<
          Wrapped<"AppMessage", AppMessageError>, Wrapped<"CallConfig", CallConfigError>,
          Wrapped<"Connection", ConnectionError>, Wrapped<"Dialout", DialoutError>,
          Wrapped<"Device", DeviceError>, Wrapped<"Inputs", InputsError>,
          Wrapped<"LiveStream", LiveStreamError>, Wrapped<"Permissions", PermissionsError>,
          Wrapped<"Publishing", PublishingError>, Wrapped<"Recording", RecordingError>,
          Wrapped<"RemoteParticipants", RemoteParticipantsError>, Wrapped<"Sip", SipError>,
          Wrapped<"Subscription", BoxedError>, Wrapped<"Transcription", TranscriptionError>,
          Wrapped<"AudioLevelError", AudioLevelObserverError>, OperationInterrupted> {
 public:
  using AppMessage = Wrapped<"AppMessage", AppMessageError>;
  using CallConfig = Wrapped<"CallConfig", CallConfigError>;
  using Connection = Wrapped<"Connection", ConnectionError>;
  using Dialout = Wrapped<"Dialout", DialoutError>;
  using Device = Wrapped<"Device", DeviceError>;
  using Inputs = Wrapped<"Inputs", InputsError>;
  using LiveStream = Wrapped<"LiveStream", LiveStreamError>;
  using Permissions = Wrapped<"Permissions", PermissionsError>;
  using Publishing = Wrapped<"Publishing", PublishingError>;
  using Recording = Wrapped<"Recording", RecordingError>;
  using RemoteParticipants = Wrapped<"RemoteParticipants", RemoteParticipantsError>;
  using Sip = Wrapped<"Sip", SipError>;
  using Subscription = Wrapped<"Subscription", BoxedError>;  // SubscriptionError
  using Transcription = Wrapped<"Transcription", TranscriptionError>;
  using AudioLevelError = Wrapped<"AudioLevelError", AudioLevelObserverError>;
  using OperationInterrupted = errors::OperationInterrupted;
  using ErrorVariant::ErrorVariant;

  // Places a domain error in the variant of its domain.
  CallError(AppMessageError e) : CallError(AppMessage{std::move(e)}) {}    // NOLINT
  CallError(CallConfigError e) : CallError(CallConfig{std::move(e)}) {}    // NOLINT
  CallError(ConnectionError e) : CallError(Connection{std::move(e)}) {}    // NOLINT
  CallError(DialoutError e) : CallError(Dialout{std::move(e)}) {}          // NOLINT
  CallError(DeviceError e) : CallError(Device{std::move(e)}) {}            // NOLINT
  CallError(InputsError e) : CallError(Inputs{std::move(e)}) {}            // NOLINT
  CallError(LiveStreamError e) : CallError(LiveStream{std::move(e)}) {}    // NOLINT
  CallError(PermissionsError e) : CallError(Permissions{std::move(e)}) {}  // NOLINT
  CallError(PublishingError e) : CallError(Publishing{std::move(e)}) {}    // NOLINT
  CallError(RecordingError e) : CallError(Recording{std::move(e)}) {}      // NOLINT
  CallError(RemoteParticipantsError e)                                     // NOLINT
      : CallError(RemoteParticipants{std::move(e)}) {}
  CallError(SipError e) : CallError(Sip{std::move(e)}) {}                             // NOLINT
  CallError(TranscriptionError e) : CallError(Transcription{std::move(e)}) {}         // NOLINT
  CallError(AudioLevelObserverError e) : CallError(AudioLevelError{std::move(e)}) {}  // NOLINT
};

}  // namespace ploxa::common_utils::errors
