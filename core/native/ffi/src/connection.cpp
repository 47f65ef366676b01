// Connection settings and network statistics: the user name, the proxy URL, the ICE
// override, and the network figures of the call.
#include "getter.h"
#include "ploxa/api_settings/connection/ice_override.h"
#include "ploxa/common_utils/errors/diagnostic.h"
#include "ploxa/common_utils/log/redact.h"
#include "ploxa/common_utils/url/parse.h"
#include "ploxa/wire_json/wire_json.h"
#include "request.h"

namespace ploxa::native::ffi {
namespace {

// The override with its TURN credentials hidden: the API-call record is uploaded.
std::string redacted_ice_text(const std::optional<std::string>& text) {
  if (!text) return "<None>";
  auto value = wire_json::parse_json(*text);
  if (!value) return "<unreadable>";
  // A lambda cannot name itself, so it receives itself as its first argument in order to recurse
  // through nested objects and arrays.
  auto redact = [](auto& self, nlohmann::json& node) -> void {
    if (node.is_object()) {
      for (auto& [key, member] : node.items()) {
        if (key == "credential" || key == "username" || key == "password") {
          // The whole member is replaced, whatever its type.
          // {"iceServers":[{"urls":"u","credential":"c"}]} is logged with "<redacted>" in place of
          // "c", while "urls" is kept.
          member = "<redacted>";
        } else {
          self(self, member);
        }
      }
    } else if (node.is_array()) {
      for (auto& element : node) self(self, element);
    }
  };
  redact(redact, *value);
  return value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Shared by the three setters: turns the client's outcome into the answer for the host, carrying
// the error along on failure.
CommandAnswer outcome_answer(const CallClient::Outcome& outcome) {
  if (outcome) return CommandAnswer::success();
  return CommandAnswer::failure(outcome.error());
}

void set_ice_config(PloxaCallClient* client, std::uint64_t request_id, const char* text_arg) {
  common_utils::log::SpanGuard guard(client->span);
  auto text = read_text(text_arg);
  CallClientRequestResponder responder("setIceConfig", request_id, client->emitter);
  // Logged before the text is validated, so a refused call is recorded too, and only in its
  // redacted form.
  log_api_call(false, "set_ice_config", {ApiArg::of(redacted_ice_text(text))});
  // Stays empty when the host passes null, and that empty value is what the client then receives.
  std::optional<api_settings::UserOverrideIceConfig> config;
  if (text) {
    auto value = wire_json::parse_json(*text);
    if (!value) {
      std::move(responder).respond_with_error_msg(
          fmt::format("Ice config settings were not valid JSON: {}", value.error().debug_string()));
      return;
    }
    // Strict: a key besides "placement" and "iceServers" is refused, and the placement kept.
    auto read = api_settings::UserOverrideIceConfig::try_from(*value);
    if (!read) {
      std::move(responder).respond_with_error_msg(fmt::format(
          "Invalid ice config settings: {}", common_utils::errors::debug_quote(read.error())));
      return;
    }
    config = std::move(read).value();
  }
  // The lambda is mutable because it moves the configuration out, so it can run only once. The
  // coroutine reads the capture through the lambda object, which must therefore stay alive until
  // the coroutine has finished.
  send_loop_command(
      *client, std::move(responder),
      [config = std::move(config)](CallClient& c) mutable -> boost::asio::awaitable<CommandAnswer> {
        co_return outcome_answer(co_await c.set_ice_config(std::move(config)));
      });
}

void set_user_name(PloxaCallClient* client, std::uint64_t request_id, const char* name_arg) {
  common_utils::log::SpanGuard guard(client->span);
  // The record shows that the call was made but leaves the name out of its arguments.
  log_api_call(false, "set_user_name", {});
  auto name = read_text(name_arg);
  CallClientRequestResponder responder("setUserName", request_id, client->emitter);
  // The name is not checked here; null is passed on as an absent name, and a refusal by the client
  // comes back through the outcome.
  send_loop_command(
      *client, std::move(responder),
      [name = std::move(name)](CallClient& c) mutable -> boost::asio::awaitable<CommandAnswer> {
        co_return outcome_answer(co_await c.set_user_name(std::move(name)));
      });
}

// Only an http or https proxy carries the lookups; anything else is refused at once.
std::optional<std::string> proxy_url_problem(const std::string& text) {
  auto url = common_utils::url::parse_url(text);
  if (!url) return std::string(common_utils::url::describe(url.error()));
  const auto scheme = url.value().scheme();
  if (scheme != "http" && scheme != "https") {
    return "unsupported scheme " + common_utils::errors::debug_quote(scheme);
  }
  return std::nullopt;
}

void set_proxy_url(PloxaCallClient* client, std::uint64_t request_id, const char* url_arg) {
  common_utils::log::SpanGuard guard(client->span);
  auto url = read_text(url_arg);
  // Runs before validation, so a URL that is about to be refused is logged as well; any user name
  // and password in it must already be hidden at this point.
  log_api_call(
      false, "set_proxy_url",
      {ApiArg::of(url ? common_utils::log::redact_url_userinfo(*url) : std::string("<None>"))});
  CallClientRequestResponder responder("setProxyUrl", request_id, client->emitter);
  // Null skips the check and goes to the client as no URL, whereas an empty string is a value and
  // has to pass it.
  if (url) {
    if (auto problem = proxy_url_problem(*url)) {
      std::move(responder).respond_with_error_msg(fmt::format("Invalid proxy url: {}", *problem));
      return;
    }
  }
  send_loop_command(
      *client, std::move(responder),
      [url = std::move(url)](CallClient& c) mutable -> boost::asio::awaitable<CommandAnswer> {
        co_return outcome_answer(co_await c.set_proxy_url(std::move(url)));
      });
}

// Carries a promise to the request loop, where perform_request fulfils it and wakes the host
// thread waiting in get_network_stats. If the request is destroyed without running, the promise
// goes with it and the future reports a broken promise instead of waiting forever.
class NetworkStatsRequest final : public CallClientRequest {
 public:
  explicit NetworkStatsRequest(std::promise<std::optional<telemetry::NetworkStatsRoot>> answer)
      : answer_(std::move(answer)) {}
  boost::asio::awaitable<void> perform_request(CallClient& client) override {
    answer_.set_value(co_await client.network_stats());
  }

 private:
  std::promise<std::optional<telemetry::NetworkStatsRoot>> answer_;
};

char* get_network_stats(PloxaCallClient* client) {
  common_utils::log::SpanGuard guard(client->span);
  // Must come before the request is sent: a runtime thread that blocked here could be the one
  // needed to produce the answer.
  if (refuse_blocking_on_runtime("ploxa_core_call_client_get_network_stats")) return nullptr;
  std::promise<std::optional<telemetry::NetworkStatsRoot>> sender;
  // The future has to be taken before the promise is moved into the request, since a moved-from
  // promise has no shared state and get_future would throw.
  auto receiver = sender.get_future();
  send_request(*client, std::make_unique<NetworkStatsRequest>(std::move(sender)));
  auto answer = wait_for_answer(receiver, "ploxa_core_call_client_get_network_stats");
  // An empty answer here means that none arrived. An answer that holds no statistics is a
  // different case and is still turned into text below.
  if (!answer) return nullptr;
  return to_host_text(telemetry::network_stats_text(*answer));
}

}  // namespace
}  // namespace ploxa::native::ffi

using namespace ploxa::native::ffi;

extern "C" {

void ploxa_core_call_client_set_ice_config(PloxaCallClient* client, PloxaRequestId request_id,
                                           const char* ice_config) {
  // Returns without an answer, as there is no client whose emitter could deliver one.
  if (client == nullptr) return;
  guarded_void("ploxa_core_call_client_set_ice_config",
               [&] { set_ice_config(client, request_id, ice_config); });
}

void ploxa_core_call_client_set_user_name(PloxaCallClient* client, PloxaRequestId request_id,
                                          const char* user_name) {
  if (client == nullptr) return;
  guarded_void("ploxa_core_call_client_set_user_name",
               [&] { set_user_name(client, request_id, user_name); });
}

void ploxa_core_call_client_set_proxy_url(PloxaCallClient* client, PloxaRequestId request_id,
                                          const char* proxy_url) {
  if (client == nullptr) return;
  guarded_void("ploxa_core_call_client_set_proxy_url",
               [&] { set_proxy_url(client, request_id, proxy_url); });
}

char* ploxa_core_call_client_get_network_stats(PloxaCallClient* client) {
  if (client == nullptr) return nullptr;
  // The fallback is cast so that its type matches the char* the lambda returns; the host sees it
  // as null, the same result as for a null client.
  return guarded("ploxa_core_call_client_get_network_stats", static_cast<char*>(nullptr),
                 [&] { return get_network_stats(client); });
}

}  // extern "C"
