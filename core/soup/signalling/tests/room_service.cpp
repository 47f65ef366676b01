/*
 * Starts the service script under node and takes its origin and CA file path from the child's
 * ready record.
 */
#include "room_service.h"

namespace ploxa::soup::signalling::testing {

RoomServiceProcess::RoomServiceProcess()
    : child_({"node", std::string(PLOXA_TESTSERVICE_DIR) + "/service.mjs", "--control"},
             "the room service"),
      origin_(child_.ready()["info"]["origin"].get<std::string>()),
      ca_file_(child_.ready()["info"]["caFile"].get<std::string>()) {}

}  // namespace ploxa::soup::signalling::testing
