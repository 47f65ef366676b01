// Data producers and consumers: the data-channel counterparts of producers and consumers.
// The engine has no data channels, so nothing creates them; the transports keep tables of
// them only so that closing a transport closes them too. Their listeners exist for the
// binding, which implements every listener interface of the library on one object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ploxa::mediaclient {

// One message of a data channel.
struct DataBuffer {
  std::vector<std::uint8_t> data;
  bool binary{false};
};

class DataProducer {
 public:
  class PrivateListener {
   public:
    virtual ~PrivateListener() = default;
    virtual void OnClose(DataProducer* dataProducer) = 0;
  };

  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void OnOpen(DataProducer* dataProducer) = 0;
    virtual void OnClose(DataProducer* dataProducer) = 0;
    virtual void OnBufferedAmountChange(DataProducer* dataProducer, std::uint64_t sentDataSize) = 0;
    virtual void OnTransportClose(DataProducer* dataProducer) = 0;
  };

  DataProducer(Listener* listener, std::string id) : listener(listener), id(std::move(id)) {}
  const std::string& GetId() const { return id; }
  bool IsClosed() const { return closed; }
  void TransportClosed();

 private:
  Listener* listener;
  std::string id;
  bool closed{false};
};

class DataConsumer {
 public:
  class PrivateListener {
   public:
    virtual ~PrivateListener() = default;
    virtual void OnClose(DataConsumer* dataConsumer) = 0;
  };

  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void OnConnecting(DataConsumer* dataConsumer) = 0;
    virtual void OnOpen(DataConsumer* dataConsumer) = 0;
    virtual void OnClosing(DataConsumer* dataConsumer) = 0;
    virtual void OnClose(DataConsumer* dataConsumer) = 0;
    virtual void OnMessage(DataConsumer* dataConsumer, const DataBuffer& buffer) = 0;
    virtual void OnTransportClose(DataConsumer* dataConsumer) = 0;
  };

  DataConsumer(Listener* listener, std::string id) : listener(listener), id(std::move(id)) {}
  const std::string& GetId() const { return id; }
  bool IsClosed() const { return closed; }
  void TransportClosed();

 private:
  Listener* listener;
  std::string id;
  bool closed{false};
};

}  // namespace ploxa::mediaclient
