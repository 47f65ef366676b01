// Two of our peer connections negotiating directly (offer, answer, trickled candidates).
// Every wait has a deadline, so a deadlock fails the test instead of hanging it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gst/gst.h>

#include "peer_connection_impl.h"
#include "ploxa/media_testing/strict_observer.h"
#include "ploxa/media_testing/test_media.h"
#include "ploxa/webrtc/peer_connection.h"

namespace ploxa::webrtc::testing {

// The first element `factory` made in `pc`'s pipeline, with a reference the caller drops; null
// when there is none.
inline GstElement* element_made_by(const PeerConnection& pc, const char* factory) {
  GstElement* pipeline = static_cast<PeerConnectionImpl*>(pc.get())->pipeline();
  GstIterator* it = gst_bin_iterate_all_by_element_factory_name(GST_BIN(pipeline), factory);
  GValue item = G_VALUE_INIT;
  GstElement* found = nullptr;
  if (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    found = GST_ELEMENT(g_value_dup_object(&item));
    g_value_unset(&item);
  }
  gst_iterator_free(it);
  return found;
}

// Every video encoder in `pc`'s pipeline, owned by the pipeline.
inline std::vector<GstElement*> video_encoders_of(const PeerConnection& pc) {
  GstElement* pipeline = static_cast<PeerConnectionImpl*>(pc.get())->pipeline();
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  std::vector<GstElement*> encoders;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* element = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* factory = gst_element_get_factory(element);
    const char* klass = factory != nullptr
                            ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS)
                            : nullptr;
    if (klass != nullptr && std::string_view(klass).find("Encoder/Video") != std::string_view::npos)
      encoders.push_back(element);
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return encoders;
}

// Offer from `offerer`, answer from `answerer`, both applied.
inline void negotiate(const PeerConnection& offerer, const PeerConnection& answerer) {
  auto offer = await_sdp([&](SdpCallback cb) { offerer->CreateOffer({}, std::move(cb)); });
  ASSERT_TRUE(offer) << offer.error().message;
  ASSERT_TRUE(await_done([&](DoneCallback cb) {
    offerer->SetLocalDescription(SdpType::kOffer, offer.value(), std::move(cb));
  }));
  ASSERT_TRUE(await_done([&](DoneCallback cb) {
    answerer->SetRemoteDescription(SdpType::kOffer, offer.value(), std::move(cb));
  }));
  auto answer = await_sdp([&](SdpCallback cb) { answerer->CreateAnswer({}, std::move(cb)); });
  ASSERT_TRUE(answer) << answer.error().message;
  ASSERT_TRUE(await_done([&](DoneCallback cb) {
    answerer->SetLocalDescription(SdpType::kAnswer, answer.value(), std::move(cb));
  }));
  ASSERT_TRUE(await_done([&](DoneCallback cb) {
    offerer->SetRemoteDescription(SdpType::kAnswer, answer.value(), std::move(cb));
  }));
}

}  // namespace ploxa::webrtc::testing
