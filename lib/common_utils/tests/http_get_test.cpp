/*
 * Runs the HTTP client's GET against local TLS servers whose handlers script the replies. A test
 * adjusts settings_ first and then calls get(), which builds the client on first use and drives
 * the request on ioc_ until it ends. The tests then compare error texts and kinds, the requests
 * and connections the server counted, and the captured log. Together they cover redirects, status
 * and body failures, pooling, header checks, timeouts, address fallback and certificate trust.
 */
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "ploxa/common_utils/environment.h"
#include "ploxa/common_utils/http/client.h"
#include "ploxa/common_utils/http/get.h"
#include "ploxa/common_utils/http/headers.h"
#include "ploxa/testing/http_test_server.h"

namespace ploxa::common_utils::http {
namespace {

using namespace std::chrono_literals;
using testing::Reply;
using testing::Request;
using testing::TestServer;

// Certificate and TLS contexts belong to the suite; client, settings, log capture and io_context
// are new for each test.
class HttpGetTest : public ::testing::Test {
 protected:
  // Building a TLS context costs tens of milliseconds: the suite shares one.
  static void SetUpTestSuite() {
    cert_ = new testing::TestCertificate();
    ::setenv("SSL_CERT_FILE", cert_->cert_path.c_str(), 1);
    // Setting the variable is not enough: the context is built from the values last read, so each
    // change is followed by a read.
    ploxa::common_utils::read_process_environment();
    tls_ = new std::shared_ptr<boost::asio::ssl::context>(make_tls_context(TlsPurpose::Https));
    ::setenv("SSL_CERT_FILE", "/nonexistent/ca.pem", 1);
    ploxa::common_utils::read_process_environment();
    untrusting_ =
        new std::shared_ptr<boost::asio::ssl::context>(make_tls_context(TlsPurpose::Https));
    ::unsetenv("SSL_CERT_FILE");
    ploxa::common_utils::read_process_environment();
  }
  static void TearDownTestSuite() {
    delete tls_;
    delete untrusting_;
    delete cert_;
  }
  void SetUp() override {
    // The trusting context is the default; a test of refusal overrides it before its first
    // request.
    settings_.tls = *tls_;
    log::set_subscriber(logs_);
  }
  // Detaches the capture, so that later tests do not log into this one's.
  void TearDown() override { log::set_subscriber(nullptr); }

  // Builds the client on the first call, from the settings as they stand then. A test that changes
  // settings_ after a request must reset client_ first.
  HttpClient& client() {
    if (!client_) client_ = std::make_unique<HttpClient>(settings_);
    return *client_;
  }

  HttpResult<std::string> get(const std::string& url, std::vector<Header> headers = {}) {
    return testing::run(ioc_, client().get_text(url, std::move(headers)));
  }

  // Checks that the result failed with an I/O error of the given kind and returns its text for the
  // caller to compare.
  std::string io_text(const HttpResult<std::string>& result, IoErrorKind kind) {
    EXPECT_FALSE(result);
    // ASSERT macros cannot be used in a function that returns a value, so the early returns keep a
    // failed check from reading a missing error.
    if (result) return {};
    const IoError* io = io_error(result.error());
    EXPECT_NE(io, nullptr) << result.error().diagnostic();
    if (io == nullptr) return {};
    EXPECT_EQ(io->kind, kind) << io->diagnostic();
    return result.error().text();
  }

