// The app message commands' arguments: the host's JSON message and optional recipient, or a
// chat line wrapped in the hosted call interface's envelope.
#pragma once

#include <optional>
#include <string>

#include "args.h"
#include "ploxa/call_manager/appmessage/send_app_message.h"

namespace ploxa::native::ffi {

// The recipient is checked before the message is parsed.
ArgResult<call_manager::events::CallManagerEventSendAppMessage> read_app_message_args(
    const std::optional<std::string>& message, const std::optional<std::string>& participant);
// Always to everyone; an absent room is "main-room".
ArgResult<call_manager::events::CallManagerEventSendAppMessage> read_chat_message_args(
    const std::optional<std::string>& message, const std::optional<std::string>& user_name,
    const std::optional<std::string>& room);

}  // namespace ploxa::native::ffi
