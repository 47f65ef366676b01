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
#include <type_traits>
#include <utility>

#include "ploxa/common_utils/errors/boxed_error.h"
#include "ploxa/common_utils/errors/error_variant.h"
#include "ploxa/common_utils/errors/http_error.h"

namespace ploxa::common_utils::errors {

// ---- Small errors shared by the domain errors -------------------------------------------

struct CallStateErrorCases {
  using AlreadyInCall =
      Fixed<"AlreadyInCall",
            "Client already in a call, leave the current one before joining a new one">;
  using NotInACall = Fixed<"NotInACall", "Not in a call">;
  using Alternatives = ErrorVariant<AlreadyInCall, NotInACall>;
};
class CallStateError : public ErrorOf<CallStateErrorCases> {
 public:
  using ErrorOf::ErrorOf;
};

struct AudioLevelObserverErrorCases {
  using AudioLevelObserverAlreadyInProgress =
      Fixed<"AudioLevelObserverAlreadyInProgress", "Audio level observer already in progress">;
  using Alternatives = ErrorVariant<AudioLevelObserverAlreadyInProgress>;
};
class AudioLevelObserverError : public ErrorOf<AudioLevelObserverErrorCases> {
 public:
  using ErrorOf::ErrorOf;
};

struct RecordingStateErrorCases {
  using NoRecordingInProgress = Fixed<"NoRecordingInProgress", "No recording in progress">;
  using MultipleRecordingsInProgress =
      Fixed<"MultipleRecordingsInProgress", "Multiple recordings in progress">;
  using Alternatives = ErrorVariant<NoRecordingInProgress, MultipleRecordingsInProgress>;
};
class RecordingStateError : public ErrorOf<RecordingStateErrorCases> {
 public:
  using ErrorOf::ErrorOf;
};

struct LiveStreamStateErrorCases {
  using NoLiveStreamInProgress = Fixed<"NoLiveStreamInProgress", "No live stream in progress">;
  using MultipleLiveStreamInProgress =
      Fixed<"MultipleLiveStreamInProgress", "Multiple live streams in progress">;
  using Alternatives = ErrorVariant<NoLiveStreamInProgress, MultipleLiveStreamInProgress>;
};
class LiveStreamStateError : public ErrorOf<LiveStreamStateErrorCases> {
 public:
  using ErrorOf::ErrorOf;
};

struct DialoutStateErrorCases {
  using NoDialoutInProgress = Fixed<"NoDialoutInProgress", "No dialout in progress">;
  using Alternatives = ErrorVariant<NoDialoutInProgress>;
};
class DialoutStateError : public ErrorOf<DialoutStateErrorCases> {
 public:
  using ErrorOf::ErrorOf;
};

struct TranscriptionStateErrorCases {
  using NoTranscriptionInProgress =
      Fixed<"NoTranscriptionInProgress", "No transcription in progress">;
  using Alternatives = ErrorVariant<NoTranscriptionInProgress>;
};
class TranscriptionStateError : public ErrorOf<TranscriptionStateErrorCases> {
 public:
  using ErrorOf::ErrorOf;
};

struct SipStateErrorCases {
  using NoSipCallInProgress = Fixed<"NoSipCallInProgress", "No SIP call in progress">;
  using Alternatives = ErrorVariant<NoSipCallInProgress>;
};
class SipStateError : public ErrorOf<SipStateErrorCases> {
 public:
  using ErrorOf::ErrorOf;
};

// ---- Room lookup ------------------------------------------------------------------------

// The room lookup's failure: a refused or invalid room (`RoomError`, boxed) or a failed fetch.
struct RoomLookupErrorCases {
  using RoomInfoError = Wrapped<"RoomInfoError", BoxedError>;
  using RoomInfoFetchFailed =
      Wrapped<"RoomInfoFetchFailed", HttpError, "Failed to fetch room information: ">;
  using Alternatives = ErrorVariant<RoomInfoError, RoomInfoFetchFailed>;
};
class RoomLookupError : public ErrorOf<RoomLookupErrorCases> {
 public:
  using ErrorOf::ErrorOf;
};

// ---- Domain errors ----------------------------------------------------------------------

struct PermissionsErrorCases {
  using InvalidMeetingToken = Fixed<"InvalidMeetingToken", "You do not have access to this room">;
  using NotAllowed = Fixed<"NotAllowed", "You might not have the necessary permissions">;
  using CallState = Wrapped<"CallState", CallStateError>;
  using SfuClient = Wrapped<"SfuClient", BoxedError>;  // SoupSfuClientError
  using OperationInterrupted = errors::OperationInterrupted;
  using Alternatives =
      ErrorVariant<InvalidMeetingToken, NotAllowed, CallState, SfuClient, OperationInterrupted>;
};
class PermissionsError : public ErrorOf<PermissionsErrorCases> {
 public:
  using ErrorOf::ErrorOf;
};

struct ApiErrorCases {
  using JSONSerialization = Wrapped<"JSONSerialization", BoxedError, "Failed to serialize: ">;
  using Permissions = Wrapped<"Permissions", PermissionsError>;
  using RoomLookup = Wrapped<"RoomLookup", RoomLookupError>;
  using OperationInterrupted = errors::OperationInterrupted;
  using Alternatives =
      ErrorVariant<JSONSerialization, Permissions, RoomLookup, OperationInterrupted>;
};
class ApiError : public ErrorOf<ApiErrorCases> {
 public:
  using ErrorOf::ErrorOf;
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

struct FfiErrorCases {
  using InvalidString = errors::InvalidString;
  using UnexpectedNullPointer = Fixed<"UnexpectedNullPointer", "Unexpected null pointer">;
  using JsonDeserialization =
      Wrapped<"JsonDeserialization", BoxedError, "Failed to deserialize JSON response: ">;
  using Alternatives = ErrorVariant<InvalidString, UnexpectedNullPointer, JsonDeserialization>;
};
class FfiError : public ErrorOf<FfiErrorCases> {
 public:
  using ErrorOf::ErrorOf;
};

// A failed local media request; the text shows the `MediaStreamError` record in its
// diagnostic form (name, message, constraint).
struct LocalStream {
  BoxedError error;  // MediaStreamError