  static inline testing::TestCertificate* cert_ = nullptr;
  static inline std::shared_ptr<boost::asio::ssl::context>* tls_ = nullptr;
  // Trusts nothing: SSL_CERT_FILE named a file that does not exist.
  static inline std::shared_ptr<boost::asio::ssl::context>* untrusting_ = nullptr;
  // Declared before client_, and so destroyed after it: pooled sockets must not outlive their
  // io_context.
  boost::asio::io_context ioc_;
  HttpClientSettings settings_;
  std::shared_ptr<testing::LogCapture> logs_ = std::make_shared<testing::LogCapture>();
  std::unique_ptr<HttpClient> client_;
};

// "/hops/N" answers with a relative redirect to "/hops/N-1"; "/hops/0" with the body.
Reply redirect_chain(const Request& request) {
  const std::string target(request.target());
  const int left = std::stoi(target.substr(target.rfind('/') + 1));
  if (left == 0) return {200, R"({"ok":true})"};
  // Relative to "/hops/10", "../hops/9" climbs to the root and resolves to "/hops/9".
  return {302, "", {{"Location", "../hops/" + std::to_string(left - 1)}}};
}

TEST_F(HttpGetTest, FollowsUpToTenRelativeRedirects) {
  TestServer server(ioc_, *cert_, redirect_chain);
  struct Row {
    int hops;
    bool ok;
  };
  // Ten redirects is the limit: 10 hops take 11 requests and succeed, while 11 hops stop after 11
  // requests, at the eleventh redirect.
  for (const Row row : {Row{0, true}, Row{10, true}, Row{11, false}}) {
    SCOPED_TRACE(row.hops);
    auto result = get(server.url("/hops/" + std::to_string(row.hops)), {{"X-Test", "kept"}});
    if (row.ok) {
      ASSERT_TRUE(result) << result.error().text();
      EXPECT_EQ(*result, R"({"ok":true})");
    } else {
      EXPECT_EQ(io_text(result, IoErrorKind::Other), "IO error: too many redirects");
    }
  }
  ASSERT_FALSE(server.requests().empty());
  // Checked on every request, so a custom header has to survive each hop within one origin.
  for (const auto& request : server.requests()) EXPECT_EQ(request["X-Test"], "kept");
  // 1 + 11 + 11 requests, all over one pooled connection.
  EXPECT_EQ(server.requests().size(), 23u);
}

TEST_F(HttpGetTest, ReportsStatusAndBodyFailures) {
  // Each path provokes one kind of failure; the fallback serves the oversized body for "/large".
  TestServer server(ioc_, *cert_, [](const Request& request) -> Reply {
    const std::string target(request.target());
    if (target == "/missing") return {404, "nope"};
    if (target == "/teapot") return Reply{.status = 404, .reason = "I'm a teapot"};
    if (target == "/unknown") return Reply{.status = 477, .reason = "Custom"};
    // A redirect without a Location cannot be followed, so it is reported as a plain status error.
    if (target == "/found") return {302, ""};
    if (target == "/large-error") return {500, std::string(100, 'x')};
    // 0xE9 opens a multi-byte UTF-8 sequence, but '!' cannot continue it, hence one invalid byte
    // at index 3.
    if (target == "/latin1") return {200, "caf\xe9!"};
    return {200, std::string(100, 'x')};
  });
  // Both 100-byte bodies exceed this. With "/large-error" the expected text is still the status,
  // which tells more than the size would.
  settings_.max_body_bytes = 50;
  struct Row {
    const char* path;
    IoErrorKind kind;
    const char* text;
  };
  const Row rows[] = {
      {"/missing", IoErrorKind::Other, "IO error: HTTP error: 404 Not Found"},
      {"/found", IoErrorKind::Other, "IO error: HTTP error: 302 Found"},
      // The server's own reason phrase was shown instead of the standard one.
      {"/teapot", IoErrorKind::Other, "IO error: HTTP error: 404 Not Found"},
      {"/unknown", IoErrorKind::Other, "IO error: HTTP error: 477"},
      {"/latin1", IoErrorKind::InvalidData,
       "IO error: invalid utf-8 sequence of 1 bytes from index 3"},
      {"/large-error", IoErrorKind::Other, "IO error: HTTP error: 500 Internal Server Error"},
      {"/large", IoErrorKind::Other, "IO error: response body larger than 50 bytes"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(io_text(get(server.url(row.path)), row.kind), row.text);
  }
}

TEST_F(HttpGetTest, ReusesTheConnectionAndLogsTimingsOnce) {
  TestServer server(ioc_, *cert_, [](const Request&) { return Reply{200, "{}"}; });
  ASSERT_TRUE(get(server.url("/a")));
  ASSERT_TRUE(get(server.url("/b")));
  EXPECT_EQ(server.connections(), 1);
  // Timings belong to setting up a connection, so the reused one adds no second line.
  EXPECT_EQ(logs_->count_containing("HTTP connection timings — dns: "), 1);
  EXPECT_EQ(client().idle_connections(), 1u);
}

// Regression: pooled connections outlived the io_context of their sockets, and a later
// context built at the same address took one of them (a room lookup then hung or was cancelled).
TEST_F(HttpGetTest, AContextsPooledConnectionsCloseWithIt) {
  // The server needs a context and thread of its own, because the client's context is destroyed in
  // each round.
  boost::asio::io_context server_ioc;
  TestServer server(server_ioc, *cert_, [](const Request&) { return Reply{200, "{}"}; });
  // Keeps run() from returning while the server has nothing to do.
  auto serving_guard = boost::asio::make_work_guard(server_ioc);
  std::thread serving([&] { server_ioc.run(); });
  // An optional builds its value in the same storage each time, so the second context gets the
  // address of the first, which is the case being tested.
  std::optional<boost::asio::io_context> context;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    context.emplace();
    EXPECT_TRUE(testing::run(*context, client().get_text(server.url("/a"), {})));
    EXPECT_EQ(client().idle_connections(), 1u);
    context.reset();
    // The client lives on across rounds, so its pool has to notice the context's end by itself.
    EXPECT_EQ(client().idle_connections(), 0u);
  }
  serving_guard.reset();
  server_ioc.stop();
  serving.join();
}

TEST_F(HttpGetTest, ReconnectsWhenThePooledConnectionWasClosed) {
  TestServer server(ioc_, *cert_, [](const Request&) { return Reply{200, "{}", {}, false, true}; });
  ASSERT_TRUE(get(server.url("/a")));
  ASSERT_TRUE(get(server.url("/b")));
  // The second request must open a new connection instead of failing on the closed one, and its
  // timings are logged again.
  EXPECT_EQ(server.connections(), 2);
  EXPECT_EQ(logs_->count_containing("HTTP connection timings"), 2);
}

TEST_F(HttpGetTest, RefusesHeadersThatCouldSplitTheRequest) {
  TestServer server(ioc_, *cert_, [](const Request&) { return Reply{200, "{}"}; });
  struct Row {
    const char* name;
    Header header;
  };
  // The NUL row passes an explicit length, since a string built from the bare literal would end at
  // the NUL.
  const Row rows[] = {
      {"CR LF in value", {"X-PloxaJoinToken", "abc\r\nX-Evil: 1"}},
      {"LF in value", {"X-PloxaSessionId", "abc\nx"}},
      {"NUL in value", {"X-A", std::string("a\0b", 3)}},
      {"space in name", {"X Bad", "v"}},
      {"colon in name", {"X-Bad:", "v"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    io_text(get(server.url("/"), {row.header}), IoErrorKind::InvalidInput);
  }
  // No connection at all: the headers are refused before the client contacts the server.
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(HttpGetTest, DropsTheJoinTokenOnRedirectToAnotherOrigin) {
  // Declared first because the other server's handler refers to it.
  TestServer other(ioc_, *cert_, [](const Request&) { return Reply{200, "{}"}; });
  TestServer first(ioc_, *cert_, [&](const Request& request) -> Reply {
    if (request.target() == "/same") return {302, "", {{"Location", "/end"}}};
    if (request.target() == "/away") return {307, "", {{"Location", other.url("/end")}}};
    return {200, "{}"};
  });
  // One ordinary header and one secret travel together, to show that the redirect drops the secret
  // alone.
  const std::vector<Header> headers = {{"X-PloxaAboutClient", "{}"},
                                       headers::meeting_join_token("secret-token")};
  ASSERT_TRUE(get(first.url("/same"), headers));
  ASSERT_EQ(first.requests().size(), 2u);
  // Request 0 is the redirect itself; request 1 is "/end" on the same origin, which may still have
  // the token.
  EXPECT_EQ(first.requests()[1]["X-PloxaJoinToken"], "secret-token");

  ASSERT_TRUE(get(first.url("/away"), headers));
  ASSERT_EQ(other.requests().size(), 1u);
  // A different server is a different origin. The token must be missing there, while the ordinary
  // header below still arrives.
  EXPECT_EQ(other.requests()[0].count("X-PloxaJoinToken"), 0u);
  EXPECT_EQ(other.requests()[0]["X-PloxaAboutClient"], "{}");
}

TEST_F(HttpGetTest, TimesOutWaitingForTheResponseHead) {
  TestServer server(ioc_, *cert_, [](const Request&) { return Reply{200, "", {}, true}; });
  // Short, so that the test ends quickly; it must be set before get() builds the client.
  settings_.response_head = 60ms;
  EXPECT_EQ(io_text(get(server.url("/")), IoErrorKind::TimedOut), "IO error: request timeout");
}

TEST_F(HttpGetTest, TimesOutWaitingForAStalledBody) {
  // A server that sent its head and stopped mid-body held the request, and a join, for ever.
  TestServer server(ioc_, *cert_, [](const Request&) {
    Reply reply{200, R"({"partial":)"};
    reply.stall_body = true;
    return reply;
  });
  // A limit separate from the one for the head, which has already arrived when the body stalls.
  settings_.body_read = 60ms;
  EXPECT_EQ(io_text(get(server.url("/")), IoErrorKind::TimedOut), "IO error: request timeout");
}

TEST_F(HttpGetTest, ConnectorStepsHaveTheirOwnTimeouts) {
  // Accepts TCP but never speaks TLS.
  boost::asio::ip::tcp::acceptor silent(ioc_, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto silent_port = silent.local_endpoint().port();
  // Keeps the accepted connection open and silent until the test ends, so that the TLS step is
  // what runs out of time.
  boost::asio::ip::tcp::socket held(ioc_);
  silent.async_accept(held, [](boost::system::error_code) {});

  settings_.connect.tls = 40ms;
  EXPECT_EQ(get("https://127.0.0.1:" + std::to_string(silent_port) + "/").error().text(),
            "GET failed: deadline has elapsed");

  // Drops the client so that the next get() builds one with the new settings.
  client_.reset();
  settings_.connect.dns = 20ms;
  // Never calls its callback, so that the lookup ends by the DNS deadline alone.
  settings_.resolver = [](const auto&, const std::string&, std::uint16_t, ResolveCallback) {};
  EXPECT_EQ(get("https://never.invalid/").error().text(), "GET failed: deadline has elapsed");

  client_.reset();
  settings_.resolver = [](const auto&, const std::string&, std::uint16_t, ResolveCallback done) {
    // A lookup that succeeds with an empty list has its own message, distinct from a timeout.
    done({}, {});
  };
  EXPECT_EQ(get("https://nothing.invalid/").error().text(), "GET failed: no addresses resolved");
}

TEST_F(HttpGetTest, TriesTheNextAddressWhenOneRefuses) {
  TestServer server(ioc_, *cert_, [](const Request&) { return Reply{200, "{}"}; });
  // Binding port 0 and closing again yields a port on which nothing listens, so connecting to it
  // is refused.
  boost::asio::ip::tcp::acceptor closed(ioc_, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const boost::asio::ip::tcp::endpoint refused = closed.local_endpoint();
  closed.close();
  const boost::asio::ip::tcp::endpoint good(boost::asio::ip::make_address("127.0.0.1"),
                                            server.port());
  settings_.resolver = [&](const auto&, const std::string&, std::uint16_t, ResolveCallback done) {
    // The refusing address comes first; success shows that the client went on to the second.
    done({}, {refused, good});
  };
  ASSERT_TRUE(get("https://localhost:" + std::to_string(server.port()) + "/"));

  client_.reset();
  settings_.resolver = [&](const auto&, const std::string&, std::uint16_t, ResolveCallback done) {
    done({}, {refused});
  };
  EXPECT_EQ(get("https://localhost/").error().text(),
            "GET failed: failed to connect to any address");
}

TEST_F(HttpGetTest, RefusesAnUntrustedCertificate) {
  TestServer server(ioc_, *cert_, [](const Request&) { return Reply{200, "{}"}; });
  settings_.tls = *untrusting_;
  auto result = get(server.url("/"));
  ASSERT_FALSE(result);
  // A failed handshake counts as a failed GET, not as an I/O error.
  EXPECT_TRUE(result.error().holds<HttpError::Get>()) << result.error().diagnostic();
  // The handshake fails before the request is sent, so an untrusted server sees none of its
  // headers.
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(HttpGetTest, ReportsUnusableUrls) {
  struct Row {
    const char* url;
    const char* text;
  };
  // The first text does not parse as a URL. The second does, but has no host to connect to, and
  // fails at a later step with another prefix.
  const Row rows[] = {
      {"not a url", "IO error: invalid URL: "},
      {"mailto:someone@example.com", "GET failed: missing host"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    auto result = get(row.url);
    ASSERT_FALSE(result);
    // Compares the beginning alone, because the parser's own wording follows the prefix.
    EXPECT_TRUE(result.error().text().starts_with(row.text)) << result.error().text();
  }
}

}  // namespace
}  // namespace ploxa::common_utils::http
