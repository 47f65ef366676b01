// The MID header extension (urn:ietf:params:rtp-hdrext:sdes:mid) of one sender: its
// negotiated id and the sender's mid, set on the signalling thread once a description is
// applied, and written into every packet the sender's payloaders make, on the streaming
// threads. With it the SFU finds a stream by its m-line even before it knows the SSRC.
#pragma once

#include <gst/rtp/gstrtpbuffer.h>

#include <string>

#include "ploxa/common_utils/sync/annotated_mutex.h"

namespace ploxa::webrtc {

inline constexpr const char* kMidUri = "urn:ietf:params:rtp-hdrext:sdes:mid";

class MidTag {
 public:
  // An id outside 1..14 or a mid longer than 16 bytes (what a one-byte header holds) writes
  // nothing.
  void set(int id, std::string mid) {
    common_utils::sync::MutexLock lock(mutex_);
    id_ = id;
    mid_ = std::move(mid);
  }
  // Adds the extension to a mapped packet.
  void write(GstRTPBuffer& rtp) const {
    common_utils::sync::MutexLock lock(mutex_);
    if (id_ <= 0 || id_ > 14 || mid_.empty() || mid_.size() > 16) return;
    gst_rtp_buffer_add_extension_onebyte_header(&rtp, static_cast<guint8>(id_), mid_.data(),
                                                static_cast<guint>(mid_.size()));
  }

 private:
  mutable common_utils::sync::Mutex mutex_;
  int id_ PLOXA_GUARDED_BY(mutex_) = 0;
  std::string mid_ PLOXA_GUARDED_BY(mutex_);
};

}  // namespace ploxa::webrtc
