// The media session manager's errors.
//
// `MediasoupManagerError` is the error of every media action and of the call manager events
// that wait for one; `SoupSfuClientError` is the error of the SFU client helpers that publish
// tracks, restart ICE and prepare the room URL, and `SoupSfuServerSideError` the SFU's refusal
// inside it. All are tagged variants with fixed texts: `text()` is the display form, which
// may reach the host inside a request's failure text, `diagnostic()` the form for log lines.
// Plain values, movable between threads: an action's error travels in its result to the
// poster's callback.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "ploxa/common_utils/errors/error_variant.h"
#include "ploxa/common_utils/errors/url_parse_error.h"
#include "ploxa/core_types/signalling.h"
#include "ploxa/mediasoupclient/error.h"
#include "ploxa/webrtc/media_stream.h"
#include "ploxa/wire_json/error.h"

namespace ploxa::soup::media {

using common_utils::errors::Fixed;
using common_utils::errors::FixedString;
using core_types::signalling::SignallingError;
using mediasoupclient::InternalMediaSoupClientError;
using mediasoupclient::MediaSoupClientError;
using mediasoupclient::TransportBindingFunctionError;
using webrtc::MediaStreamError;

// A consumer's id as the SFU named it; its debug form is `ConsumerId("<id>")`.
struct ConsumerIdText {
  // A type of its own rather than a bare string, so that overload resolution can give consumer ids
  // their own debug form while other strings are unaffected.
  std::string id;
  friend bool operator==(const ConsumerIdText&, const ConsumerIdText&) = default;
};

// Display and debug forms of the payloads the errors carry.
std::string display_of(const nlohmann::json& value);  // compact JSON text
// `Carrying` picks among these overloads by payload type. The payload types from other namespaces
// need their overloads declared above that template: its unqualified calls see only what is
// declared before it, plus what argument-dependent lookup finds in the payload's own namespace,
// and that is not this one.
std::string debug_of(const nlohmann::json& value);
std::string display_of(const SignallingError& error);
std::string debug_of(const SignallingError& error);
std::string display_of(const MediaSoupClientError& error);
std::string debug_of(const MediaSoupClientError& error);
std::string display_of(const InternalMediaSoupClientError& error);
std::string debug_of(const InternalMediaSoupClientError& error);
// No `display_of` is declared here for this payload, nor for `MediaStreamError` and
// `ConsumerIdText`. A case carrying one of the three therefore names `PayloadForm::Debug`.
std::string debug_of(const TransportBindingFunctionError& error);
std::string debug_of(const MediaStreamError& error);
std::string display_of(const wire_json::Error& error);
std::string debug_of(const wire_json::Error& error);
std::string debug_of(const ConsumerIdText& id);
std::string display_of(const common_utils::errors::UrlParseError& error);
std::string debug_of(const common_utils::errors::UrlParseError& error);

// Chooses how `Carrying::text()` shows the payload. It has no effect on `diagnostic()`, which uses
// the debug form in either case.
enum class PayloadForm { Display, Debug };

// A variant with one payload, shown after `Prefix` in its display or its debug form.
template <FixedString Name, class Payload, FixedString Prefix,
          PayloadForm Form = PayloadForm::Display>
struct Carrying {
  // Held by value, so the error owns its payload and stays valid after whatever produced it is
  // gone. The name, prefix and form are template arguments and take no room in the object.
  Payload payload;

