#include <atomic>
#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "ploxa/common_utils/errors/diagnostic.h"
#include "ploxa/common_utils/http/connector.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/common_utils/runtime/run_on.h"
#include "ploxa/common_utils/sync/async_lock.h"
#include "ploxa/common_utils/timers/task.h"
#include "ploxa/common_utils/url/parse.h"
#include "ploxa/soup/signalling/message_limits.h"
#include "ploxa/soup/signalling/signal_channel.h"
#include "ploxa/soup/signalling/state.h"
#include "ploxa/wire_json/wire_json.h"

namespace ploxa::soup::signalling {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using common_utils::http::TlsStream;
using common_utils::runtime::run_on;
using nlohmann::json;

namespace {
constexpr auto kHandshakeTimeout = std::chrono::seconds(10);
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

SignalChannelError connection_failed(std::string text) {
  return SignalChannelError::connection_failed(std::move(text));
}

// The signalling channel words the connector's failures its own way.
std::string connect_failure_text(const common_utils::http::ConnectError& error) {
  using Step = common_utils::http::ConnectError::Step;
  switch (error.step) {
    case Step::MissingHost:
      return "missing host";
    case Step::DnsTimeout:
      return "DNS timeout";
    case Step::NoAddresses:
      return "no addresses resolved";
    case Step::TcpConnect:
      return "TCP connect failed";
    case Step::InvalidServerName:
      return "invalid DNS name";
    case Step::TlsTimeout:
      return "TLS timeout";
    case Step::Other:
      break;
  }
  return error.message;
}

// Errors after which the socket is gone for good.
bool is_closed_error(const beast::error_code& ec) {
  return ec == websocket::error::closed || ec == asio::error::eof ||
         ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
         ec == asio::error::not_connected || ec == asio::error::operation_aborted ||
         ec == asio::ssl::error::stream_truncated || ec == beast::error::timeout;
}
}  // namespace

// One connection: the TLS stream, the WebSocket over it and the lock that keeps frames whole.
struct WsConnection {
  explicit WsConnection(std::unique_ptr<TlsStream> stream)
      : tls(std::move(stream)), ws(*tls), executor(tls->get_executor()) {}

  std::unique_ptr<TlsStream> tls;
  websocket::stream<TlsStream&> ws;
  asio::any_io_executor executor;
  common_utils::sync::AsyncMutex<int> write_lock;
  std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);
  // Set once the last signal is to be written; the send task writes nothing more.
  std::atomic<bool> refusing = false;
  // The outbound queue's receiving end; closing it lets the send task write what is queued
  // and end.
  std::shared_ptr<common_utils::runtime::mpsc::UnboundedReceiver<json>> queue;

  // Runs on `executor`.
  asio::awaitable<beast::error_code> write(std::string text, bool binary) {
    ws.binary(binary);
    auto [ec, n] = co_await ws.async_write(asio::buffer(text), use_tuple);
    (void)n;
    co_return ec;
  }
};

namespace {

struct Frame {
  beast::error_code ec;
  bool text = false;
  std::string data;
};

asio::awaitable<Frame> read_frame(std::shared_ptr<WsConnection> c) {
  beast::flat_buffer buffer;
  auto [ec, n] = co_await c->ws.async_read(buffer, use_tuple);
  (void)n;
  co_return Frame{ec, c->ws.got_text(), beast::buffers_to_string(buffer.data())};
}

using EventSender = common_utils::runtime::mpsc::UnboundedSender<SignalChannelEvent>;

void report_failure(const EventSender& events) {
  if (events.send(ChannelFailed{})) {
    PLOXA_ERROR(kLogTarget, "failed to notify signalling of socket failure");
  }
}

asio::awaitable<void> receive_task(std::shared_ptr<WsConnection> c, EventSender events) {
  for (;;) {
    Frame frame = co_await run_on(c->executor, read_frame(c));
    if (frame.ec) {
      // Our own close ends reading quietly.
      if (c->closed->load()) co_return;
      if (frame.ec == websocket::error::closed) {
        PLOXA_DEBUG(kLogTarget, "WebSocket closed by remote");
      } else {
        PLOXA_ERROR(kLogTarget, "failed to receive websocket message: {}", frame.ec.message());
      }
      // A server that closes or a socket that fails is a lost connection: recover it. The
      // WebSocket cannot be read after any error, so reading ends here.
      report_failure(events);
      co_return;
    }
    if (!frame.text) continue;
    auto value = wire_json::parse_json(frame.data);
    if (!value) {
      PLOXA_ERROR(kLogTarget, "Invalid message contents: {}",
                  common_utils::errors::debug_quote(frame.data));
      PLOXA_ERROR(kLogTarget, "Incoming message is not valid JSON: {}",
                  value.error().debug_string());
      continue;
    }
    if (events.send(ChannelMessage{std::move(*value)})) {
      PLOXA_ERROR(kLogTarget, "Failed to forward JSON message: {}", "SendError { .. }");
    }
  }
}

asio::awaitable<void> send_task(std::shared_ptr<WsConnection> c) {
  auto queue = c->queue;
  for (;;) {
    auto value = co_await queue->recv();
    if (!value) co_return;
    if (c->closed->load()) {
      queue->close();
      co_return;
    }
    auto guard = co_await c->write_lock.lock();
    // Nothing queued follows the connection's last signal.
    if (c->refusing.load()) co_return;
    const auto ec = co_await run_on(c->executor, c->write(value->dump(), true));
    if (!ec) continue;
    PLOXA_ERROR(kLogTarget, "failed to send message on websocket: {}", ec.message());
    if (is_closed_error(ec)) co_return;
  }
}

asio::awaitable<beast::error_code> handshake(std::shared_ptr<WsConnection> c, std::string host,
                                             std::string target) {
  c->ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                   websocket::stream_base::none(), false});
  c->ws.read_message_max(kMaxMessageBytes);
  auto [ec] = co_await c->ws.async_handshake(host, target, use_tuple);
  co_return ec;
}

