// The audio device layer's shared types: sample blocks, queue items, exactly-once completions,
// the bounded blocking queue, the virtual device base and the sample and clock helpers.
//
// Audio here is interleaved signed 16-bit PCM; a frame is one sample per channel and 10 ms at
// rate R is R / 100 frames. Blocks, callbacks and devices are reference counted with the
// engine's `RefCounted` (any thread may hold and drop them). `CppQueue` is the one hand-over
// point between the real-time threads (speaker proxy, speakers, paced senders) and the host's
// threads: each queue has its own mutex and condition variable, and nothing else is shared.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ploxa/webrtc/result.h"
#include "ploxa/webrtc/scoped_ref_ptr.h"

namespace ploxa::devices {

using webrtc::make_ref_counted;
using webrtc::RefCountInterface;
using webrtc::ScopedRefPtr;

// A block of frames x channels samples, owned (zeroed at creation) or a view over the caller's
// memory.
class PloxaAudioBuffer : public RefCountInterface {
 public:
  static ScopedRefPtr<PloxaAudioBuffer> Create(std::size_t frames, std::size_t channels);
  // A view: the caller keeps `data` alive and writable while the block is in use.
  static ScopedRefPtr<PloxaAudioBuffer> Wrap(std::int16_t* data, std::size_t frames,
                                             std::size_t channels);

  PloxaAudioBuffer(std::int16_t* data, std::size_t frames, std::size_t channels,
                   std::unique_ptr<std::int16_t[]> owned);

  std::int16_t* data() const { return data_; }
  std::size_t frames() const { return frames_; }
  std::size_t channels() const { return channels_; }
  std::size_t samples() const { return frames_ * channels_; }

 private:
  std::int16_t* data_;
  std::size_t frames_;
  std::size_t channels_;
  std::unique_ptr<std::int16_t[]> owned_;
};

// Completes one request at most once: a second `Call` does nothing.
class PloxaAudioEventCallback : public RefCountInterface {
 public:
  void Call();
  bool called() const;

 protected:
  virtual void Fire() = 0;

 private:
  mutable std::mutex mutex_;  // guards called_; held while firing so a racing Call waits
  bool called_ = false;
};

enum PloxaAudioEventType : std::int32_t { kAudioEventData = 0, kAudioEventStop = 1 };

struct PloxaAudioEvent {
  std::int32_t type = kAudioEventData;
  ScopedRefPtr<PloxaAudioBuffer> buffer;
  ScopedRefPtr<PloxaAudioEventCallback> callback;
};

// A blocking double-ended queue; with a maximum size, a push onto a full queue drops the oldest
// item first.
template <class T>
class CppQueue {
 public:
  explicit CppQueue(std::size_t max_size = 0) : max_size_(max_size) {}

  // Answers how many items were dropped to make room (0 or 1).
  std::size_t push(T item) {
    std::size_t dropped = 0;
    {
      std::lock_guard lock(mutex_);
      if (max_size_ != 0 && items_.size() >= max_size_) {
        items_.pop_front();
        dropped = 1;
      }
      items_.push_back(std::move(item));
      // Under the lock: a consumer that takes this last item may destroy the queue at once,
      // which must not happen while the condition is still being signalled.
      ready_.notify_one();
    }
    return dropped;
  }

  T blocking_pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !items_.empty(); });
    return take_front();
  }

  std::optional<T> blocking_pop_for(std::int64_t timeout_ms) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                         [&] { return !items_.empty(); })) {
      return std::nullopt;
    }
    return take_front();
  }

  std::optional<T> try_pop() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    return take_front();
  }

  // Removes every item the predicate holds for; answers how many.
  template <class Predicate>
  std::size_t erase_if(Predicate predicate) {
    std::lock_guard lock(mutex_);
    return std::erase_if(items_, predicate);
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  T take_front() {
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  std::size_t max_size_;
  mutable std::mutex mutex_;  // guards items_
  std::condition_variable ready_;
  std::deque<T> items_;
};

// The base of virtual speakers and microphones: a named device with a fixed format.
class PloxaVirtualAudioDevice : public RefCountInterface {
 public:
  PloxaVirtualAudioDevice(std::string name, std::uint32_t sample_rate, std::uint8_t channels)
      : name_(std::move(name)), sample_rate_(sample_rate), channels_(channels) {}

  const std::string& DeviceName() const { return name_; }
  std::uint32_t SampleRate() const { return sample_rate_; }
  std::uint8_t Channels() const { return channels_; }
  // Frames in 10 ms.
  std::size_t ChunkFrames() const { return sample_rate_ / 100; }

  virtual bool Started() const = 0;
  virtual std::int32_t Start() = 0;
  virtual std::int32_t Stop() = 0;

 private:
  std::string name_;
  std::uint32_t sample_rate_;
  std::uint8_t channels_;
};

// A device format the layer can serve: a rate that is a whole number of frames per 10 ms
// (a multiple of 100 Hz, 8 kHz to 192 kHz) and 1 or 2 channels. The error names what is wrong.
webrtc::Status check_audio_format(std::uint32_t sample_rate, std::size_t channels);

// Refuses a host buffer shorter than `frames` x `channels` 16-bit samples.
webrtc::Status check_host_buffer(std::size_t buffer_bytes, std::size_t frames, std::size_t channels,
                                 std::size_t bytes_per_sample = 2);

void copy_audio_frames(std::int16_t* destination, const std::int16_t* source, std::size_t frames,
                       std::size_t channels);
// destination[i] = (left + right) / 2, summed in 32 bits, truncated toward zero.
void mix_stereo_channels(const std::int16_t* source, std::int16_t* destination,
                         std::int64_t frames);
void sleep_us(std::int64_t microseconds);
// The monotonic clock in microseconds.
std::uint64_t get_time_us();

}  // namespace ploxa::devices
