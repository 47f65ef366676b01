// The engine-facing device and transports: what the media session manager holds and calls.
//
// `Device` creates `Transport<Send>` and `Transport<Recv>` from the SFU's transport options;
// failures are the one `MediaSoupClientError` variant of each operation. A transport
// remembers the log span current at its creation and enters it around every handler it runs,
// so the library's threads log into the call that made the transport.
//
// Handlers. The library reports three events on its own threads (listener_record.h): connect
// (on the thread producing or consuming: start the SFU request and return at once), produce
// (on a thread of its own: answer the SFU's producer id, or none) and connection-state
// changes (reported on the engine's signalling thread, run in order on a relay thread of the
// binding, so a handler that waits, say on a full queue, never holds up the engine). One
// handler per event;
// installing another replaces it. `close` closes the library transport and drops the
// handlers, so a handler that holds its own transport does not keep it alive; a handler must
// not close its own transport from inside itself.
//
// Threads: any; calls on one transport are serialised by the caller.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <type_traits>

#include "ploxa/common_utils/log/span.h"
#include "ploxa/mediasoupclient/capabilities.h"
#include "ploxa/mediasoupclient/session_api/producer.h"
#include "ploxa/rtp/transport_options.h"
#include "ploxa/mediasoupclient/typed_handles/typed_handles.h"
#include "ploxa/webrtc/peer_connection_factory.h"

namespace ploxa::mediasoupclient::api {

// "connected" and "completed" are both `Connected`.
enum class PeerConnectionState { New, Checking, Connected, Failed, Disconnected, Closed };
// Any other text is a broken invariant: "Got unknown connection state: <text>".
PeerConnectionState peer_connection_state(std::string_view text);

struct Send {};
struct Recv {};

using ConnectHandler = std::function<void(std::string dtls_parameters)>;
// Receives the produce event text (events.h); answers the producer id, or none.
using ProduceHandler = std::function<std::optional<std::string>(std::string produce_event)>;
using ConnectionStateHandler = std::function<void(std::string state)>;

template <class T>
class Transport {
  static_assert(std::is_same_v<T, Send> || std::is_same_v<T, Recv>);

 public:
  Transport(common_utils::log::SpanPtr span, native::Transport inner)
      : span_(std::move(span)), inner_(std::move(inner)) {}

  std::string id() const { return inner_.id(); }
  PeerConnectionState connection_state() const;
  // `TransportRestartIceFailed` for any failure, the library's refusal included.
  ClientResult<void> restart_ice(const IceParameters& parameters);
  void close() { inner_.close(); }
  std::string get_stats_string() const { return inner_.get_stats_string(); }

  void on_connect(ConnectHandler handler);
  void on_connection_state_change(ConnectionStateHandler handler);
  void on_produce(ProduceHandler handler) requires std::is_same_v<T, Send>;

  // Blocks until the SFU's producer id came back through the produce handler.
  ClientResult<Producer> produce(ProducerOptions options) requires std::is_same_v<T, Send>;
  ClientResult<Consumer> consume(ConsumerOptions options) requires std::is_same_v<T, Recv>;

  friend bool operator==(const Transport& a, const Transport& b) { return a.inner_ == b.inner_; }

  const native::Transport& native() const { return inner_; }

 private:
  common_utils::log::SpanPtr span_;
  native::Transport inner_;
};

class Device {
 public:
  Device() = default;

  bool loaded() const { return device_.loaded(); }
  // The router's capabilities; any failure is `DeviceLoadFailed`. A null factory makes the
  // library build its own.
  ClientResult<void> load(RtpCapabilities router_capabilities,
                          const webrtc::PeerConnectionFactory* factory);
  ClientResult<RtpCapabilities> rtp_capabilities() const;
  ClientResult<Transport<Send>> create_send_transport(TransportOptions options);
  ClientResult<Transport<Recv>> create_recv_transport(TransportOptions options);

  native::Device& native() { return device_; }

 private:
  native::Device device_;
};

// The library's log level byte (0 none, 1 error, 2 warn, 3 debug, 4 trace).
void set_log_level(std::uint8_t level);

}  // namespace ploxa::mediasoupclient::api
