// The media session manager: one call's media session with the SFU, on its own task queue.
//
// `MediasoupManagerState` holds the media client `Device`, the send and receive transports,
// the producers of the local tracks, the consumers of the remote ones, the peer-connection
// configuration, the camera's adaptive layer processor and the network-status callback. It
// belongs to a `TaskQueue` whose thread is named "mediasoup-manager" (capacity 256): every
// operation is an action posted there and run one at a time, so the state needs no lock.
// `MediasoupManager` is the handle on that queue; the media action emitter (emitter.h)
// creates one per session, replaces it after a leave and posts the actions.
//
// Shared outside the queue: only the two transport slots (an async read-write lock around
// the current transport, read by transport listeners and reconnection tasks) and the two
// reconnect flags. Transport listeners hold weak references to their transport, its slot
// and the queue, so a released manager takes its transports, peer connections and thread
// with it; a replaced or torn-down transport is closed, which also drops its listeners.
//
// Lifetime: dropping a `MediasoupManager` posts one last teardown that keeps the queue open
// until it has run; the queue's thread then drops the state (device included) and ends.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>

#include "ploxa/common_utils/log/span.h"
#include "ploxa/common_utils/sync/async_lock.h"
#include "ploxa/common_utils/sync/in_progress_tracker.h"
#include "ploxa/core_types/media_tag.h"
#include "ploxa/core_types/participant.h"
#include "ploxa/mediasoupclient/session_api/transport.h"
#include "ploxa/soup/media/adaptive_layer_processor.h"
#include "ploxa/soup/media/errors.h"
#include "ploxa/soup/media/ice_setup.h"
#include "ploxa/soup/media/media_signalling.h"
#include "ploxa/soup/media/pc_config.h"
#include "ploxa/soup/media/ports.h"
#include "ploxa/stats/report.h"
#include "ploxa/task_queue/task_queue.h"

namespace ploxa::soup::media {
struct MediasoupManagerState;
class SendExchange;
}  // namespace ploxa::soup::media

template <>
struct ploxa::task_queue::ErrorTraits<ploxa::soup::media::MediasoupManagerError> {
  static ploxa::soup::media::MediasoupManagerError aborted() {
    return ploxa::soup::media::MediasoupManagerError::TaskAborted{};
  }
  static std::string debug(const ploxa::soup::media::MediasoupManagerError& error) {
    return error.diagnostic();
  }
};

namespace ploxa::soup::media {

namespace mc = mediasoupclient::api;

inline constexpr std::size_t kManagerQueueCapacity = 256;
inline constexpr std::string_view kManagerThreadName = "mediasoup-manager";
inline constexpr std::string_view kManagerLogTarget = "ploxa_core::soup::sfu::mediasoup_manager";

using ManagerQueue = task_queue::TaskQueue<MediasoupManagerState>;
using ManagerQueuePtr = task_queue::TaskQueuePtr<MediasoupManagerState>;
using ManagerQueueWeak = std::weak_ptr<ManagerQueue>;

using SendTransport = mc::Transport<mc::Send>;
using RecvTransport = mc::Transport<mc::Recv>;

// A transport's shared cell: the current transport of one direction, or none.
template <class Direction>
struct TransportSlot {
  common_utils::sync::AsyncRwLock<std::optional<std::shared_ptr<mc::Transport<Direction>>>> cell;
};
template <class Direction>
using TransportSlotPtr = std::shared_ptr<TransportSlot<Direction>>;

// What a manager needs from the process: the peer connection factory its device loads with
// (none: a broken invariant, the execution context is missing) and the ICE fetch.
struct ManagerDeps {
  std::function<const webrtc::PeerConnectionFactory*()> factory;
  IceSetupDeps ice;
};

struct MediasoupManagerState {
  MediasoupManagerState(MediaSignallingPtr signalling, TransportSlotPtr<mc::Recv> recv,
                        TransportSlotPtr<mc::Send> send, ManagerDeps deps);
  MediasoupManagerState(MediasoupManagerState&&) noexcept = default;
  MediasoupManagerState& operator=(MediasoupManagerState&&) noexcept = default;
  ~MediasoupManagerState();

  PloxaPCConfig pc_config;
  adaptive_layer::SfuAdaptiveLayerProcessor adaptive_layer_processor;
  std::unique_ptr<mc::Device> device;  // created and destroyed on the queue's thread
  MediaSignallingPtr signalling;
  TransportSlotPtr<mc::Recv> recv_transport;
  TransportSlotPtr<mc::Send> send_transport;
  // What the current send transport's listeners share with the producing actions.
  std::shared_ptr<SendExchange> send_exchange;
  std::unordered_map<std::string, mc::Consumer> consumers;
  std::unordered_map<core_types::MediaTag, mc::Producer> producers;
  common_utils::sync::InProgressTracker send_reconnect_in_progress;
  common_utils::sync::InProgressTracker recv_reconnect_in_progress;
  std::shared_ptr<NetworkConnectionStatusCallback> network_status_callback;
  // Statistics reports of this call's transports that did not read, each reason logged once.
  stats::ReadFailureLog stats_read_failures;
  ManagerDeps deps;
};

class MediasoupManager {
 public:
  // Needs the async runtime current on the calling thread.
  static std::unique_ptr<MediasoupManager> create(common_utils::log::SpanPtr span,
                                                  MediaSignallingPtr signalling,
                                                  ManagerDeps deps = {});
  MediasoupManager(const MediasoupManager&) = delete;
  MediasoupManager& operator=(const MediasoupManager&) = delete;
  // Posts the last teardown, which holds the queue open until it has run.
  ~MediasoupManager();

