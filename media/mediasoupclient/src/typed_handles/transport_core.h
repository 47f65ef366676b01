// What a shim-facing transport shares with its producers and consumers.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "ploxa/mediasoupclient/typed_handles/listener_record.h"

namespace ploxa::mediasoupclient::native {

struct TransportCore {
  TransportCore(void* transport, std::unique_ptr<ffi::EngineTransportWrapper> listener)
      : transport(transport), listener(std::move(listener)) {}
  TransportCore(const TransportCore&) = delete;
  TransportCore& operator=(const TransportCore&) = delete;
  // Closes the library transport (marking what is parked closed), frees the parked objects,
  // then the transport, and only then the listener record it called.
  ~TransportCore();

  // A producer or consumer dropped while open: the library transport still refers to it.
  void park_producer(void* producer);
  void park_consumer(void* consumer);

  void* const transport;
  const std::unique_ptr<ffi::EngineTransportWrapper> listener;

 private:
  std::mutex mutex_;  // guards the two lists
  std::vector<void*> parked_producers_;
  std::vector<void*> parked_consumers_;
};

}  // namespace ploxa::mediasoupclient::native
