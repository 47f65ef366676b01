#include "ploxa/soup/media/send_transport.h"

#include "ploxa/soup/media/emitter.h"

namespace ploxa::soup::media {

// Not built yet.
boost::asio::awaitable<ManagerResult<void>> MediasoupManagerActionCreateSendTransport::run(
    MediasoupManagerState&, ManagerQueuePtr) && {
  co_return common_utils::errors::fail(
      MediasoupManagerError(MediasoupManagerError::InvalidTransportState{}));
}

// The follow-up event's handler is not built in the call manager yet: the result answers
// the responder directly.
void MediasoupEmitter::create_send_transport(
    call_manager::CallManagerEventResponder<call_manager::MediasoupResult> responder) {
  send_with_responder(MediasoupManagerActionCreateSendTransport{},
                      [responder = std::move(responder)](ManagerResult<void> result) mutable {
                        std::move(responder).respond(to_call_manager(result));
                      });
}

}  // namespace ploxa::soup::media
