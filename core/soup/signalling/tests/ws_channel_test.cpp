// The WebSocket channel: each failed connection step is reported in the channel's own words,
// and its close ends whatever the server does. Every address is on loopback; the names are
// answered by a test resolver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "ploxa/common_utils/environment.h"
#include "ploxa/common_utils/http/connector.h"
#include "ploxa/common_utils/runtime/runtime.h"
#include "ploxa/common_utils/runtime/spawn.h"
#include "ploxa/common_utils/timers/task.h"
#include "ploxa/soup/signalling/signal_channel.h"
#include "ploxa/testing/http_test_server.h"
#include "ploxa/testing/watchdog.h"

namespace ploxa::soup::signalling::testing {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;
using common_utils::http::ConnectOptions;
using common_utils::http::ResolveCallback;

// The client's TLS context for WebSockets, trusting only the test certificate.
std::shared_ptr<asio::ssl::context> trusting(
    const common_utils::http::testing::TestCertificate& cert) {
  ::setenv("SSL_CERT_FILE", cert.cert_path.c_str(), 1);
  ploxa::common_utils::read_process_environment();
  auto tls = common_utils::http::make_tls_context(common_utils::http::TlsPurpose::WebSocket);
  ::unsetenv("SSL_CERT_FILE");
  ploxa::common_utils::read_process_environment();
  return tls;
}

// The connector's texts ("failed to connect to any address", "invalid dns name", "deadline has
// elapsed") reached the channel's failures.
TEST(WsChannelOpenTest, FailedStepsAreWordedForTheChannel) {
  common_utils::runtime::Runtime runtime({.worker_threads = 1});
  asio::io_context listener_context;
  // Accepts TCP connections (the kernel completes them) but never speaks TLS.
  tcp::acceptor silent(listener_context, {asio::ip::make_address("127.0.0.1"), 0});
  const tcp::endpoint silent_at = silent.local_endpoint();
  tcp::endpoint closed_at;
  {
    tcp::acceptor gone(listener_context, {asio::ip::make_address("127.0.0.1"), 0});
    closed_at = gone.local_endpoint();
  }
  auto answering = [](std::vector<tcp::endpoint> endpoints) {
    return [endpoints](const auto&, const std::string&, std::uint16_t, ResolveCallback done) {
      done({}, endpoints);
    };
  };
  auto never_answering = [](const auto&, const std::string&, std::uint16_t, ResolveCallback) {};

  struct Row {
    std::string label;
    std::string url;
    common_utils::http::Resolver resolver;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"no address connects", "wss://sfu.test/", answering({closed_at}),
       "Failed to connect signalling channel: TCP connect failed"},
      {"resolver too slow", "wss://sfu.test/", never_answering,
       "Failed to connect signalling channel: DNS timeout"},
      {"no address", "wss://sfu.test/", answering({}),
       "Failed to connect signalling channel: no addresses resolved"},
      {"host no TLS server name", "wss://bad!name/", answering({silent_at}),
       "Failed to connect signalling channel: invalid DNS name"},
      {"handshake too slow", "wss://sfu.test/", answering({silent_at}),
       "Failed to connect signalling channel: TLS timeout"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    ConnectOptions options;
    options.resolver = row.resolver;
    options.timeouts.dns = std::chrono::milliseconds(100);
    options.timeouts.tls = std::chrono::milliseconds(200);
    WsSignalChannel channel(options);
    ploxa::testing::Watchdog watchdog("opening the channel");
    auto opened = runtime.handle().block_on(channel.open(row.url));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().to_string(), row.expected);
  }
}

