/*
 * Holds the current media manager and lets it be replaced while other callers keep posting
 * actions. The mutex guards the manager pointer and the remembered network status callback. The
 * callback is kept here because a new manager starts with a new state, so recreate has to hand it
 * over again.
 */
#include "ploxa/soup/media/emitter.h"

#include <utility>

#include "ploxa/soup/media/recv_transport.h"

namespace ploxa::soup::media {

namespace detail {

void log_action_failure(std::string_view label, const MediasoupManagerError& error) {
  PLOXA_ERROR(kManagerLogTarget, "Mediasoup action {} failed: {}", label, error.diagnostic());
}

}  // namespace detail

MediasoupEmitter::MediasoupEmitter(common_utils::log::SpanPtr span, MediaSignallingPtr signalling,
                                   ManagerDeps deps)
    : span_(std::move(span)), signalling_(std::move(signalling)), deps_(std::move(deps)) {
  manager_ = MediasoupManager::create(span_, signalling_, deps_);
}

MediasoupEmitter::~MediasoupEmitter() = default;

ManagerQueuePtr MediasoupEmitter::queue() const {
  // The caller gets its own queue pointer, so a post that races with recreate still goes to a live
  // queue, the old one or the new.
  std::lock_guard lock(mutex_);
  return manager_->queue();
}

void MediasoupEmitter::set_network_status_callback(
    std::shared_ptr<NetworkConnectionStatusCallback> callback) {
  {
    // Stored before the post, so a recreate that comes in between finds it and passes it to the
    // new manager.
    std::lock_guard lock(mutex_);
    network_status_callback_ = callback;
  }
  send_and_log_error("SetNetworkConnectionStatusCallback",
                     MediasoupManagerActionSetNetworkConnectionStatusCallback{std::move(callback)});
}

void MediasoupEmitter::recreate() {
  auto fresh = MediasoupManager::create(span_, signalling_, deps_);
  // Declared outside the lock, so the old manager's destructor, which posts a teardown, does not
  // run while the mutex is held.
  std::unique_ptr<MediasoupManager> old;
  std::shared_ptr<NetworkConnectionStatusCallback> callback;
  {
    std::lock_guard lock(mutex_);
    old = std::exchange(manager_, std::move(fresh));
    callback = network_status_callback_;
  }
  old.reset();  // its last teardown is queued behind whatever the old queue still holds
  // Status changes of the new session's transports are reported too.
  if (callback) {
    send_and_log_error(
        "SetNetworkConnectionStatusCallback",
        MediasoupManagerActionSetNetworkConnectionStatusCallback{std::move(callback)});
  }
}

void MediasoupEmitter::close_consumer(std::string_view label, std::string consumer_id, bool flag) {
  send_and_log_error(label, MediasoupManagerActionCloseConsumer{{std::move(consumer_id)}, flag});
}

void MediasoupEmitter::update_ice_config(std::string_view label,
                                         std::optional<UserOverrideIceConfig> config) {
  send_and_log_error(label,
                     MediasoupManagerActionUpdatePeerConnectionConfigIceConfig{std::move(config)});
}

}  // namespace ploxa::soup::media
