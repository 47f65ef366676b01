/*
 * Runs the adaptive layer decisions as actions on the media manager's queue. The emitter methods
 * post an action, which copies the producers' state into views, has the adaptive functions choose
 * a step from them, and passes it to apply_adaptive_layer_step. That function changes the camera
 * producer and only then updates the processor, so the processor describes encodings that really
 * took hold.
 */
#include "ploxa/soup/media/adaptive_layers.h"

#include <chrono>
#include <string>
#include <utility>

#include "ploxa/common_utils/log/log.h"
#include "ploxa/common_utils/runtime/run_blocking.h"
#include "ploxa/common_utils/url/about_client.h"
#include "ploxa/soup/media/emitter.h"

namespace ploxa::soup::media {
namespace {

using adaptive::AdaptiveLayerApply;
using adaptive::AdaptiveLayerRestore;
using adaptive::ProducerKind;
using adaptive::ProducerView;
using core_types::MediaTag;

mediasoupclient::RtpEncodingParameters from_sender(const webrtc::RtpEncodingParameters& e) {
  mediasoupclient::RtpEncodingParameters out;
  out.active = e.active;
  if (e.ssrc) out.ssrc = *e.ssrc;
  // An empty rid means the encoding has none, so it stays unset instead of being passed on as an
  // empty string.
  if (!e.rid.empty()) out.rid = e.rid;
  out.scalability_mode = e.scalability_mode;
  out.scale_resolution_down_by = e.scale_resolution_down_by;
  out.max_bitrate = e.max_bitrate_bps;
  out.max_framerate = e.max_framerate;
  return out;
}

// What an evaluation reads, gathered while the action holds the queue.
struct Evaluation {
  std::vector<ProducerView> producers;
  // Goes to can_we_enable_adaptive_layer, which weighs it together with the camera settings.
  std::string client_library;
};

// The senders' encodings are read on the engine's own thread, so the read runs off the
// runtime's workers.
boost::asio::awaitable<Evaluation> evaluation(const MediasoupManagerState& state) {
  // The lambda borrows the state by reference, so the read must be awaited here before the action
  // goes on to change any producer.
  auto producers =
      co_await common_utils::runtime::run_blocking([&] { return producer_views(state); });
  co_return Evaluation{std::move(producers), common_utils::url::about_client().library};
}

adaptive::AdaptiveLayerContext context(const Evaluation& e,
                                       const api_settings::PloxaPublishingSettings& publishing) {
  // The clock is read after the senders, so the time that read took counts towards the interval
  // between changes.
  return {publishing, e.producers, e.client_library, std::chrono::system_clock::now()};
}

}  // namespace

// Gives one view for each producer, closed and paused ones included; judging them is left to the
// adaptive functions. The views are copies and do not follow later changes.
std::vector<ProducerView> producer_views(const MediasoupManagerState& state) {
  std::vector<ProducerView> views;
  views.reserve(state.producers.size());
  for (const auto& [tag, producer] : state.producers) {
    ProducerView view;
    if (!tag.is_null()) view.media_tag = tag.text();
    auto track = producer.track();
    auto* sender = producer.get_rtp_sender();
    // The sender's kind comes first, then the track's; with neither, the producer counts as video.
    const auto kind = sender  ? sender->media_type()
                      : track ? (*track)->media_kind()
                              : webrtc::MediaKind::kVideo;
    view.kind = kind == webrtc::MediaKind::kAudio ? ProducerKind::Audio : ProducerKind::Video;
    view.closed = producer.closed();
    view.paused = producer.paused();
    view.has_track = track.has_value();
    // A producer without a sender leaves the encodings as a new view has them.
    if (sender) {
      adaptive::Encodings encodings;
      for (const auto& e : sender->GetParameters().encodings) encodings.push_back(from_sender(e));
      view.encodings = std::move(encodings);
    }
    views.push_back(std::move(view));
  }
  return views;
}

// A step that is neither an apply nor a restore changes nothing. Each early return leaves the
// processor as it was, so current_encodings and last_change still belong to the last change that
// succeeded.
void apply_adaptive_layer_step(MediasoupManagerState& state,
                               const adaptive::AdaptiveLayerStep& step) {
  auto& processor = state.adaptive_layer_processor;
  auto camera = state.producers.find(MediaTag::camera_video());
  if (const auto* apply = std::get_if<AdaptiveLayerApply>(&step)) {
    if (camera == state.producers.end()) return;
    auto& producer = camera->second;
    // The step was chosen from copied views, so the producer itself is asked again before its
    // encodings are touched.
    if (producer.closed() || producer.paused()) {
      PLOXA_WARN(adaptive::kLogTarget,
                 "Bailing, not applying new encoding parameters, producer is already closed or "
                 "paused!");
      return;
    }
    if (!producer.track()) {
      PLOXA_WARN(adaptive::kLogTarget,
                 "Bailing, not applying new encoding parameters, track is not available anymore!");
      return;
    }
    auto applied = producer.set_rtp_encoding_parameters(apply->encodings);
    if (!applied) {
      PLOXA_ERROR(adaptive::kLogTarget, "Failed to apply the encodings: {}",
                  debug_of(applied.error()));
      return;
    }
    adaptive::on_encodings_applied(processor, *apply);
  } else if (const auto* restore = std::get_if<AdaptiveLayerRestore>(&step)) {
    // Without a camera producer there is nothing to put back: the processor just clears.
    if (camera != state.producers.end()) {
      auto applied = camera->second.set_rtp_encoding_parameters(restore->encodings);
      if (!applied) {
        PLOXA_ERROR(adaptive::kLogTarget, "Failed to disable adaptive layer: {}",
                    debug_of(applied.error()));
        // Returning before on_adaptive_layer_restored avoids recording a restore that did not
        // happen.
        return;
      }
    }
    adaptive::on_adaptive_layer_restored(processor);
  }
}

boost::asio::awaitable<ManagerResult<void>> MediasoupManagerActionHandleAdaptiveLayerNewStats::run(
    MediasoupManagerState& state, ManagerQueuePtr) && {
  const double available = adaptive::available_outgoing_bitrate(new_stats);
  // Switched off (always so in a call without camera), a sample only fills the window, so the
  // senders' encodings, read on the engine's thread every period of every call, are not read.
  if (!state.adaptive_layer_processor.enabled) {
    // Samples gathered while switched off let the first enabling work from a measured bandwidth
    // instead of the default, provided the window is full of non-zero samples.
    state.adaptive_layer_processor.add_stats(available);
    co_return ManagerResult<void>();
  }
  const auto e = co_await evaluation(state);
  auto step = adaptive::handle_adaptive_layer_new_stats(available, state.adaptive_layer_processor,
                                                        context(e, publishing));
  apply_adaptive_layer_step(state, step);
  co_return ManagerResult<void>();
}

boost::asio::awaitable<ManagerResult<void>>
MediasoupManagerActionHandleAdaptiveLayerSendSettings::run(MediasoupManagerState& state,
                                                           ManagerQueuePtr) && {
  // Unlike new stats, send settings are evaluated while the processor is off too, because such a
  // message can switch it on.
  const auto e = co_await evaluation(state);
  auto step = adaptive::handle_adaptive_layer_send_settings(
      send_settings, state.adaptive_layer_processor, context(e, publishing));
  apply_adaptive_layer_step(state, step);
  co_return ManagerResult<void>();
}

boost::asio::awaitable<ManagerResult<void>>
MediasoupManagerActionUpdateAdaptiveLayerProcessorState::run(MediasoupManagerState& state,
                                                             ManagerQueuePtr) && {
  // There is no shortcut for a switched-off processor here either: the permission is judged
  // against the producers as they are now.
  const auto e = co_await evaluation(state);
  auto step = adaptive::update_adaptive_layer_processor_state(
      allow_adaptive_layers, state.adaptive_layer_processor, context(e, publishing));
  apply_adaptive_layer_step(state, step);
  co_return ManagerResult<void>();
}

void MediasoupEmitter::handle_adaptive_layer_new_stats(
    std::string_view label, telemetry::CalculatedReport new_stats,
    api_settings::PloxaPublishingSettings publishing) {
  // The action carries its own settings and stats, since it may run after the caller has moved on.
  send_and_log_error(label, MediasoupManagerActionHandleAdaptiveLayerNewStats{
                                std::move(publishing), std::move(new_stats)});
}

void MediasoupEmitter::handle_adaptive_layer_send_settings(
    std::string_view label, messages::AdaptiveLayerSendSettings send_settings,
    api_settings::PloxaPublishingSettings publishing) {
  send_and_log_error(label, MediasoupManagerActionHandleAdaptiveLayerSendSettings{
                                std::move(send_settings), std::move(publishing)});
}

}  // namespace ploxa::soup::media
