// Runs a synchronous call that waits on another thread (a read the media engine answers on
// its own thread) on an owned thread of its own, inside the caller's log span, so the
// runtime's workers run other tasks meanwhile; then resumes the awaiting coroutine on its
// executor with the call's value, or rethrows what the call threw.
//
// The awaiting coroutine stays suspended, with everything it holds (a read lock, the object
// read), until the call has returned; it is not cancelled early. Outside a runtime, or when no
// thread can start, the call runs on the caller.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ploxa/common_utils/log/span.h"
#include "ploxa/common_utils/runtime/owned_threads.h"
#include "ploxa/common_utils/runtime/runtime.h"

namespace ploxa::common_utils::runtime {

inline constexpr std::string_view kBlockingThreadName = "ploxa-blocking";

namespace detail {
// One call and the suspended caller it resumes. The references point into the caller's frame,
// which the handler keeps alive until it resumes or is dropped.
template <class Work, class R, class Handler>
struct BlockingCall {
  Work& work;
  std::optional<R>& value;
  std::exception_ptr& error;
  Handle runtime;
  Handler handler;

  void run() {
    try {
      value.emplace(work());
    } catch (...) {
      error = std::current_exception();
    }
    auto executor = boost::asio::get_associated_executor(handler, runtime.executor());
    // A runtime already ending drops the caller with its other tasks.
    runtime.post_unless_closed([&] { boost::asio::post(executor, std::move(handler)); });
  }
};
}  // namespace detail

template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> run_blocking(Work work) {
  using R = std::invoke_result_t<Work&>;
  static_assert(!std::is_void_v<R>, "run_blocking needs a call that returns a value");
  auto runtime = current();
  if (!runtime) co_return work();
  std::optional<R> value;
  std::exception_ptr error;
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
      [&](auto handler) {
        using Call = detail::BlockingCall<Work, R, decltype(handler)>;
        auto call = std::make_shared<Call>(Call{work, value, error, *runtime, std::move(handler)});
        try {
          start_owned_thread([call, span = log::current_span()] {
            set_current_thread_name(std::string(kBlockingThreadName));
            log::SpanGuard in_span(span);
            call->run();
          });
        } catch (const std::system_error&) {
          call->run();
        }
      },
      boost::asio::use_awaitable);
  if (error) std::rethrow_exception(error);
  co_return std::move(*value);
}

}  // namespace ploxa::common_utils::runtime
