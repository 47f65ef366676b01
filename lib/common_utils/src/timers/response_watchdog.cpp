/*
 * Reports a request whose answer does not come in time. The spawned task races the answer signal
 * against the limit, and only a time-out logs an error and tells the sink which key was affected.
 */
#include "ploxa/common_utils/timers/response_watchdog.h"

#include "ploxa/common_utils/log/log.h"
#include "ploxa/common_utils/timers/task.h"

namespace ploxa::common_utils::timers {
namespace {
constexpr std::string_view kWatchdogTarget = "ploxa_core::soup::signalling";

boost::asio::awaitable<void> watch(std::string key,
                                   runtime::oneshot::Receiver<std::monostate> answered,
                                   Duration limit, std::shared_ptr<ResponseTimeoutSink> sink) {
  // An answer or a dropped signal both end the watch; only the time-out acts.
  auto outcome = co_await platform_independent_timeout(limit, answered.recv());
  if (outcome.ok()) co_return;
  PLOXA_ERROR(kWatchdogTarget, "Timeout occurred for message {}", key);
  // Reached at most once per watchdog. The task shares ownership of the sink, which therefore
  // lives at least until the watch ends.
  sink->on_response_timeout(key);
}
}  // namespace

runtime::JoinHandle start_response_watchdog(std::string key,
                                            runtime::oneshot::Receiver<std::monostate> answered,
                                            std::optional<Duration> timeout,
                                            std::shared_ptr<ResponseTimeoutSink> sink) {
  // The default limit applies only when no timeout is given; a zero is passed on as it stands.
  return runtime::spawn(watch(std::move(key), std::move(answered),
                              timeout.value_or(kDefaultSfuRequestTimeout), std::move(sink)));
}

}  // namespace ploxa::common_utils::timers
