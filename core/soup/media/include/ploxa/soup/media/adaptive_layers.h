// The adaptive-layer actions: the camera's adaptive layer processor at work on the "cam-video"
// producer.
//
// The processor (adaptive_layer_processor.h) decides; these actions feed it, run on
// the manager's queue one at a time with every other action, and carry out the step it
// returns: `AdaptiveLayerApply` sets the camera producer's encodings and then tells the
// processor (`on_encodings_applied`), `AdaptiveLayerRestore` puts back the configured
// encodings (`on_adaptive_layer_restored`). The processor sees the producers through
// `ProducerView`s read from the library. None of the actions fails: every failure is logged
// and leaves the processor as it was, so the next sample tries again.
#pragma once

#include <vector>

#include "ploxa/api_settings/publishing/publishing.h"
#include "ploxa/soup/media/adaptive_layer_processor.h"
#include "ploxa/soup/media/manager.h"
#include "ploxa/telemetry/records.h"

namespace ploxa::soup::media {

namespace adaptive = adaptive_layer;

struct MediasoupManagerActionHandleAdaptiveLayerNewStats {
  using Success = void;
  using Error = MediasoupManagerError;
  static constexpr std::string_view kName = "MediasoupManagerActionHandleAdaptiveLayerNewStats";
  api_settings::PloxaPublishingSettings publishing;
  telemetry::CalculatedReport new_stats;
  boost::asio::awaitable<ManagerResult<void>> run(MediasoupManagerState& state,
                                                  ManagerQueuePtr queue) &&;
};

struct MediasoupManagerActionHandleAdaptiveLayerSendSettings {
  using Success = void;
  using Error = MediasoupManagerError;
  static constexpr std::string_view kName = "MediasoupManagerActionHandleAdaptiveLayerSendSettings";
  messages::AdaptiveLayerSendSettings send_settings;
  api_settings::PloxaPublishingSettings publishing;
  boost::asio::awaitable<ManagerResult<void>> run(MediasoupManagerState& state,
                                                  ManagerQueuePtr queue) &&;
};

struct MediasoupManagerActionUpdateAdaptiveLayerProcessorState {
  using Success = void;
  using Error = MediasoupManagerError;
  static constexpr std::string_view kName =
      "MediasoupManagerActionUpdateAdaptiveLayerProcessorState";
  api_settings::PloxaPublishingSettings publishing;
  bool allow_adaptive_layers = false;
  boost::asio::awaitable<ManagerResult<void>> run(MediasoupManagerState& state,
                                                  ManagerQueuePtr queue) &&;
};

// The producers as the processor sees them, with each RTP sender's current encodings.
std::vector<adaptive::ProducerView> producer_views(const MediasoupManagerState& state);

// Carries out one step of the processor on the "cam-video" producer and reports back to it.
void apply_adaptive_layer_step(MediasoupManagerState& state,
                               const adaptive::AdaptiveLayerStep& step);

}  // namespace ploxa::soup::media
