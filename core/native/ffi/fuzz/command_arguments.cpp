// The host's JSON and id arguments of the call commands: every input reads into an event or
// fails with a text, never a crash; the logged form of streaming arguments always renders.
#include <cstddef>
#include <cstdint>

#include "../src/app_messages.h"
#include "../src/inputs.h"
#include "../src/remote_participants.h"
#include "../src/renderers.h"
#include "../src/streaming.h"
#include "../src/subscriptions.h"
#include "../src/telephony.h"
#include "ploxa/fuzz/fuzz.h"

namespace ffi = ploxa::native::ffi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<std::string> text(ffi::utf8_lossy(ploxa::fuzz::as_text(data, size)));
  const std::optional<std::string> none;
  (void)ffi::read_update_inputs_args(text);
  (void)ffi::read_update_publishing_args(text);
  (void)ffi::read_update_subscriptions_args(text, text);
  (void)ffi::read_update_subscription_profiles_args(text);
  (void)ffi::read_update_remote_participants_args(text);
  (void)ffi::read_eject_remote_participants_args(text);
  (void)ffi::read_update_permissions_args(text);
  (void)ffi::read_app_message_args(text, text);
  (void)ffi::read_app_message_args(text, none);
  (void)ffi::read_chat_message_args(text, text, none);
  (void)ffi::read_start_dialout_args(text);
  (void)ffi::read_stop_dialout_args(text);
  (void)ffi::read_send_dtmf_args(text);
  (void)ffi::read_sip_call_transfer_args(text, true);
  (void)ffi::read_start_recording_args(text);
  (void)ffi::read_update_recording_args(text, text);
  (void)ffi::read_start_live_stream_args(text);
  (void)ffi::read_update_live_stream_args(text, none);
  (void)ffi::read_live_stream_endpoints_args(
      text, none, ploxa::api_settings::UpdateLiveStreamingEndpointsOperation::AddEndpoints);
  (void)ffi::read_start_transcription_args(text);
  (void)ffi::read_update_transcription_args(text, text);
  (void)ffi::read_video_renderer_args(text, text, text);
  (void)ffi::redacted_streaming_text(text);
  return 0;
}