// The connection's timings were logged in the HTTP client's words, not the channel's.
TEST(WsChannelOpenTest, AnEstablishedConnectionLogsItsTimings) {
  namespace http_testing = common_utils::http::testing;
  const http_testing::TestCertificate cert;
  ::setenv("SSL_CERT_FILE", cert.cert_path.c_str(), 1);
  ploxa::common_utils::read_process_environment();
  auto tls = common_utils::http::make_tls_context(common_utils::http::TlsPurpose::WebSocket);
  ::unsetenv("SSL_CERT_FILE");
  ploxa::common_utils::read_process_environment();
  asio::io_context server_context;
  // An HTTPS server that is no WebSocket server: TLS succeeds, the upgrade does not.
  http_testing::TestServer server(
      server_context, cert, [](const http_testing::Request&) { return http_testing::Reply{}; });
  std::thread serving([&] { server_context.run(); });
  auto logs = std::make_shared<http_testing::LogCapture>();
  common_utils::log::set_subscriber(logs);

  common_utils::runtime::Runtime runtime({.worker_threads = 1});
  WsSignalChannel channel({}, tls);
  ploxa::testing::Watchdog watchdog("opening the channel");
  auto opened = runtime.handle().block_on(
      channel.open("wss://127.0.0.1:" + std::to_string(server.port()) + "/"));
  server_context.stop();
  serving.join();
  common_utils::log::set_subscriber(nullptr);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().to_string(),
            "Failed to connect signalling channel: WebSocket handshake failed");
  EXPECT_EQ(logs->count_containing("Signalling: new connection established, timings — dns: "), 1);
  EXPECT_EQ(logs->count_containing("HTTP connection timings"), 0);
}

// A WebSocket server over TLS that accepts each connection and then fails its client: it stays
// silent (reads nothing, answers no close), or reads the first `read_before_stopping` bytes and
// then stops reading, as a peer that hangs mid-call. The connections stay open until it ends.
class UnansweringPeer {
 public:
  UnansweringPeer(const common_utils::http::testing::TestCertificate& cert,
                  std::size_t read_before_stopping)
      : tls_(asio::ssl::context::tls_server),
        acceptor_(context_, {asio::ip::make_address("127.0.0.1"), 0}),
        read_before_stopping_(read_before_stopping) {
    tls_.use_certificate_chain(asio::buffer(cert.cert_pem));
    tls_.use_private_key(asio::buffer(cert.key_pem), asio::ssl::context::pem);
    // A small window, so that a client's writes soon wait on a peer that reads nothing.
    acceptor_.set_option(asio::socket_base::receive_buffer_size(16 * 1024));
    asio::co_spawn(context_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { context_.run(); });
  }
  ~UnansweringPeer() {
    context_.stop();
    thread_.join();
  }

  std::string url() const {
    return "wss://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/sig";
  }

 private:
  using Stream = boost::beast::websocket::stream<asio::ssl::stream<tcp::socket>>;

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      asio::co_spawn(context_, serve(std::make_shared<Stream>(std::move(socket), tls_)),
                     asio::detached);
    }
  }

  asio::awaitable<void> serve(std::shared_ptr<Stream> ws) {
    kept_.push_back(ws);
    auto [shaken] = co_await ws->next_layer().async_handshake(asio::ssl::stream_base::server,
                                                              asio::as_tuple(asio::use_awaitable));
    if (shaken) co_return;
    auto [accepted] = co_await ws->async_accept(asio::as_tuple(asio::use_awaitable));
    if (accepted) co_return;
    std::size_t read = 0;
    boost::beast::flat_buffer buffer;
    while (read < read_before_stopping_) {
      auto [ec, n] = co_await ws->async_read_some(buffer.prepare(64 * 1024),
                                                  asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      read += n;
    }
  }

  asio::io_context context_;
  asio::ssl::context tls_;
  tcp::acceptor acceptor_;
  std::size_t read_before_stopping_;
  std::vector<std::shared_ptr<Stream>> kept_;  // on the server's thread only
  std::thread thread_;
};

