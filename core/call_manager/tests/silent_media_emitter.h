// A media session manager emitter that takes every operation and does nothing with it; tests
// that record some of them override those. Shared by the call manager's tests and the call
// operations' tests.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ploxa/call_manager/emitters.h"

namespace ploxa::call_manager::testing {

class SilentMediaEmitter : public ExternalMediasoupEmitter {
 public:
  void set_call_manager(std::weak_ptr<CallManager>) override {}
  void close_consumer(std::string_view, std::string, bool) override {}
  void update_ice_config(std::string_view,
                         std::optional<api_settings::UserOverrideIceConfig>) override {}
  void handle_adaptive_layer_new_stats(std::string_view, AdaptiveLayerNewStats,
                                       api_settings::PloxaPublishingSettings) override {}
  void handle_adaptive_layer_send_settings(std::string_view, AdaptiveLayerSendSettings,
                                           api_settings::PloxaPublishingSettings) override {}
  void create_send_transport(CallManagerEventResponder<MediasoupResult>) override {}
  void get_metrics_snapshot(
      CallManagerEventResponder<std::vector<PeerConnectionSnapshot>>) override {}
  void retrieve_local_audio_level(
      CallManagerEventResponder<common_utils::errors::Result<double, MediasoupManagerError>>)
      override {}
  void retrieve_remote_audio_levels(
      CallManagerEventResponder<common_utils::errors::Result<
          std::unordered_map<core_types::PeerId, float>, MediasoupManagerError>>) override {}
};

}  // namespace ploxa::call_manager::testing
