// The receiving half of the media session manager: the receive transport and the consumers
// of remote tracks.
//
// Actions on the manager's queue (manager.h): create the receive transport ("create-transport"
// is the only SFU answer awaited here), consume a producer (every consumer starts paused),
// pause, resume and close consumers. Pause, resume and close act on the library first and
// then queue their SFU request without waiting for its answer. The receive transport's
// listeners run on the media client library's threads: connect spawns "connect-transport" on
// the async runtime; a connection-state change posts a network status and, on
// "disconnected", a reconnection attempt onto the queue. They hold only weak references to
// the transport, its slot and the queue.
#pragma once

#include <optional>
#include <string>

#include "ploxa/core_types/id.h"
#include "ploxa/core_types/media_tag.h"
#include "ploxa/mediasoupclient/session_api/producer.h"
#include "ploxa/soup/media/manager.h"

namespace ploxa::soup::media {

struct MediasoupManagerActionCreateRecvTransport {
  using Success = void;
  using Error = MediasoupManagerError;
  static constexpr std::string_view kName = "MediasoupManagerActionCreateRecvTransport";
  boost::asio::awaitable<ManagerResult<void>> run(MediasoupManagerState& state,
                                                  ManagerQueuePtr queue) &&;
};

struct MediasoupManagerActionConsume {
  using Success = mc::ConsumerDetails;
  using Error = MediasoupManagerError;
  static constexpr std::string_view kName = "MediasoupManagerActionConsume";
  mc::ConsumerOptions options;
  boost::asio::awaitable<ManagerResult<Success>> run(MediasoupManagerState& state,
                                                     ManagerQueuePtr queue) &&;
};

// True when this action paused the consumer, false when it was paused already.
struct MediasoupManagerActionPauseConsumer {
  using Success = bool;
  using Error = MediasoupManagerError;
  static constexpr std::string_view kName = "MediasoupManagerActionPauseConsumer";
  mc::ConsumerId consumer_id;
  core_types::MediaTag media_tag;
  core_types::PeerId peer_id;
  boost::asio::awaitable<ManagerResult<bool>> run(MediasoupManagerState& state,
                                                  ManagerQueuePtr queue) &&;
};

// True when this action resumed the consumer, false when it was not paused.
struct MediasoupManagerActionResumeConsumer {
  using Success = bool;
  using Error = MediasoupManagerError;
  static constexpr std::string_view kName = "MediasoupManagerActionResumeConsumer";
  mc::ConsumerId consumer_id;
  core_types::MediaTag media_tag;
  core_types::PeerId peer_id;
  boost::asio::awaitable<ManagerResult<bool>> run(MediasoupManagerState& state,
                                                  ManagerQueuePtr queue) &&;
};

// `closed_by_sfu`: the SFU reported the consumer closed, so it is not told again.
struct MediasoupManagerActionCloseConsumer {
  using Success = void;
  using Error = MediasoupManagerError;
  static constexpr std::string_view kName = "MediasoupManagerActionCloseConsumer";
  mc::ConsumerId consumer_id;
  bool closed_by_sfu = false;
  boost::asio::awaitable<ManagerResult<void>> run(MediasoupManagerState& state,
                                                  ManagerQueuePtr queue) &&;
};

// Closes the consumer in the library and, unless the SFU closed it, queues "close-consumer"
// (answer discarded).
boost::asio::awaitable<void> close_consumer(MediasoupManagerState& state, std::string id,
                                            mc::Consumer consumer, bool closed_by_sfu);
// Empties `consumers`, closing each one as above.
boost::asio::awaitable<void> close_all_consumers(MediasoupManagerState& state);

}  // namespace ploxa::soup::media
