// The C-level test host: a context with test callbacks, and a recorder of the events that
// reach a delegate written in C. Tests drive only the exported functions through it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "c_host.h"
#include "ploxa/ploxa_core.h"
#include "ploxa/testing/watchdog.h"

namespace ploxa::native::ffi::testing {

inline constexpr std::chrono::milliseconds kLimit = ploxa::testing::kWaitLimit;

// The platform's device list the test context reports.
inline const char* kDevicesJson =
    R"([{"deviceId":"mic-1","groupId":"g1","kind":"audioinput","label":"Mic"},)"
    R"({"deviceId":"cam-1","groupId":"g2","kind":"videoinput","label":"Caméra"},)"
    R"({"deviceId":"spk-1","groupId":"g1","kind":"audiooutput","label":"Speaker"}])";

inline const char* test_enumerated_devices(void*) {
  return kDevicesJson;
}

inline PloxaContextParams context_params(bool with_enumeration = true) {
  PloxaContextParams params{};
  if (with_enumeration) params.get_enumerated_devices = &test_enumerated_devices;
  params.library = "ploxa-test";
  params.version = "0.0.1";
  return params;
}

// A remote video frame as the delegate saw it, with the pixel at its centre.
struct SeenFrame {
  std::uint64_t renderer_id = 0;
  std::string participant;
  int width = 0;
  int height = 0;
  std::uint64_t size = 0;
  std::string format;
  std::vector<std::uint8_t> centre;  // one pixel of a packed format
};

// Remote audio of one renderer: its chunks' shapes and the samples end to end.
struct SeenAudio {
  std::vector<std::uint64_t> chunk_frames;
  int sample_rate = 0;
  std::uint64_t channels = 0;
  std::vector<std::int16_t> samples;
};

// Every event a delegate received, in order; `on_event_hook` runs inside the delegate call.
// With media, the delegate also records remote frames and audio by renderer id.
class EventRecorder {
 public:
  explicit EventRecorder(bool with_media = false)
      : sink_{this, &EventRecorder::record, with_media ? &EventRecorder::record_audio : nullptr,
              with_media ? &EventRecorder::record_video : nullptr} {}

  PloxaCallClientDelegate delegate() { return c_host_delegate(&sink_); }

  std::vector<nlohmann::json> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits until `count` events with this action have arrived; false after kLimit.
  bool wait_for(const std::string& action, std::size_t count = 1) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kLimit, [&] { return count_locked(action) >= count; });
  }
  std::size_t count(const std::string& action) const {
    std::lock_guard lock(mutex_);
    return count_locked(action);
  }
  // The "request-completed" events of one request id.
  std::vector<nlohmann::json> completions(std::uint64_t id) const {
    std::vector<nlohmann::json> out;
    for (const auto& e : events()) {
      if (e["action"] == "request-completed" && e["requestId"]["id"] == id) out.push_back(e);
    }
    return out;
  }
  bool all_lengths_matched() const {
    std::lock_guard lock(mutex_);
    return all_lengths_matched_;
  }
  std::vector<SeenFrame> frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  std::map<std::uint64_t, SeenAudio> audio() const {
    std::lock_guard lock(mutex_);
    return audio_;
  }
  // Waits until `done` holds for the frames and audio seen so far; false after `limit`.
  bool wait_for_media(const std::function<bool(const std::vector<SeenFrame>&,
                                               const std::map<std::uint64_t, SeenAudio>&)>& done,
                      std::chrono::milliseconds limit = kLimit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(frames_, audio_); });
  }

  std::function<void(const nlohmann::json&)> on_event_hook;
  // Runs inside on_video_frame, before the frame is recorded.
  std::function<void(const NativeVideoFrame&)> on_video_hook;

 private:
  static void record(void* context, const char* json, std::size_t length, int length_matches) {
    auto* self = static_cast<EventRecorder*>(context);
    auto event = nlohmann::json::parse(std::string(json, length));
    if (self->on_event_hook) self->on_event_hook(event);
    std::lock_guard lock(self->mutex_);
    self->all_lengths_matched_ = self->all_lengths_matched_ && length_matches != 0;
    self->events_.push_back(std::move(event));
    self->changed_.notify_all();
  }
  static void record_audio(void* context, std::uint64_t renderer_id, const char* participant,
                           const NativeAudioData* data) {
    (void)participant;
    auto* self = static_cast<EventRecorder*>(context);
    std::lock_guard lock(self->mutex_);
    auto& seen = self->audio_[renderer_id];
    seen.chunk_frames.push_back(data->num_audio_frames);
    seen.sample_rate = data->sample_rate;
    seen.channels = data->num_channels;
    seen.samples.insert(seen.samples.end(), data->audio_frames,
                        data->audio_frames + data->num_audio_frames * data->num_channels);
    self->changed_.notify_all();
  }
  static void record_video(void* context, std::uint64_t renderer_id, const char* participant,
                           const NativeVideoFrame* frame) {
    auto* self = static_cast<EventRecorder*>(context);
    if (self->on_video_hook) self->on_video_hook(*frame);
    SeenFrame seen{
        renderer_id,         participant, frame->width, frame->height, frame->buffer_size,
        frame->color_format, {}};
    const std::uint64_t pixels = static_cast<std::uint64_t>(frame->width) * frame->height;
    const std::uint64_t bytes = pixels == 0 ? 0 : frame->buffer_size / pixels;
    if (bytes == 3 || bytes == 4) {
      const std::uint64_t centre =
          (static_cast<std::uint64_t>(frame->height / 2) * frame->width + frame->width / 2) * bytes;
      seen.centre.assign(frame->buffer + centre, frame->buffer + centre + bytes);
    }
    std::lock_guard lock(self->mutex_);
    self->frames_.push_back(std::move(seen));
    self->changed_.notify_all();
  }
  std::size_t count_locked(const std::string& action) const {
    std::size_t n = 0;
    for (const auto& e : events_) n += e["action"] == action;
    return n;
  }

  CHostSink sink_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<nlohmann::json> events_;
  std::vector<SeenFrame> frames_;
  std::map<std::uint64_t, SeenAudio> audio_;
  bool all_lengths_matched_ = true;
};

// A context for the test's lifetime.
class ContextTest : public ::testing::Test {
 protected:
  void SetUp() override { ploxa_core_context_create_with_threads(nullptr, 2, params()); }
  virtual PloxaContextParams params() { return context_params(with_enumeration_); }
  void TearDown() override { ploxa_core_context_destroy(); }
  bool with_enumeration_ = true;
};

}  // namespace ploxa::native::ffi::testing
