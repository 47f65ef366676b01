// Runs a coroutine on another executor (a connection's strand) and waits for its value.
//
// The caller's cancellation (an abort of its task, the losing side of a time-out) is handed
// to the work on the work's strand, where it cannot overtake the work's end: once the work has
// ended, a late cancellation reaches nothing. co_spawn's own hand-over (Boost 1.81) queues a
// raw pointer to a signal that lives in the caller's cancellation slot; when the work ends
// first, the caller resumes, clears that slot and frees the signal before the queued emit runs
// on the work's strand. Here the signal belongs to this call and to every queued emit alike.
//
// `executor` must be a strand (or single-threaded): the emits and the work are ordered by it.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ploxa::common_utils::runtime {

template <class T, class Executor>
boost::asio::awaitable<T> run_on(Executor executor, boost::asio::awaitable<T> work) {
  namespace asio = boost::asio;
  // co_spawn needs a default-constructible value; ours travel in an optional, always filled.
  auto wrapped = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> {
    co_return co_await std::move(inner);
  };
  auto signal = std::make_shared<asio::cancellation_signal>();
  // The caller's slot is cleared when this call resumes, so nothing is handed over after it.
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  auto caller = state.slot();
  if (caller.is_connected()) {
    caller.assign([signal, executor](asio::cancellation_type_t type) {
      asio::post(executor, [signal, type] { signal->emit(type); });
    });
  }
  auto result =
      co_await asio::co_spawn(executor, wrapped(std::move(work)),
                              asio::bind_cancellation_slot(signal->slot(), asio::use_awaitable));
  co_return std::move(*result);
}

}  // namespace ploxa::common_utils::runtime
