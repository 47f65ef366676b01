// Test support: the disposal of each DTLS decoder made from now on, stretched.
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "gst_util.h"

namespace ploxa::webrtc::testing {

// Stretches the disposal of each DTLS decoder over the end of the retransmission timers its
// handshake left: a closure watched on the decoder from when it joins its bin, whose
// invalidation at the decoder's disposal waits. The decoder gives its connection up before its
// disposal; each timer holds the connection until its wait ends on GStreamer's clock thread.
class SlowDtlsDecoderDisposal {
 public:
  explicit SlowDtlsDecoderDisposal(std::chrono::milliseconds wait)
      : state_(std::make_shared<State>(wait)),
        signal_(g_signal_lookup("element-added", GST_TYPE_BIN)) {
    hook_ = g_signal_add_emission_hook(signal_, 0, &on_added, &state_, nullptr);
  }
  ~SlowDtlsDecoderDisposal() { g_signal_remove_emission_hook(signal_, hook_); }
  SlowDtlsDecoderDisposal(const SlowDtlsDecoderDisposal&) = delete;
  SlowDtlsDecoderDisposal& operator=(const SlowDtlsDecoderDisposal&) = delete;

  // Every decoder seen has been disposed; the disposal may run on another thread.
  bool wait_all_disposed(std::chrono::milliseconds deadline) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(
        lock, deadline, [&] { return state_->watched > 0 && state_->disposed == state_->watched; });
  }

  std::string counts() {
    std::lock_guard lock(state_->mutex);
    return std::to_string(state_->disposed) + " of " + std::to_string(state_->watched) +
           " decoders disposed";
  }

 private:
  // Shared with each decoder's closure: a disposal may come after the test.
  struct State {
    explicit State(std::chrono::milliseconds w) : wait(w) {}
    const std::chrono::milliseconds wait;
    std::mutex mutex;  // guards the counts
    std::condition_variable changed;
    int watched = 0;
    int disposed = 0;
  };

  static gboolean on_added(GSignalInvocationHint*, guint n, const GValue* values, gpointer data) {
    if (n < 2) return TRUE;
    auto* element = GST_ELEMENT(g_value_get_object(&values[1]));
    if (!ploxa::webrtc::gst::made_by(element, "dtlsdec")) return TRUE;
    const auto& state = *static_cast<std::shared_ptr<State>*>(data);
    {
      std::lock_guard lock(state->mutex);
      ++state->watched;
    }
    GClosure* closure = g_cclosure_new(G_CALLBACK(+[] {}), nullptr, nullptr);
    g_closure_add_invalidate_notifier(closure, new std::shared_ptr<State>(state), &on_disposing);
    g_object_watch_closure(G_OBJECT(element), closure);
    return TRUE;  // stays for the next decoder
  }

  static void on_disposing(gpointer held, GClosure* gone) {
    const std::shared_ptr<State> state = *static_cast<std::shared_ptr<State>*>(held);
    delete static_cast<std::shared_ptr<State>*>(held);
    std::this_thread::sleep_for(state->wait);
    g_closure_unref(gone);
    std::lock_guard lock(state->mutex);
    ++state->disposed;
    state->changed.notify_all();
  }

  std::shared_ptr<State> state_;
  const guint signal_;
  gulong hook_ = 0;
};

}  // namespace ploxa::webrtc::testing
