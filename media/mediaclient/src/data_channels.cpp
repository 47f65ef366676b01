/*
 * Marks a data producer or consumer as closed when its transport goes away and tells its listener,
 * skipping one that is already closed.
 */
#include "ploxa/mediaclient/data_channels.h"

namespace ploxa::mediaclient {

void DataProducer::TransportClosed() {
  if (closed) return;
  closed = true;
  listener->OnTransportClose(this);
}

void DataConsumer::TransportClosed() {
  if (closed) return;
  closed = true;
  listener->OnTransportClose(this);
}

}  // namespace ploxa::mediaclient
