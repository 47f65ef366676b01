// The engine-facing device and transports, and the handlers' calling convention.
#include "ploxa/mediasoupclient/session_api/transport.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "ploxa/common_utils/fatal.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/common_utils/runtime/runtime.h"
#include "ploxa/mediasoupclient/session_api/events.h"

namespace ploxa::mediasoupclient::api {

using common_utils::errors::fail;
using common_utils::log::Field;
using common_utils::log::Formatted;
using common_utils::log::Level;
using common_utils::log::SpanGuard;
using common_utils::log::SpanPtr;
using mediasoupclient::try_from;
using Kind = MediaSoupClientError::Kind;

namespace {

// Log targets; the trace check in `create_recv_transport` has to use the same target as the lines
// it guards.
constexpr const char* kDeviceTarget = "mediasoupclient::api::device";
constexpr const char* kTransportTarget = "mediasoupclient::api::transport";

// Runs `body` inside the transport's span (none when it has none).
template <class F>
auto in_span(const SpanPtr& span, F&& body) {
  // The guard sits in an optional so that it outlives the `if` and stays in place until `body` has
  // returned. The result of `body` is passed through, and a body returning void works as well.
  std::optional<SpanGuard> guard;
  if (span) guard.emplace(span);
  return body();
}

// Runs the connection-state handlers, in the order the library reported the states, on a
// thread of its own: a handler may wait (its post into a full queue does), and the engine's
// signalling thread, which reports the states, must never wait on it. Lives for the process.
class StateRelay {
 public:
  static StateRelay& instance() {
    static StateRelay* relay = new StateRelay();  // never destroyed: no exit-time ordering
    return *relay;
  }

  // Holds the lock just long enough to queue the job, so the caller does not wait for handlers
  // that are running. The queue has no upper limit.
  void post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    ready_.notify_one();
  }

 private:
  // Members are initialised before the constructor body runs, so the new thread can use them at
  // once. Since the relay is never destroyed, they also outlive the detached thread.
  StateRelay() {
    std::thread([this] {
      common_utils::runtime::set_current_thread_name("ploxa-ice-states");
      for (;;) {
        // Declared inside the loop so that a finished job, and the handler and span it holds, is
        // released before the next wait.
        std::function<void()> job;
        {
          std::unique_lock lock(mutex_);
          // The predicate covers spurious wake-ups and also jobs queued before the thread first
          // gets here, whose notification it would have missed.
          ready_.wait(lock, [this] { return !jobs_.empty(); });
          job = std::move(jobs_.front());
          jobs_.pop_front();
        }
        // Runs with the lock released, otherwise a slow handler would block `post` and with it the
        // signalling thread. An exception leaving the job would end the process through
        // std::terminate.
        job();
      }
    }).detach();
  }

  std::mutex mutex_;  // guards jobs_
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
};

// Members are matched by position and the two types order them differently: `dtls_parameters`
// comes before `ice_servers` here, but after it in `debug_string` below. Keep both lists in step
// with their types.
native::TransportOptions to_native(TransportOptions options) {
  return {std::move(options.id),
          std::move(options.ice_parameters),
          std::move(options.ice_candidates),
          std::move(options.dtls_parameters),
          std::move(options.ice_servers),
          std::move(options.app_data),
          std::move(options.ice_transport_policy)};
}

// The shim-facing options for a log line: through the engine-facing rendering, which
// redacts ICE passwords and TURN credentials.
std::string debug_string(const native::TransportOptions& options) {
  return mediasoupclient::debug_string(TransportOptions{
      options.id, options.ice_parameters, options.ice_candidates, options.ice_servers,
      options.dtls_parameters, options.app_data, options.ice_transport_policy});
}

}  // namespace

// Matches exact lower-case names. "connected" and "completed" both become Connected, so callers
// cannot see the step between them. Any other text goes to `fatal`, so a state newly reported by
// the library needs a line here first.
PeerConnectionState peer_connection_state(std::string_view text) {
  if (text == "new") return PeerConnectionState::New;
  if (text == "checking") return PeerConnectionState::Checking;
  if (text == "connected" || text == "completed") return PeerConnectionState::Connected;
  if (text == "failed") return PeerConnectionState::Failed;
  if (text == "disconnected") return PeerConnectionState::Disconnected;
  if (text == "closed") return PeerConnectionState::Closed;
  common_utils::fatal("Got unknown connection state: " + std::string(text));
}

template <class T>
PeerConnectionState Transport<T>::connection_state() const {
  return peer_connection_state(inner_.connection_state());
}

// The native error is not kept; callers learn just that the restart failed.
template <class T>
ClientResult<void> Transport<T>::restart_ice(const IceParameters& parameters) {
  auto restarted =
      inner_.restart_ice({parameters.username_fragment, parameters.password, parameters.ice_lite});
  if (!restarted) return fail(MediaSoupClientError(Kind::TransportRestartIceFailed));
  return {};
}

template <class T>
void Transport<T>::on_connect(ConnectHandler handler) {
  // The handler runs directly on the thread that calls the listener, which waits for it to return.
  // The span is captured by value because the callback runs later, outside this function.
  inner_.listener().set_connect(
      [span = span_, handler = std::move(handler)](void*, std::string_view dtls) {
        in_span(span, [&] { handler(std::string(dtls)); });
      });
}

template <class T>
void Transport<T>::on_connection_state_change(ConnectionStateHandler handler) {
  // Shared ownership lets every queued job keep the handler alive, even if the listener drops its
  // callback before the job runs.
  auto shared = std::make_shared<ConnectionStateHandler>(std::move(handler));
  inner_.listener().set_connection_state([span = span_, shared](void*, std::string_view state) {
    // Queues the work and returns at once. The state is copied into a string because the view may
    // not outlive this call. All transports share the one relay thread, so a handler that waits
    // also delays the states of the others.
    StateRelay::instance().post(
        [span, shared, text = std::string(state)] { in_span(span, [&] { (*shared)(text); }); });
  });
}

