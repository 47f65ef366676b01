#include "ploxa/common_utils/runtime/wait_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace ploxa::common_utils::runtime {
namespace {

boost::asio::awaitable<void> waitFor(WaitList& list, std::mutex& mutex, const bool& go,
                                     std::shared_ptr<int> held) {
  co_await list.wait(mutex, [&go] { return go; });
  (void)held;
}

// A wait whose resume step was queued when its io_context went away leaked its coroutine
// frame: the frame and the wait held each other.
TEST(WaitListTest, ResumeDroppedUnrunReleasesTheWaiter) {
  std::mutex mutex;
  bool go = false;
  WaitList list;
  auto held = std::make_shared<int>(0);
  const std::weak_ptr<int> alive = held;
  {
    boost::asio::io_context ioc;
    boost::asio::co_spawn(ioc, waitFor(list, mutex, go, std::move(held)), boost::asio::detached);
    ioc.poll();
    ASSERT_EQ(list.size(), 1u);
    std::lock_guard lock(mutex);
    go = true;
    list.notify();  // queues the resume step, which never runs
  }
  EXPECT_TRUE(alive.expired());
}

}  // namespace
}  // namespace ploxa::common_utils::runtime
