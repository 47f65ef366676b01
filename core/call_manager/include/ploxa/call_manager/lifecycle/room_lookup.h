// Room lookup with retries: where the room of the current meeting URL lives now.
//
// The signalling client asks again when its connection went stale or broke (3 attempts) and
// when a meeting moves without naming the new worker (40 attempts). Each attempt is one
// HTTPS GET on the room-lookup service ("{base}/rooms/check/{domain}/{room}", with the
// client-information header, then the session id and the join token when given), through
// the host's proxy when one is set. Attempts are half a second apart on the runtime's clock
// and stop at the first answer that names a worker; every failure is retried alike and only
// the last one is returned. The refusals "nbf-room" and "exp-room" become their room errors.
//
// A coroutine on the runtime; it keeps no state between calls, and abandoning it abandons
// the pending request. Several may run at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "ploxa/common_utils/errors/call_error.h"
#include "ploxa/common_utils/errors/result.h"
#include "ploxa/common_utils/http/client.h"
#include "ploxa/common_utils/timers/clock.h"
#include "ploxa/common_utils/url/room_url.h"
#include "ploxa/core_types/id.h"
#include "ploxa/core_types/room.h"

namespace ploxa::call_manager::room {

using common_utils::errors::RoomLookupError;
using core_types::room::RoomError;
using core_types::room::RoomInfo;

inline constexpr common_utils::timers::Duration kRetryPause = std::chrono::milliseconds(500);

// A `RoomError` as the payload of `RoomLookupError::RoomInfoError`.
struct RoomErrorValue {
  RoomError error;
  std::string text() const { return error.to_string(); }
  std::string diagnostic() const { return error.debug_string(); }
};

// The room error inside a lookup failure, if it is one.
const RoomError* room_error(const RoomLookupError& error);

struct RoomLookupService {
  common_utils::url::EnvironmentSettings environment = common_utils::url::default_environment();
  common_utils::http::HttpClient* client = nullptr;  // null: the process-wide client
};

// No default for `service`: GCC 12 destroys a braced temporary inside a co_await expression
// twice, so callers pass a named one.
[[nodiscard]] boost::asio::awaitable<common_utils::errors::Result<RoomInfo, RoomLookupError>>
retry_lookup_room(std::optional<std::string> proxy_url,
                  common_utils::url::UrlParameters url_parameters,
                  std::optional<std::string> join_token, std::uint64_t max_attempts,
                  std::optional<core_types::PeerId> session_id, RoomLookupService service);

}  // namespace ploxa::call_manager::room
