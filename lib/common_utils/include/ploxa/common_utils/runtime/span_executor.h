// SpanExecutor: an executor adapter that enters a log span around every function it runs.
//
// Spawned coroutines use it as their executor, so each resumption, on whichever runtime
// thread, runs inside the span that was current when the task was spawned, and the span
// never leaks to the thread once the resumption returns. Properties (blocking, work
// tracking, context, allocator) are forwarded to the wrapped executor.
#pragma once

#include <type_traits>
#include <utility>

#include <boost/asio/execution.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>

#include "ploxa/common_utils/log/span.h"

namespace ploxa::common_utils::runtime {

template <typename Inner>
class SpanExecutor {
 public:
  SpanExecutor(Inner inner, log::SpanPtr span) noexcept
      : inner_(std::move(inner)), span_(std::move(span)) {}

  const Inner& inner() const noexcept { return inner_; }
  const log::SpanPtr& span() const noexcept { return span_; }

  template <typename Property>
  requires boost::asio::can_query<const Inner&, Property>::value decltype(auto) query(
      const Property& property) const {
    return boost::asio::query(inner_, property);
  }

  template <typename Property>
  requires boost::asio::can_require<const Inner&, Property>::value auto require(
      const Property& property) const {
    using Next = std::decay_t<decltype(boost::asio::require(inner_, property))>;
    return SpanExecutor<Next>(boost::asio::require(inner_, property), span_);
  }

  template <typename Property>
  requires boost::asio::can_prefer<const Inner&, Property>::value auto prefer(
      const Property& property) const {
    using Next = std::decay_t<decltype(boost::asio::prefer(inner_, property))>;
    return SpanExecutor<Next>(boost::asio::prefer(inner_, property), span_);
  }

  template <typename Function>
  void execute(Function&& function) const {
    inner_.execute([span = span_, function = std::forward<Function>(function)]() mutable {
      log::SpanGuard guard(span);
      std::move(function)();
    });
  }

  friend bool operator==(const SpanExecutor& a, const SpanExecutor& b) noexcept {
    return a.inner_ == b.inner_ && a.span_ == b.span_;
  }
  friend bool operator!=(const SpanExecutor& a, const SpanExecutor& b) noexcept {
    return !(a == b);
  }

 private:
  Inner inner_;
  log::SpanPtr span_;
};

}  // namespace ploxa::common_utils::runtime
