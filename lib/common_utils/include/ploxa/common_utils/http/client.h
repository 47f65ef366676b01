// The HTTP/1.1 GET client: connection pool, redirects, time-outs and body reading.
//
// `HttpClient::get_text` sends one GET (no body) with the caller's headers, follows up to 10
// redirects (relative locations resolved against the current URL), fails on a status outside
// 200-299 and returns the whole body as UTF-8 text. Every connection is TLS, whatever the
// URL's scheme, and comes from `connect_tls`; after a complete response an open connection
// goes back to the pool and is reused by the next request to the same host and port until
// it has been idle for `pool_idle`.
//
// Safety: header names must be HTTP tokens and values free of control characters (CR and LF
// included); "X-PloxaJoinToken" is sent only to URLs of the first URL's origin; bodies
// larger than `max_body_bytes` fail.
//
// Threads: callable from any number of coroutines on any threads at once; the pool is
// guarded by a mutex and each connection's I/O runs on that connection's own strand.
// `http_client()` is the process-wide instance, made on first use and never destroyed. A
// client of one's own must be destroyed before the io_context its requests ran on, since
// its pooled connections hold that context's sockets.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ploxa/common_utils/errors/http_error.h"
#include "ploxa/common_utils/errors/result.h"
#include "ploxa/common_utils/http/connect_options.h"
#include "ploxa/common_utils/http/io_error.h"

namespace ploxa::common_utils::http {

// (name, value)
using Header = std::pair<std::string, std::string>;
using errors::HttpError;
template <class T>
using HttpResult = errors::Result<T, HttpError>;

struct HttpClientSettings {
  ConnectTimeouts connect;
  // From handing the request over until the response head has arrived (connecting
  // included).
  std::chrono::steady_clock::duration response_head = std::chrono::seconds(30);
  // From the response head until the whole body has arrived: a server that stalls mid-body
  // would otherwise hold the request, and a join behind it, for ever.
  std::chrono::steady_clock::duration body_read = std::chrono::seconds(30);
  std::chrono::steady_clock::duration pool_idle = std::chrono::seconds(90);
  std::size_t max_body_bytes = std::size_t{64} << 20;
  Resolver resolver;                               // empty: the system resolver
  std::shared_ptr<boost::asio::ssl::context> tls;  // null: http_tls_context()
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientSettings settings = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  [[nodiscard]] boost::asio::awaitable<HttpResult<std::string>> get_text(
      std::string url, std::vector<Header> headers);

  // Idle connections currently pooled (for tests and diagnostics).
  std::size_t idle_connections() const;

 private:
  class Impl;
  std::shared_ptr<Impl> impl_;
};

HttpClient& http_client();

// The IoError inside an HttpError, if it holds one.
const IoError* io_error(const HttpError& error);

}  // namespace ploxa::common_utils::http
