/*
 * Feeds single inbound messages to the shared message handling without a connection or message
 * loop, keeping one context so that state set by one message is seen by the next.
 */
#include "ploxa/soup/signalling/inbound.h"

#include "impl.h"

namespace ploxa::soup::signalling {

// Both opener notifiers and the outgoing sender start empty, and the connection id keeps its
// default 0.
InboundDispatcher::InboundDispatcher(SoupSignalling signalling,
                                     std::shared_ptr<CallManagerLink> call_manager,
                                     MeetingString meeting)
    : context_(std::make_unique<detail::MessageHandlerContext>(detail::MessageHandlerContext{
          std::nullopt, false, std::nullopt, std::nullopt, std::move(meeting), std::nullopt,
          std::move(signalling), std::move(call_manager)})) {}

InboundDispatcher::~InboundDispatcher() = default;

boost::asio::awaitable<void> InboundDispatcher::handle(nlohmann::json message) {
  co_await detail::handle_message(*context_, std::move(message));
}

}  // namespace ploxa::soup::signalling
