// The TLS connector: a new TLS connection to a host and port, with its timings.
//
// `connect_tls` resolves the host (through an injectable resolver, within the DNS time-out),
// tries the addresses in order (each within the per-address TCP time-out), then performs
// the TLS handshake (within the TLS time-out) against a context that verifies the server's
// certificate and host name. On success it logs at debug level one line with the three
// durations and hands over the stream. The HTTP client's pool calls it for every connection
// it lacks; the signalling WebSocket opens its connection with it too, using
// `websocket_tls_context()`.
//
// Threads: the returned stream's executor is a strand made for it; every later operation on
// the stream must run on that executor (co_spawn onto `stream->get_executor()`), since the
// stream's time-out timer fires there.
//
// TLS contexts trust the system's roots, or instead the PEM certificates of the file named by
// SSL_CERT_FILE and of the files in the directory named by SSL_CERT_DIR, when either is set;
// the variables are read when a context is built. The process-wide contexts are built once,
// on first use, and never torn down.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "ploxa/common_utils/errors/result.h"

namespace ploxa::common_utils::http {

using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

enum class TlsPurpose { Https, WebSocket };  // WebSocket also announces ALPN "http/1.1"

std::shared_ptr<boost::asio::ssl::context> make_tls_context(TlsPurpose purpose);
boost::asio::ssl::context& http_tls_context();
boost::asio::ssl::context& websocket_tls_context();

using ResolveCallback =
    std::function<void(boost::system::error_code, std::vector<boost::asio::ip::tcp::endpoint>)>;
// Resolves host and port; calls the callback once, from any thread.
using Resolver = std::function<void(const boost::asio::any_io_executor&, const std::string& host,
                                    std::uint16_t port, ResolveCallback)>;
Resolver system_resolver();

struct ConnectTimeouts {
  std::chrono::steady_clock::duration dns = std::chrono::seconds(10);
  std::chrono::steady_clock::duration tcp_per_address = std::chrono::seconds(5);
  std::chrono::steady_clock::duration tls = std::chrono::seconds(10);
};

struct ConnectOptions {
  ConnectTimeouts timeouts;
  Resolver resolver;  // empty: the system resolver
  // An outer deadline: no step runs past it, and reaching it is reported as such.
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

struct ConnectionTimings {
  std::chrono::milliseconds dns{0};
  std::chrono::milliseconds tcp{0};
  std::chrono::milliseconds tls{0};
};

struct TlsConnection {
  std::unique_ptr<TlsStream> stream;
  ConnectionTimings timings;
};

struct ConnectError {
  std::string message;  // "missing host", "no addresses resolved", ...
  bool deadline_reached = false;

  std::string text() const { return message; }
  std::string diagnostic() const;
};

// `host` as written in a URL (an IPv6 address in brackets is accepted).
[[nodiscard]] boost::asio::awaitable<errors::Result<TlsConnection, ConnectError>> connect_tls(
    std::string host, std::uint16_t port, boost::asio::ssl::context& tls, ConnectOptions options);

}  // namespace ploxa::common_utils::http
