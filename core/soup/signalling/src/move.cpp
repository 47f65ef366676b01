// Meeting moves: the server names the new worker, shuts the current one down (ask the
// service for an available worker), or asks for a new room lookup.
#include "impl.h"
#include "ploxa/common_utils/http/available_worker.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/common_utils/url/parse.h"
#include "ploxa/core_types/soup_types_json.h"

namespace ploxa::soup::signalling::detail {

using boost::asio::awaitable;

namespace {

void log_worker(common_utils::log::Level level, std::string_view what,
                const core_types::WorkerInfo& worker) {
  PLOXA_LOG(level, kLogTarget, "{}: {{ id: {}, uri: {} }}", what, worker.worker_id, worker.wss_uri);
}

// An empty result means no worker was obtained; the caller then stops before touching the current
// connection.
awaitable<std::optional<core_types::WorkerInfo>> available_worker(RecoveryLoop& loop,
                                                                  const std::string& text) {
  auto& bundle = *loop.signalling.bundle();
  auto proxy = co_await current_proxy(bundle);
  // The server's text ends a request path: it is sent as one encoded path segment.
  co_return co_await common_utils::http::get_available_worker<core_types::WorkerInfo>(
      loop.room.host, common_utils::url::encode_path_segment(text), proxy,
      bundle.options.environment);
}

// Last step of the two paths that have to find a worker first. `failure_text` is a runtime format
// string and needs exactly one `{}`, filled with the reconnect error.
awaitable<bool> move_to(RecoveryLoop& loop, const core_types::WorkerInfo& worker,
                        const char* failure_text) {
  auto& bundle = *loop.signalling.bundle();
  log_worker(common_utils::log::Level::Debug, "Reconnecting to", worker);
  // `true` sends the goodbye on the old connection before it is closed. That happens before the
  // first new attempt, so a failed move leaves no outgoing sender to fall back on.
  auto moved = co_await reconnect_to(loop.signalling, worker.wss_uri, loop.call_manager,
                                     loop.local_session_id, true, loop.cancel);
  if (!moved) {
    PLOXA_ERROR(kLogTarget, fmt::runtime(failure_text), moved.error().debug_string());
    co_return false;
  }
  // Updated only after success, so a failed move keeps naming the last worker reached, whose
  // address `worker_named` stores as the fallback.
  loop.worker_at_join = worker;
  (void)bundle;
  co_return true;
}

// Moving from A to B, `wss_uri` holds A while the attempts run; a successful opening overwrites it
// with the address it used, and if every attempt fails A remains.
awaitable<bool> worker_named(RecoveryLoop& loop, const core_types::WorkerInfo& worker) {
  log_worker(common_utils::log::Level::Info, "Meeting moved (wssUri provided). Previous worker",
             loop.worker_at_join);
  // The previous worker stays the fallback of a later recovery.
  auto& bundle = *loop.signalling.bundle();
  log_worker(common_utils::log::Level::Debug, "Reconnecting to", worker);
  *co_await bundle.wss_uri.write() = loop.worker_at_join.wss_uri;
  auto moved = co_await reconnect_to(loop.signalling, worker.wss_uri, loop.call_manager,
                                     loop.local_session_id, true, loop.cancel);
  if (!moved) {
    PLOXA_ERROR(kLogTarget, "Failed to reconnect signalling: {}", moved.error().debug_string());
    co_return false;
  }
  loop.worker_at_join = worker;
  co_return true;
}

// Unlike `worker_named`, this stores the new worker's address before reconnecting, since the old
// worker is going away: a failed reconnect leaves the new address in `wss_uri`. A failed worker
// request changes nothing.
awaitable<bool> server_shutdown(RecoveryLoop& loop, const std::string& text) {
  log_worker(common_utils::log::Level::Info, "Meeting moved (server shutdown). Previous worker",
             loop.worker_at_join);
  auto worker = co_await available_worker(loop, text);
  if (!worker) {
    PLOXA_ERROR(kLogTarget, "Meeting move failed - could not get new worker");
    co_return false;
  }
  *co_await loop.signalling.bundle()->wss_uri.write() = worker->wss_uri;
  co_return co_await move_to(loop, *worker,
                             "Failed to move signalling due to worker lookup error: {}");
}

awaitable<bool> forced_lookup(RecoveryLoop& loop) {
  auto& bundle = *loop.signalling.bundle();
  log_worker(common_utils::log::Level::Info, "Meeting moved (forced lookup). Previous worker",
             loop.worker_at_join);
  auto session_id = co_await loop.call_manager->get_local_peer_id();
  auto proxy = co_await current_proxy(bundle);
  // Without a lookup service the move fails here with no error logged, and the current connection
  // stays open.
  if (!bundle.options.room_lookup) co_return false;
  auto lookup = co_await bundle.options.room_lookup->retry_lookup_room(
      proxy, loop.room, loop.meeting_join_token, session_id,
      bundle.options.timings.move_lookup_attempts);
  if (!lookup) {
    PLOXA_ERROR(kLogTarget, "Failed to move signalling due to room lookup failure: {}",
                lookup.error().diagnostic);
    co_return false;
  }
  // Points into `lookup`, which lives in this coroutine's frame until `move_to` has finished, so
  // the worker reference passed on stays valid across its suspensions.
  const core_types::room::RoomInfo* info = &*lookup;
  // A lookup can succeed and still name no worker; that counts as a failure, before `wss_uri` or
  // the connection is touched.
  if (!info->worker) {
    PLOXA_ERROR(kLogTarget, "Failed to move signalling due to room lookup failure: {}", "NoWorker");
    co_return false;
  }
  *co_await bundle.wss_uri.write() = info->worker->wss_uri;
  co_return co_await move_to(loop, *info->worker, "Failed to move signalling: {}");
}

}  // namespace

// `move` is taken by value because the helpers keep references into it while suspended; `loop`
// must outlive the whole move.
awaitable<void> handle_meeting_move(RecoveryLoop& loop, MeetingMove move) {
  bool moved = false;
  if (auto* named = std::get_if<NewMoveMeeting>(&move)) {
    moved = co_await worker_named(loop, named->move_meeting);
  } else {
    const auto& old = std::get<OldMoveMeeting>(move);
    // `lu` takes precedence: when it is set, the `move_meeting` text is not used.
    moved =
        old.lu ? co_await forced_lookup(loop) : co_await server_shutdown(loop, old.move_meeting);
  }
  // Either outcome posts one event, after the attempts have ended. A cancelled reconnect also
  // reports `ReconnectFailed`, because the helpers reduce every error to false.
  loop.signalling.task_queue()->post(SoupActionEmitSignallingEvent{
      {}, moved ? SignallingEvent::Reconnected : SignallingEvent::ReconnectFailed});
}

}  // namespace ploxa::soup::signalling::detail
