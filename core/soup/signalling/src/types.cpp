/*
 * Renders signalling actions and meeting moves as one-line debug text, with the move's text nested
 * inside the action's.
 */
#include <fmt/format.h>

#include "ploxa/common_utils/errors/diagnostic.h"
#include "ploxa/soup/signalling/types.h"

namespace ploxa::soup::signalling {

std::string debug_string(const MeetingMove& move) {
  if (const auto* old = std::get_if<OldMoveMeeting>(&move)) {
    return fmt::format("OldMoveMeeting {{ move_meeting: {}, lu: {} }}",
                       common_utils::errors::debug_quote(old->move_meeting), old->lu);
  }
  return fmt::format("NewMoveMeeting {{ move_meeting: {} }}",
                     std::get<NewMoveMeeting>(move).move_meeting.debug_string());
}

std::string debug_string(const SignallingAction& action) {
  if (const auto* move = std::get_if<MeetingMove>(&action)) {
    return "MeetingMove(" + debug_string(*move) + ")";
  }
  // Whatever is neither a move nor StaleWebsocket prints as BrokenWebsocket, so a new alternative
  // needs its own branch here.
  return std::holds_alternative<StaleWebsocket>(action) ? "StaleWebsocket" : "BrokenWebsocket";
}

}  // namespace ploxa::soup::signalling
