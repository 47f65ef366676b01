/*
 * Exercises the TLS connector and the pooled HTTP client against a local server with a test
 * certificate. The trust source comes from environment variables through a snapshot, so the tests
 * set a variable, read the environment, build the context, then unset the variable and read again.
 * That order keeps one test's settings out of the next. Connections then show whether the context
 * trusts the server, checks its name and survives use from several threads.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "ploxa/common_utils/environment.h"
#include "ploxa/common_utils/http/client.h"
#include "ploxa/common_utils/http/connector.h"
#include "ploxa/testing/http_test_server.h"

namespace ploxa::common_utils::http {
namespace {

namespace asio = boost::asio;
using testing::Reply;
using testing::Request;
using testing::TestServer;

// The room lookup and the signalling connection each read the certificate folder, the slow
// part of a first join.
TEST(ConnectorTest, TheEnginesContextsShareOneReadingOfTheTrustedCertificates) {
  // Compares store pointers: equal addresses mean one shared store, not two stores with the same
  // content.
  EXPECT_EQ(SSL_CTX_get_cert_store(http_tls_context().native_handle()),
            SSL_CTX_get_cert_store(websocket_tls_context().native_handle()));
}

// SSL_CERT_DIR: every certificate file of the directory is trusted, other files are skipped.
TEST(ConnectorTest, TrustsTheCertificatesOfSslCertDir) {
  const testing::TestCertificate cert;
  // The process id keeps test processes that run at the same time out of each other's directory.
  const auto dir =
      std::filesystem::temp_directory_path() / ("ploxa_http_dir_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "README") << "not a certificate\n";
  std::filesystem::copy_file(cert.cert_path, dir / "test.pem");
  ::setenv("SSL_CERT_DIR", dir.c_str(), 1);
  ploxa::common_utils::read_process_environment();
  auto tls = make_tls_context(TlsPurpose::WebSocket);
  ::unsetenv("SSL_CERT_DIR");
  ploxa::common_utils::read_process_environment();
  // The directory can go before the first connection because its certificates were loaded when the
  // context was made.
  std::filesystem::remove_all(dir);

  asio::io_context ioc;
  TestServer server(ioc, cert, [](const Request&) { return Reply{200, "{}"}; });
  auto connected = testing::run(ioc, connect_tls("127.0.0.1", server.port(), *tls, {}));
  ASSERT_TRUE(connected) << connected.error().text();
  EXPECT_NE(connected->stream, nullptr);

  auto by_name = testing::run(ioc, connect_tls("localhost", server.port(), *tls, {}));
  EXPECT_TRUE(by_name) << "the certificate names localhost too";

  // The right server under a name its certificate does not carry is refused.
  ConnectOptions elsewhere;
  // Resolves whatever name is asked for to the running server, so that the name check is what
  // fails, not the lookup.
  elsewhere.resolver = [&](const auto&, const std::string&, std::uint16_t, ResolveCallback done) {
    done({}, {{asio::ip::make_address("127.0.0.1"), server.port()}});
  };
  auto mismatch = testing::run(ioc, connect_tls("other.example", server.port(), *tls, elsewhere));
  ASSERT_FALSE(mismatch);
  EXPECT_NE(mismatch.error().text().find("certificate verify failed"), std::string::npos)
      << mismatch.error().text();

  auto bad_name = testing::run(ioc, connect_tls("bad name!", server.port(), *tls, {}));
  ASSERT_FALSE(bad_name);
}

// A hashed SSL_CERT_DIR (the system's) is searched when a handshake needs an issuer, not read
// whole when the context is made: a certificate linked in after that is found.
TEST(ConnectorTest, SearchesAHashedSslCertDirWhenAnIssuerIsNeeded) {
  const testing::TestCertificate cert;
  const auto dir =
      std::filesystem::temp_directory_path() / ("ploxa_http_hashed_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  BIO* bio = BIO_new_mem_buf(cert.cert_pem.data(), static_cast<int>(cert.cert_pem.size()));
  X509* x509 = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(x509, nullptr);
  char hash[16];
  // OpenSSL looks an issuer up under its subject name hash, as eight hexadecimal digits followed
  // by ".0".
  std::snprintf(hash, sizeof hash, "%08lx", X509_subject_name_hash(x509));
  X509_free(x509);
  // A file named like a hash entry makes the directory look hashed before the context is made,
  // though it holds no certificate.
  std::ofstream(dir / "00000000.0") << "not a certificate\n";
  ::setenv("SSL_CERT_DIR", dir.c_str(), 1);
  ploxa::common_utils::read_process_environment();
  auto tls = make_tls_context(TlsPurpose::Https);
  ::unsetenv("SSL_CERT_DIR");
  ploxa::common_utils::read_process_environment();
  // Copied after the context exists: a context that had read the directory whole at the start
  // would not trust the server.
  std::filesystem::copy_file(cert.cert_path, dir / (std::string(hash) + ".0"));

  asio::io_context ioc;
  TestServer server(ioc, cert, [](const Request&) { return Reply{200, "{}"}; });
  auto connected = testing::run(ioc, connect_tls("127.0.0.1", server.port(), *tls, {}));
  // Removed after the handshake, which searches it, and before the assertion, so that a failure
  // leaves nothing behind.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(connected) << connected.error().text();
}

// Many GETs at once from several threads share the pool without losing a request.
TEST(ConnectorTest, ConcurrentGetsFromSeveralThreads) {
  const testing::TestCertificate cert;
  // Declared first: pooled connections must be destroyed before their io_context.
  asio::io_context client_ioc;
  ::setenv("SSL_CERT_FILE", cert.cert_path.c_str(), 1);
  ploxa::common_utils::read_process_environment();
  HttpClient client(HttpClientSettings{.tls = make_tls_context(TlsPurpose::Https)});
  ::unsetenv("SSL_CERT_FILE");
  ploxa::common_utils::read_process_environment();

  asio::io_context server_ioc;
  // Echoing the target lets a client notice a response that was meant for another request.
  TestServer server(server_ioc, cert, [](const Request& request) {
    return Reply{200, std::string(request.target())};
  });
  std::thread server_thread([&] { server_ioc.run(); });

  constexpr int kRequests = 16;
  std::atomic<int> succeeded{0};
  std::atomic<int> done{0};
  for (int i = 0; i < kRequests; ++i) {
    asio::co_spawn(
        client_ioc,
        [&, i]() -> asio::awaitable<void> {
          const std::string path = "/r" + std::to_string(i);
          for (int round = 0; round < 3; ++round) {
            auto body = co_await client.get_text(server.url(path), {});
            if (body && *body == path) ++succeeded;
          }
          ++done;
        },
        asio::detached);
  }
  std::vector<std::thread> workers;
  // Started after the coroutines are queued, because run() returns at once when it has no work.
  // For the same reason the threads end by themselves when the requests are finished.
  for (int t = 0; t < 3; ++t) workers.emplace_back([&] { client_ioc.run(); });
  for (auto& worker : workers) worker.join();
  // The client side has finished by now, so stopping the server cuts off no request.
  server_ioc.stop();
  server_thread.join();

  EXPECT_EQ(done.load(), kRequests);
  // 16 coroutines with 3 rounds each make 48 successes.
  EXPECT_EQ(succeeded.load(), 3 * kRequests);
  // A coroutine waits for one response before its next request, so at most 16 are in flight and
  // reuse must keep connections within that number.
  EXPECT_LE(server.connections(), kRequests);
}

}  // namespace
}  // namespace ploxa::common_utils::http
