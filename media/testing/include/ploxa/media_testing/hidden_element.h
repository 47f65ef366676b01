// An element factory taken out of this process's GStreamer registry while the value lives, as
// on a machine whose GStreamer lacks that plugin.
#pragma once

namespace ploxa::webrtc::testing {

class HiddenElement {
 public:
  explicit HiddenElement(const char* factory);
  ~HiddenElement();
  HiddenElement(const HiddenElement&) = delete;
  HiddenElement& operator=(const HiddenElement&) = delete;

  // False when the registry had no such factory to begin with.
  bool hidden() const { return feature_ != nullptr; }

 private:
  void* feature_ = nullptr;  // the GstPluginFeature, put back on destruction
};

}  // namespace ploxa::webrtc::testing
