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
#include "tsan_hand_over.h"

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

// The stamps of the buffers leaving `element`'s source pad, recorded until `stop`.
class BufferStamps {
 public:
  struct Stamp {
    GstClockTime pts;
    GstClockTime duration;
    bool discont;
  };

  explicit BufferStamps(GstElement* element) : pad_(gst_element_get_static_pad(element, "src")) {
    tsan::handed_over(this);  // to the streaming thread, behind GStreamer's pad lock
    probe_ = gst_pad_add_probe(pad_, GST_PAD_PROBE_TYPE_BUFFER, &BufferStamps::on_buffer, this,
                               nullptr);
  }
  ~BufferStamps() { stop(); }
  BufferStamps(const BufferStamps&) = delete;
  BufferStamps& operator=(const BufferStamps&) = delete;

  // What was recorded stays.
  void stop() {
    if (pad_ == nullptr) return;
    gst_pad_remove_probe(pad_, probe_);
    gst_object_unref(pad_);
    pad_ = nullptr;
  }
  bool wait_for(std::size_t count, std::chrono::milliseconds deadline) {
    return wait_until(
        [&] {
          std::lock_guard lock(mutex_);
          return stamps_.size() >= count;
        },
        deadline);
  }
  std::vector<Stamp> stamps() const {
    std::lock_guard lock(mutex_);
    return stamps_;
  }

 private:
  static GstPadProbeReturn on_buffer(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<BufferStamps*>(data);
    tsan::taken_back(self);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    tsan::taken_back(buffer);  // stamped by the pushing thread
    {
      std::lock_guard lock(self->mutex_);
      self->stamps_.push_back({GST_BUFFER_PTS(buffer), GST_BUFFER_DURATION(buffer),
                               GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT)});
    }
    notify_media_event();
    return GST_PAD_PROBE_OK;
  }

  GstPad* pad_;
  gulong probe_ = 0;
  mutable std::mutex mutex_;
  std::vector<Stamp> stamps_;  // guarded by mutex_
};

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
