// The signal channel: one WebSocket connection over TLS to an SFU worker, carrying JSON
// values both ways. `SignalChannel` is what the signalling client uses; `WsSignalChannel`
// (Boost.Beast over the engine's TLS connector) is its implementation.
//
// `open` connects (TLS always, whatever the scheme; time-outs of 10 s DNS, 5 s per TCP
// address, 10 s TLS, 10 s WebSocket handshake) and starts two tasks: the receive task turns
// each text frame into a `SignalChannelEvent::Message` (binary, ping and pong frames are not
// delivered) and reports a failed socket as `Failed`; the send task writes the values of the
// outbound queue as binary frames. `send_now` writes one value at once as a text frame;
// `send_last` does so for the connection's last signal (the leave's goodbye): the outbound
// queue refuses from then on, what it still holds is dropped, and a frame already being
// written goes first, so nothing queued ever reaches the server after it.
// Health checks are periodic tasks (first tick immediate) that end at their first failure.
// `close` stops every task of the channel and closes the socket, in one order whatever the
// server does: what is queued is written (for at most the close time-out, 2 s), the close
// handshake is made (at most the close time-out again), the socket is dropped, and only then
// do the receive and send tasks end, on their own, since their socket is gone.
//
// The signalling client holds the channel behind an async mutex and makes one call at a
// time; the tasks run on the async runtime inside the span current when they were started.
// A close frame from the server, or a socket that fails, while the channel is not being
// closed is reported as `Failed`, so that the connection is recovered.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "ploxa/common_utils/errors/result.h"
#include "ploxa/common_utils/http/connect_options.h"
#include "ploxa/common_utils/runtime/mpsc.h"
#include "ploxa/common_utils/runtime/spawn.h"
#include "ploxa/common_utils/timers/clock.h"
#include "ploxa/soup/signalling/types.h"

namespace ploxa::soup::signalling {

struct ChannelMessage {
  nlohmann::json value;
};
struct ChannelFailed {};
using SignalChannelEvent = std::variant<ChannelMessage, ChannelFailed>;

using OutboundSender = common_utils::runtime::mpsc::UnboundedSender<nlohmann::json>;
using ChannelEvents = common_utils::runtime::mpsc::UnboundedReceiver<SignalChannelEvent>;
using HealthCheck = std::function<boost::asio::awaitable<SendResult>()>;

template <class T>
using ChannelResult = common_utils::errors::Result<T, SignalChannelError>;

class SignalChannel {
 public:
  virtual ~SignalChannel() = default;
  virtual boost::asio::awaitable<ChannelResult<std::pair<OutboundSender, ChannelEvents>>> open(
      std::string url) = 0;
  virtual boost::asio::awaitable<ChannelResult<void>> send_now(const nlohmann::json& value) = 0;
  virtual boost::asio::awaitable<ChannelResult<void>> send_last(const nlohmann::json& value) = 0;
  virtual void start_healthcheck(HealthCheck check, common_utils::timers::Duration period) = 0;
  virtual boost::asio::awaitable<ChannelResult<void>> close() = 0;
  // A socket is installed (between a successful open and the next close).
  virtual bool has_socket() const = 0;
};

struct WsConnection;

class WsSignalChannel final : public SignalChannel {
 public:
  static constexpr common_utils::timers::Duration kCloseTimeout = std::chrono::seconds(2);

  // `connect` overrides the connector's time-outs and resolver, `tls` the process-wide TLS
  // context for WebSockets, `close_timeout` each wait of `close` on the server (tests).
  explicit WsSignalChannel(common_utils::http::ConnectOptions connect = {},
                           std::shared_ptr<boost::asio::ssl::context> tls = nullptr,
                           common_utils::timers::Duration close_timeout = kCloseTimeout)
      : connect_(std::move(connect)), tls_(std::move(tls)), close_timeout_(close_timeout) {}
  ~WsSignalChannel() override;

  boost::asio::awaitable<ChannelResult<std::pair<OutboundSender, ChannelEvents>>> open(
      std::string url) override;
  boost::asio::awaitable<ChannelResult<void>> send_now(const nlohmann::json& value) override;
  boost::asio::awaitable<ChannelResult<void>> send_last(const nlohmann::json& value) override;
  void start_healthcheck(HealthCheck check, common_utils::timers::Duration period) override;
  boost::asio::awaitable<ChannelResult<void>> close() override;
  bool has_socket() const override { return sink_ != nullptr; }

 private:
  boost::asio::awaitable<ChannelResult<void>> send_text(const nlohmann::json& value, bool last);

  common_utils::http::ConnectOptions connect_;
  std::shared_ptr<boost::asio::ssl::context> tls_;
  common_utils::timers::Duration close_timeout_;
  std::shared_ptr<WsConnection> sink_;
  std::vector<common_utils::runtime::JoinHandle> healthchecks_;
  std::vector<common_utils::runtime::JoinHandle> connection_tasks_;  // receive tasks
  std::optional<common_utils::runtime::JoinHandle> send_task_;
};

}  // namespace ploxa::soup::signalling
