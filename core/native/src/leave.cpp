// The leave sequence: one road out of a call for every trigger (the host's leave, a failed
// join, a server error, a deleted room, signalling lost for good, the delayed ejections).
#include "call_flows.h"
#include "ploxa/call_manager/legacy_support/set_call_state.h"
#include "ploxa/call_manager/lifecycle/on_leave.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/native/execution_context.h"

namespace ploxa::native {

namespace cm = call_manager;
namespace events = call_manager::events;
using errors::CallError;
using errors::ConnectionError;
using errors::fail;

namespace {

CallError leave_interrupted() {
  return CallError(errors::CallErrorCases::OperationInterrupted{});
}
CallError leave_connection_interrupted() {
  return CallError(ConnectionError(errors::ConnectionErrorCases::OperationInterrupted{}));
}

// Posts the state and waits; false when the call manager is gone or did not answer.
boost::asio::awaitable<bool> set_call_state(const std::shared_ptr<cm::CallManager>& call_manager,
                                            core_types::CallState state) {
  if (!call_manager) co_return false;
  // Named, not braced in the co_await: GCC 12 destroys such a temporary twice.
  events::CallManagerEventSetCallState event{std::move(state), std::nullopt};
  auto answer = co_await call_manager->post_and_wait_async(std::move(event));
  co_return answer.ok();
}

}  // namespace

bool claim_call_end(const CallHandles& handles) {
  if (!handles.life || handles.life->joins.load() == 0) return true;
  return handles.life->live.exchange(false);
}

boost::asio::awaitable<LeaveResult> leave_call(CallHandles handles,
                                               std::optional<std::string> reason) {
  if (!claim_call_end(handles)) co_return LeaveResult{};
  co_return co_await leave_claimed_call(std::move(handles), std::move(reason));
}

boost::asio::awaitable<LeaveResult> leave_claimed_call(CallHandles handles,
                                                       std::optional<std::string> reason) {
  auto call_manager = handles.call_manager.lock();
  // First: the presences still queued for this call are dropped, so none of what follows
  // waits behind a backlog of them.
  if (call_manager) call_manager->begin_leave();
  // Then a server that stopped answering holds nothing of the leave: the requests it owes fail
  // now, so the media actions queued behind them, the statistics the metrics tasks wait for
  // behind those, and the teardown run at once. Before the call manager makes the next call's
  // peer id, too: a recovery or an opening still under way must not announce it.
  if (auto signalling = handles.signalling.lock()) {
    signalling->cancel_openings();
    signalling->abandon_requests();
  }
  if (handles.metrics_collector) {
    co_await telemetry::NativeMetricsCollector::on_call_leave(handles.metrics_collector,
                                                              handles.call_id);
  }
  auto leaving = core_types::CallState::leaving(reason);
  if (!co_await set_call_state(call_manager, std::move(leaving))) {
    co_return fail(leave_interrupted());
  }

  events::CallManagerEventOnLeave on_leave_event{reason};
  auto on_leave = co_await call_manager->post_and_wait_async(std::move(on_leave_event));
  if (!on_leave) {
    PLOXA_ERROR(kLogTarget, "Failed to post on leave event: {}",
                cm::debug_string(on_leave.error()));
    co_return fail(leave_interrupted());
  }
  if (!on_leave.value()) co_return fail(std::move(on_leave.value()).error());
  const core_types::PeerId new_peer_id = on_leave.value().value().new_peer_id;

  if (auto signalling = handles.signalling.lock()) co_await signalling->disconnect();

  if (handles.logger) {
    auto logger = co_await handles.logger->write();
    logger->update_session_data(new_peer_id.to_string(), std::nullopt, std::nullopt, std::nullopt);
  }

  auto left = core_types::CallState::left(std::move(reason));
  if (!co_await set_call_state(call_manager, std::move(left))) {
    co_return fail(leave_connection_interrupted());
  }
  co_return LeaveResult{};
}

boost::asio::awaitable<void> LeaveOnEject::leave(std::string reason) {
  CallHandles handles = handles_;
  if (!handles.life) {
    (void)co_await leave_call(std::move(handles), std::move(reason));
    co_return;
  }
  // An expiry already past fires while its join still runs; leaving then failed that join
  // with "Not in a call".
  auto hold = co_await handles.life->joining.lock();
  if (handles.life->joins.load() != join_) co_return;  // a later join's call is not ours
  (void)co_await leave_call(std::move(handles), std::move(reason));
}

}  // namespace ploxa::native
