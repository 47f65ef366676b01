// Reconnection of a disconnected transport through ICE restarts. The transports'
// connection-state listeners post the attempt onto the manager's queue.
#pragma once

#include "ploxa/soup/media/manager.h"

namespace ploxa::soup::media {

template <class Direction>
struct MediasoupManagerActionTryToReconnectDisconnectedTransport {
  using Success = void;
  using Error = MediasoupManagerError;
  static constexpr std::string_view kName =
      std::is_same_v<Direction, mc::Send>
          ? "MediasoupManagerActionTryToReconnectDisconnectedTransport<Send>"
          : "MediasoupManagerActionTryToReconnectDisconnectedTransport<Recv>";
  std::shared_ptr<mc::Transport<Direction>> transport;
  MediaSignallingPtr signalling;
  TransportSlotPtr<Direction> slot;
  boost::asio::awaitable<ManagerResult<void>> run(MediasoupManagerState& state,
                                                  ManagerQueuePtr queue) &&;
};

}  // namespace ploxa::soup::media
