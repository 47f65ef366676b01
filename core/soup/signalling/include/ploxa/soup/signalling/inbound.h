// The inbound dispatch of one connection, on its own: each incoming JSON value is handed to
// the call manager, the client's task queue and the recovery loop exactly as the message loop
// of an open connection hands it. The message loop uses the same machinery; this entry point
// serves the seed-corpus replay and the fuzz target.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "ploxa/soup/signalling/signalling.h"

namespace ploxa::soup::signalling {

namespace detail {
struct MessageHandlerContext;
}

class InboundDispatcher {
 public:
  InboundDispatcher(SoupSignalling signalling, std::shared_ptr<CallManagerLink> call_manager,
                    MeetingString meeting);
  ~InboundDispatcher();
  InboundDispatcher(const InboundDispatcher&) = delete;
  InboundDispatcher& operator=(const InboundDispatcher&) = delete;

  // Never fails: what cannot be used is logged and dropped.
  boost::asio::awaitable<void> handle(nlohmann::json message);

 private:
  std::unique_ptr<detail::MessageHandlerContext> context_;
};

}  // namespace ploxa::soup::signalling
