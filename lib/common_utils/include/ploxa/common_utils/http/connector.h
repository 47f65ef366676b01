// The TLS connector: a new TLS connection to a host and port, with its timings.
//
// `connect_tls` resolves the host (through an injectable resolver, within the DNS time-out),
// tries the addresses in order (each within the per-address TCP time-out), then performs
// the TLS handshake (within the TLS time-out) against a context that verifies the server's
// certificate and host name. On success it hands over the stream with the three durations,
// which each caller logs in its own words; a failure names the step that failed. The HTTP
// client's pool calls it for every connection it lacks; the signalling WebSocket opens its
// connection with it too, using `websocket_tls_context()`.
//
// Threads: the returned stream's executor is a strand made for it; every later operation on
// the stream must run on that executor (co_spawn onto `stream->get_executor()`), since the
// stream's time-out timer fires there.
//
// TLS contexts trust the system's roots, or instead the PEM certificates of the file named by
// SSL_CERT_FILE and of the files in the directory named by SSL_CERT_DIR, when either is set;
// the variables are read when a context is built. A directory of hashed names (as c_rehash
// and update-ca-certificates make them) is searched by hash when a verification needs an
// issuer, so only its hashed names count; any other directory is read whole. The process-wide contexts are built once,
// on first use, and never torn down.
//
// This is the one HTTP header that carries Beast and SSL: its users (the HTTP client's
// sources, the signalling WebSocket) run Beast streams over the connection anyway. Callers
// of the GET client see only connect_options.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "ploxa/common_utils/errors/result.h"
#include "ploxa/common_utils/http/connect_options.h"

namespace ploxa::common_utils::http {

using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

struct TlsConnection {
  std::unique_ptr<TlsStream> stream;
  ConnectionTimings timings;
};

// `host` as written in a URL (an IPv6 address in brackets is accepted).
[[nodiscard]] boost::asio::awaitable<errors::Result<TlsConnection, ConnectError>> connect_tls(
    std::string host, std::uint16_t port, boost::asio::ssl::context& tls, ConnectOptions options);

}  // namespace ploxa::common_utils::http
