// A real call manager driving the media action emitter over the fake media client library,
// with no SFU behind it: the road the call manager's media requests and their results take.
#pragma once

#include <memory>
#include <optional>

#include "../no_sfu.h"
#include "ploxa/call_manager/actor/call_manager.h"
#include "ploxa/soup/media/emitter.h"
#include "send_fixture.h"

namespace ploxa::soup::media::testing {

class CallManagerOverEmitterTest : public SendSideTest {
 protected:
  CallManagerOverEmitterTest() {
    emitter_ = std::make_shared<MediasoupEmitter>(nullptr, sfu_, no_engine_deps());
    auto [sender, receiver] =
        common_utils::runtime::mpsc::unbounded_channel<call_manager::Emittable>();
    host_events_.emplace(std::move(receiver));
    call_manager_ = call_manager::CallManager::create(
        nullptr, call_manager::ExternalEventEmitter(std::move(sender)), std::make_shared<NoSfu>(),
        emitter_, core_types::PeerId::new_random());
  }
  ~CallManagerOverEmitterTest() override {
    mediaclient::Fake::stats = nlohmann::json::array();
    call_manager_.reset();
    emitter_.reset();
  }

  std::shared_ptr<MediasoupEmitter> emitter_;
  std::optional<common_utils::runtime::mpsc::UnboundedReceiver<call_manager::Emittable>>
      host_events_;
  std::shared_ptr<call_manager::CallManager> call_manager_;
};

}  // namespace ploxa::soup::media::testing