  std::string text() const { return "Failed to start local camera stream: " + error.diagnostic(); }
  std::string diagnostic() const { return "LocalStream(" + error.diagnostic() + ")"; }
  friend bool operator==(const LocalStream&, const LocalStream&) = default;
};

struct StreamErrorCases {
  using LocalStream = errors::LocalStream;
  // The three below carry a SoupSfuClientError.
  using SetLocalCameraStreamFailed =
      Wrapped<"SetLocalCameraStreamFailed", BoxedError, "Failed to set local camera stream: ">;
  using SetLocalScreenStreamFailed =
      Wrapped<"SetLocalScreenStreamFailed", BoxedError, "Failed to set local screen stream: ">;
  using SetCustomStreamFailed =
      Wrapped<"SetCustomStreamFailed", BoxedError, "Failed to set custom stream: ">;
  using Alternatives = ErrorVariant<LocalStream, SetLocalCameraStreamFailed,
                                    SetLocalScreenStreamFailed, SetCustomStreamFailed>;
};
class StreamError : public ErrorOf<StreamErrorCases> {
 public:
  using ErrorOf::ErrorOf;
};

struct DeviceErrorCases {
  using Ffi = Wrapped<"Ffi", FfiError>;
  using Stream = Wrapped<"Stream", StreamError>;
  using Alternatives = ErrorVariant<Ffi, Stream>;
};
class DeviceError : public ErrorOf<DeviceErrorCases> {
 public:
  using ErrorOf::ErrorOf;
};

struct TrackNameAlreadyInUse {
  std::string name;

