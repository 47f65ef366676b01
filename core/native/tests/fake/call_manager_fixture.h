// A real call manager driving the media session manager through the call manager's media
// action emitter, over the fake media client library, with no SFU behind it: the road the
// call manager's media requests and their results take.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "media_port.h"
#include "ploxa/call_manager/actor/call_manager.h"
#include "ploxa/call_manager/actor/signal.h"
#include "ploxa/soup/media/emitter.h"
#include "ploxa/soup/testing/send_fixture.h"

namespace ploxa::soup::media::testing {

// An SFU emitter for a call manager whose SFU requests go nowhere: the tests drive the media
// session manager themselves.
class NoSfu final : public call_manager::ExternalSfuEmitter {
 public:
  void set_call_manager(std::weak_ptr<call_manager::CallManager>) override {}
  void send_signal(call_manager::Signal, std::string, core_types::PeerId) override {}
  void send_and_log_failure(std::string, call_manager::SoupRequest) override {}
  void send_with_response(call_manager::SoupRequest, std::optional<common_utils::timers::Duration>,
                          call_manager::UniqueFunction<void(call_manager::SfuResponse)>) override {}
};

class CallManagerOverEmitterTest : public SendSideTest {
 protected:
  CallManagerOverEmitterTest() {
    emitter_ = std::make_shared<MediasoupEmitter>(nullptr, sfu_, no_engine_deps());
    auto [sender, receiver] =
        common_utils::runtime::mpsc::unbounded_channel<call_manager::Emittable>();
    host_events_.emplace(std::move(receiver));
    call_manager_ = call_manager::CallManager::create(
        nullptr, call_manager::ExternalEventEmitter(std::move(sender)), std::make_shared<NoSfu>(),
        std::make_shared<native::MediasoupEmitterPort>(emitter_), core_types::PeerId::new_random());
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
