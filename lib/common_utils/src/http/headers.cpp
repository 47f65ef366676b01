/*
 * Builds the name and value pairs of the custom request headers, copying borrowed text into owned
 * strings.
 */
#include "ploxa/common_utils/http/headers.h"

#include "ploxa/common_utils/url/about_client.h"

namespace ploxa::common_utils::http::headers {

Header session_id(std::string_view peer_id_text) {
  return {"X-PloxaSessionId", std::string(peer_id_text)};
}

Header about_client() {
  // The replace handler turns invalid UTF-8 into U+FFFD, where the default would throw.
  return {"X-PloxaAboutClient",
          url::to_json(url::about_client())
              .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

Header meeting_join_token(std::string_view token) {
  return {"X-PloxaJoinToken", std::string(token)};
}

}  // namespace ploxa::common_utils::http::headers
