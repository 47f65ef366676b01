// Joining, leaving and the call-configuration lookup. Each holds the request loop until it
// has answered, so requests queued behind it wait for the whole operation.
#include "args.h"
#include "ploxa/common_utils/url/room_url.h"
#include "ploxa/host_values/host_values.h"
#include "ploxa/native/client_settings.h"
#include "ploxa/wire_json/wire_json.h"
#include "request.h"

namespace ploxa::native::ffi {
namespace {

// Only the presence of a token is logged, never its text. A token that holds an empty string still
// counts as "token provided", since the test is on the optional and not on its content.
ApiArg token_arg(const std::optional<std::string>& token) {
  return ApiArg::of(std::string(token ? "token provided" : "no token"));
}

// The join holds the client's ejections until its answer has gone to the host: an expiry
// already past ends the call after the join has answered, not in the middle of it.
class JoinRequest final : public CallClientRequest {
 public:
  // Everything is taken by value because the request is performed on the loop, after the host's
  // call has returned and its argument pointers may be gone. The ticket was drawn in that call,
  // not when the loop gets to the request.
  JoinRequest(CallClientRequestResponder responder, common_utils::url::UrlParameters parameters,
              std::optional<std::string> token, std::optional<ClientSettings> settings,
              std::uint64_t ticket)
      : responder_(std::move(responder)),
        parameters_(std::move(parameters)),
        token_(std::move(token)),
        settings_(std::move(settings)),
        ticket_(ticket) {}
  // The loop asks for this just before it performs the request, so the start is logged when the
  // join's turn comes and not when it was queued. The pointer refers to a member and is valid only
  // as long as the request.
  const RequestStartLogger* request_start_logger() const override { return &responder_; }
  // Moves the members out, so a request can be performed only once.
  boost::asio::awaitable<void> perform_request(CallClient& client) override {
    // Kept in a named local, so that the hold lasts until the coroutine ends, after either answer
    // below. As a discarded temporary it would be gone before the join began.
    auto hold = co_await client.hold_ejections();
    auto joined = co_await client.join(std::move(parameters_), std::move(token_),
                                       std::move(settings_), ticket_);
    if (!joined) {
      std::move(responder_).respond(CommandAnswer::failure(joined.error()));
    } else {
      std::move(responder_)
          .respond(CommandAnswer::success(core_types::call_config::as_user_facing(joined.value())));
    }
  }

