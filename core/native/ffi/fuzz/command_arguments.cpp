// The host's JSON and id arguments of the call commands: every input reads into an event or
// fails with a text, never a crash. The logged form of streaming arguments is the same JSON
// but for its RTMP URLs, whose stream keys and queries are hidden, and logging it again changes
// nothing.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "../src/app_messages.h"
#include "../src/inputs.h"
#include "../src/remote_participants.h"
#include "../src/renderers.h"
#include "../src/streaming.h"
#include "../src/subscriptions.h"
#include "../src/telephony.h"
#include "ploxa/fuzz/fuzz.h"

namespace ffi = ploxa::native::ffi;
using nlohmann::json;

namespace {

bool is_rtmp(const std::string& text) {
  std::string scheme = text.substr(0, text.find("://"));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text.find("://") != std::string::npos && scheme.starts_with("rtmp");
}

// The same shape; strings other than RTMP URLs unchanged; no URL keeps a query.
void check_redacted(const json& given, const json& logged) {
  // Has to come first, because the typed reads and indexing below rely on it. For a string
  // `size()` is 1 whatever its length, so a redacted URL may be shorter or longer.
  PLOXA_FUZZ_CHECK(given.type() == logged.type() && given.size() == logged.size());
  if (given.is_string()) {
    const auto& text = given.get_ref<const std::string&>();
    const auto& shown = logged.get_ref<const std::string&>();
    if (!is_rtmp(text)) {
      PLOXA_FUZZ_CHECK(shown == text);
    } else {
      // `is_rtmp` has already found "://", so adding 3 starts the search just after it.
      const auto query = text.find_first_of("?#", text.find("://") + 3);
      if (query != std::string::npos && query + 1 < text.size() &&
          text.substr(query) != "?<redacted>") {
        PLOXA_FUZZ_CHECK(shown.find(text.substr(query)) == std::string::npos);
      }
    }
  } else if (given.is_object()) {
    for (const auto& [key, member] : given.items()) {
      // Must precede the lookup, as `operator[]` on a const object requires the key to exist.
      // Together with the equal sizes it proves that both objects have the same keys.
      PLOXA_FUZZ_CHECK(logged.contains(key));
      check_redacted(member, logged[key]);
    }
  } else if (given.is_array()) {
    // The sizes were found equal above, so `logged[i]` is in range.
    for (std::size_t i = 0; i < given.size(); ++i) check_redacted(given[i], logged[i]);
  } else {
    PLOXA_FUZZ_CHECK(given == logged);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<std::string> text(ffi::utf8_lossy(ploxa::fuzz::as_text(data, size)));
  // Stands for an argument the host did not pass.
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
  const auto logged = ffi::redacted_streaming_text(text);
  // Text was given, so a logged form must exist even if it is not JSON; the lines below
  // dereference it.
  PLOXA_FUZZ_CHECK(logged.has_value());
  if (auto given = ploxa::wire_json::parse_json(*text)) {
    // With `false` a parse failure gives a discarded value instead of throwing, and the next check
    // reports it.
    const auto shown = json::parse(*logged, nullptr, false);
    PLOXA_FUZZ_CHECK(!shown.is_discarded());
    check_redacted(*given, shown);
    // Redacting the logged form must give it back unchanged, which is why `check_redacted` lets an
    // existing mark stand.
    PLOXA_FUZZ_CHECK(ffi::redacted_streaming_text(*logged) == logged);
  }
  return 0;
}
