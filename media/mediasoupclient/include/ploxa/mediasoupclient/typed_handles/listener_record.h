// The engine-side listener record of one transport: owns the listener object the media
// client library calls (flat_interface/flat_interface.h) and holds one replaceable callback per
// event the engine handles: connect, connection-state change and produce.
//
// The library reaches the record through the exported `mediasoupclient_sys_on_*` functions,
// on its own threads: connect on the thread producing or consuming, state changes on the
// engine's signalling thread, produce on a thread started for that one produce call. Each
// callback sits behind its own lock, held while it runs: one callback never runs twice at
// once, installing a new one waits for a running one, and different callbacks never block
// each other. Until the engine installs its own, connect and state do nothing and produce
// answers no id.
//
// The record lives at a fixed address (it is created on the heap) that the listener object
// stores. Destroying it detaches the listener object first, so a call arriving late is
// dropped, then destroys the object, which waits for produce threads still running.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ploxa/mediasoupclient/flat_interface/flat_interface.h"

namespace ploxa::mediasoupclient::native::ffi {

// The texts are borrowed for the call. The transport is the library's, untyped.
using ConnectCallback = std::function<void(void* transport, std::string_view dtls_parameters)>;
using ConnectionStateCallback = std::function<void(void* transport, std::string_view state)>;
using ProduceCallback = std::function<std::optional<std::string>(
    void* transport, std::string_view kind, std::string_view rtp_parameters,
    std::string_view app_data)>;

template <class Callback>
class CallbackCell {
 public:
  explicit CallbackCell(Callback callback) : callback_(std::move(callback)) {}

  // Waits while the current callback runs; the old one is destroyed outside the lock.
  void replace(Callback callback) {
    std::unique_lock lock(mutex_);
    std::swap(callback_, callback);
    lock.unlock();
  }

  template <class... Args>
  auto call(Args&&... args) {
    std::lock_guard lock(mutex_);
    return callback_(std::forward<Args>(args)...);
  }

 private:
  std::mutex mutex_;  // guards callback_, held while it runs
  Callback callback_;
};

class EngineTransportWrapper {
 public:
  // A record with a new listener object that points at it.
  static std::unique_ptr<EngineTransportWrapper> create();
  ~EngineTransportWrapper();
  EngineTransportWrapper(const EngineTransportWrapper&) = delete;
  EngineTransportWrapper& operator=(const EngineTransportWrapper&) = delete;

  // What the library is handed for this transport and its producers and consumers.
  flat::EngineTransportWrapper* listener_object() const { return object_; }

  void set_connect(ConnectCallback callback) { connect_.replace(std::move(callback)); }
  void set_connection_state(ConnectionStateCallback callback) {
    state_.replace(std::move(callback));
  }
  void set_produce(ProduceCallback callback) { produce_.replace(std::move(callback)); }
  // Puts the defaults back, releasing whatever the installed callbacks hold.
  void reset_callbacks();

  void on_connect(void* transport, std::string_view dtls_parameters) {
    connect_.call(transport, dtls_parameters);
  }
  void on_connection_state_change(void* transport, std::string_view state) {
    state_.call(transport, state);
  }
  std::optional<std::string> on_produce(void* transport, std::string_view kind,
                                        std::string_view rtp_parameters,
                                        std::string_view app_data) {
    return produce_.call(transport, kind, rtp_parameters, app_data);
  }

 private:
  EngineTransportWrapper();

  flat::EngineTransportWrapper* object_ = nullptr;
  CallbackCell<ConnectCallback> connect_;
  CallbackCell<ConnectionStateCallback> state_;
  CallbackCell<ProduceCallback> produce_;
};

}  // namespace ploxa::mediasoupclient::native::ffi
