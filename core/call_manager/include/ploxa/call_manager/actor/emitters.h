// The call manager's ways out: host events, SFU requests and media actions.
//
// `ExternalEventEmitter` sends host events (`Emittable`) towards the call client's event
// emitter over an unbounded channel whose receiving end the call client owns. The SFU emitter
// (signalling client's send queue) and the media emitter (media session manager's queue) are
// interfaces the call client implements with the real collaborators; tests use fakes.
// All three are created by the call client, handed to `CallManager::create`, and then used
// only by handlers on the loop thread. None of them ever waits.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ploxa/api_settings/connection/ice_override.h"
#include "ploxa/api_settings/publishing/publishing.h"
#include "ploxa/call_manager/actor/collaborators.h"
#include "ploxa/call_manager/actor/debug_text.h"
#include "ploxa/call_manager/actor/responder.h"
#include "ploxa/call_manager/actor/unique_function.h"
#include "ploxa/call_manager/state/subscription.h"
#include "ploxa/common_utils/timers/duration.h"
#include "ploxa/common_utils/url/room_url.h"
#include "ploxa/core_types/id.h"
#include "ploxa/core_types/media_tag.h"
#include "ploxa/core_types/room.h"
#include "ploxa/mediasoupclient/session_api/options.h"
#include "ploxa/rtp/layer.h"
#include "ploxa/rtp/rtp_parameters.h"
#include "ploxa/webrtc/media_stream.h"

// The event channel's sending end is held behind a pointer: the handlers, which only emit,
// do not parse the async runtime.
namespace ploxa::common_utils::runtime::mpsc {
template <typename T>
class UnboundedSender;
}  // namespace ploxa::common_utils::runtime::mpsc

namespace ploxa::call_manager {

class CallManager;

// One host event: a JSON object whose "action" names it in kebab-case.
struct Emittable {
  nlohmann::json event;
  std::string action() const { return event.value("action", std::string()); }
};

class ExternalEventEmitter {
 public:
  ExternalEventEmitter() = default;
  explicit ExternalEventEmitter(common_utils::runtime::mpsc::UnboundedSender<Emittable> sender);

  // Sends the event; with the receiving end gone, logs "Error forwarding external event: {}".
  void emit(Emittable emittable) const;

 private:
  // Copies share it: the channel closes for its receiver once the last copy is gone, as it
  // would with a sender per copy.
  std::shared_ptr<const common_utils::runtime::mpsc::UnboundedSender<Emittable>> sender_;
};

class ExternalSfuEmitter {
 public:
  virtual ~ExternalSfuEmitter() = default;
  // The call-manager slot: replaces any earlier handle.
  virtual void set_call_manager(std::weak_ptr<CallManager> call_manager) = 0;
  // Queues a signal on the send queue; failures are logged by the queue's waiter.
  virtual void send_signal(Signal signal, std::string description, core_types::PeerId from) = 0;
  // Queues a request nobody waits for; a failure is logged with `label`.
  virtual void send_and_log_failure(std::string label, SoupRequest request) = 0;
  // Queues a request; `on_answer` runs once with the answer or the failure (absent time-out:
  // the send queue's default).
  virtual void send_with_response(SoupRequest request,
                                  std::optional<common_utils::timers::Duration> timeout,
                                  UniqueFunction<void(SfuResponse)> on_answer) = 0;
  // Queues a request the server does not answer; `on_sent` hears once whether it went out.
  // The default has no send queue and reports the channel as not open.
  virtual void send_and_wait_sent(
      SoupRequest request,
      UniqueFunction<void(common_utils::errors::Result<void, SignallingError>)> on_sent);
};

// Creates the producer of `media_tag` on the send transport, or updates the existing one.
struct SendTrackAction {
  core_types::MediaTag media_tag;
  std::optional<webrtc::MediaStreamTrack> track;
  std::vector<mediasoupclient::RtpEncodingParameters> encodings;
  mediasoupclient::api::ProducerCodecOptions codec_options;
  std::optional<mediasoupclient::Layer> max_spatial_layer;
  bool paused = false;
  std::optional<bool> ignore_audio_level;
  std::optional<api_settings::CodecName> preferred_codec;
  // Runs on the media session manager's thread when the track could not be published (the
  // failure is logged as well); empty: only logged.
  std::function<void(const MediasoupManagerError&)> on_failure;
  std::string debug_string() const;
};

template <class T>
using MediasoupOutcome = common_utils::errors::Result<T, MediasoupManagerError>;
// Runs once on the media session manager's thread with the action's result.
template <class T>
using MediasoupContinuation = UniqueFunction<void(MediasoupOutcome<T>)>;

// The media session manager's actions the call manager queues. An action that cannot be
// queued is logged by the queue and never reported to the caller; a responder it held is
// released with it and answers `Cancelled`.
class ExternalMediasoupEmitter {
 public:
  virtual ~ExternalMediasoupEmitter() = default;
  // Keeps the handle and registers the network-status callback that posts
  // `CallManagerEventNetworkStatusUpdated`.
  virtual void set_call_manager(std::weak_ptr<CallManager> call_manager) = 0;