asio::awaitable<beast::error_code> close_socket(std::shared_ptr<WsConnection> c) {
  auto [ec] = co_await c->ws.async_close(websocket::close_code::normal, use_tuple);
  co_return ec;
}

asio::awaitable<beast::error_code> drop_socket(std::shared_ptr<WsConnection> c) {
  beast::error_code ec;
  beast::get_lowest_layer(c->ws).socket().close(ec);
  co_return ec;
}

// Should a close be cancelled before it dropped the socket, the socket still goes (on its
// strand), and the tasks that wait on it end with it, quietly.
struct DropOnUnwind {
  explicit DropOnUnwind(std::shared_ptr<WsConnection> connection) : c(std::move(connection)) {}
  DropOnUnwind(const DropOnUnwind&) = delete;
  DropOnUnwind& operator=(const DropOnUnwind&) = delete;
  ~DropOnUnwind() {
    if (!c) return;
    c->closed->store(true);
    auto executor = c->executor;
    asio::post(executor, [c = std::move(c)] {
      beast::error_code ec;
      beast::get_lowest_layer(c->ws).socket().close(ec);
    });
  }

  std::shared_ptr<WsConnection> c;
};

// The close frame and the server's answer, after any write in progress.
asio::awaitable<beast::error_code> close_handshake(std::shared_ptr<WsConnection> c) {
  auto guard = co_await c->write_lock.lock();
  co_return co_await run_on(c->executor, close_socket(c));
}

// Waits for a task that should end by itself; aborts it if it has not within `limit`.
asio::awaitable<void> finish(common_utils::runtime::JoinHandle task,
                             common_utils::timers::Duration limit) {
  auto joined = co_await common_utils::timers::platform_independent_timeout(limit, task.join());
  if (!joined) task.abort();
}

}  // namespace

WsSignalChannel::~WsSignalChannel() = default;

asio::awaitable<ChannelResult<std::pair<OutboundSender, ChannelEvents>>> WsSignalChannel::open(
    std::string url) {
  using common_utils::errors::fail;
  auto parsed = common_utils::url::parse_url(url);
  if (!parsed)
    co_return fail(connection_failed(std::string(common_utils::url::describe(parsed.error()))));
  const std::string host(parsed->encoded_host());
  if (host.empty()) co_return fail(connection_failed("missing host"));
  std::uint16_t port = 0;
  if (parsed->has_port()) {
    port = parsed->port_number();
  } else if (auto known = common_utils::url::default_port(parsed->scheme())) {
    port = *known;
  } else {
    co_return fail(connection_failed("missing port"));
  }
  // TLS always, whatever the scheme.
  auto connected = co_await common_utils::http::connect_tls(
      host, port, tls_ ? *tls_ : common_utils::http::websocket_tls_context(), connect_);
  if (!connected) co_return fail(connection_failed(connect_failure_text(connected.error())));
  PLOXA_DEBUG(kLogTarget,
              "Signalling: new connection established, timings — dns: {}, tcp: {}, tls: {}",
              connected->timings.dns.count(), connected->timings.tcp.count(),
              connected->timings.tls.count());
  beast::get_lowest_layer(*connected->stream).expires_never();
  auto connection = std::make_shared<WsConnection>(std::move(connected->stream));

  const auto started = std::chrono::steady_clock::now();
  std::string target(parsed->encoded_resource());
  if (target.empty()) target = "/";
  auto shaken = co_await common_utils::timers::platform_independent_timeout(
      kHandshakeTimeout,
      run_on(connection->executor,
             handshake(connection, std::string(parsed->encoded_host_and_port()), target)));
  if (!shaken) {
    (void)co_await run_on(connection->executor, drop_socket(connection));
    co_return fail(connection_failed("WebSocket timeout"));
  }
  if (*shaken) {
    (void)co_await run_on(connection->executor, drop_socket(connection));
    co_return fail(connection_failed("WebSocket handshake failed"));
  }
  PLOXA_DEBUG(kLogTarget, "signalling: WebSocket handshake complete, duration: {}",
              std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - started)
                  .count());

  auto [event_sender, event_receiver] =
      common_utils::runtime::mpsc::unbounded_channel<SignalChannelEvent>();
  connection_tasks_.push_back(
      common_utils::runtime::spawn(receive_task(connection, std::move(event_sender))));
  auto [outbound, queue] = common_utils::runtime::mpsc::unbounded_channel<json>();
  connection->queue =
      std::make_shared<common_utils::runtime::mpsc::UnboundedReceiver<json>>(std::move(queue));
  send_task_ = common_utils::runtime::spawn(send_task(connection));
  sink_ = std::move(connection);
  co_return std::pair<OutboundSender, ChannelEvents>(std::move(outbound),
                                                     std::move(event_receiver));
}

