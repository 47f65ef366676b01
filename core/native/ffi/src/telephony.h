// The dial-out, SIP and DTMF commands' arguments: the settings read strictly from the host's
// JSON text, or the dial-out session's participant id.
#pragma once

#include <optional>
#include <string>

#include "args.h"
#include "ploxa/call_manager/telephony/call_transfer.h"
#include "ploxa/call_manager/telephony/send_dtmf.h"
#include "ploxa/call_manager/telephony/start_dialout.h"
#include "ploxa/call_manager/telephony/stop_dialout.h"

namespace ploxa::native::ffi {

ArgResult<call_manager::events::CallManagerEventStartDialout> read_start_dialout_args(
    const std::optional<std::string>& properties);
ArgResult<call_manager::events::CallManagerEventStopDialout> read_stop_dialout_args(
    const std::optional<std::string>& participant_id);
ArgResult<call_manager::events::CallManagerEventDialoutSendDtmf> read_send_dtmf_args(
    const std::optional<std::string>& settings);
// `use_sip_refer` picks the refer's texts and flag.
ArgResult<call_manager::events::CallManagerEventSipCallTransfer> read_sip_call_transfer_args(
    const std::optional<std::string>& settings, bool use_sip_refer);

}  // namespace ploxa::native::ffi