  std::string text() const { return "Track name '" + name + "' is already in use"; }
  std::string diagnostic() const { return "TrackNameAlreadyInUse(" + debug_quote(name) + ")"; }
  friend bool operator==(const TrackNameAlreadyInUse&, const TrackNameAlreadyInUse&) = default;
};

struct InputsErrorCases {
  using Stream = Wrapped<"Stream", StreamError>;
  using MediasoupManagerError = Wrapped<"MediasoupManagerError", BoxedError>;
  using TrackNameAlreadyInUse = errors::TrackNameAlreadyInUse;
  using OperationInterrupted = errors::OperationInterrupted;
  using VideoProcessorStartFailure =
      Fixed<"VideoProcessorStartFailure", "Failed to start the video processor">;
  using Alternatives = ErrorVariant<Stream, MediasoupManagerError, TrackNameAlreadyInUse,
                                    OperationInterrupted, VideoProcessorStartFailure>;
};
class InputsError : public ErrorOf<InputsErrorCases> {
 public:
  using ErrorOf::ErrorOf;
};

struct PublishingErrorCases {
  using Inputs = Wrapped<"Inputs", InputsError>;
  using OperationInterrupted = errors::OperationInterrupted;
  using Alternatives = ErrorVariant<Inputs, OperationInterrupted>;
};
class PublishingError : public ErrorOf<PublishingErrorCases> {
 public:
  using ErrorOf::ErrorOf;
};

struct AppMessageErrorCases {
  using Signalling = Wrapped<"Signalling", BoxedError>;  // SignallingError
  using OperationInterrupted = errors::OperationInterrupted;
  using Alternatives = ErrorVariant<Signalling, OperationInterrupted>;
};
class AppMessageError : public ErrorOf<AppMessageErrorCases> {
 public:
  using ErrorOf::ErrorOf;
};

struct CallConfigErrorCases {
  using Api = Wrapped<"Api", ApiError>;
  using CallState = Wrapped<"CallState", CallStateError>;
  using Alternatives = ErrorVariant<Api, CallState>;
};
class CallConfigError : public ErrorOf<CallConfigErrorCases> {
 public:
  using ErrorOf::ErrorOf;
};

struct ConnectionErrorCases {
  using Api = Wrapped<"Api", ApiError>;
  using CallState = Wrapped<"CallState", CallStateError>;
  using Mediasoup = Wrapped<"Mediasoup", BoxedError>;  // MediasoupManagerError
  using Permissions = Wrapped<"Permissions", PermissionsError>;
  using Publishing = Wrapped<"Publishing", PublishingError>;
  using SfuClient = Wrapped<"SfuClient", BoxedError>;        // SoupSfuClientError
  using Subscription = Wrapped<"Subscription", BoxedError>;  // SubscriptionError
  using Signalling = Wrapped<"Signalling", BoxedError>;      // SignallingError
  using OperationInterrupted = errors::OperationInterrupted;
  using Alternatives = ErrorVariant<Api, CallState, Mediasoup, Permissions, Publishing, SfuClient,
                                    Subscription, Signalling, OperationInterrupted>;
};
class ConnectionError : public ErrorOf<ConnectionErrorCases> {
 public:
  using ErrorOf::ErrorOf;
};

struct DialoutErrorCases {
  using CallState = Wrapped<"CallState", CallStateError>;
  using SfuClient = Wrapped<"SfuClient", BoxedError>;  // SoupSfuClientError
  using State = Wrapped<"State", DialoutStateError>;
  using Properties = Wrapped<"Properties", BoxedError>;  // the settings model's properties error
  using Signalling = Wrapped<"Signalling", BoxedError>;  // SignallingError
  using OperationInterrupted = errors::OperationInterrupted;
  using Alternatives =
      ErrorVariant<CallState, SfuClient, State, Properties, Signalling, OperationInterrupted>;
};
class DialoutError : public ErrorOf<DialoutErrorCases> {
 public:
  using ErrorOf::ErrorOf;
};

struct LiveStreamErrorCases {
  using CallState = Wrapped<"CallState", CallStateError>;
  using Properties = Wrapped<"Properties", BoxedError>;  // the settings model's properties error
  using SfuClient = Wrapped<"SfuClient", BoxedError>;    // SoupSfuClientError
  using State = Wrapped<"State", LiveStreamStateError>;
  using Signalling = Wrapped<"Signalling", BoxedError>;  // SignallingError
  using OperationInterrupted = errors::OperationInterrupted;
  using Alternatives =
      ErrorVariant<CallState, Properties, SfuClient, State, Signalling, OperationInterrupted>;
};
class LiveStreamError : public ErrorOf<LiveStreamErrorCases> {
 public:
  using ErrorOf::ErrorOf;
};

// No signalling variant: a recording command's signalling failure arrives through SfuClient.
struct RecordingErrorCases {
  using CallState = Wrapped<"CallState", CallStateError>;
  using Properties = Wrapped<"Properties", BoxedError>;  // the settings model's properties error
  using SfuClient = Wrapped<"SfuClient", BoxedError>;    // SoupSfuClientError
  using State = Wrapped<"State", RecordingStateError>;
  using OperationInterrupted = errors::OperationInterrupted;
  using Alternatives = ErrorVariant<CallState, Properties, SfuClient, State, OperationInterrupted>;
};
class RecordingError : public ErrorOf<RecordingErrorCases> {
 public:
  using ErrorOf::ErrorOf;
};

struct RemoteParticipantsErrorCases {
  using CallState = Wrapped<"CallState", CallStateError>;
  using Permissions = Wrapped<"Permissions", PermissionsError>;
  using SfuClient = Wrapped<"SfuClient", BoxedError>;  // SoupSfuClientError
  using OperationInterrupted = errors::OperationInterrupted;
  using Alternatives = ErrorVariant<CallState, Permissions, SfuClient, OperationInterrupted>;
};
class RemoteParticipantsError : public ErrorOf<RemoteParticipantsErrorCases> {
 public:
  using ErrorOf::ErrorOf;
};

struct SipErrorCases {
  using CallState = Wrapped<"CallState", CallStateError>;
  using SfuClient = Wrapped<"SfuClient", BoxedError>;  // SoupSfuClientError
  using State = Wrapped<"State", SipStateError>;
  using Properties = Wrapped<"Properties", BoxedError>;  // the settings model's properties error
  using Signalling = Wrapped<"Signalling", BoxedError>;  // SignallingError
  using OperationInterrupted = errors::OperationInterrupted;
  using Alternatives =
      ErrorVariant<CallState, SfuClient, State, Properties, Signalling, OperationInterrupted>;
};
class SipError : public ErrorOf<SipErrorCases> {
 public:
  using ErrorOf::ErrorOf;
};

struct TranscriptionErrorCases {
  using CallState = Wrapped<"CallState", CallStateError>;
  using SfuClient = Wrapped<"SfuClient", BoxedError>;  // SoupSfuClientError
  using State = Wrapped<"State", TranscriptionStateError>;
  using Properties = Wrapped<"Properties", BoxedError>;  // the settings model's properties error
  using Signalling = Wrapped<"Signalling", BoxedError>;  // SignallingError
  using OperationInterrupted = errors::OperationInterrupted;
  using Alternatives =
      ErrorVariant<CallState, SfuClient, State, Properties, Signalling, OperationInterrupted>;
};
class TranscriptionError : public ErrorOf<TranscriptionErrorCases> {
 public:
  using ErrorOf::ErrorOf;
};

// ---- The error of every call operation ------------------------------------------------

struct CallErrorCases {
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
  using Alternatives =
      ErrorVariant<AppMessage, CallConfig, Connection, Dialout, Device, Inputs, LiveStream,
                   Permissions, Publishing, Recording, RemoteParticipants, Sip, Subscription,
                   Transcription, AudioLevelError, OperationInterrupted>;
};
class CallError : public ErrorOf<CallErrorCases> {
 public:
  using ErrorOf::ErrorOf;

  // Places a domain error in the variant of its domain.
  template <class Domain>
  requires(!std::is_void_v<Variant::WrapperOf<Domain>>) CallError(Domain e)  // NOLINT
      : ErrorOf(Variant::WrapperOf<Domain>{std::move(e)}) {}
};

}  // namespace ploxa::common_utils::errors
