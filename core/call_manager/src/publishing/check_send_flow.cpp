/*
 * Watches whether live tracks really send, by comparing the bytes each one has sent from round to
 * round. A round starts in watch_send_flow, which sleeps and then posts a check; the check asks
 * the mediasoup emitter for the byte counts, and their arrival is posted back as a second event
 * that compares them and starts the next round. The handlers share state.send_flow, whose watched
 * flag keeps a single round under way.
 */
#include "ploxa/call_manager/publishing/check_send_flow.h"

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "ploxa/call_manager/actor/call_manager.h"
#include "ploxa/call_manager/common/host_events.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/common_utils/timers/task.h"

namespace ploxa::call_manager::events {

namespace publishing {

void watch_send_flow(CallManagerState& state) {
  if (state.send_flow.watched) return;
  // Without a call manager (a handler run on its own) nothing could be woken.
  if (!state.event_helper.call_manager().lock()) return;
  state.send_flow.watched = true;
  // The manager is a parameter and not a capture: the coroutine frame keeps its parameters, while
  // captures would die with the temporary lambda. Being weak, it does not keep the manager alive
  // during the sleep.
  common_utils::timers::platform_independent_spawn(
      [](std::weak_ptr<CallManager> manager) -> boost::asio::awaitable<void> {
        co_await common_utils::timers::sleep(kSendFlowCheckPeriod);
        if (auto strong = manager.lock()) strong->post(CallManagerEventCheckSendFlow{});
      }(state.event_helper.call_manager()));
}

}  // namespace publishing

Unit CallManagerEventCheckSendFlow::on_handle(CallManagerEventCheckSendFlow,
                                              CallManagerState& state) {
  if (state.call_ending->load()) {
    state.send_flow = {};
    return {};
  }
  state.mediasoup_emitter->sent_bytes(
      [helper = state.event_helper](
          MediasoupOutcome<std::unordered_map<core_types::MediaTag, std::uint64_t>> sent) {
        helper.post(CallManagerEventResponder<Unit>::ignore(),
                    CallManagerEventSendFlowMeasured{std::move(sent)});
      });
  return {};
}

Unit CallManagerEventSendFlowMeasured::on_handle(CallManagerEventSendFlowMeasured event,
                                                 CallManagerState& state) {
  auto& flow = state.send_flow;
  // Cleared ahead of the early return, so that a later watch_send_flow can start again.
  flow.watched = false;
  if (!event.sent.ok() || state.call_ending->load()) {
    // A manager without the measure, or a call that ends: nothing more to watch.
    flow.by_tag.clear();
    return {};
  }
  const auto now = std::chrono::steady_clock::now();
  const auto& sent = event.sent.value();
  // A producer that need not send (paused, gone, its transport not connected) starts afresh.
  std::erase_if(flow.by_tag, [&](const auto& entry) { return !sent.contains(entry.first); });
  for (const auto& [tag, bytes] : sent) {
    auto [it, added] = flow.by_tag.try_emplace(tag, SendFlowState::Sent{bytes, now, false});
    auto& seen = it->second;
    if (added) continue;
    // Two readings of 5000 leave the clock running from the first; a reading of 5200 restarts it
    // and makes a new report possible.
    if (bytes != seen.bytes) {
      if (seen.reported) PLOXA_INFO(kLogTarget, "Track {} sends again", tag.to_string());
      seen = {bytes, now, false};
      continue;
    }
    // One report per stall: the flag stays set until the count changes.
    if (seen.reported || now - seen.since < kSendStallAfter) continue;
    seen.reported = true;
    const auto message = fmt::format(
        "Track {} sends nothing: its sender gave the transport no media for {} s while the "
        "track is live",
        tag.to_string(),
        std::chrono::duration_cast<std::chrono::seconds>(now - seen.since).count());
    PLOXA_ERROR(kLogTarget, "{}", message);
    host_events::error(state.event_emitter, message);
  }
  publishing::watch_send_flow(state);
  return {};
}

}  // namespace ploxa::call_manager::events
