// The send transport and the produce callback.
#pragma once

#include "ploxa/soup/media/manager.h"

namespace ploxa::soup::media {

struct MediasoupManagerActionCreateSendTransport {
  using Success = void;
  using Error = MediasoupManagerError;
  static constexpr std::string_view kName = "MediasoupManagerActionCreateSendTransport";
  boost::asio::awaitable<ManagerResult<void>> run(MediasoupManagerState& state,
                                                  ManagerQueuePtr queue) &&;
};

}  // namespace ploxa::soup::media
