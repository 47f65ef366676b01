// The SFU message model's records the signalling client carries: the requests it writes, the
// answer envelope it hands to waiters and the pushes it hands to the call client.
#pragma once

#include "ploxa/soup/messages/messages.h"

namespace ploxa::soup::signalling {

using messages::PartialTracks;
using messages::RoomStateUpdateMsg;
using messages::SigMessage;
using messages::SoupRequest;
using messages::SoupResponse;
using messages::TopLevelSoupMessage;

}  // namespace ploxa::soup::signalling