template <class T>
void Transport<T>::on_produce(ProduceHandler handler) requires std::is_same_v<T, Send> {
  // Stays on the calling thread, unlike the state handler, because the listener needs the
  // handler's result as its return value. The handler receives one JSON text built from the three
  // pieces.
  inner_.listener().set_produce(
      [span = span_, handler = std::move(handler)](void*, std::string_view kind,
                                                   std::string_view rtp, std::string_view app) {
        return in_span(span, [&] { return handler(produce_event_text(kind, rtp, app)); });
      });
}

// Conversion errors are returned unchanged, with their specific kind and cause. An error from the
// library is logged in full and then reduced to ProduceFailed, so its details are found in the
// log, not in the result.
template <class T>
ClientResult<Producer> Transport<T>::produce(
    ProducerOptions options) requires std::is_same_v<T, Send> {
  auto converted = try_from(std::move(options));
  if (!converted) return fail(std::move(converted).error());
  auto producer = inner_.produce(std::move(converted).value());
  if (!producer) {
    PLOXA_ERROR(kTransportTarget, "Produce failed: {}", producer.error().diagnostic());
    return fail(MediaSoupClientError(Kind::ProduceFailed));
  }
  return Producer(std::move(producer).value());
}

// Splits errors the same way as `produce`: conversion errors pass through, library errors are
// logged and become ConsumeFailed.
template <class T>
ClientResult<Consumer> Transport<T>::consume(
    ConsumerOptions options) requires std::is_same_v<T, Recv> {
  auto converted = try_from(std::move(options));
  if (!converted) return fail(std::move(converted).error());
  auto consumer = inner_.consume(std::move(converted).value());
  if (!consumer) {
    PLOXA_ERROR(kTransportTarget, "Failed to consume: {}", consumer.error().diagnostic());
    return fail(MediaSoupClientError(Kind::ConsumeFailed));
  }
  return Consumer(std::move(consumer).value());
}

// Both failures come back as DeviceLoadFailed. The device is not touched unless the router's
// capabilities convert.
ClientResult<void> Device::load(RtpCapabilities router_capabilities,
                                const webrtc::PeerConnectionFactory* factory) {
  auto capabilities = try_from(std::move(router_capabilities));
  if (!capabilities) return fail(MediaSoupClientError(Kind::DeviceLoadFailed));
  if (auto loaded = device_.load(*capabilities, factory); !loaded) {
    PLOXA_ERROR(kDeviceTarget, "Failed to load device: {}", loaded.error().diagnostic());
    return fail(MediaSoupClientError(Kind::DeviceLoadFailed));
  }
  return {};
}

// Two kinds of failure can reach the caller: GetDeviceRtpCapabilitiesFailed when the device gives
// none, or the deserialization kind from `try_from` when they do not convert.
ClientResult<RtpCapabilities> Device::rtp_capabilities() const {
  auto capabilities = device_.rtp_capabilities();
  if (!capabilities) {
    PLOXA_ERROR(kDeviceTarget, "Failed to get RTP capabilities: {}",
                capabilities.error().diagnostic());
    return fail(MediaSoupClientError(Kind::GetDeviceRtpCapabilitiesFailed));
  }
  return try_from(std::move(capabilities).value());
}

ClientResult<Transport<Send>> Device::create_send_transport(TransportOptions options) {
  auto transport = device_.create_send_transport(to_native(std::move(options)));
  if (!transport) return fail(MediaSoupClientError(Kind::CreateSendTransportFailed));
  // The span current at this moment is stored in the transport, and its handlers later run inside
  // it. Create the transport within the span its events should be logged under. The receive
  // transport follows the same rule.
  return Transport<Send>(common_utils::log::current_span(), std::move(transport).value());
}

ClientResult<Transport<Recv>> Device::create_recv_transport(TransportOptions options) {
  // Asked once, so both trace lines appear or neither does, and the options are not rendered to
  // text when tracing is off.
  const bool trace = common_utils::log::enabled(Level::Trace, kDeviceTarget);
  if (trace) {
    PLOXA_LOG_WITH(
        Level::Trace, kDeviceTarget,
        (std::vector<Field>{{"options", Formatted{mediasoupclient::debug_string(options)}}}), "");
  }
  // The move empties `options`, so the first trace line has to come before it, just as the second
  // has to precede the move into the device call.
  native::TransportOptions native_options = to_native(std::move(options));
  if (trace) {
    PLOXA_LOG_WITH(
        Level::Trace, kDeviceTarget,
        (std::vector<Field>{{"transport_options", Formatted{debug_string(native_options)}}}), "");
  }
  auto transport = device_.create_recv_transport(std::move(native_options));
  if (!transport) {
    PLOXA_LOG_WITH(Level::Error, kDeviceTarget,
                   (std::vector<Field>{{"why", Formatted{transport.error().diagnostic()}}}),
                   "WTFBBQ");
    return fail(MediaSoupClientError(Kind::CreateRecvTransportFailed));
  }
  return Transport<Recv>(common_utils::log::current_span(), std::move(transport).value());
}

void set_log_level(std::uint8_t level) {
  native::set_log_level(level);
}

// The member templates are defined in this source file, so other files can link against just these
// two instantiations. Members whose `requires` clause does not hold are left out: `produce` exists
// for Send and `consume` for Recv.
template class Transport<Send>;
template class Transport<Recv>;

}  // namespace ploxa::mediasoupclient::api
