// Runs a coroutine on another executor (the connection's strand) and waits for its value.
#pragma once

#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ploxa::soup::signalling::detail {

template <class T, class Executor>
boost::asio::awaitable<T> run_on(Executor executor, boost::asio::awaitable<T> work) {
  // co_spawn needs a default-constructible value; ours travel in an optional.
  auto wrapped = [](boost::asio::awaitable<T> inner) -> boost::asio::awaitable<std::optional<T>> {
    co_return co_await std::move(inner);
  };
  auto result = co_await boost::asio::co_spawn(std::move(executor), wrapped(std::move(work)),
                                               boost::asio::use_awaitable);
  co_return std::move(*result);
}

}  // namespace ploxa::soup::signalling::detail
