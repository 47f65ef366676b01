// Opening the WebSocket channel: each failed connection step is reported in the channel's own
// words. Every address is on loopback; the names are answered by a test resolver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include <boost/asio/ip/tcp.hpp>

#include "ploxa/common_utils/http/connector.h"
#include "ploxa/common_utils/runtime/runtime.h"
#include "ploxa/soup/signalling/signal_channel.h"
#include "ploxa/testing/http_test_server.h"
#include "ploxa/testing/watchdog.h"

namespace ploxa::soup::signalling::testing {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using common_utils::http::ConnectOptions;
using common_utils::http::ResolveCallback;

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
  auto tls = common_utils::http::make_tls_context(common_utils::http::TlsPurpose::WebSocket);
  ::unsetenv("SSL_CERT_FILE");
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

}  // namespace
}  // namespace ploxa::soup::signalling::testing
