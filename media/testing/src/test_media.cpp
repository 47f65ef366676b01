/*
 * Feeds synthetic audio and video into a connection under test and measures what comes out. A pump
 * thread pushes a tone and a moving gradient on a 10 ms tick, while the sinks record samples,
 * arrival times and frame stamps under their own locks. The pump and the sinks bump one
 * process-wide event counter, so wait_until can recheck a condition on each event instead of
 * polling. The await helpers turn callback-style operations into blocking calls with a deadline.
 */
#include "ploxa/media_testing/test_media.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace ploxa::webrtc::testing {

namespace {

// A gradient moving a sample a tick, with `noise` (a mask of random bits) added to each luma
// sample, and grey chroma.
PLOXA_TEST_PICTURE_UNCHECKED void paint(std::uint8_t* data, std::size_t size, int width, int height,
                                        int tick, std::uint8_t noise, std::mt19937_64& random) {
  const std::size_t luma = static_cast<std::size_t>(width) * height;
  // The cast wraps modulo 256: column 250 at tick 10 gives 260, stored as 4.
  for (std::size_t i = 0; i < luma; ++i) data[i] = static_cast<std::uint8_t>((i % width) + tick);
  if (noise != 0) {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < luma; ++i) {
      // One 64-bit draw serves eight samples, a byte each; the shift below brings up the next
      // byte.
      if (i % 8 == 0) bits = random();
      data[i] = static_cast<std::uint8_t>(data[i] + (bits & noise));
      bits >>= 8;
    }
  }
  for (std::size_t i = luma; i < size; ++i) data[i] = 128;
}

}  // namespace

MediaPump::MediaPump(ScopedRefPtr<PloxaAudioSource> audio, ScopedRefPtr<PloxaVideoSource> video,
                     int width, int height, double tone_hz, std::uint8_t noise)
    : audio_(std::move(audio)),
      video_(std::move(video)),
      width_(width),
      height_(height),
      tone_hz_(tone_hz),
      noise_(noise) {
  // Started in the body, once the initializers above have set the members that run() reads.
  thread_ = std::thread([this] { run(); });
}

MediaPump::~MediaPump() {
  stop();
}

void MediaPump::stop() {
  stop_.store(true);
  // A second call finds the thread no longer joinable, so an explicit stop() followed by the
  // destructor is fine.
  if (thread_.joinable()) thread_.join();
}

void MediaPump::run() {
  using namespace std::chrono;
  constexpr int kRate = 48000;
  std::vector<std::int16_t> chunk(kRate / 100);
  std::vector<std::vector<std::int16_t>> held;
  std::mt19937 burst_random(2);
  int burst = 1;
  std::int64_t sample_index = 0;
  std::mt19937_64 random(1);
  std::shared_ptr<const std::vector<std::uint8_t>> spare;
  int tick = 0;
  const auto start = steady_clock::now();
  while (!stop_.load()) {
    if (audio_) {
      for (auto& s : chunk) {
        s = static_cast<std::int16_t>(
            8000.0 * std::sin(2.0 * M_PI * tone_hz_ * static_cast<double>(sample_index++) / kRate));
      }
      held.push_back(chunk);
      // Chunks are held until `burst` of them are ready and then pushed back to back, which
      // imitates a bursty capture device without changing the average rate. With a burst of 3,
      // nothing is pushed for two ticks and 30 ms arrive on the third.
      if (static_cast<int>(held.size()) >= burst) {
        for (const auto& c : held) audio_->PushAudio({c.data(), kRate, 1, c.size()});
        held.clear();
        const int least = audio_burst_.load();
        // The upper bound is raised to at least `least`, because the distribution requires an
        // ordered range. The two limits are loaded separately and may change while the pump runs.
        burst = std::uniform_int_distribution<int>(
            least, std::max(least, audio_burst_most_.load()))(burst_random);
      }
    }
    // A frame every 33.3 ms: on the ticks where the 30 fps schedule passes a 10 ms step.
    if (video_ && (tick * 3) / 10 != ((tick + 1) * 3) / 10) {
      // The last frame's buffer is painted over unless a sink kept it (then it is copied): a
      // fresh 640x480 frame, allocated and cleared, took 12 to 16 ms of the pump's CPU under
      // ThreadSanitizer, and the camera fell behind its 30 frames a second.
      const auto stamp = duration_cast<microseconds>(steady_clock::now() - start).count();
      // Moving `spare` in leaves the frame as the pump's only holder of the buffer; a second
      // reference here would look like a sink keeping it and force the copy.
      VideoFrame frame = spare != nullptr ? VideoFrame(width_, height_, stamp, std::move(spare))
                                          : VideoFrame(width_, height_, stamp);
      paint(frame.mutable_data(), frame.size(), width_, height_, tick, noise_, random);
      video_->PushFrame(frame);
      spare = frame.buffer();
    }
    notify_media_event();
    ++tick;
    // The wake time is counted from the start, not from now, so a slow tick is caught up by the
    // next ones and does not shift the schedule.
    std::this_thread::sleep_until(start + milliseconds(10 * tick));
  }
}

