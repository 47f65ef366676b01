// The user name and the proxy URL, each handed to the call manager.
#include "ploxa/call_manager/connection_settings/set_ice_config.h"
#include "ploxa/call_manager/connection_settings/set_proxy_url.h"
#include "ploxa/call_manager/presence/set_username.h"
#include "ploxa/common_utils/errors/diagnostic.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/common_utils/log/redact.h"
#include "ploxa/native/call_client.h"
#include "ploxa/native/execution_context.h"

namespace ploxa::native {

namespace cm = call_manager;
namespace errors = common_utils::errors;

namespace {

// A setting the call manager did not take: it no longer answers.
CallClient::Outcome taken(bool answered) {
  // Only whether an answer came is looked at, so an answer of any content counts as success.
  if (answered) return {};
  return errors::fail(errors::CallError(errors::CallErrorCases::OperationInterrupted{}));
}

}  // namespace

boost::asio::awaitable<CallClient::Outcome> CallClient::set_user_name(
    std::optional<std::string> user_name) {
  PLOXA_DEBUG(kLogTarget, " Invoked to update the user name {}",
              user_name ? errors::debug_quote(*user_name) : std::string("None"));
  // The name is moved away here, so the log line has to come first.
  cm::events::CallManagerEventPresenceSetUsername event{std::move(user_name)};
  auto answer = co_await call_manager_->post_and_wait_async(std::move(event));
  co_return taken(answer.ok());
}

boost::asio::awaitable<CallClient::Outcome> CallClient::set_proxy_url(
    std::optional<std::string> proxy_url) {
  // A proxy URL can carry a user name and password, so that part is redacted before the URL is
  // logged.
  PLOXA_INFO(kLogTarget, " Invoked to update the proxy url {}",
             proxy_url ? errors::debug_quote(common_utils::log::redact_url_userinfo(*proxy_url))
                       : std::string("None"));
  {
    // The block ends the write access before the call manager is awaited, so readers of the cell
    // are not held up by that wait. The URL is copied here because the event below takes the
    // original.
    auto cell = co_await proxy_url_->write();
    *cell = proxy_url ? std::optional<core_types::ProxyUrl>(core_types::ProxyUrl{*proxy_url})
                      : std::nullopt;
  }
  cm::events::CallManagerEventSetProxyUrl event{std::move(proxy_url)};
  auto answer = co_await call_manager_->post_and_wait_async(std::move(event));
  // The cell keeps the new URL even when this reports an interrupted operation.
  co_return taken(answer.ok());
}

}  // namespace ploxa::native