  virtual void close_consumer(std::string_view label, std::string consumer_id, bool flag) = 0;
  virtual void update_ice_config(std::string_view label,
                                 std::optional<api_settings::UserOverrideIceConfig> config) = 0;
  virtual void handle_adaptive_layer_new_stats(
      std::string_view label, AdaptiveLayerNewStats new_stats,
      api_settings::PloxaPublishingSettings publishing) = 0;
  virtual void handle_adaptive_layer_send_settings(
      std::string_view label, AdaptiveLayerSendSettings send_settings,
      api_settings::PloxaPublishingSettings publishing) = 0;
  // The four below hand the responder of their event on: the media session manager answers
  // it (the audio levels) or posts it back with the result in the event that continues the
  // operation (the send transport, the snapshot).
  virtual void create_send_transport(CallManagerEventResponder<MediasoupResult> responder) = 0;
  virtual void get_metrics_snapshot(
      CallManagerEventResponder<std::vector<PeerConnectionSnapshot>> responder) = 0;
  virtual void retrieve_local_audio_level(
      CallManagerEventResponder<common_utils::errors::Result<double, MediasoupManagerError>>
          responder) = 0;
  virtual void retrieve_remote_audio_levels(
      CallManagerEventResponder<common_utils::errors::Result<
          std::unordered_map<core_types::PeerId, float>, MediasoupManagerError>>
          responder) = 0;

  // Actions whose failure the media session manager logs as "Mediasoup action {} failed: {}"
  // with `label`. Each default stands for a manager without that action: it logs the refusal
  // (and a continuation hears an error), so stand-ins need not list every action.
  virtual void update_proxy_url(std::string_view label, std::optional<std::string> proxy_url);
  virtual void send_track(std::string_view label, SendTrackAction action);
  // `no_track`: the stream offers no track of that kind (only logged).
  virtual void pause_producer(std::string_view label, core_types::MediaTag media_tag,
                              bool no_track);
  virtual void close_producer(std::string_view label, std::string producer_id);
  virtual void clear_producers(std::string_view label);
  virtual void update_adaptive_layer_processor_state(
      std::string_view label, api_settings::PloxaPublishingSettings publishing,
      bool allow_adaptive_layers);

  // Actions with a continuation: it runs once with the result, or is released unrun when the
  // action cannot be queued.
  // Loads the media device with the router's capabilities.
  virtual void ensure_loaded(mediasoupclient::RtpCapabilities router_rtp_capabilities,
                             MediasoupContinuation<Unit> then);
  // The connection configuration of later transports.
  virtual void update_peer_connection_config(
      common_utils::url::UrlParameters url_parameters,
      std::shared_ptr<const core_types::room::RoomInfo> room_info,
      MediasoupContinuation<Unit> then);
  virtual void create_recv_transport(MediasoupContinuation<Unit> then);
  virtual void rtp_capabilities(MediasoupContinuation<mediasoupclient::RtpCapabilities> then);
  virtual void consume(mediasoupclient::api::ConsumerOptions options,
                       MediasoupContinuation<state::ConsumerDetails> then);
  // True when the consumer's paused state changed.
  virtual void resume_consumer(std::string consumer_id, MediasoupContinuation<bool> then);
  virtual void pause_consumer(std::string consumer_id, MediasoupContinuation<bool> then);
  // `server_closed` false also sends "close-consumer" to the SFU.
  virtual void close_consumer_then(std::string consumer_id, bool server_closed,
                                   MediasoupContinuation<Unit> then);
  virtual void teardown(MediasoupContinuation<Unit> then);
  // The RTP bytes each producer that should be sending (not paused, its track live and
  // enabled) has handed to a connected send transport so far, by media tag.
  virtual void sent_bytes(
      MediasoupContinuation<std::unordered_map<core_types::MediaTag, std::uint64_t>> then);
  // Replaces the media session manager by a fresh one; later actions go to the new one.
  virtual void recreate();
};

}  // namespace ploxa::call_manager