  const ManagerQueuePtr& queue() const { return queue_; }

 private:
  explicit MediasoupManager(ManagerQueuePtr queue) : queue_(std::move(queue)) {}
  ManagerQueuePtr queue_;
};

// Loads the device with the router's capabilities, once per state.
struct MediasoupManagerActionEnsureLoaded {
  using Success = void;
  using Error = MediasoupManagerError;
  static constexpr std::string_view kName = "MediasoupManagerActionEnsureLoaded";
  mediasoupclient::RtpCapabilities rtp_capabilities;
  boost::asio::awaitable<ManagerResult<void>> run(MediasoupManagerState& state,
                                                  ManagerQueuePtr queue) &&;
};

struct MediasoupManagerActionRtpCapabilities {
  using Success = mediasoupclient::RtpCapabilities;
  using Error = MediasoupManagerError;
  static constexpr std::string_view kName = "MediasoupManagerActionRtpCapabilities";
  boost::asio::awaitable<ManagerResult<Success>> run(MediasoupManagerState& state,
                                                     ManagerQueuePtr queue) &&;
};

// Forgets the producers, which the SFU is told to close (`forget_producers`): the call manager
// is about to make the send transport anew.
struct MediasoupManagerActionClearProducers {
  using Success = void;
  using Error = MediasoupManagerError;
  static constexpr std::string_view kName = "MediasoupManagerActionClearProducers";
  boost::asio::awaitable<ManagerResult<void>> run(MediasoupManagerState& state,
                                                  ManagerQueuePtr queue) &&;
};

// Resets the configuration, closes and releases both transports, every producer and
// every consumer. Never fails.
struct MediasoupManagerActionTeardown {
  using Success = void;
  using Error = MediasoupManagerError;
  static constexpr std::string_view kName = "MediasoupManagerActionTeardown";
  boost::asio::awaitable<ManagerResult<void>> run(MediasoupManagerState& state,
                                                  ManagerQueuePtr queue) &&;
};

struct MediasoupManagerActionSetNetworkConnectionStatusCallback {
  using Success = void;
  using Error = MediasoupManagerError;
  static constexpr std::string_view kName =
      "MediasoupManagerActionSetNetworkConnectionStatusCallback";
  std::shared_ptr<NetworkConnectionStatusCallback> callback;
  boost::asio::awaitable<ManagerResult<void>> run(MediasoupManagerState& state,
                                                  ManagerQueuePtr queue) &&;
};

struct MediasoupManagerActionSendNetworkConnectionStatusEvent {
  using Success = void;
  using Error = MediasoupManagerError;
  static constexpr std::string_view kName =
      "MediasoupManagerActionSendNetworkConnectionStatusEvent";
  NetworkEventType event = NetworkEventType::Connected;
  NetworkConnectionType connection = NetworkConnectionType::RecvTransport;
  boost::asio::awaitable<ManagerResult<void>> run(MediasoupManagerState& state,
                                                  ManagerQueuePtr queue) &&;
};

// From the join answer: the room URL's parameters and the room's STUN list and ICE servers.
struct MediasoupManagerActionUpdatePeerConnectionConfig {
  using Success = void;
  using Error = MediasoupManagerError;
  static constexpr std::string_view kName = "MediasoupManagerActionUpdatePeerConnectionConfig";
  common_utils::url::UrlParameters url_parameters;
  std::vector<std::string> stun_urls;
  IceConfig room_ice_config;
  boost::asio::awaitable<ManagerResult<void>> run(MediasoupManagerState& state,
                                                  ManagerQueuePtr queue) &&;
};

struct MediasoupManagerActionUpdatePeerConnectionConfigProxyUrl {
  using Success = void;
  using Error = MediasoupManagerError;
  static constexpr std::string_view kName =
      "MediasoupManagerActionUpdatePeerConnectionConfigProxyUrl";
  std::optional<std::string> proxy_url;
  boost::asio::awaitable<ManagerResult<void>> run(MediasoupManagerState& state,
                                                  ManagerQueuePtr queue) &&;
};

struct MediasoupManagerActionUpdatePeerConnectionConfigIceConfig {
  using Success = void;
  using Error = MediasoupManagerError;
  static constexpr std::string_view kName =
      "MediasoupManagerActionUpdatePeerConnectionConfigIceConfig";
  std::optional<UserOverrideIceConfig> user_override;
  boost::asio::awaitable<ManagerResult<void>> run(MediasoupManagerState& state,
                                                  ManagerQueuePtr queue) &&;
};

}  // namespace ploxa::soup::media
