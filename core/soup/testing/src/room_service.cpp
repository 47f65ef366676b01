#include "ploxa/common_utils/environment.h"
#include "ploxa/soup/testing/room_service.h"

#include <cstdlib>

namespace ploxa::soup::signalling::testing {

RoomServiceProcess::RoomServiceProcess()
    : child_({"node", std::string(PLOXA_TESTSERVICE_DIR) + "/service.mjs", "--control"},
             "the room service"),
      origin_(child_.ready()["info"]["origin"].get<std::string>()),
      ca_file_(child_.ready()["info"]["caFile"].get<std::string>()) {
  // The service is also the gateway (ICE configuration, room lookup), and its ICE answer names
  // no servers, so the fall-back STUN server is kept on loopback: nothing leaves the machine.
  ::setenv("PLOXA_GATEWAY_URL", origin_.c_str(), 1);
  ploxa::common_utils::read_process_environment();
  ::setenv("PLOXA_DEFAULT_STUN_URL", "stun:127.0.0.1:19302", 0);
  ploxa::common_utils::read_process_environment();
}

}  // namespace ploxa::soup::signalling::testing
