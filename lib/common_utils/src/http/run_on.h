// Runs a coroutine on another executor (a connection's strand) and waits for its value.
#pragma once

#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ploxa::common_utils::http {

// co_spawn needs a default-constructible value; our results are not, so they travel in an
// optional that is always filled.
template <class T, class Executor>
boost::asio::awaitable<T> run_on(Executor executor, boost::asio::awaitable<T> work) {
  auto wrapped = [](boost::asio::awaitable<T> inner) -> boost::asio::awaitable<std::optional<T>> {
    co_return co_await std::move(inner);
  };
  auto result = co_await boost::asio::co_spawn(std::move(executor), wrapped(std::move(work)),
                                               boost::asio::use_awaitable);
  co_return std::move(*result);
}

}  // namespace ploxa::common_utils::http
