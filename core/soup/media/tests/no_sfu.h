// An SFU emitter for a call manager whose SFU requests go nowhere: the media tests drive the
// media session manager themselves.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ploxa/call_manager/actor/emitters.h"

namespace ploxa::soup::media::testing {

class NoSfu final : public call_manager::ExternalSfuEmitter {
 public:
  void set_call_manager(std::weak_ptr<call_manager::CallManager>) override {}
  void send_signal(call_manager::Signal, std::string, core_types::PeerId) override {}
  void send_and_log_failure(std::string, call_manager::SoupRequest) override {}
  void send_with_response(call_manager::SoupRequest, std::optional<common_utils::timers::Duration>,
                          call_manager::UniqueFunction<void(call_manager::SfuResponse)>) override {}
};

}  // namespace ploxa::soup::media::testing
