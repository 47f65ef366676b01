/*
 * Turns the media library's listener calls into C calls, passing JSON arguments as text and the
 * current `listener_` pointer as the first argument. Connect and state changes finish on the
 * calling thread, while each produce runs on its own thread and is counted in `running_produces_`.
 * That count ties the parts together: OnProduce raises it, `produce_done` lowers it, and the
 * destructor waits for zero.
 */
#include "engine_transport_wrapper.h"

#include <memory>
#include <stdexcept>
#include <utility>

#include "flat_common.h"

namespace ploxa::mediasoupclient::flat {

EngineTransportWrapper::~EngineTransportWrapper() {
  // Cleared before waiting, so a produce thread that has not yet read the pointer passes null. The
  // wait lasts as long as the slowest callback still running.
  listener_.store(nullptr);
  std::unique_lock lock(mutex_);
  produce_ended_.wait(lock, [this] { return running_produces_ == 0; });
}

std::future<void> EngineTransportWrapper::OnConnect(mediaclient::Transport* transport,
                                                    const nlohmann::json& dtlsParameters) {
  std::promise<void> done;
  const std::string text = write_json(dtlsParameters);
  mediasoupclient_sys_on_connect(listener(), transport, text.c_str());
  // The callback has already returned, so the future is ready when the library receives it.
  done.set_value();
  return done.get_future();
}

void EngineTransportWrapper::OnConnectionStateChange(mediaclient::Transport* transport,
                                                     const std::string& connectionState) {
  mediasoupclient_sys_on_connection_state_change(listener(), transport, connectionState.c_str());
}

std::future<std::string> EngineTransportWrapper::OnProduce(mediaclient::SendTransport* transport,
                                                           const std::string& kind,
                                                           nlohmann::json rtpParameters,
                                                           const nlohmann::json& appData) {
  // Counted before the thread starts, so the destructor never misses one.
  {
    std::lock_guard lock(mutex_);
    ++running_produces_;
  }
  try {
    // The lambda owns copies because the reference arguments may be gone once this function
    // returns. A future from std::async also waits for its thread when it is destroyed unread.
    return std::async(std::launch::async,
                      [this, transport, kind, rtp = std::move(rtpParameters), app = appData] {
                        // Lowers the count on return and on throw alike. If the thread cannot be
                        // started, this object never exists and the catch below lowers the count
                        // instead.
                        struct Ended {
                          EngineTransportWrapper* self;
                          ~Ended() { self->produce_done(); }
                        } ended{this};
                        return produce(transport, kind, rtp, app);
                      });
  } catch (...) {
    produce_done();
    throw;
  }
}

void EngineTransportWrapper::produce_done() {
  std::lock_guard lock(mutex_);
  --running_produces_;
  // Notifying under the lock keeps the destructor from finishing, and the condition variable from
  // vanishing, before this call is done.
  produce_ended_.notify_all();
}

std::string EngineTransportWrapper::produce(void* transport, const std::string& kind,
                                            const nlohmann::json& rtp_parameters,
                                            const nlohmann::json& app_data) {
  const std::string rtp_text = write_json(rtp_parameters);
  const std::string app_text = write_json(app_data);
  char* id = mediasoupclient_sys_on_produce(listener(), transport, kind.c_str(), rtp_text.c_str(),
                                            app_text.c_str());
  // The exception travels through the future and surfaces where the library waits for the id.
  if (id == nullptr) throw std::runtime_error("on_produce returned null");
  std::string copy(id);
  mediasoupclient_free_string(id);
  return copy;
}

std::future<std::string> EngineTransportWrapper::OnProduceData(mediaclient::SendTransport*,
                                                               const nlohmann::json&,
                                                               const std::string&,
                                                               const std::string&,
                                                               const nlohmann::json&) {
  // No data producers here: the abandoned promise fails the wait at once.
  return std::promise<std::string>().get_future();
}

extern "C" {

EngineTransportWrapper* transport_wrapper_new() {
  // A failed allocation is logged and returned as null, so no exception crosses the C boundary.
  return guarded<EngineTransportWrapper*>(nullptr, [] { return new EngineTransportWrapper(); });
}

void transport_wrapper_destroy(EngineTransportWrapper* wrapper) {
  delete wrapper;
}

void transport_wrapper_set_engine_listener(EngineTransportWrapper* wrapper, void* listener) {
  // Null detaches the wrapper. A callback already under way keeps the old pointer, and this call
  // does not wait for it.
  wrapper->set_listener(listener);
}

}  // extern "C"

}  // namespace ploxa::mediasoupclient::flat
