// The real WebSocket channel closed on a path that went silent: the client reaches the room
// service through a loopback TCP proxy that can stop forwarding the connections it holds (as
// a dead link, a NAT time-out or a frozen server would), so that the close frame is never
// answered. Leaving and recovering must end, and never crash, in round after round.
#include <array>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "e2e_fixture.h"

namespace ploxa::soup::signalling::testing {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Forwards each connection to `upstream_port`. `freeze` stops the connections open at that
// moment: nothing more is read from the client, and with `both_ways` nothing is read from the
// service either; the sockets stay open. Later connections are forwarded as before, unless
// `hold_new` was called: from then on they are accepted and left silent, as a server that
// froze would leave a TLS handshake.
class FreezingProxy {
 public:
  explicit FreezingProxy(std::uint16_t upstream_port)
      : acceptor_(context_, {asio::ip::make_address("127.0.0.1"), 0}),
        upstream_({asio::ip::make_address("127.0.0.1"), upstream_port}) {
    asio::co_spawn(context_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { context_.run(); });
  }
  ~FreezingProxy() {
    context_.stop();
    thread_.join();
  }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  void hold_new() {
    std::lock_guard lock(held_mutex_);
    holding_ = true;
  }
  // Waits until `count` connections were held since `hold_new`; false after `limit`.
  bool await_held(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(held_mutex_);
    return held_changed_.wait_for(lock, limit, [&] { return held_ >= count; });
  }

  // Returns once the connections are frozen; the count of connections frozen.
  std::size_t freeze(bool both_ways) {
    std::promise<std::size_t> done;
    asio::post(context_, [&] {
      std::size_t n = 0;
      for (auto& link : links_) {
        // A connection a side has closed (an attempt given up under load) is not frozen.
        if (link->frozen || link->closed) continue;
        link->frozen = true;
        link->both_ways = both_ways;
        // Ends the pending reads; the pumps see `frozen` and read no more.
        boost::system::error_code ignored;
        link->client.cancel(ignored);
        if (both_ways) link->service.cancel(ignored);
        ++n;
      }
      done.set_value(n);
    });
    auto answer = done.get_future();
    return ploxa::common_utils::testing::get_within(answer);
  }

 private:
  struct Link {
    explicit Link(asio::io_context& context) : client(context), service(context) {}
    tcp::socket client;
    tcp::socket service;
    bool frozen = false;
    bool both_ways = false;
    bool closed = false;
  };

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto link = std::make_shared<Link>(context_);
      auto [ec] =
          co_await acceptor_.async_accept(link->client, asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      if (hold(link)) continue;
      auto [connect_ec] =
          co_await link->service.async_connect(upstream_, asio::as_tuple(asio::use_awaitable));
      if (connect_ec) continue;
      links_.push_back(link);
      asio::co_spawn(context_, pump(link, true), asio::detached);
      asio::co_spawn(context_, pump(link, false), asio::detached);
    }
  }

  // Keeps the new connection silent when asked to; true when it did.
  bool hold(const std::shared_ptr<Link>& link) {
    {
      std::lock_guard lock(held_mutex_);
      if (!holding_) return false;
      ++held_;
    }
    held_changed_.notify_all();
    link->frozen = true;
    links_.push_back(link);
    return true;
  }

  // Copies one direction until the link is frozen for it or a side closes.
  asio::awaitable<void> pump(std::shared_ptr<Link> link, bool from_client) {
    auto& from = from_client ? link->client : link->service;
    auto& to = from_client ? link->service : link->client;
    auto stopped = [&] { return link->frozen && (from_client || link->both_ways); };
    std::array<char, 16 * 1024> buffer;
    for (;;) {
      auto [ec, n] =
          co_await from.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
      if (stopped()) co_return;
      if (ec) {
        link->closed = true;
        boost::system::error_code ignored;
        to.shutdown(tcp::socket::shutdown_send, ignored);
        co_return;
      }
      auto [write_ec, written] = co_await asio::async_write(to, asio::buffer(buffer.data(), n),
                                                            asio::as_tuple(asio::use_awaitable));
      (void)written;
      if (write_ec) co_return;
    }
  }

  asio::io_context context_;
  tcp::acceptor acceptor_;
  tcp::endpoint upstream_;
  std::vector<std::shared_ptr<Link>> links_;  // kept open to the end; the proxy's thread only
  std::mutex held_mutex_;
  std::condition_variable held_changed_;
  bool holding_ = false;  // guarded by held_mutex_
  std::size_t held_ = 0;  // guarded by held_mutex_
  std::thread thread_;
};

// The room lookup whose workers are reached through the proxy.
class ProxiedLookup final : public RoomLookup {
 public:
  ProxiedLookup(std::shared_ptr<RoomLookup> inner, std::uint16_t service_port,
                std::uint16_t proxy_port)
      : inner_(std::move(inner)),
        from_(":" + std::to_string(service_port) + "/"),
        to_(":" + std::to_string(proxy_port) + "/") {}