// Went wrong (a crash on a runtime worker, a third of the time): when the server never
// answered the close frame, the close timed out, dropped the socket and then aborted the
// receive task, whose read had just ended with the socket; the cancellation reached that read
// after it had freed what the cancellation pointed to. Now the close ends in one order: the
// socket goes, then the tasks end by themselves, quietly, before the close returns.
TEST(WsChannelCloseTest, AServerThatAnswersNothingIsLeftInOneOrder) {
  const common_utils::http::testing::TestCertificate cert;
  auto tls = trusting(cert);
  common_utils::runtime::Runtime runtime({.worker_threads = 3});
  constexpr auto kCloseTimeout = std::chrono::milliseconds(40);

  struct Row {
    std::string label;
    std::size_t server_reads;  // bytes read before the server stops reading
    std::size_t backlog;       // bytes queued by the client just before it closes
    int rounds;
  };
  const Row rows[] = {
      {"silent from the start", 0, 0, 30},
      // The client's writes are held by the full window when the close begins.
      {"stops reading mid-call", 64 * 1024, 4 * 1024 * 1024, 10},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    UnansweringPeer peer(cert, row.server_reads);
    WsSignalChannel channel({}, tls, kCloseTimeout);
    for (int round = 0; round < row.rounds; ++round) {
      SCOPED_TRACE(round);
      ploxa::testing::Watchdog watchdog("a round of opening and closing the channel");
      auto opened = runtime.handle().block_on(channel.open(peer.url()));
      ASSERT_TRUE(opened) << opened.error().to_string();
      auto& [outbound, events] = *opened;
      const std::string chunk(256 * 1024, 'x');
      for (std::size_t queued = 0; queued < row.backlog; queued += chunk.size()) {
        ASSERT_FALSE(outbound.send(nlohmann::json(chunk)));
      }
      const auto started = std::chrono::steady_clock::now();
      auto closed = runtime.handle().block_on(channel.close());
      const auto took = std::chrono::steady_clock::now() - started;
      EXPECT_TRUE(closed) << closed.error().to_string();
      EXPECT_FALSE(channel.has_socket());
      // The receive task has ended, without reporting our own close as a lost connection.
      auto last = runtime.handle().block_on(
          common_utils::timers::platform_independent_timeout(1s, events.recv()));
      ASSERT_TRUE(last) << "the receive task outlived the close";
      EXPECT_FALSE(last->has_value());
      // A wait on the server (the drain or the close frame), the drop, and no more.
      EXPECT_LT(took, 4 * kCloseTimeout + 2s);
    }
  }
}

// A WebSocket server over TLS for one connection that reads nothing until released, then
// records every frame until the connection ends. Its small window soon holds the client's
// writes.
class HeldPeer {
 public:
  struct Frame {
    bool text;
    std::string data;
  };

  explicit HeldPeer(const common_utils::http::testing::TestCertificate& cert)
      : tls_(asio::ssl::context::tls_server),
        acceptor_(context_, {asio::ip::make_address("127.0.0.1"), 0}) {
    tls_.use_certificate_chain(asio::buffer(cert.cert_pem));
    tls_.use_private_key(asio::buffer(cert.key_pem), asio::ssl::context::pem);
    acceptor_.set_option(asio::socket_base::receive_buffer_size(16 * 1024));
    asio::co_spawn(context_, serve(), asio::detached);
    thread_ = std::thread([this] { context_.run(); });
  }
  ~HeldPeer() {
    context_.stop();
    thread_.join();
  }

  std::string url() const {
    return "wss://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/sig";
  }
  void release() {
    asio::post(context_, [this] {
      released_ = true;
      gate_.cancel();
    });
  }
  // What the client sent, once its connection has ended.
  std::future<std::vector<Frame>> frames() { return received_.get_future(); }

 private:
  using Stream = boost::beast::websocket::stream<asio::ssl::stream<tcp::socket>>;

