// A local HTTPS server for the HTTP tests: a throwaway self-signed certificate made in
// memory (only the certificate is written to a temp file, for SSL_CERT_FILE), and a Beast
// server on 127.0.0.1 whose answers come from a handler.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/http.hpp>

#include "ploxa/common_utils/log/log.h"
#include "ploxa/testing/watchdog.h"

namespace ploxa::common_utils::http::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;

struct TestCertificate {
  std::string cert_pem;
  std::string key_pem;
  std::string cert_path;  // the certificate alone, in a temp file

  TestCertificate();
  ~TestCertificate();
  TestCertificate(const TestCertificate&) = delete;
  TestCertificate& operator=(const TestCertificate&) = delete;
};

struct Reply {
  unsigned status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool hang = false;        // never answer
  bool close = false;       // answer, then close the connection
  std::string reason;       // empty: the standard reason phrase
  bool stall_body = false;  // send the head and the body, declared a kilobyte longer, then nothing
};

using Request = bhttp::request<bhttp::string_body>;

class TestServer {
 public:
  TestServer(asio::io_context& ioc, const TestCertificate& cert,
             std::function<Reply(const Request&)> handler);

  std::uint16_t port() const;
  std::string url(const std::string& path) const;
  int connections() const { return connections_; }
  const std::vector<Request>& requests() const { return requests_; }

 private:
  asio::awaitable<void> accept_loop();
  asio::awaitable<void> session(tcp::socket socket);

  asio::ssl::context tls_;
  tcp::acceptor acceptor_;
  std::function<Reply(const Request&)> handler_;
  int connections_ = 0;
  std::vector<Request> requests_;
};

// Collects log events; installed for the life of the object.
class LogCapture : public log::Subscriber {
 public:
  bool enabled(log::Level, std::string_view) const noexcept override { return true; }
  void on_event(const log::Event& event, const log::SpanPtr&) noexcept override {
    std::lock_guard lock(mutex_);
    events_.push_back({event.level, std::string(event.message)});
  }
  int count_containing(std::string_view text) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& e : events_) n += e.second.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e.second);
    return out;
  }

 private:
  mutable std::mutex mutex_;  // guards events_
  std::vector<std::pair<log::Level, std::string>> events_;
};

// Runs `work` on `ioc` until it completes; the servers keep their loops for the next run.
// A run that has not finished after 20 s ends the test program.
template <class T>
T run(asio::io_context& ioc, asio::awaitable<T> work) {
  ploxa::testing::Watchdog watchdog("an HTTP test exchange", std::chrono::seconds(20));
  auto wrapped = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> {
    co_return co_await std::move(inner);
  };
  std::optional<T> result;
  asio::co_spawn(ioc, wrapped(std::move(work)),
                 [&](std::exception_ptr error, std::optional<T> value) {
                   if (error) std::rethrow_exception(error);
                   result = std::move(value);
                   ioc.stop();
                 });
  ioc.restart();
  ioc.run();
  return std::move(*result);
}

}  // namespace ploxa::common_utils::http::testing