 private:
  CallClientRequestResponder responder_;
  common_utils::url::UrlParameters parameters_;
  std::optional<std::string> token_;
  std::optional<ClientSettings> settings_;
  std::uint64_t ticket_;
};

// The inputs' and publishing's values out of the engine's ranges, named by their path.
std::optional<std::string> client_settings_refusal(const nlohmann::json& settings) {
  // Settings that are not an object are passed on without a refusal here; ClientSettings::try_from
  // judges them next.
  if (!settings.is_object()) return std::nullopt;
  if (auto it = settings.find("inputs"); it != settings.end()) {
    // The prefix turns the check's path into one from the root of the settings: a refusal starting
    // with "x" is reported as "inputs.x". Inputs come first, so when both sections are out of
    // range only the inputs are named.
    if (auto refused = host_values::check_input_values(*it)) return "inputs." + *refused;
  }
  if (auto it = settings.find("publishing"); it != settings.end()) {
    if (auto refused = host_values::check_publishing_values(*it)) return "publishing." + *refused;
  }
  return std::nullopt;
}

// Settings are judged before the URL is parsed, so with both wrong the host reads the settings'
// failure. Each failure is answered at once from here, without waiting for requests already in the
// loop.
void join(PloxaCallClient* client, std::uint64_t request_id, const char* url_arg,
          const char* token_arg_text, const char* settings_arg) {
  common_utils::log::SpanGuard guard(client->span);
  auto url = read_text(url_arg);
  auto token = read_text(token_arg_text);
  auto settings_text = read_text(settings_arg);
  log_api_call(false, "join", {ApiArg::of(url), token_arg(token), ApiArg::of(settings_text)});
  CallClientRequestResponder responder("join", request_id, client->emitter);
  if (!url) {
    std::move(responder).respond_with_error_msg("url was null in join()");
    return;
  }
  // Stays empty when the host passed null. An empty object is different: it goes through the
  // checks and the read like other settings.
  std::optional<ClientSettings> settings;
  if (settings_text) {
    auto value = wire_json::parse_json(*settings_text);
    if (!value) {
      std::move(responder).respond_with_error_msg(
          fmt::format("Client settings were not valid JSON: {}", value.error().debug_string()));
      return;
    }
    // Has to come before try_from to report a value out of range by its path under "inputs" or
    // "publishing".
    if (auto refused = client_settings_refusal(*value)) {
      std::move(responder).respond_with_error_msg(
          fmt::format("Invalid client settings: {}", json_api_error_debug(*refused)));
      return;
    }
    auto read = ClientSettings::try_from(*value);
    if (!read) {
      std::move(responder).respond_with_error_msg(
          fmt::format("Invalid client settings: {}", read.error().debug_string()));
      return;
    }
    settings = std::move(read).value();
  }
  auto parameters = common_utils::url::process_url(*url);
  if (!parameters) {
    std::move(responder).respond_with_error_msg(
        fmt::format("Failed to parse url: {}", parameters.error().diagnostic()));
    return;
  }
  // Drawn after the last early return, so a refused join leaves no ticket behind, and before
  // queuing, so that a leave or destroy can cancel this join while it still waits its turn.
  // Drawing it in perform_request would leave a queued join out of their reach.
  const std::uint64_t ticket = client->join_canceller->join_requested();
  send_request(*client,
               std::make_unique<JoinRequest>(std::move(responder), std::move(parameters).value(),
                                             std::move(token), std::move(settings), ticket));
}

// Works in two steps: waiting joins are cancelled directly from this call, then the leave is
// queued and takes its turn in the loop, after the cancelled join has ended.
void leave(PloxaCallClient* client, std::uint64_t request_id) {
  common_utils::log::SpanGuard guard(client->span);
  log_api_call(false, "leave", {});
  CallClientRequestResponder responder("leave", request_id, client->emitter);
  // Not queued behind a join that waits on a server that never answers: that join ends now.
  client->join_canceller->cancel_requested_joins();
  send_loop_command(*client, std::move(responder),
                    [](CallClient& c) -> boost::asio::awaitable<CommandAnswer> {
                      auto left = co_await c.leave();
                      if (!left) co_return CommandAnswer::failure(left.error());
                      co_return CommandAnswer::success();
                    });
}

// Follows the join's pattern without settings and without a ticket, so the cancelling that leave
// and destroy do for joins does not address this lookup. It holds the loop until it has answered.
void call_config_for(PloxaCallClient* client, std::uint64_t request_id, const char* url_arg,
                     const char* token_arg_text) {
  common_utils::log::SpanGuard guard(client->span);
  auto url = read_text(url_arg);
  auto token = read_text(token_arg_text);
  log_api_call(false, "call_config_for", {ApiArg::of(url), token_arg(token)});
  CallClientRequestResponder responder("callConfigFor", request_id, client->emitter);
  if (!url) {
    std::move(responder).respond_with_error_msg("url was null");
    return;
  }
  // An unparsable URL fails with its reason, as the join does, instead of a bare cancel.
  auto parameters = common_utils::url::process_url(*url);
  if (!parameters) {
    std::move(responder).respond_with_error_msg(
        fmt::format("Failed to parse url: {}", parameters.error().diagnostic()));
    return;
  }
  // The lambda is a coroutine, and its captures live in the closure, not in the coroutine's frame.
  // The closure must therefore stay alive until the coroutine has finished. It is mutable so that
  // the parameters and token can be moved out, which also means it can be run only once.
  send_loop_command(
      *client, std::move(responder),
      [parameters = std::move(parameters).value(),
       token = std::move(token)](CallClient& c) mutable -> boost::asio::awaitable<CommandAnswer> {
        auto config = co_await c.call_config_for(std::move(parameters), std::move(token));
        if (!config) co_return CommandAnswer::failure(config.error());
        co_return CommandAnswer::success(core_types::call_config::as_user_facing(config.value()));
      });
}

}  // namespace
}  // namespace ploxa::native::ffi

using namespace ploxa::native::ffi;

extern "C" {

// A null client ends the call with no answer for the request id: the responder needs the client's
// emitter. Null for the URL, in contrast, is answered as a failure, and null for the token or the
// settings means none was given.
void ploxa_core_call_client_join(PloxaCallClient* client, PloxaRequestId request_id,
                                 const char* url, const char* meeting_token,
                                 const char* client_settings) {
  if (client == nullptr) return;
  guarded_void("ploxa_core_call_client_join",
               [&] { join(client, request_id, url, meeting_token, client_settings); });
}

void ploxa_core_call_client_leave(PloxaCallClient* client, PloxaRequestId request_id) {
  if (client == nullptr) return;
  guarded_void("ploxa_core_call_client_leave", [&] { leave(client, request_id); });
}

// Failures and the found configuration both come back through the client's emitter under
// request_id; the function itself returns nothing.
void ploxa_core_call_client_call_config_for(PloxaCallClient* client, PloxaRequestId request_id,
                                            const char* url, const char* meeting_token) {
  if (client == nullptr) return;
  guarded_void("ploxa_core_call_client_call_config_for",
               [&] { call_config_for(client, request_id, url, meeting_token); });
}

}  // extern "C"
