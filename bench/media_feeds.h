// The media the call benchmarks write and read: a virtual microphone fed in 10 ms chunks
// with a click every 200 ms, a virtual camera fed at 30 frames a second with a marked (white)
// frame among black ones, and the detectors of clicks and marks on the far side. Each feed
// runs on a thread of its own on absolute deadlines and stops when destroyed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "call_host.h"

namespace ploxa::bench {

// Writes into the virtual microphone `kMicrophone` (48 kHz mono); clicks when asked to.
class MicrophoneFeed {
 public:
  explicit MicrophoneFeed(void* device_manager, bool clicks);
  ~MicrophoneFeed();
  // The times the click chunks were handed to the microphone, in order.
  std::vector<Clock::time_point> clicks() const;
  // Waits until `count` clicks went out; false after `limit`.
  bool wait_clicks(std::size_t count, Clock::duration limit);
  // Chunks the microphone took (a microphone no call records from takes none).
  std::uint64_t taken() const { return taken_; }

 private:
  void run();

  void* microphone_ = nullptr;
  bool clicking_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> taken_{0};
  mutable std::mutex mutex_;  // guards clicks_
  std::condition_variable clicked_;
  std::vector<Clock::time_point> clicks_;
  std::thread thread_;
};

// Writes `width`x`height` RGBA frames into the virtual camera `kCamera` at 30 frames a
// second; every `mark_every`th frame is white (0: none), the others black, or with `detailed`
// a moving picture with fine random detail (a camera's picture costs an encoder several
// packets a frame; a black one about one).
class CameraFeed {
 public:
  CameraFeed(void* device_manager, int width, int height, int mark_every, bool detailed = false);
  ~CameraFeed();
  std::vector<Clock::time_point> marks() const;
  // Waits until `count` marked frames went out; false after `limit`.
  bool wait_marks(std::size_t count, Clock::duration limit);

 private:
  void run();

  void* camera_ = nullptr;
  int width_;
  int height_;
  int mark_every_;
  bool detailed_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;  // guards marks_
  std::condition_variable marked_;
  std::vector<Clock::time_point> marks_;
  std::thread thread_;
};

// Reads the virtual speaker `kSpeaker` (48 kHz mono, blocking reads of 10 ms) and notes when
// each click starts.
class SpeakerListener {
 public:
  explicit SpeakerListener(void* device_manager);
  ~SpeakerListener();
  std::vector<Clock::time_point> clicks() const;

 private:
  void run();

  void* speaker_ = nullptr;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;  // guards clicks_
  std::vector<Clock::time_point> clicks_;
  std::thread thread_;
};

// Onsets of loud stretches in a stream of chunks, timed at the chunk's arrival.
class ClickDetector {
 public:
  void feed(const std::int16_t* samples, std::size_t count, Clock::time_point at);
  std::vector<Clock::time_point> onsets() const;
  std::uint64_t chunks() const;

 private:
  mutable std::mutex mutex_;  // guards everything below
  bool loud_ = false;
  std::uint64_t chunks_ = 0;
  std::vector<Clock::time_point> onsets_;
};

// Onsets of white frames among black ones, timed at the frame's arrival.
class MarkDetector {
 public:
  void feed(const NativeVideoFrame& frame, Clock::time_point at);
  std::vector<Clock::time_point> onsets() const;
  std::pair<int, int> size() const;

 private:
  mutable std::mutex mutex_;  // guards everything below
  bool white_ = false;
  int width_ = 0;
  int height_ = 0;
  std::vector<Clock::time_point> onsets_;
};

// Each sent time matched with the first arrival before the next one was sent; in ms.
std::vector<double> latencies(const std::vector<Clock::time_point>& sent,
                              const std::vector<Clock::time_point>& arrived);

}  // namespace ploxa::bench
