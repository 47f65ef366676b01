/*
 * Pins the wording of the media manager's and the SFU client's errors, both the display text and
 * the debug form. Each test builds error values with known payloads, renders them while filling a
 * table, and hands the table to one shared comparison. Nested errors are rendered through their
 * own types, so a table mostly fixes the prefix and the way a payload is embedded. A change of
 * wording in the error types has to be matched here.
 */
#include "ploxa/soup/media/errors.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ploxa::soup::media {
namespace {

using Kind = MediaSoupClientError::Kind;
using M = MediasoupManagerError;
using S = SoupSfuClientError;

// One rendered error beside the wording it must have. Both strings are owned, because the
// rendering happens while the table is being built, from error values that are gone once it is
// complete.
struct TextCase {
  const char* label;
  std::string text;
  std::string expected;
};

// Uses EXPECT, so a mismatch in one row does not hide the rows after it. The trace adds the row's
// label to the failure, as the strings alone may not tell which variant produced them.
void check(const std::vector<TextCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.text, c.expected);
  }
}

TEST(MediasoupManagerErrorTest, DisplayTexts) {
  const auto timeout = SignallingError::response_receive_timeout();
  // Taken from the error itself, so the rows that use it check the prefix and not the wording of
  // the signalling error.
  const std::string sig = timeout.to_string();
  const nlohmann::json answer = {{"error", "no such transport"}, {"code", 4}};
  // nlohmann::json keeps object keys sorted and dumps without spaces by default, so "code" comes
  // before "error" although `answer` lists them the other way round.
  const std::string compact = R"({"code":4,"error":"no such transport"})";
  // JSON payloads are embedded as dumped text, so a plain string keeps its quotes: the payload
  // busy appears as "busy" with the quotation marks. The rows labelled "debug form" embed the
  // payload's diagnostic form after the usual prefix, which is why type names such as ConsumerId
  // show up in them.
  check({
      {"client", M(M::MediaSoupClientError{MediaSoupClientError(Kind::DeviceLoadFailed)}).text(),
       "MediaSoup client error: Failed to load device"},
      {"recv server side", M(M::ServerSideRecvTransportCreationFailed{answer}).text(),
       "Failed to create recv transport server-side: " + compact},
      {"recv request", M(M::CreateRecvTransportFailed{timeout}).text(),
       "Failed to request creation of recv transport: " + sig},
      {"send server side", M(M::ServerSideSendTransportCreationFailed{answer}).text(),
       "Failed to create send transport server-side: " + compact},
      {"send request", M(M::CreateSendTransportFailed{timeout}).text(),
       "Failed to request creation of send transport: " + sig},
      {"connect request", M(M::ConnectRequestFailed{timeout}).text(),
       "Failed to request transport connect: " + sig},
      {"connect", M(M::ConnectFailed{answer}).text(), "Failed to connect: " + compact},
      {"send track request", M(M::SendTrackRequestFailed{timeout}).text(),
       "Failed to request track sending: " + sig},
      {"send track", M(M::SendTrackFailed{nlohmann::json("busy")}).text(),
       "Failed to send track: \"busy\""},
      {"task aborted", M(M::TaskAborted{}).text(), "Task aborted"},
      {"invalid state", M(M::InvalidTransportState{}).text(), "Invalid transport state"},
      {"server error", M(M::ServerError{}).text(), "Server error"},
      {"internal",
       M(M::InternalMediaSoupClientError{
             InternalMediaSoupClientError(InternalMediaSoupClientError::Kind::DeviceNotLoaded)})
           .text(),
       "Internal Mediasoup client error: Device is not yet loaded"},
      {"signalling", M(M::SignallingError{timeout}).text(), "Signalling error: " + sig},
      {"media stream, debug form",
       M(M::MediaStreamError{MediaStreamError{"NotFound", "no camera", std::nullopt}}).text(),
       R"(Media stream error: MediaStreamError { name: "NotFound", message: "no camera", constraint: None })"},
      {"metrics, debug form",
       M(M::MetricsStatsError{TransportBindingFunctionError(
             TransportBindingFunctionError::Kind::FailedToEnqueueTask)})
           .text(),
       "Metrics stats error: " +
           TransportBindingFunctionError(TransportBindingFunctionError::Kind::FailedToEnqueueTask)
               .diagnostic()},
      {"consumer gone, debug form", M(M::ConsumerNoLongerExists{ConsumerIdText{"c-1"}}).text(),
       R"(Consumer no longer exists: ConsumerId("c-1"))"},
  });
}

TEST(MediasoupManagerErrorTest, DebugFormsNameTheVariantAndPayload) {
  // A variant without payload prints its bare name. One with a payload wraps the payload's own
  // debug form in parentheses, so the consumer row nests twice and keeps the quotes around c-1.
  check({
      {"fixed", M(M::TaskAborted{}).diagnostic(), "TaskAborted"},
      {"client",
       M(M::MediaSoupClientError{MediaSoupClientError(Kind::DeviceLoadFailed)}).diagnostic(),
       "MediaSoupClientError(DeviceLoadFailed)"},
      {"consumer", M(M::ConsumerNoLongerExists{ConsumerIdText{"c-1"}}).diagnostic(),
       R"(ConsumerNoLongerExists(ConsumerId("c-1")))"},
  });
  // For this variant the test asks only for some text and leaves the wording open.
  EXPECT_FALSE(M(M::RequestToSpawnFailed{}).text().empty());
}

TEST(SoupSfuClientErrorTest, DisplayTexts) {
  const auto timeout = SignallingError::response_receive_timeout();
  const nlohmann::json refusal = {{"error", "x"}};
  using Server = SoupSfuServerSideError;
  // Most variants put their own prefix before the payload, but a signalling error passes through
  // unchanged. The server-side rows go through two wrappers, the SoupSfuServerSideError inside
  // ServerSide, and the outer one adds no text of its own.
  check({
      {"client", S(S::MediasoupClient{MediaSoupClientError(Kind::DeviceLoadFailed)}).text(),
       "MediaSoup client error: Failed to load device"},
      {"not ready", S(S::NotAllTracksReady{}).text(), "Not all tracks were ready"},
      {"signalling has no prefix", S(S::Signalling{timeout}).text(), timeout.to_string()},
      {"interrupted", S(S::OperationInterrupted{}).text(), "Operation interrupted"},
      {"interrupted debug", S(S::OperationInterrupted{}).diagnostic(), "OperationInterrupted"},
      {"pause", S(S::ServerSide{Server(Server::PauseProducerFailed{refusal})}).text(),
       R"(Failed to pause producer server-side: {"error":"x"})"},
      {"resume", S(S::ServerSide{Server(Server::ResumeProducerFailed{refusal})}).text(),
       R"(Failed to resume producer server-side: {"error":"x"})"},
      {"ice restart", S(S::ServerSide{Server(Server::TransportIceRestartFailed{refusal})}).text(),
       R"(Failed to request ICE restart server-side: {"error":"x"})"},
      {"url",
       S(S::UrlProcessingFailed{common_utils::errors::UrlParseError(
             common_utils::errors::UrlParseError::RoomNameMissing{})})
           .text(),
       "Failed to process room URL parameters: Room name missing"},
  });
}

}  // namespace
}  // namespace ploxa::soup::media
