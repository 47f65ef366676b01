// Exports whose operations the engine does not carry yet. Each keeps its signature (the
// function tables point at it) and answers at once: a command fails its request with
// "Not implemented: <name>", a getter returns NULL (the call state: 0).
#include "request.h"

namespace ploxa::native::ffi {
namespace {

void not_implemented(PloxaCallClient* client, PloxaRequestId request_id, std::string_view api_name,
                     std::string_view request_name) {
  if (client == nullptr) return;
  common_utils::log::SpanGuard guard(client->span);
  log_api_call(false, api_name, {});
  CallClientRequestResponder responder(request_name, request_id, client->emitter);
  std::move(responder).respond_with_error_msg(fmt::format("Not implemented: {}", api_name));
}

}  // namespace
}  // namespace ploxa::native::ffi

using namespace ploxa::native::ffi;

extern "C" {

void ploxa_core_call_client_call_config_for(PloxaCallClient* client, PloxaRequestId request_id,
                                            const char* url, const char* meeting_token) {
  (void)url;
  (void)meeting_token;
  guarded_void("call_config_for",
               [&] { not_implemented(client, request_id, "call_config_for", "callConfigFor"); });
}

void ploxa_core_call_client_join(PloxaCallClient* client, PloxaRequestId request_id,
                                 const char* url, const char* meeting_token,
                                 const char* client_settings) {
  (void)url;
  (void)meeting_token;
  (void)client_settings;
  guarded_void("join", [&] { not_implemented(client, request_id, "join", "join"); });
}

void ploxa_core_call_client_leave(PloxaCallClient* client, PloxaRequestId request_id) {
  guarded_void("leave", [&] { not_implemented(client, request_id, "leave", "leave"); });
}

void ploxa_core_call_client_set_proxy_url(PloxaCallClient* client, PloxaRequestId request_id,
                                          const char* proxy_url) {
  (void)proxy_url;
  guarded_void("set_proxy_url",
               [&] { not_implemented(client, request_id, "set_proxy_url", "setProxyUrl"); });
}

char* ploxa_core_call_client_subscriptions(PloxaCallClient* client) {
  (void)client;
  return nullptr;
}

char* ploxa_core_call_client_get_network_stats(PloxaCallClient* client) {
  (void)client;
  return nullptr;
}

void ploxa_core_call_client_set_user_name(PloxaCallClient* client, PloxaRequestId request_id,
                                          const char* user_name) {
  (void)user_name;
  guarded_void("set_user_name",
               [&] { not_implemented(client, request_id, "set_user_name", "setUserName"); });
}

}  // extern "C"
