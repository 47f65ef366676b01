// `CallManagerEventHelper::spawn_background_task`: runs work on the runtime and posts the
// event it yields. Apart from the helper, as it brings the async runtime.
#pragma once

#include <memory>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "ploxa/call_manager/actor/call_manager.h"
#include "ploxa/call_manager/actor/event_helper.h"
#include "ploxa/common_utils/runtime/spawn.h"

namespace ploxa::call_manager {

namespace detail {
template <PostableEvent E>
boost::asio::awaitable<void> run_then_post(std::shared_ptr<CallManager> strong,
                                           boost::asio::awaitable<E> work) {
  E event = co_await std::move(work);
  strong->post(std::move(event));
}
}  // namespace detail

template <class Work>
void CallManagerEventHelper::spawn_background_task(Work work) const {
  auto strong = call_manager_.lock();
  if (!strong) {
    detail::log_helper_gone("spawn_background_task");
    return;
  }
  common_utils::runtime::spawn(detail::run_then_post(std::move(strong), std::move(work)));
}

}  // namespace ploxa::call_manager
