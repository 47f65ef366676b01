#include <future>

#include <gtest/gtest.h>
#include <boost/asio/ip/tcp.hpp>

#include "ploxa/common_utils/url/about_client.h"
#include "ploxa/testing/runtime_test_support.h"
#include "ports.h"

namespace ploxa::native {
namespace {

using namespace std::chrono_literals;
using common_utils::testing::kLimit;

// A loopback port nobody listens on: every lookup attempt is refused at once.
std::uint16_t closed_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  return acceptor.local_endpoint().port();
}

// Recovery's lookups through the port aborted the process ("free(): invalid pointer") once
// their retries failed: the lookup service was a temporary of the co_await and freed twice.
TEST(RoomLookupPortTest, FailedLookupsWithRetriesEndCleanly) {
  common_utils::testing::ManualRuntime rt;
  common_utils::url::install_about_client(
      common_utils::url::AboutClient{"ploxa-python", "0.29.1", {}, {}, {}});
  const common_utils::url::UrlParameters room{"127.0.0.1", closed_port(), "acme", "standup", true};
  RoomLookupPort port;
  for (int lookup = 0; lookup < 3; ++lookup) {
    SCOPED_TRACE(lookup);
    auto done = std::async(std::launch::async, [&] {
      return rt.handle().block_on(
          port.retry_lookup_room(std::nullopt, room, "token", core_types::PeerId::new_random(), 2));
    });
    ASSERT_TRUE(rt.clock->wait_for_sleepers(1, kLimit));
    rt.clock->advance(500ms);
    ASSERT_EQ(done.wait_for(kLimit), std::future_status::ready);
    const auto outcome = done.get();
    ASSERT_FALSE(outcome.ok());
    EXPECT_FALSE(outcome.error().diagnostic.empty());
  }
  EXPECT_EQ(rt.logs->count("Trying to lookup room info, attempt: 2"), 3u);
  common_utils::url::install_about_client(std::nullopt);
}

}  // namespace
}  // namespace ploxa::native
