/*
 * Builds the media manager, carries out its loading, configuration and teardown actions, and takes
 * it down at the end. The manager holds a queue, and the queue builds the state through a factory
 * and passes it by reference to each action. State is therefore changed by queued actions, while
 * the transport slots are shared pointers with a guarded cell of their own. Destroying the manager
 * posts one last teardown behind the actions already waiting.
 */
#include "ploxa/soup/media/manager.h"

#include <cstdlib>
#include <utility>

#include "ploxa/common_utils/fatal.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/soup/media/producers.h"
#include "ploxa/soup/media/recv_transport.h"

namespace ploxa::soup::media {

namespace {

// The library transport is closed (which drops its listeners) after the slot has let go,
// so no listener of a released transport runs again.
template <class Direction>
boost::asio::awaitable<void> empty_and_close(TransportSlot<Direction>& slot) {
  std::optional<std::shared_ptr<mc::Transport<Direction>>> previous;
  {
    // The guard ends with this block, before close() is called, so whatever close() sets off can
    // take the cell again. The exchange leaves the slot empty, so a second teardown finds nothing
    // to close.
    auto guard = co_await slot.cell.write();
    previous = std::exchange(*guard, std::nullopt);
  }
  // The slot may hold no transport or a null pointer; both are skipped.
  if (previous && *previous) (*previous)->close();
}

}  // namespace

MediasoupManagerState::MediasoupManagerState(MediaSignallingPtr signalling_in,
                                             TransportSlotPtr<mc::Recv> recv,
                                             TransportSlotPtr<mc::Send> send, ManagerDeps deps_in)
    : device(std::make_unique<mc::Device>()),
      signalling(std::move(signalling_in)),
      recv_transport(std::move(recv)),
      send_transport(std::move(send)),
      deps(std::move(deps_in)) {}

MediasoupManagerState::~MediasoupManagerState() {
  // Library objects go before the device that made them.
  consumers.clear();
  // A destructor's body runs before the members are destroyed, so this order holds however the
  // fields are declared.
  producers.clear();
}

std::unique_ptr<MediasoupManager> MediasoupManager::create(common_utils::log::SpanPtr span,
                                                           MediaSignallingPtr signalling,
                                                           ManagerDeps deps) {
  auto recv = std::make_shared<TransportSlot<mc::Recv>>();
  auto send = std::make_shared<TransportSlot<mc::Send>>();
  auto queue =
      ManagerQueue::create(kManagerQueueCapacity, std::string(kManagerThreadName), std::move(span),
                           [signalling = std::move(signalling), recv = std::move(recv),
                            send = std::move(send), deps = std::move(deps)]() mutable {
                             // The captures are moved into the state, so this factory is good for
                             // a single call.
                             return MediasoupManagerState(std::move(signalling), std::move(recv),
                                                          std::move(send), std::move(deps));
                           });
  return std::unique_ptr<MediasoupManager>(new MediasoupManager(std::move(queue)));
}

MediasoupManager::~MediasoupManager() {
  if (!queue_) return;
  // The callback holds the queue open until the teardown has run; its release then closes
  // the queue, and the thread drops the state.
  queue_->post_with_callback(MediasoupManagerActionTeardown{},
                             [keep_open = queue_](ManagerResult<void>) mutable {});
  queue_.reset();
}

boost::asio::awaitable<ManagerResult<void>> MediasoupManagerActionEnsureLoaded::run(
    MediasoupManagerState& state, ManagerQueuePtr) && {
  // Loading happens once. A later call succeeds without comparing its capabilities with the loaded
  // ones, and does not need the factory.
  if (state.device->loaded()) co_return ManagerResult<void>();
  // A missing factory function and one that returns null are treated alike: without a factory the
  // device cannot load, and this ends in the fatal call.
  const webrtc::PeerConnectionFactory* factory =
      state.deps.factory ? state.deps.factory() : nullptr;
  if (!factory) {
    common_utils::fatal(
        "Execution context is not initialized. A call to `ploxa_core_context_create` must be "
        "done prior to this call.");
  }
  auto loaded = state.device->load(std::move(rtp_capabilities), factory);
  if (!loaded) {
    co_return common_utils::errors::fail(
        MediasoupManagerError(MediasoupManagerError::MediaSoupClientError{loaded.error()}));
  }
  co_return ManagerResult<void>();
}

boost::asio::awaitable<ManagerResult<mediasoupclient::RtpCapabilities>>
MediasoupManagerActionRtpCapabilities::run(MediasoupManagerState& state, ManagerQueuePtr) && {
  auto capabilities = state.device->rtp_capabilities();
  if (!capabilities) {
    co_return common_utils::errors::fail(
        MediasoupManagerError(MediasoupManagerError::MediaSoupClientError{capabilities.error()}));
  }
  co_return std::move(capabilities).value();
}

boost::asio::awaitable<ManagerResult<void>> MediasoupManagerActionClearProducers::run(
    MediasoupManagerState& state, ManagerQueuePtr) && {
  co_await forget_producers(state);
  co_return ManagerResult<void>();
}

boost::asio::awaitable<ManagerResult<void>> MediasoupManagerActionTeardown::run(
    MediasoupManagerState& state, ManagerQueuePtr) && {
  // A new config drops the cached ICE servers, the room's settings, the proxy and the user
  // override together. The device and the network status callback are not reset by a teardown.
  state.pc_config = PloxaPCConfig();
  co_await empty_and_close(*state.recv_transport);
  co_await empty_and_close(*state.send_transport);
  // The map is emptied before the first close, so a lookup in state.producers finds none that is
  // being closed. The producers are destroyed only after all of them have been closed.
  auto producers = std::exchange(state.producers, {});
  for (auto& [tag, producer] : producers) producer.close();
  producers.clear();
  co_await close_all_consumers(state);
  co_return ManagerResult<void>();
}

boost::asio::awaitable<ManagerResult<void>>
MediasoupManagerActionSetNetworkConnectionStatusCallback::run(MediasoupManagerState& state,
                                                              ManagerQueuePtr) && {
  // Replaces the earlier callback; a null one turns the reports off, since the event action checks
  // for it.
  state.network_status_callback = std::move(callback);
  co_return ManagerResult<void>();
}

boost::asio::awaitable<ManagerResult<void>>
MediasoupManagerActionSendNetworkConnectionStatusEvent::run(MediasoupManagerState& state,
                                                            ManagerQueuePtr) && {
  if (state.network_status_callback) {
    // Called directly within the action, so events arrive in the order of the queue, and a
    // callback that blocks holds this action up.
    state.network_status_callback->on_network_status_changed(event, connection);
  }
  co_return ManagerResult<void>();
}

boost::asio::awaitable<ManagerResult<void>> MediasoupManagerActionUpdatePeerConnectionConfig::run(
    MediasoupManagerState& state, ManagerQueuePtr) && {
  // Changes the stored config only; transports that already exist are not touched here.
  state.pc_config.update_room(std::move(url_parameters), std::move(stun_urls),
                              std::move(room_ice_config));
  co_return ManagerResult<void>();
}

boost::asio::awaitable<ManagerResult<void>>
MediasoupManagerActionUpdatePeerConnectionConfigProxyUrl::run(MediasoupManagerState& state,
                                                              ManagerQueuePtr) && {
  // Read by get_peer_connection_setup when it asks the ICE service for servers.
  state.pc_config.update_proxy_url(std::move(proxy_url));
  co_return ManagerResult<void>();
}

boost::asio::awaitable<ManagerResult<void>>
MediasoupManagerActionUpdatePeerConnectionConfigIceConfig::run(MediasoupManagerState& state,
                                                               ManagerQueuePtr) && {
  // Takes part in the next ICE setup: Replace skips the service, and other placements add to the
  // assembled list.
  state.pc_config.update_user_override(std::move(user_override));
  co_return ManagerResult<void>();
}

}  // namespace ploxa::soup::media
