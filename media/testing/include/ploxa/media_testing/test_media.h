// Test media: a paced tone-and-pattern pump, sinks that record what arrives, a pitch
// estimate, and waits with deadlines: on a condition, woken by every media event (a chunk or
// frame pushed or received, an observer callback), and on asynchronous operations.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "ploxa/webrtc/peer_connection.h"
#include "ploxa/webrtc/peer_connection_factory.h"

namespace ploxa::webrtc::testing {

// Sanitized builds code, send and decode several times slower, on a machine the suite shares:
// fewer frames a second come through, a backlog takes longer to drain, and rate control, which
// spends a frame's share of the rate, swings wider about its target. Floors on frame rates are
// divided by `kSlowdown`, latencies and waits for media multiplied by it (`slowed`), and
// ceilings on sent rates multiplied by `kRateSlack`.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr double kSlowdown = 3.0;
inline constexpr double kRateSlack = 1.15;
#else
inline constexpr double kSlowdown = 1.0;
inline constexpr double kRateSlack = 1.0;
#endif

// For a function that paints a test camera's picture, sample by sample, into a frame that is
// its thread's alone until pushed: ThreadSanitizer's check of each store took a 640x480 frame
// some 10 ms of CPU (2.5 unchecked), enough with the rest of a loaded sanitized process to hold
// the camera under its 30 frames a second and starve the encoders under test.
#if defined(__SANITIZE_THREAD__)
#define PLOXA_TEST_PICTURE_UNCHECKED __attribute__((no_sanitize("thread")))
#else
#define PLOXA_TEST_PICTURE_UNCHECKED
#endif

// `d` scaled by kSlowdown.
template <class Rep, class Period>
constexpr std::chrono::milliseconds slowed(std::chrono::duration<Rep, Period> d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d * kSlowdown);
}

// Feeds a 440 Hz tone in 10 ms chunks and I420 frames at 30 fps, paced by the real clock
// (media must flow in real time for the pipeline to behave as in a call). The frames are a
// moving gradient; with `noise` (a mask of random bits added to each luma sample) they are
// costly enough that the encoder sends about its whole bitrate.
class MediaPump {
 public:
  MediaPump(ScopedRefPtr<PloxaAudioSource> audio, ScopedRefPtr<PloxaVideoSource> video,
            int width = 320, int height = 240, double tone_hz = 440.0, std::uint8_t noise = 0);
  ~MediaPump();
  void stop();
  // From now on the tone's chunks are held and pushed together, `chunks` at a time (or, with
  // `most`, a number drawn from `chunks` to `most` each time), as a loaded machine's
  // microphone thread or a host writing 100 ms at once delivers them.
  void push_audio_in_bursts(int chunks, int most = 0) {
    audio_burst_most_.store(std::max(chunks, most));
    audio_burst_.store(chunks);
  }

 private:
  void run();

  ScopedRefPtr<PloxaAudioSource> audio_;
  ScopedRefPtr<PloxaVideoSource> video_;
  int width_;
  int height_;
  double tone_hz_;
  std::uint8_t noise_;
  std::atomic<bool> stop_{false};
  std::atomic<int> audio_burst_{1};
  std::atomic<int> audio_burst_most_{1};
  std::thread thread_;
};

class RecordingAudioSink : public AudioTrackSinkInterface {
 public:
  void OnData(const AudioChunk& chunk) override;
  std::vector<std::int16_t> samples() const;
  std::size_t chunk_count() const;
  int sample_rate() const { return rate_.load(); }
  bool bad_chunk_size() const { return bad_size_.load(); }

 private:
  mutable std::mutex mutex_;
  std::vector<std::int16_t> samples_;
  std::size_t chunks_ = 0;
  std::atomic<int> rate_{0};
  std::atomic<bool> bad_size_{false};
};

class CountingVideoSink : public VideoSinkInterface {
 public:
  void OnFrame(const VideoFrame& frame) override;
  int frames() const { return frames_.load(); }
  int width() const { return width_.load(); }
  int height() const { return height_.load(); }
  // Frames that arrived in the window [from, to) of the steady clock.
  int frames_between(std::chrono::steady_clock::time_point from,
                     std::chrono::steady_clock::time_point to) const;
  // Of the frames that arrived before `before`, those stamped within `span` up to the newest
  // one's stamp: the stream's own frame rate, however a slowed receiver bunched its arrivals.
  int frames_stamped_within(std::chrono::microseconds span,
                            std::chrono::steady_clock::time_point before) const;
  std::optional<std::chrono::steady_clock::time_point> first_frame_after(
      std::chrono::steady_clock::time_point t) const;
  // The longest time in [from, to) without a frame, its ends counted as arrivals.
  std::chrono::steady_clock::duration longest_gap(std::chrono::steady_clock::time_point from,
                                                  std::chrono::steady_clock::time_point to) const;
  // When that longest gap ended (`to` when no frame came after it).
  std::chrono::steady_clock::time_point longest_gap_end(
      std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) const;

 private:
  std::atomic<int> frames_{0};
  std::atomic<int> width_{0};
  std::atomic<int> height_{0};
  mutable std::mutex mutex_;
  std::vector<std::chrono::steady_clock::time_point> arrivals_;
  std::vector<std::int64_t> stamps_;  // each arrival's frame's, in microseconds
};

// Dominant frequency of mono PCM by zero crossings of the last `seconds` of audio.
double estimate_frequency(const std::vector<std::int16_t>& samples, int rate, double seconds);

// Wakes the waiters of `wait_until` (the pump, the sinks and the test observers call it).
void notify_media_event();

// Waits until the condition holds or the deadline passes; re-checked at each media event
// (the pump's pushes come every 10 ms, so conditions on outside state such as the SFU's
// counters are re-read at that pace too). False when the deadline passed.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds deadline);

// How long an asynchronous operation may take before a test gives up on it: a deadlock fails
// the test instead of hanging it. A sanitized publisher's answer with three layers took over
// 10 s to apply on a loaded machine.
inline constexpr std::chrono::milliseconds kAwaitDeadline = slowed(std::chrono::seconds(10));

// Blocks on an asynchronous SDP operation, at most until the deadline ("timed out ..." then).
Result<std::string> await_sdp(const std::function<void(SdpCallback)>& start,
                              std::chrono::milliseconds deadline = kAwaitDeadline);
Status await_done(const std::function<void(DoneCallback)>& start,
                  std::chrono::milliseconds deadline = kAwaitDeadline);

}  // namespace ploxa::webrtc::testing