  boost::asio::awaitable<RoomLookupOutcome> retry_lookup_room(
      std::optional<std::string> proxy, common_utils::url::UrlParameters room,
      std::optional<std::string> token, std::optional<core_types::PeerId> session_id,
      int attempts) override {
    auto outcome = co_await inner_->retry_lookup_room(std::move(proxy), std::move(room),
                                                      std::move(token), session_id, attempts);
    if (outcome.ok() && outcome.value().worker) {
      auto& uri = outcome.value().worker->wss_uri;
      if (auto at = uri.find(from_); at != std::string::npos) uri.replace(at, from_.size(), to_);
    }
    co_return outcome;
  }

 private:
  std::shared_ptr<RoomLookup> inner_;
  std::string from_;
  std::string to_;
};

constexpr auto kCloseTimeout = 100ms;

class SilentPathE2eTest : public SignallingE2eTest {
 protected:
  SilentPathE2eTest() { use_proxy(); }

  void use_proxy() {
    create_signalling([&](SignallingOptions& options) {
      options.room_lookup = std::make_shared<ProxiedLookup>(lookup_, service_port(), proxy_.port());
      options.channel_factory = [] {
        return std::make_unique<WsSignalChannel>(common_utils::http::ConnectOptions{}, nullptr,
                                                 kCloseTimeout);
      };
    });
  }

  // Joins as a new participant, its worker reached through the proxy.
  bool join_through_proxy() {
    ProxiedLookup proxied(lookup_, service_port(), proxy_.port());
    auto outcome =
        run(proxied.retry_lookup_room(std::nullopt, room(), std::nullopt, call_manager_->id(), 3));
    if (!outcome.ok()) return false;
    const auto* info = &outcome.value();
    auto joined =
        run(signalling().open(OpenParameters{info->worker, room(), std::nullopt, call_manager_},
                              MeetingString{"localhost", room_name_}, info->sig_authz),
            10s);
    return static_cast<bool>(joined);
  }

  static std::uint16_t service_port() {
    const auto& origin = service_->origin();
    return static_cast<std::uint16_t>(std::stoi(origin.substr(origin.rfind(':') + 1)));
  }

  FreezingProxy proxy_{service_port()};
};

// Went wrong (a crash on a runtime worker in about a third of such leaves): the leave's close
// of a connection that answered nothing timed out, and its clean-up raced the read it ended.
TEST_F(SilentPathE2eTest, LeavingOverAFrozenPathEndsEveryTime) {
  const struct {
    const char* label;
    bool both_ways;
  } rows[] = {{"frozen both ways", true}, {"the service stops reading", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    for (int round = 0; round < 6; ++round) {
      SCOPED_TRACE(round);
      call_manager_ = std::make_shared<FakeCallManager>();
      use_proxy();
      ASSERT_TRUE(join_through_proxy());
      ASSERT_EQ(proxy_.freeze(row.both_ways), 1u);
      run(signalling().disconnect(), 5s);
      EXPECT_EQ(next_event(), SignallingEvent::Disconnected);
      EXPECT_FALSE(run(signalling().is_connected()));
    }
  }
}

// Went wrong (a crash in a third of such recoveries): the recovery's close of the stale
// connection timed out the same way.
TEST_F(SilentPathE2eTest, RecoveringFromAFrozenPathEndsEveryTime) {
  ASSERT_TRUE(join_through_proxy());
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(proxy_.freeze(true), 1u);
    EXPECT_EQ(next_event(), SignallingEvent::Reconnected);
    EXPECT_TRUE(run(signalling().is_connected()));
  }
  run(signalling().disconnect(), 5s);
  EXPECT_EQ(next_event(), SignallingEvent::Disconnected);
}

// Went wrong: a leave during a recovery whose new connection hung in its TLS handshake (a
// server frozen, or a path that dropped everything) waited for the handshake's 10 s time-out.
TEST_F(SilentPathE2eTest, ALeaveDuringARecoveryHeldInItsHandshakeEndsAtOnce) {
  ASSERT_TRUE(join_through_proxy());
  proxy_.hold_new();
  control("drop", {{"room", room_key_}});
  ASSERT_TRUE(proxy_.await_held(1, 5s));
  const auto leaving = std::chrono::steady_clock::now();
  run(signalling().disconnect(), 15s);
  const auto took = std::chrono::steady_clock::now() - leaving;
  EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                      << " ms";
  EXPECT_EQ(next_event(), SignallingEvent::Disconnected);
  // The recovery cut short reports nothing and opens nothing more.
  EXPECT_EQ(next_event(1s), std::nullopt);
  EXPECT_FALSE(run(signalling().is_connected()));
}

}  // namespace
}  // namespace ploxa::soup::signalling::testing
