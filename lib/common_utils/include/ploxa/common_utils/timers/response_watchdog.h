// SFU request time-out watchdog: gives up on a request the SFU has not answered in time.
//
// The signalling client starts one per SFU request that expects an answer, with the
// request's key (the "_sendTs" value), the receiving end of a one-shot signal that it
// completes or drops once the answer has been handled, and its time-out (10 s when the
// request has none of its own). If the time passes first, the watchdog logs at error level
// "Timeout occurred for message {}" with the key and tells the `ResponseTimeoutSink`, which
// the signalling client implements by posting `SoupActionHandlePendingResponse` with the key
// and `ResponseReceiveTimeout` to its task queue (so only the queue's thread touches the
// pending requests). The watchdog runs detached on the runtime, inside the current span.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "ploxa/common_utils/runtime/oneshot.h"
#include "ploxa/common_utils/runtime/spawn.h"
#include "ploxa/common_utils/timers/clock.h"

namespace ploxa::common_utils::timers {

inline constexpr Duration kDefaultSfuRequestTimeout = std::chrono::seconds(10);

class ResponseTimeoutSink {
 public:
  virtual ~ResponseTimeoutSink() = default;
  virtual void on_response_timeout(const std::string& key) = 0;
};

// Needs a current runtime on the calling thread.
runtime::JoinHandle start_response_watchdog(std::string key,
                                            runtime::oneshot::Receiver<std::monostate> answered,
                                            std::optional<Duration> timeout,
                                            std::shared_ptr<ResponseTimeoutSink> sink);

}  // namespace ploxa::common_utils::timers
