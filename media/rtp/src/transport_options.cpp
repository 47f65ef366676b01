/*
 * Renders transport options as debug text with secrets masked. Each JSON member passes through a
 * recursive redaction before it is turned into text, so nested objects and arrays are covered too.
 */
#include "ploxa/rtp/transport_options.h"

#include "ploxa/common_utils/errors/diagnostic.h"
#include "ploxa/common_utils/log/redact.h"
#include "ploxa/rtp/rtp_parameters.h"

namespace ploxa::mediasoupclient {
namespace {

// ICE passwords and TURN credentials (the username of an ICE server entry too) never reach a
// log line in clear.
nlohmann::json redacted(nlohmann::json value, bool ice_servers = false) {
  if (value.is_array()) {
    // Each element is moved into the call and the result assigned back, which avoids copying the
    // subtree.
    for (auto& item : value) item = redacted(std::move(item), ice_servers);
  } else if (value.is_object()) {
    for (auto& [key, member] : value.items()) {
      // A "username" is masked only under ice_servers; elsewhere, as in app_data, it stays
      // readable.
      const bool secret =
          key == "password" || key == "credential" || (ice_servers && key == "username");
      if (secret && member.is_string()) {
        member = common_utils::log::redact_secret(member.get_ref<const std::string&>());
      } else {
        member = redacted(std::move(member), ice_servers);
      }
    }
  }
  return value;
}

std::string redacted_text(const nlohmann::json& value, bool ice_servers = false) {
  // The by-value parameter of redacted() takes a copy here, so the caller's options keep their
  // real secrets.
  return debug_json(redacted(value, ice_servers));
}

}  // namespace

std::string debug_string(const TransportOptions& options) {
  return common_utils::errors::DebugStruct("TransportOptions")
      .text_field("id", options.id)
      .field("ice_parameters", redacted_text(options.ice_parameters))
      .field("ice_candidates", redacted_text(options.ice_candidates))
      .field("ice_servers", redacted_text(options.ice_servers, true))
      .field("dtls_parameters", redacted_text(options.dtls_parameters))
      .field("app_data", options.app_data ? "Some(" + redacted_text(*options.app_data) + ")" : "None")
      .finish();
}

}  // namespace ploxa::mediasoupclient
