// What the media session manager asks of the call's signalling client: SFU requests whose
// answer it awaits, requests whose answer a waiter handles later, and whether the
// connection is up.
//
// `MediaSignalling` is the port; `soup_media_signalling` wraps the call's `SoupSignalling`,
// and unit tests give the manager a fake. Implementations are called from the manager's
// actions, from transport listeners on the media client library's threads and from tasks on
// the async runtime, so they must be callable from any of them. Shared by the manager's
// state, the transports' listeners and the reconnection tasks; it holds nothing of theirs.
#pragma once

#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "ploxa/common_utils/timers/clock.h"
#include "ploxa/soup/messages/soup_request.h"
#include "ploxa/soup/signalling/types.h"

namespace ploxa::soup::signalling {
class SoupSignalling;
}

namespace ploxa::soup::media {

using common_utils::timers::Duration;
using messages::SoupRequest;
using signalling::SoupResponseResult;
using signalling::SoupResponseWaiterPtr;

class MediaSignalling {
 public:
  virtual ~MediaSignalling() = default;
  // Sends and waits for the answer (absent time-out: the client's default of 10 s).
  virtual boost::asio::awaitable<SoupResponseResult> send_with_response(
      SoupRequest request, std::optional<Duration> timeout) = 0;
  // Completes once the request is queued; `waiter` hears the answer or the failure later.
  virtual boost::asio::awaitable<void> send_with_response_callback(
      SoupRequest request, std::optional<Duration> timeout, SoupResponseWaiterPtr waiter) = 0;
  virtual boost::asio::awaitable<bool> is_connected() = 0;
};

using MediaSignallingPtr = std::shared_ptr<MediaSignalling>;

MediaSignallingPtr soup_media_signalling(signalling::SoupSignalling signalling);

}  // namespace ploxa::soup::media
