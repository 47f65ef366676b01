#include "ploxa/soup/media/reconnection.h"

namespace ploxa::soup::media {

// Not built yet: a disconnected transport is left as it is.
template <class Direction>
boost::asio::awaitable<ManagerResult<void>>
MediasoupManagerActionTryToReconnectDisconnectedTransport<Direction>::run(MediasoupManagerState&,
                                                                          ManagerQueuePtr) && {
  co_return ManagerResult<void>();
}

template struct MediasoupManagerActionTryToReconnectDisconnectedTransport<mc::Send>;
template struct MediasoupManagerActionTryToReconnectDisconnectedTransport<mc::Recv>;

}  // namespace ploxa::soup::media
