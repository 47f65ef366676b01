/*
 * Tests for the signalling thread first, so a callback already running there still gets through;
 * any other thread inside a callback is refused before Invoke could block.
 */
#include "signaling_call.h"

#include "gst_util.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::webrtc {

bool call_on_signaling(Thread& signaling, const std::function<void()>& task) {
  if (!signaling.IsCurrent() && GstCallbackScope::active()) {
    PLOXA_ERROR(gst::kLogTarget,
                "a call from a media thread was refused: the signalling thread may wait on it");
    return false;
  }
  return signaling.Invoke(task);
}

}  // namespace ploxa::webrtc