  static constexpr std::string_view name() { return Name.view(); }
  std::string text() const {
    // The branch has to be `if constexpr`: the one not taken is discarded on instantiation, so a
    // payload that has only `debug_of` still compiles. With a plain `if`, both calls would have to
    // resolve for each payload.
    if constexpr (Form == PayloadForm::Debug) {
      // For a `ConsumerNoLongerExists` with id c1 this gives: Consumer no longer exists:
      // ConsumerId("c1").
      return std::string(Prefix.view()) + debug_of(payload);
    } else {
      // For a `ConnectFailed` holding a JSON object with code 7 this gives: Failed to connect:
      // {"code":7}.
      return std::string(Prefix.view()) + display_of(payload);
    }
  }
  // Leads with the case's name instead of the prefix, so two cases with the same display prefix
  // remain distinguishable in a log. The id c1 from a missing consumer becomes
  // ConsumerNoLongerExists(ConsumerId("c1")).
  std::string diagnostic() const {
    return std::string(Name.view()) + "(" + debug_of(payload) + ")";
  }
  // Compares payloads only. Two cases with different names are different types, so this operator
  // never has to compare the name. If a payload type has no equality, the operator is deleted and
  // the error appears only where a comparison is written.
  friend bool operator==(const Carrying&, const Carrying&) = default;
};

// Several aliases reuse the name of the payload they carry and hide the namespace-level one inside
// this struct, so payload types are written fully qualified. Steps that talk to the SFU come in
// pairs: `ConnectRequestFailed` carries a `SignallingError` because the request itself failed,
// while `ConnectFailed` carries the JSON that describes the failure. A new case needs its alias
// and also an entry in `Alternatives`; the alias alone does not make it part of the variant.
struct MediasoupManagerErrorCases {
  using Json = nlohmann::json;
  using MediaSoupClientError =
      Carrying<"MediaSoupClientError", mediasoupclient::MediaSoupClientError,
               "MediaSoup client error: ">;
  using ServerSideRecvTransportCreationFailed =
      Carrying<"ServerSideRecvTransportCreationFailed", Json,
               "Failed to create recv transport server-side: ">;
  using CreateRecvTransportFailed =
      Carrying<"CreateRecvTransportFailed", core_types::signalling::SignallingError,
               "Failed to request creation of recv transport: ">;
  using ServerSideSendTransportCreationFailed =
      Carrying<"ServerSideSendTransportCreationFailed", Json,
               "Failed to create send transport server-side: ">;
  using CreateSendTransportFailed =
      Carrying<"CreateSendTransportFailed", core_types::signalling::SignallingError,
               "Failed to request creation of send transport: ">;
  using ConnectRequestFailed =
      Carrying<"ConnectRequestFailed", core_types::signalling::SignallingError,
               "Failed to request transport connect: ">;
  using ConnectFailed = Carrying<"ConnectFailed", Json, "Failed to connect: ">;
  using SendTrackRequestFailed =
      Carrying<"SendTrackRequestFailed", core_types::signalling::SignallingError,
               "Failed to request track sending: ">;
  using SendTrackFailed = Carrying<"SendTrackFailed", Json, "Failed to send track: ">;
  using ResponseDeserializationFailed = Carrying<"ResponseDeserializationFailed", wire_json::Error,
                                                 "Failed to deserialize signalling response: ">;
  using TaskAborted = Fixed<"TaskAborted", "Task aborted">;
  using InvalidTransportState = Fixed<"InvalidTransportState", "Invalid transport state">;
  using RequestToSpawnFailed =
      Fixed<"RequestToSpawnFailed", "The async runtime's thread returned an invalid result">;
  using ServerError = Fixed<"ServerError", "Server error">;
  using InternalMediaSoupClientError =
      Carrying<"InternalMediaSoupClientError", mediasoupclient::InternalMediaSoupClientError,
               "Internal Mediasoup client error: ">;
  using SignallingError =
      Carrying<"SignallingError", core_types::signalling::SignallingError, "Signalling error: ">;
  using MediaStreamError = Carrying<"MediaStreamError", webrtc::MediaStreamError,
                                    "Media stream error: ", PayloadForm::Debug>;
  using MetricsStatsError =
      Carrying<"MetricsStatsError", mediasoupclient::TransportBindingFunctionError,
               "Metrics stats error: ", PayloadForm::Debug>;
  using ConsumerNoLongerExists = Carrying<"ConsumerNoLongerExists", ConsumerIdText,
                                          "Consumer no longer exists: ", PayloadForm::Debug>;
  using Alternatives = common_utils::errors::ErrorVariant<
      MediaSoupClientError, ServerSideRecvTransportCreationFailed, CreateRecvTransportFailed,
      ServerSideSendTransportCreationFailed, CreateSendTransportFailed, ConnectRequestFailed,
      ConnectFailed, SendTrackRequestFailed, SendTrackFailed, ResponseDeserializationFailed,
      TaskAborted, InvalidTransportState, RequestToSpawnFailed, ServerError,
      InternalMediaSoupClientError, SignallingError, MediaStreamError, MetricsStatsError,
      ConsumerNoLongerExists>;
};
// A class rather than an alias, which lets other headers forward-declare it. It adds no state and
// takes its constructors from `ErrorOf`.
class MediasoupManagerError : public common_utils::errors::ErrorOf<MediasoupManagerErrorCases> {
 public:
  using ErrorOf::ErrorOf;
};

// Each case keeps the SFU's JSON as it is, so the details remain available to both the display and
// the debug form.
struct SoupSfuServerSideErrorCases {
  using Json = nlohmann::json;
  using PauseProducerFailed =
      Carrying<"PauseProducerFailed", Json, "Failed to pause producer server-side: ">;
  using ResumeProducerFailed =
      Carrying<"ResumeProducerFailed", Json, "Failed to resume producer server-side: ">;
  using TransportIceRestartFailed =
      Carrying<"TransportIceRestartFailed", Json, "Failed to request ICE restart server-side: ">;
  using Alternatives = common_utils::errors::ErrorVariant<PauseProducerFailed, ResumeProducerFailed,
                                                          TransportIceRestartFailed>;
};
class SoupSfuServerSideError : public common_utils::errors::ErrorOf<SoupSfuServerSideErrorCases> {
 public:
  using ErrorOf::ErrorOf;
};
// These two can follow `Carrying` although its members call them: the argument's class lives in
// this namespace, so argument-dependent lookup finds them when the `ServerSide` case below is
// instantiated.
std::string display_of(const SoupSfuServerSideError& error);
std::string debug_of(const SoupSfuServerSideError& error);

// `ServerSide` nests a whole error variant as its payload, so its diagnostic wraps the inner
// error's debug form in ServerSide(...). `MediasoupClient` shares its display prefix with the
// manager's `MediaSoupClientError`; only the diagnostic name tells them apart. `NotAllTracksReady`
// has a fixed text and no payload.
struct SoupSfuClientErrorCases {
  using UrlProcessingFailed = Carrying<"UrlProcessingFailed", common_utils::errors::UrlParseError,
                                       "Failed to process room URL parameters: ">;
  using MediasoupClient = Carrying<"MediasoupClient", mediasoupclient::MediaSoupClientError,
                                   "MediaSoup client error: ">;
  using NotAllTracksReady = Fixed<"NotAllTracksReady", "Not all tracks were ready">;
  using Signalling = Carrying<"Signalling", core_types::signalling::SignallingError, "">;
  using ServerSide = Carrying<"ServerSide", SoupSfuServerSideError, "">;
  using OperationInterrupted = common_utils::errors::OperationInterrupted;
  using Alternatives =
      common_utils::errors::ErrorVariant<UrlProcessingFailed, MediasoupClient, NotAllTracksReady,
                                         Signalling, ServerSide, OperationInterrupted>;
};
// Unrelated by type to `MediasoupManagerError`, even where both carry the same payload; nothing
// declared here converts one into the other.
class SoupSfuClientError : public common_utils::errors::ErrorOf<SoupSfuClientErrorCases> {
 public:
  using ErrorOf::ErrorOf;
};

}  // namespace ploxa::soup::media
