// One room lookup for the join and the call-configuration lookup.
#include <vector>

#include "call_flows.h"
#include "ploxa/call_manager/lifecycle/room_lookup.h"
#include "ploxa/common_utils/http/get.h"
#include "ploxa/common_utils/http/headers.h"
#include "ploxa/common_utils/http/io_error.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/common_utils/log/redact.h"
#include "ploxa/core_types/room_json.h"
#include "ploxa/native/call_client.h"
#include "ploxa/native/execution_context.h"

namespace ploxa::native {

namespace http = common_utils::http;
using core_types::room::RoomError;
using core_types::room::RoomInfo;
using errors::RoomLookupError;
using LookupResult = errors::Result<RoomInfo, RoomLookupError>;

namespace {

// Gives a refusal by the server and a failed validation the same outer case, RoomInfoError, with
// the RoomError boxed inside.
RoomLookupError room_failure(RoomError error) {
  return RoomLookupError::RoomInfoError{
      errors::BoxedError(call_manager::room::RoomErrorValue{std::move(error)})};
}

// The line is uploaded: a TURN user name is as secret as its credential, which the
// configuration's own rendering already hides.
std::string shown_ice_config(core_types::room::IceConfig config) {
  // config is a copy, so masking the names here leaves the configuration used by the call
  // unchanged.
  for (auto& server : config.ice_servers) {
    if (server.username) server.username = common_utils::log::redact_secret(*server.username);
  }
  return config.debug_string();
}

bool is_plain_http(const std::optional<std::string>& proxy_url) {
  return proxy_url && proxy_url->rfind("http://", 0) == 0;
}

}  // namespace

// The arguments are references held across a suspension, so the caller must keep them alive until
// the lookup finishes; call_config_for does so with values in its own coroutine frame.
boost::asio::awaitable<LookupResult> lookup_room(
    const common_utils::url::UrlParameters& url_parameters,
    const std::optional<std::string>& meeting_token,
    const std::optional<core_types::PeerId>& session_id,
    const std::optional<std::string>& proxy_url) {
  // Refused before any request is made, and reported as a fetch failure just like a network error.
  // A lookup without a token may still use such a proxy.
  if (meeting_token && is_plain_http(proxy_url)) {
    co_return errors::fail(RoomLookupError::RoomInfoFetchFailed{
        http::HttpError(http::HttpError::IoError{errors::BoxedError(
            http::IoError{http::IoErrorKind::InvalidInput,
                          "the meeting token is not sent through a plain-HTTP proxy"})})});
  }
  std::vector<http::Header> headers;
  headers.push_back(http::headers::about_client());
  if (session_id) headers.push_back(http::headers::session_id(session_id->to_string()));
  if (meeting_token) headers.push_back(http::headers::meeting_join_token(*meeting_token));
  auto reply = co_await http::get_maybe_proxying<core_types::room::RoomLookupResult>(
      common_utils::url::room_lookup_url(url_parameters), std::move(headers), proxy_url);
  if (!reply) co_return errors::fail(RoomLookupError::RoomInfoFetchFailed{reply.error()});
  // A reply that arrived and parsed can still be a refusal. This test has to come before the
  // std::get below, which throws if the variant does not hold a RoomInfo.
  if (auto* refusal = std::get_if<core_types::room::RoomRefusal>(&reply.value())) {
    co_return errors::fail(room_failure(RoomError::from_refusal(refusal->error)));
  }
  auto valid = RoomInfo::validate(std::get<RoomInfo>(std::move(reply).value()));
  if (!valid) co_return errors::fail(room_failure(std::move(valid).error()));
  // Logged only after validation, so a rejected room leaves no such line.
  PLOXA_INFO(kLogTarget, "Room info ice config: {}", shown_ice_config(valid.value().ice_config));
  co_return std::move(valid).value();
}

// Collects the room's and the token's limits in one value for the timers. A room that does not say
// whether to eject at expiration counts as false.
common_utils::timers::EjectConditions eject_conditions(const RoomInfo& info) {
  common_utils::timers::EjectConditions conditions;
  conditions.room_expiration = info.room_props.expiration;
  conditions.eject_at_room_expiration = info.room_props.eject_at_expiration.value_or(false);
  conditions.token_expiration = info.token_expiration();
  conditions.eject_at_token_expiration = info.eject_at_token_expiration();
  conditions.eject_after_elapsed = info.eject_after_elapsed();
  return conditions;
}

boost::asio::awaitable<std::optional<std::string>> current_proxy(
    soup::signalling::ProxyCell& cell) {
  // The first dereference reaches the optional proxy in the cell and the second the proxy itself.
  // The caller gets a separate string, so it need not keep the cell's value while it awaits a
  // lookup.
  auto proxy = co_await cell.read();
  if (!*proxy) co_return std::nullopt;
  co_return (*proxy)->as_str();
}

boost::asio::awaitable<CallClient::CallResult<core_types::call_config::PloxaCallConfig>>
CallClient::call_config_for(common_utils::url::UrlParameters url_parameters,
                            std::optional<std::string> meeting_token) {
  const std::optional<std::string> proxy = co_await current_proxy(*proxy_url_);
  // With no session id, lookup_room adds no session header. It is a named local because the
  // parameter is a reference that must last through the await.
  const std::optional<core_types::PeerId> no_session_id;
  auto lookup = co_await lookup_room(url_parameters, meeting_token, no_session_id, proxy);
  if (!lookup) {
    // The lookup error is nested one level at a time, from room lookup to API error to call
    // configuration error to call error, so the original cause can still be reached from the
    // outermost type.
    co_return errors::fail(
        errors::CallError(errors::CallConfigError(errors::CallConfigErrorCases::Api{
            errors::ApiError(errors::ApiErrorCases::RoomLookup{std::move(lookup).error()})})));
  }
  co_return core_types::call_config::PloxaCallConfig::from(lookup.value());
}

}  // namespace ploxa::native