void RecordingAudioSink::OnData(const AudioChunk& chunk) {
  // A chunk has to hold 10 ms, 480 frames at 48000 Hz; one of another size sets the flag for good.
  if (chunk.frames != static_cast<std::size_t>(chunk.sample_rate / 100)) bad_size_.store(true);
  rate_.store(chunk.sample_rate);
  {
    std::lock_guard lock(mutex_);
    ++chunks_;
    // Samples are interleaved, so stepping by the channel count keeps the first channel only.
    for (std::size_t i = 0; i < chunk.frames; ++i)
      samples_.push_back(chunk.samples[i * chunk.channels]);
  }
  notify_media_event();
}

std::vector<std::int16_t> RecordingAudioSink::samples() const {
  std::lock_guard lock(mutex_);
  return samples_;
}

std::size_t RecordingAudioSink::chunk_count() const {
  std::lock_guard lock(mutex_);
  return chunks_;
}

void CountingVideoSink::OnFrame(const VideoFrame& frame) {
  width_.store(frame.width());
  height_.store(frame.height());
  {
    std::lock_guard lock(mutex_);
    // The clock is read under the lock, so arrivals_ stays in ascending order, and both vectors
    // grow together, so one index names the same frame in each.
    arrivals_.push_back(std::chrono::steady_clock::now());
    stamps_.push_back(frame.timestamp_us());
    frames_.fetch_add(1);
  }
  notify_media_event();
}

int CountingVideoSink::frames_between(std::chrono::steady_clock::time_point from,
                                      std::chrono::steady_clock::time_point to) const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count_if(arrivals_.begin(), arrivals_.end(),
                                        [&](auto t) { return t >= from && t < to; }));
}

int CountingVideoSink::frames_stamped_within(std::chrono::microseconds span,
                                             std::chrono::steady_clock::time_point before) const {
  std::lock_guard lock(mutex_);
  // The binary search relies on arrivals_ being sorted. The index it gives also cuts stamps_ to
  // the frames that arrived before `before`.
  const auto arrived = static_cast<std::size_t>(
      std::lower_bound(arrivals_.begin(), arrivals_.end(), before) - arrivals_.begin());
  if (arrived == 0) return 0;
  // Stamps need not be in order, so the newest is searched for. With stamps 0, 33333 and 66666 and
  // a span of 50 ms, the first is 66666 behind and drops out, leaving 2.
  const std::int64_t newest = *std::max_element(stamps_.begin(), stamps_.begin() + arrived);
  return static_cast<int>(std::count_if(stamps_.begin(), stamps_.begin() + arrived, [&](auto s) {
    return s <= newest && newest - s < span.count();
  }));
}

std::optional<std::chrono::steady_clock::time_point> CountingVideoSink::first_frame_after(
    std::chrono::steady_clock::time_point t) const {
  std::lock_guard lock(mutex_);
  for (auto a : arrivals_) {
    if (a >= t) return a;
  }
  return std::nullopt;
}

