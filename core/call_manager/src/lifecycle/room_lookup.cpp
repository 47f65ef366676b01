/*
 * Looks up a room over HTTP and tries again until the reply names a worker or the attempts are
 * used up. retry_lookup_room drives the loop; lookup_once makes one request and folds transport
 * failures, refusals and room info into one result. room_error goes the other way and gets the
 * RoomError back out of a lookup error.
 */
#include "ploxa/call_manager/lifecycle/room_lookup.h"

#include <vector>

#include "ploxa/common_utils/http/get.h"
#include "ploxa/common_utils/http/headers.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/core_types/room_json.h"

namespace ploxa::call_manager::room {

namespace {

constexpr std::string_view kRoomLogTarget = "ploxa_core::room";

using common_utils::errors::fail;
using LookupResult = common_utils::errors::Result<RoomInfo, RoomLookupError>;

RoomLookupError room_failure(RoomError error) {
  return RoomLookupError::RoomInfoError{common_utils::errors::BoxedError(RoomErrorValue{error})};
}

// The reference parameters are used across a co_await, so what they refer to must outlive the
// coroutine. retry_lookup_room sees to that by taking its own parameters by value and awaiting
// each call at once.
boost::asio::awaitable<LookupResult> lookup_once(
    const std::optional<std::string>& proxy_url,
    const common_utils::url::UrlParameters& url_parameters,
    const std::optional<std::string>& join_token,
    const std::optional<core_types::PeerId>& session_id, const RoomLookupService& service) {
  namespace headers = common_utils::http::headers;
  std::vector<common_utils::http::Header> request_headers;
  request_headers.push_back(headers::about_client());
  if (session_id) request_headers.push_back(headers::session_id(session_id->to_string()));
  if (join_token) request_headers.push_back(headers::meeting_join_token(*join_token));
  auto& client = service.client ? *service.client : common_utils::http::http_client();
  auto reply = co_await common_utils::http::get_maybe_proxying<core_types::room::RoomLookupResult>(
      common_utils::url::room_lookup_url(url_parameters, service.environment),
      std::move(request_headers), proxy_url, client);
  if (!reply) co_return fail(RoomLookupError::RoomInfoFetchFailed{reply.error()});
  // A refusal arrives as a readable reply, so the check above does not catch it. The loop retries
  // it like any other failure.
  if (auto* refusal = std::get_if<core_types::room::RoomRefusal>(&reply.value())) {
    co_return fail(room_failure(RoomError::from_refusal(refusal->error)));
  }
  co_return std::get<RoomInfo>(std::move(reply).value());
}

}  // namespace

// Null when the lookup failed for another reason or the boxed error is of another type. The
// pointer reaches into the given error, so it must not outlive it.
const RoomError* room_error(const RoomLookupError& error) {
  const auto* info = error.get_if<RoomLookupError::RoomInfoError>();
  if (info == nullptr) return nullptr;
  const auto* value = info->error.get_if<RoomErrorValue>();
  return value ? &value->error : nullptr;
}

boost::asio::awaitable<LookupResult> retry_lookup_room(
    std::optional<std::string> proxy_url, common_utils::url::UrlParameters url_parameters,
    std::optional<std::string> join_token, std::uint64_t max_attempts,
    std::optional<core_types::PeerId> session_id, RoomLookupService service) {
  for (std::uint64_t attempt = 1; attempt <= max_attempts; ++attempt) {
    PLOXA_INFO(kRoomLogTarget, "Trying to lookup room info, attempt: {}", attempt);
    LookupResult result =
        co_await lookup_once(proxy_url, url_parameters, join_token, session_id, service);
    // With max_attempts 3 there are at most three requests and two pauses, as the last attempt
    // returns before the sleep. Room info without a worker is retried too; on the last attempt it
    // becomes NoWorker, while a failure is returned as it is.
    const bool last = attempt == max_attempts;
    if (result && result->worker) co_return result;
    if (last) {
      if (!result) co_return result;
      co_return fail(room_failure(RoomError::plain(RoomError::Kind::NoWorker)));
    }
    co_await common_utils::timers::sleep(kRetryPause);
  }
  // Reached only with max_attempts 0, since the last attempt returns inside the loop.
  co_return fail(room_failure(RoomError::plain(RoomError::Kind::UnknownFailure)));
}

}  // namespace ploxa::call_manager::room
