// The connection settings: each handed to the call manager, answered with whether it took it.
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
  if (answered) return {};
  return errors::fail(errors::CallError(errors::CallErrorCases::OperationInterrupted{}));
}

}  // namespace

boost::asio::awaitable<CallClient::Outcome> CallClient::set_ice_config(
    std::optional<api_settings::UserOverrideIceConfig> ice_config) {
  // Named, not braced in the co_await: GCC 12 destroys such a temporary twice.
  cm::events::CallManagerEventSetIceConfig event{std::move(ice_config)};
  auto answer = co_await call_manager_->post_and_wait_async(std::move(event));
  co_return taken(answer.ok());
}

}  // namespace ploxa::native