asio::awaitable<ChannelResult<void>> WsSignalChannel::send_now(const json& value) {
  co_return co_await send_text(value, false);
}

asio::awaitable<ChannelResult<void>> WsSignalChannel::send_last(const json& value) {
  co_return co_await send_text(value, true);
}

asio::awaitable<ChannelResult<void>> WsSignalChannel::send_text(const json& value, bool last) {
  using common_utils::errors::fail;
  auto connection = sink_;
  if (!connection) co_return fail(SignalChannelError::no_available_web_socket());
  if (last) {
    // Refused from here; the send task drops what it already took once it has the lock.
    connection->refusing.store(true);
    connection->queue->close();
  }
  beast::error_code ec;
  {
    // After any frame being written, which goes first.
    auto guard = co_await connection->write_lock.lock();
    ec = co_await run_on(connection->executor, connection->write(value.dump(), false));
  }
  if (!ec) co_return ChannelResult<void>{};
  PLOXA_ERROR(kLogTarget, "failed to send message on WebSocket: {}", ec.message());
  if (!is_closed_error(ec)) co_return fail(SignalChannelError::web_socket_send_error(ec.message()));
  if (auto closed = co_await close(); !closed) {
    PLOXA_WARN(kLogTarget,
               "Failed to close signal channel after underlying socket was detected closed: {}",
               closed.error().debug_string());
  }
  co_return fail(SignalChannelError::no_available_web_socket());
}

void WsSignalChannel::start_healthcheck(HealthCheck check, common_utils::timers::Duration period) {
  auto task = [](HealthCheck run, common_utils::timers::Duration every) -> asio::awaitable<void> {
    common_utils::timers::Interval interval(co_await common_utils::timers::current_clock(), every);
    for (;;) {
      co_await interval.tick();
      auto result = co_await run();
      if (!result) {
        PLOXA_ERROR(kLogTarget, "Healthcheck failed: {}", result.error().debug_string());
        co_return;
      }
    }
  };
  healthchecks_.push_back(common_utils::runtime::spawn(task(std::move(check), period)));
}

asio::awaitable<ChannelResult<void>> WsSignalChannel::close() {
  using common_utils::timers::platform_independent_timeout;
  for (auto& task : std::exchange(healthchecks_, {})) task.abort();
  auto receivers = std::exchange(connection_tasks_, {});
  auto sender = std::exchange(send_task_, std::nullopt);
  auto connection = std::exchange(sink_, nullptr);
  if (!connection) {
    for (auto& task : receivers) task.abort();
    if (sender) sender->abort();
    co_return ChannelResult<void>{};
  }
  DropOnUnwind unwind(connection);
  // What is already queued (a "sig-bye") still leaves, then the send task ends. A server that
  // stopped reading holds it in a write: that write is cancelled and no close frame can follow.
  connection->queue->close();
  bool drained = true;
  if (sender) {
    auto joined = co_await platform_independent_timeout(close_timeout_, sender->join());
    drained = joined.ok();
    if (!drained) sender->abort();
  }
  connection->closed->store(true);
  beast::error_code ec = beast::error::timeout;
  if (drained) {
    auto closed =
        co_await platform_independent_timeout(close_timeout_, close_handshake(connection));
    if (closed) ec = *closed;
  }
  // The socket goes first; whatever still waits on it ends with it.
  (void)co_await run_on(connection->executor, drop_socket(connection));
  unwind.c = nullptr;
  // The tasks then end on their own (the receive task quietly: the close is ours). Only one
  // that has not ended by the time-out is aborted; nothing of it is left on the socket.
  for (auto& task : receivers) co_await finish(task, close_timeout_);
  if (sender) co_await finish(*sender, close_timeout_);
  if (ec && !is_closed_error(ec)) {
    co_return common_utils::errors::fail(SignalChannelError::channel_close_failed());
  }
  co_return ChannelResult<void>{};
}

}  // namespace ploxa::soup::signalling
