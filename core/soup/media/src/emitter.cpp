#include "ploxa/soup/media/emitter.h"

#include <cstdlib>
#include <utility>

#include "ploxa/call_manager/lifecycle/network_status_updated.h"
#include "ploxa/common_utils/fatal.h"
#include "ploxa/soup/media/recv_transport.h"

namespace ploxa::soup::media {

namespace cm = call_manager;

namespace {

class CallManagerNetworkStatus final : public NetworkConnectionStatusCallback {
 public:
  explicit CallManagerNetworkStatus(std::weak_ptr<cm::CallManager> call_manager)
      : call_manager_(std::move(call_manager)) {}

  void on_network_status_changed(NetworkEventType event,
                                 NetworkConnectionType connection) override {
    auto strong = call_manager_.lock();
    if (!strong) return;
    strong->post(cm::events::CallManagerEventNetworkStatusUpdated{
        cm::NetworkConnectionStatusUpdatedEvent{event, connection}});
  }

 private:
  std::weak_ptr<cm::CallManager> call_manager_;
};

}  // namespace

cm::MediasoupManagerError to_call_manager(const MediasoupManagerError& error) {
  return cm::MediasoupManagerError{error.text()};
}

cm::MediasoupResult to_call_manager(const ManagerResult<void>& result) {
  if (result.ok()) return cm::MediasoupResult(cm::Unit{});
  return common_utils::errors::fail(to_call_manager(result.error()));
}

std::unique_ptr<NetworkConnectionStatusCallback> call_manager_network_status_callback(
    std::weak_ptr<cm::CallManager> call_manager) {
  return std::make_unique<CallManagerNetworkStatus>(std::move(call_manager));
}

namespace detail {

void call_manager_not_set() {
  common_utils::fatal("set_call_manager was not invoked");
}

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
  std::lock_guard lock(mutex_);
  return manager_->queue();
}

std::optional<std::weak_ptr<cm::CallManager>> MediasoupEmitter::call_manager_handle() const {
  std::lock_guard lock(mutex_);
  return call_manager_;
}

void MediasoupEmitter::set_call_manager(std::weak_ptr<cm::CallManager> call_manager) {
  {
    std::lock_guard lock(mutex_);
    call_manager_ = call_manager;
  }
  send_and_log_error("SetNetworkConnectionStatusCallback",
                     MediasoupManagerActionSetNetworkConnectionStatusCallback{
                         call_manager_network_status_callback(std::move(call_manager))});
}

void MediasoupEmitter::recreate() {
  auto fresh = MediasoupManager::create(span_, signalling_, deps_);
  std::unique_ptr<MediasoupManager> old;
  std::optional<std::weak_ptr<cm::CallManager>> call_manager;
  {
    std::lock_guard lock(mutex_);
    old = std::exchange(manager_, std::move(fresh));
    call_manager = call_manager_;
  }
  old.reset();  // its last teardown is queued behind whatever the old queue still holds
  // Status changes of the new session's transports reach the host too.
  if (call_manager) {
    send_and_log_error("SetNetworkConnectionStatusCallback",
                       MediasoupManagerActionSetNetworkConnectionStatusCallback{
                           call_manager_network_status_callback(std::move(*call_manager))});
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