namespace {

// The longest time in [from, to) between arrivals, its ends counted as arrivals: its start and
// end.
std::pair<std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point>
longest_gap_of(const std::vector<std::chrono::steady_clock::time_point>& arrivals,
               std::chrono::steady_clock::time_point from,
               std::chrono::steady_clock::time_point to) {
  // For arrivals at 10 and 40 in [0, 100) the gaps are 10, 30 and 60, so the result is {40, 100}.
  // With no arrivals it is the whole range, and on a tie the earliest gap stays.
  std::pair longest{from, from};
  auto last = from;
  for (auto a : arrivals) {
    if (a < from || a >= to) continue;
    if (a - last > longest.second - longest.first) longest = {last, a};
    last = a;
  }
  if (to - last > longest.second - longest.first) longest = {last, to};
  return longest;
}

}  // namespace

std::chrono::steady_clock::duration CountingVideoSink::longest_gap(
    std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) const {
  std::lock_guard lock(mutex_);
  const auto [start, end] = longest_gap_of(arrivals_, from, to);
  return end - start;
}

std::chrono::steady_clock::time_point CountingVideoSink::longest_gap_end(
    std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) const {
  std::lock_guard lock(mutex_);
  return longest_gap_of(arrivals_, from, to).second;
}

double estimate_frequency(const std::vector<std::int16_t>& samples, int rate, double seconds) {
  // Only the last `seconds` of the recording are used, or all of it if it is shorter, which leaves
  // out the start of the stream.
  const std::size_t n = std::min(samples.size(), static_cast<std::size_t>(seconds * rate));
  if (n < 2) return 0;
  const std::size_t begin = samples.size() - n;
  int crossings = 0;
  for (std::size_t i = begin + 1; i < samples.size(); ++i) {
    if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
  }
  // A tone changes sign twice a cycle: 880 crossings in one second give 440 Hz.
  return crossings / 2.0 / (static_cast<double>(n) / rate);
}

namespace {

struct MediaEvents {
  std::mutex mutex;  // guards generation
  std::condition_variable changed;
  std::uint64_t generation = 0;
};

MediaEvents& media_events() {
  // Built on first use, which the language makes thread-safe, and shared by each notifier and
  // waiter in the process.
  static MediaEvents events;
  return events;
}

}  // namespace

void notify_media_event() {
  auto& events = media_events();
  {
    std::lock_guard lock(events.mutex);
    ++events.generation;
  }
  events.changed.notify_all();
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  auto& events = media_events();
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    std::uint64_t seen = 0;
    {
      std::lock_guard lock(events.mutex);
      // Read before the condition is checked: an event that lands between the check and the wait
      // changes the generation, so the wait returns at once and the event is not lost.
      seen = events.generation;
    }
    // Checked outside the lock: conditions may call into the engine or the SFU.
    if (condition()) return true;
    std::unique_lock lock(events.mutex);
    // At the deadline the condition gets one last try, again without the lock, so a state that
    // came true without an event still counts.
    if (!events.changed.wait_until(lock, end, [&] { return events.generation != seen; })) {
      lock.unlock();
      return condition();
    }
  }
}

namespace {

// Outlives a late completion: the caller may have given up on it.
struct Awaited {
  std::mutex mutex;  // guards result
  std::condition_variable done;
  std::optional<Result<std::string>> result;
};

}  // namespace

Result<std::string> await_sdp(const std::function<void(SdpCallback)>& start,
                              std::chrono::milliseconds deadline) {
  auto state = std::make_shared<Awaited>();
  // The callback shares ownership of the state, so it can still write its result after this
  // function has timed out and returned.
  start([state](Result<std::string> r) {
    {
      std::lock_guard lock(state->mutex);
      state->result.emplace(std::move(r));
    }
    state->done.notify_all();
  });
  std::unique_lock lock(state->mutex);
  // The predicate also covers a callback that ran inside start(), before this wait began.
  if (!state->done.wait_for(lock, deadline, [&] { return state->result.has_value(); })) {
    return RtcError{ErrorKind::kInternal, "timed out waiting for the operation"};
  }
  return std::move(*state->result);
}

Status await_done(const std::function<void(DoneCallback)>& start,
                  std::chrono::milliseconds deadline) {
  // Wraps the status callback as an SDP one so that both share one wait. The string only marks
  // success and is dropped below.
  auto r = await_sdp(
      [&](SdpCallback cb) {
        start([cb = std::move(cb)](Status s) {
          if (s)
            cb(std::string());
          else
            cb(s.error());
        });
      },
      deadline);
  if (!r) return r.error();
  return {};
}

}  // namespace ploxa::webrtc::testing
