// What connecting to a server takes and reports, without the TLS stream itself: time-outs,
// an injectable resolver, the timings of a connection and the failure of one. The HTTP
// client's settings carry these; connector.h holds the connector and its stream.
//
// The TLS contexts are only named here (built and owned by connector.cpp), so that callers
// of the GET client need neither Beast nor the SSL headers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace boost::asio::ssl {
class context;
}  // namespace boost::asio::ssl

namespace ploxa::common_utils::http {

enum class TlsPurpose { Https, WebSocket };  // WebSocket also announces ALPN "http/1.1"

std::shared_ptr<boost::asio::ssl::context> make_tls_context(TlsPurpose purpose);
boost::asio::ssl::context& http_tls_context();
boost::asio::ssl::context& websocket_tls_context();
// Starts OpenSSL (it reads its configuration's path from the environment) and builds the
// process's store and contexts from `process_environment()`, on the caller's thread.
void prepare_tls();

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

struct ConnectError {
  // Which step failed, for callers that word a failure their own way; `Other` carries the
  // resolver's or the TLS library's own text.
  enum class Step : std::uint8_t {
    Other,
    MissingHost,
    DnsTimeout,
    NoAddresses,
    TcpConnect,
    InvalidServerName,
    TlsTimeout
  };

  std::string message;  // "missing host", "no addresses resolved", ...
  bool deadline_reached = false;
  Step step = Step::Other;

  std::string text() const { return message; }
  std::string diagnostic() const;
};

}  // namespace ploxa::common_utils::http
