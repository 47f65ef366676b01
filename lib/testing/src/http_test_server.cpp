/*
 * Builds a short-lived certificate with OpenSSL and serves HTTPS with it on a loopback port. The
 * server's constructor loads the certificate and spawns an accept loop, which spawns one coroutine
 * per connection; each of these reads requests, records them and writes what the handler returns.
 * Nothing is served until the caller runs the io_context, and the coroutines use the server's
 * members, so the server must outlive any further run of that context.
 */
#include "ploxa/testing/http_test_server.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <cstdio>

namespace ploxa::common_utils::http::testing {

namespace {

// Hands `write` an in-memory BIO and returns what it wrote. The data pointer refers to the BIO's
// own memory, so the string is copied out before the BIO is freed.
template <class F>
std::string to_pem(F write) {
  BIO* bio = BIO_new(BIO_s_mem());
  write(bio);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return out;
}

}  // namespace

TestCertificate::TestCertificate() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Starts a minute in the past to tolerate small clock differences, and ends an hour after
  // construction.
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  // Clients match the host against these names; url() uses the IP address, so the IP entry is the
  // one it depends on.
  X509_EXTENSION* san =
      X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  X509_add_ext(cert, san, -1);
  X509_EXTENSION_free(san);
  // Signs last, because the signature covers all the fields and the extension set above.
  X509_sign(cert, key, EVP_sha256());
  cert_pem = to_pem([&](BIO* bio) { PEM_write_bio_X509(bio, cert); });
  key_pem = to_pem(
      [&](BIO* bio) { PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
  X509_free(cert);
  EVP_PKEY_free(key);
  char path[] = "/tmp/ploxa_http_test_cert_XXXXXX";
  const int fd = ::mkstemp(path);
  // mkstemp replaces the X's in place, so the path is taken only after the call.
  cert_path = path;
  [[maybe_unused]] auto written = ::write(fd, cert_pem.data(), cert_pem.size());
  ::close(fd);
}

TestCertificate::~TestCertificate() {
  std::remove(cert_path.c_str());
}

// Port 0 lets the system choose a free port, which port() then reads from the acceptor.
TestServer::TestServer(asio::io_context& ioc, const TestCertificate& cert,
                       std::function<Reply(const Request&)> handler)
    : tls_(asio::ssl::context::tls_server),
      acceptor_(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
      handler_(std::move(handler)) {
  tls_.use_certificate_chain(asio::buffer(cert.cert_pem));
  tls_.use_private_key(asio::buffer(cert.key_pem), asio::ssl::context::pem);
  asio::co_spawn(ioc, accept_loop(), asio::detached);
}

std::uint16_t TestServer::port() const {
  return acceptor_.local_endpoint().port();
}

std::string TestServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port()) + path;
}

asio::awaitable<void> TestServer::accept_loop() {
  while (true) {
    boost::system::error_code ec;
    auto socket = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    // The first accept error, such as a closed acceptor, ends the loop.
    if (ec) co_return;
    ++connections_;
    asio::co_spawn(acceptor_.get_executor(), session(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> TestServer::session(tcp::socket socket) {
  beast::ssl_stream<tcp::socket> stream(std::move(socket), tls_);
  boost::system::error_code ec;
  co_await stream.async_handshake(asio::ssl::stream_base::server,
                                  asio::redirect_error(asio::use_awaitable, ec));
  // Lives outside the loop because a read may take in bytes of the next request, which the next
  // pass needs. A failed handshake leaves `ec` set and the loop is not entered.
  beast::flat_buffer buffer;
  while (!ec) {
    Request request;
    co_await bhttp::async_read(stream, buffer, request,
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    requests_.push_back(request);
    Reply reply = handler_(request);
    // The request is already recorded, so a test can still see it. Waiting keeps the stream alive
    // and the connection open without an answer.
    if (reply.hang) {
      asio::steady_timer forever(stream.get_executor(), std::chrono::hours(1));
      co_await forever.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      co_return;
    }
    bhttp::response<bhttp::string_body> response(static_cast<bhttp::status>(reply.status), 11);
    if (!reply.reason.empty()) response.reason(reply.reason);
    for (const auto& [name, value] : reply.headers) response.set(name, value);
    response.body() = reply.body;
    response.keep_alive(!reply.close);
    response.prepare_payload();
    // Must follow prepare_payload(), which sets the length to the real size. A 10-byte body is
    // declared as 1034 bytes, leaving the client waiting for 1024 more.
    if (reply.stall_body) response.content_length(reply.body.size() + 1024);
    co_await bhttp::async_write(stream, response, asio::redirect_error(asio::use_awaitable, ec));
    if (reply.stall_body) {
      asio::steady_timer forever(stream.get_executor(), std::chrono::hours(1));
      co_await forever.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      co_return;
    }
    // Returning destroys the stream and with it the socket; otherwise the loop reads the next
    // request on the same connection.
    if (reply.close) co_return;
  }
}

}  // namespace ploxa::common_utils::http::testing
