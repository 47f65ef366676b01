#define MSC_CLASS "mediasoupclient"

#include "ploxa/mediaclient/mediasoupclient.h"

namespace ploxa::mediaclient {

void Initialize() {
  // The GStreamer engine needs no field trials, SSL set-up or random seeding of its own.
  MSC_DEBUG("mediasoupclient v%s", Version().c_str());
}

void Cleanup() {}

std::string Version() {
  return "3.4.0";
}

}  // namespace ploxa::mediaclient
