#include "ploxa/media_testing/hidden_element.h"

#include <gst/gst.h>

namespace ploxa::webrtc::testing {

HiddenElement::HiddenElement(const char* factory) {
  gst_init(nullptr, nullptr);
  GstRegistry* registry = gst_registry_get();
  GstPluginFeature* feature = gst_registry_lookup_feature(registry, factory);
  if (feature == nullptr) return;
  // Its plugin loaded first: loaded after the removal (the engine loads the video decoders
  // with a process's first peer connection, vp8dec beside vp8enc) it registered the feature
  // again.
  if (GstPluginFeature* loaded = gst_plugin_feature_load(feature)) {
    gst_object_unref(feature);
    feature = loaded;
  }
  // The registry drops its reference; ours keeps the feature for putting it back.
  gst_registry_remove_feature(registry, feature);
  feature_ = feature;
}

HiddenElement::~HiddenElement() {
  if (feature_ == nullptr) return;
  auto* feature = static_cast<GstPluginFeature*>(feature_);
  gst_registry_add_feature(gst_registry_get(), feature);
  gst_object_unref(feature);
}

}  // namespace ploxa::webrtc::testing
