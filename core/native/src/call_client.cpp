#include "ploxa/native/call_client.h"

#include <mutex>
#include <utility>

#include "ploxa/call_manager/events/connection_settings/set_ice_config.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/common_utils/runtime/spawn.h"
#include "ploxa/common_utils/url/about_client.h"
#include "ploxa/native/execution_context.h"
#include "ploxa/soup/signalling/send_queue.h"

namespace ploxa::native {

namespace cm = call_manager;
namespace sig = soup::signalling;
namespace mpsc = common_utils::runtime::mpsc;
namespace errors = common_utils::errors;

namespace {

// The call manager's SFU requests, written through the client's serial send queue.
class SendQueueSfuEmitter final : public cm::ExternalSfuEmitter {
 public:
  explicit SendQueueSfuEmitter(sig::SoupSignalling signalling) : queue_(std::move(signalling)) {}

  void set_call_manager(std::weak_ptr<cm::CallManager> call_manager) override {
    std::lock_guard lock(mutex_);
    call_manager_ = std::move(call_manager);
  }
  void send_signal(cm::Signal signal, std::string description, core_types::PeerId) override {
    PLOXA_WARN(kLogTarget, "Signal {} ({}) has no route to the server", signal.msg_str,
               description);
  }
  void send_and_log_failure(cm::SoupRequest request) override {
    std::string name(request.name());
    queue_.post(sig::SoupSendQueueMessage(sig::SoupMessage{
        std::move(request), sig::send_waiter([name](sig::SendResult result) {
          if (!result.ok()) {
            PLOXA_ERROR(kLogTarget, "Failed to send {}: {}", name, result.error().to_string());
          }
        })}));
  }
  void send_with_response(cm::SoupRequest request,
                          std::optional<common_utils::timers::Duration> timeout,
                          cm::UniqueFunction<void(cm::SfuResponse)> on_answer) override {
    auto answer = std::make_shared<cm::UniqueFunction<void(cm::SfuResponse)>>(std::move(on_answer));
    queue_.post(sig::SoupSendQueueMessage(sig::SoupMessageWithResponse{
        std::move(request), timeout, sig::response_waiter([answer](sig::SoupResponseResult result) {
          if (result.ok()) {
            (*answer)(cm::SfuResponse(std::move(result).value().msg_data));
          } else {
            (*answer)(cm::SfuResponse(errors::fail(std::move(result).error())));
          }
        })}));
  }

 private:
  sig::SoupSendQueue queue_;
  std::mutex mutex_;
  std::weak_ptr<cm::CallManager> call_manager_;  // guarded by mutex_
};

// Stands in for the media session manager, which the engine does not have yet: nothing is
// published or received, so the levels are silence; every other action is refused.
class NoMediaEmitter final : public cm::ExternalMediasoupEmitter {
 public:
  void set_call_manager(std::weak_ptr<cm::CallManager>) override {}
  void close_consumer(std::string_view label, std::string, bool) override { refuse(label); }
  void update_ice_config(std::string_view label,
                         std::optional<core_types::room::IceConfig>) override {
    refuse(label);
  }
  void handle_adaptive_layer_new_stats(std::string_view label, cm::JsonRecord,
                                       api_settings::PloxaPublishingSettings) override {
    refuse(label);
  }
  void handle_adaptive_layer_send_settings(std::string_view label, cm::AdaptiveLayerSendSettings,
                                           api_settings::PloxaPublishingSettings) override {
    refuse(label);
  }
  void create_send_transport(cm::CallManagerEventResponder<cm::MediasoupResult>) override {
    refuse("create send transport");
  }
  void get_metrics_snapshot(
      cm::CallManagerEventResponder<std::vector<cm::PeerConnectionSnapshot>> responder) override {
    std::move(responder).respond({});
  }
  void retrieve_local_audio_level(
      cm::CallManagerEventResponder<errors::Result<double, cm::MediasoupManagerError>> responder)
      override {
    std::move(responder).respond(0.0);
  }
  void retrieve_remote_audio_levels(
      cm::CallManagerEventResponder<
          errors::Result<std::unordered_map<core_types::PeerId, float>, cm::MediasoupManagerError>>
          responder) override {
    std::move(responder).respond(std::unordered_map<core_types::PeerId, float>{});
  }

 private:
  static void refuse(std::string_view label) {
    PLOXA_WARN(kLogTarget, "No media session manager for {}", label);
  }
};

boost::asio::awaitable<void> forward_events(mpsc::UnboundedReceiver<Emittable> receiver,
                                            std::shared_ptr<EventEmitter> emitter) {
  while (auto emittable = co_await receiver.recv()) emitter->emit(std::move(*emittable));
}

}  // namespace

CallClient::CallClient(core_types::CallId call_id, common_utils::log::SpanPtr span,
                       std::shared_ptr<EventEmitter> emitter,
                       common_utils::log::LogLineReceiver log_lines)
    : call_id_(std::move(call_id)), span_(std::move(span)), emitter_(std::move(emitter)) {
  logger_ = std::make_shared<sig::LoggerCell>(common_utils::log::PloxaLogger(std::move(log_lines)));

  auto [event_sender, event_receiver] = mpsc::unbounded_channel<Emittable>();
  event_sender_.emplace(std::move(event_sender));
  (void)common_utils::runtime::spawn(forward_events(std::move(event_receiver), emitter_));

  proxy_url_ = std::make_shared<sig::ProxyCell>();
  sig::SignallingOptions options;
  options.about_client = common_utils::url::about_client();
  options.proxy = proxy_url_;
  signalling_.emplace(sig::SoupSignalling::create(span_, logger_, std::move(options)));

  auto local_peer_id = core_types::PeerId::new_random();
  auto sfu_emitter = std::make_shared<SendQueueSfuEmitter>(*signalling_);
  call_manager_ = cm::CallManager::create(span_, cm::ExternalEventEmitter(*event_sender_),
                                          std::move(sfu_emitter),
                                          std::make_shared<NoMediaEmitter>(), local_peer_id);

  local_observer_ = std::make_unique<AudioLevelObserver>(AudioLevelObserver::Kind::Local,
                                                         call_manager_, *event_sender_);
  remote_observer_ = std::make_unique<AudioLevelObserver>(AudioLevelObserver::Kind::Remote,
                                                          call_manager_, *event_sender_);
}

CallClient::~CallClient() {
  PLOXA_INFO(kLogTarget, "CallClient dropped");
  if (mark_terminated())
    call_manager_->terminate(cm::CallManagerEventResponder<cm::Unit>::ignore());
}

void CallClient::set_ice_config(std::optional<core_types::room::IceConfig> ice_config) {
  call_manager_->post(cm::events::CallManagerEventSetIceConfig{std::move(ice_config)});
}

boost::asio::awaitable<void> CallClient::terminate() {
  auto [responder, receiver] = cm::async_pair<cm::Unit>();
  call_manager_->terminate(std::move(responder));
  (void)co_await std::move(receiver).recv();
}

}  // namespace ploxa::native