  asio::awaitable<void> serve() {
    std::vector<Frame> frames;
    auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
    if (!ec) {
      Stream ws(std::move(socket), tls_);
      auto [shaken] = co_await ws.next_layer().async_handshake(asio::ssl::stream_base::server,
                                                               asio::as_tuple(asio::use_awaitable));
      auto [accepted] = co_await ws.async_accept(asio::as_tuple(asio::use_awaitable));
      if (!shaken && !accepted) {
        if (!released_) co_await gate_.async_wait(asio::as_tuple(asio::use_awaitable));
        for (;;) {
          boost::beast::flat_buffer buffer;
          auto [read, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
          if (read) break;
          frames.push_back({ws.got_text(), boost::beast::buffers_to_string(buffer.data())});
        }
      }
    }
    received_.set_value(std::move(frames));
  }

  asio::io_context context_;
  asio::ssl::context tls_;
  tcp::acceptor acceptor_;
  asio::steady_timer gate_{context_, asio::steady_timer::time_point::max()};
  bool released_ = false;  // on the server's thread only
  std::promise<std::vector<Frame>> received_;
  std::thread thread_;
};

// The goodbye waits for the 8 MiB queued ahead of it to be written and read: 0.4-0.9 s, and
// 6-8 s sanitized on a loaded machine (TSan, alone, at a load of 45).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr auto kDrained = 20s;
#else
constexpr auto kDrained = 5s;
#endif

// Went wrong (a ghost participant now and then under load): the goodbye was written at once
// while the send task could still write a heartbeat queued before it, so the server heard
// from the leaver after its "sig-disconnect". Now the last frame waits for a write in progress
// and nothing queued is written after it.
TEST(WsChannelGoodbyeTest, NothingQueuedIsWrittenAfterTheLastFrame) {
  const common_utils::http::testing::TestCertificate cert;
  auto tls = trusting(cert);
  common_utils::runtime::Runtime runtime({.worker_threads = 3});
  const nlohmann::json goodbye = "sig-disconnect";
  const nlohmann::json queued = "queued before the goodbye";

  struct Row {
    std::string label;
    // Bytes queued ahead of `queued`: more than the socket's buffers hold, so that the send
    // task is still writing them, held by the peer, when the goodbye begins.
    std::size_t backlog;
  };
  const Row rows[] = {
      {"a write in progress", 8 * 1024 * 1024},
      {"an idle send task", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    ploxa::testing::Watchdog watchdog("the goodbye and the close");
    HeldPeer peer(cert);
    WsSignalChannel channel({}, tls);
    auto opened = runtime.handle().block_on(channel.open(peer.url()));
    ASSERT_TRUE(opened) << opened.error().to_string();
    auto& outbound = opened->first;
    if (row.backlog > 0) {
      ASSERT_FALSE(outbound.send(nlohmann::json(std::string(row.backlog, 'x'))));
    }
    ASSERT_FALSE(outbound.send(queued));
    auto said = std::make_shared<std::optional<ChannelResult<void>>>();
    auto saying = common_utils::runtime::spawn(
        runtime.handle(),
        [](WsSignalChannel& on, nlohmann::json value,
           std::shared_ptr<std::optional<ChannelResult<void>>> result) -> asio::awaitable<void> {
          *result = co_await on.send_last(value);
        }(channel, goodbye, said),
        nullptr);
    peer.release();
    ASSERT_EQ(saying.wait_for(kDrained), common_utils::runtime::JoinOutcome::Completed);
    ASSERT_TRUE(*said && **said) << (*said ? (*said)->error().to_string() : "");
    // Refused from now on, as on a closed channel.
    EXPECT_TRUE(outbound.send(nlohmann::json("queued after the goodbye")));
    auto closed = runtime.handle().block_on(channel.close());
    EXPECT_TRUE(closed) << closed.error().to_string();

    auto future = peer.frames();
    ASSERT_EQ(future.wait_for(kDrained), std::future_status::ready);
    const auto frames = future.get();
    ASSERT_FALSE(frames.empty());
    EXPECT_TRUE(frames.back().text);
    EXPECT_EQ(frames.back().data, goodbye.dump()) << "a frame was written after the goodbye";
    // Still queued when the goodbye began: dropped. (An idle send task may have written it
    // first.)
    if (row.backlog > 0) {
      for (const auto& frame : frames) EXPECT_NE(frame.data, queued.dump());
    }
  }
}

}  // namespace
}  // namespace ploxa::soup::signalling::testing
