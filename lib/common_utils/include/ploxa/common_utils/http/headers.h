// The request headers the engine sends to the maker's services.
//
// Header sets per request: room lookup: client information, then the session id when the
// local participant id is known, then the join token when the host gave a meeting token;
// ICE configuration: none; available workers: client information only.
#pragma once

#include <string_view>

#include "ploxa/common_utils/http/client.h"

namespace ploxa::common_utils::http::headers {

// ("X-PloxaSessionId", the participant id as a hyphenated lower-case UUID)
Header session_id(std::string_view peer_id_text);
// ("X-PloxaAboutClient", {"library":...,"version":...}) from the installed AboutClient.
Header about_client();
// ("X-PloxaJoinToken", the token unchanged). Never sent to another origin on a redirect.
Header meeting_join_token(std::string_view token);

}  // namespace ploxa::common_utils::http::headers
