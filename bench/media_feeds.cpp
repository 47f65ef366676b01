/*
 * Feeds synthetic sound and pictures into virtual devices and picks the same signals out again at
 * the far end, so that a benchmark can time the way between. The microphone and camera feeds each
 * write from a thread of their own and note when a click or white frame was handed over. The
 * speaker listener polls from its own thread, while the two detectors work on the caller's thread
 * with whatever is passed to them. All of them keep time points under a mutex and hand out copies,
 * and latencies() pairs the sent list with the arrived one.
 */
#include "media_feeds.h"

#include <cstdlib>

namespace ploxa::bench {
namespace {

constexpr int kRate = 48000;
// 480 samples, which is 10 ms at 48 kHz.
constexpr std::size_t kChunk = kRate / 100;
constexpr int kTicksPerClick = 20;  // one click every 200 ms
constexpr auto kFrameInterval = std::chrono::microseconds(33333);
// A fifth of the click's amplitude of 20000, so a click still counts after losing much of its
// level on the way.
constexpr int kLoud = 4000;

}  // namespace

// The thread starts inside the initializer list, so the members run() uses must be declared before
// thread_ in the class.
MicrophoneFeed::MicrophoneFeed(void* device_manager, bool clicks)
    : microphone_(ploxa_core_context_create_virtual_microphone_device(device_manager, kMicrophone,
                                                                      kRate, 1, 0)),
      clicking_(clicks),
      thread_([this] { run(); }) {}

// The device is released only after the join, because run() uses it until its loop sees stop_.
MicrophoneFeed::~MicrophoneFeed() {
  stop_ = true;
  thread_.join();
  if (microphone_ != nullptr) ploxa_core_context_track_release(microphone_);
}

void MicrophoneFeed::run() {
  std::vector<std::int16_t> silence(kChunk, 0);
  std::vector<std::int16_t> click(kChunk);
  // A square wave that flips every 24 samples (0.5 ms), giving a 1 kHz tone of ten periods per
  // chunk.
  for (std::size_t i = 0; i < click.size(); ++i) click[i] = (i / 24) % 2 ? 20000 : -20000;
  // A blocking write returns once its chunk went out on the microphone's own 10 ms clock; the
  // deadlines only pace the feed while no call records from the microphone.
  auto next = Clock::now();
  for (std::uint64_t tick = 0; !stop_; ++tick) {
    const bool clicking = clicking_ && tick % kTicksPerClick == 0;
    // Taken before the write, which may block, so the time spent waiting in it counts towards the
    // latency.
    const auto at = Clock::now();
    const auto taken = ploxa_core_context_virtual_microphone_device_write_frames(
        microphone_, clicking ? click.data() : silence.data(), kChunk, 0, nullptr, nullptr);
    // A click the device did not take is not recorded; the tick still advances, so the next one
    // comes 200 ms later.
    if (taken > 0) {
      ++taken_;
      if (clicking) {
        std::lock_guard lock(mutex_);
        clicks_.push_back(at);
        clicked_.notify_all();
      }
    }
    next += std::chrono::milliseconds(10);
    if (Clock::now() < next)
      std::this_thread::sleep_until(next);
    else
      next = Clock::now();
  }
}

std::vector<Clock::time_point> MicrophoneFeed::clicks() const {
  std::lock_guard lock(mutex_);
  return clicks_;
}

// The count covers all clicks since the feed began, not since this call: to wait for three more,
// pass clicks().size() + 3. Answers false when the limit passes first.
bool MicrophoneFeed::wait_clicks(std::size_t count, Clock::duration limit) {
  std::unique_lock lock(mutex_);
  return clicked_.wait_for(lock, limit, [&] { return clicks_.size() >= count; });
}

CameraFeed::CameraFeed(void* device_manager, int width, int height, int mark_every, bool detailed)
    : camera_(ploxa_core_context_create_virtual_camera_device(
          device_manager, kCamera, static_cast<std::uint32_t>(width),
          static_cast<std::uint32_t>(height), "RGBA")),
      width_(width),
      height_(height),
      mark_every_(mark_every),
      detailed_(detailed),
      thread_([this] { run(); }) {}

CameraFeed::~CameraFeed() {
  stop_ = true;
  thread_.join();
  if (camera_ != nullptr) ploxa_core_context_track_release(camera_);
}

void CameraFeed::run() {
  const std::size_t size = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4;
  std::vector<std::uint8_t> black(size, 0);
  std::vector<std::uint8_t> white(size, 0xFF);
  for (std::size_t i = 3; i < size; i += 4) black[i] = 0xFF;  // opaque
  std::vector<std::uint8_t> picture(detailed_ ? size : 0);
  // The generator below only shifts and XORs, so a zero seed would stay zero; a fixed one repeats
  // the same noise on each run.
  std::uint64_t bits = 0x9e3779b97f4a7c15ULL;
  auto next = Clock::now();
  for (int frame = 1; !stop_; ++frame) {
    // Frames count from 1, so with mark_every_ at 30 the first white frame is the 30th. Zero turns
    // marks off and also keeps the modulo from dividing by zero. A detailed picture never carries
    // marks, so wait_marks() for one or more then runs to its limit.
    const bool marked = !detailed_ && mark_every_ > 0 && frame % mark_every_ == 0;
    if (detailed_) {
      // Colour ramps moving each frame, with random bits in every sample.
      std::size_t i = 0;
      for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x, i += 4) {
          bits ^= bits << 13;
          bits ^= bits >> 7;
          bits ^= bits << 17;
          // The cast keeps the sum modulo 256, so the ramps wrap round. At x = 100 in frame 10,
          // red is 120 plus noise of 0 to 31.
          picture[i] = static_cast<std::uint8_t>(x + 2 * frame + (bits & 0x1f));
          picture[i + 1] = static_cast<std::uint8_t>(y + 3 * frame + ((bits >> 8) & 0x1f));
          picture[i + 2] = static_cast<std::uint8_t>(x + y - frame + ((bits >> 16) & 0x1f));
          picture[i + 3] = 0xFF;
        }
      }
    }
    const auto at = Clock::now();
    ploxa_core_context_virtual_camera_device_write_frame(camera_,
                                                         detailed_ ? picture.data()
                                                         : marked  ? white.data()
                                                                   : black.data(),
                                                         size);
    if (marked) {
      std::lock_guard lock(mutex_);
      marks_.push_back(at);
      marked_.notify_all();
    }
    next += kFrameInterval;
    if (Clock::now() < next)
      std::this_thread::sleep_until(next);
    else
      next = Clock::now();
  }
}

std::vector<Clock::time_point> CameraFeed::marks() const {
  std::lock_guard lock(mutex_);
  return marks_;
}

bool CameraFeed::wait_marks(std::size_t count, Clock::duration limit) {
  std::unique_lock lock(mutex_);
  return marked_.wait_for(lock, limit, [&] { return marks_.size() >= count; });
}

SpeakerListener::SpeakerListener(void* device_manager)
    : speaker_(
          ploxa_core_context_create_virtual_speaker_device(device_manager, kSpeaker, kRate, 1, 0)) {
  // Selected by name once the device exists; the thread starts last, so run() finds speaker_
  // already set.
  ploxa_core_context_select_speaker_device(device_manager, kSpeaker);
  thread_ = std::thread([this] { run(); });
}

SpeakerListener::~SpeakerListener() {
  stop_ = true;
  thread_.join();
  if (speaker_ != nullptr) ploxa_core_context_track_release(speaker_);
}

void SpeakerListener::run() {
  std::vector<std::int16_t> block(kChunk);
  bool loud = false;
  auto next = Clock::now();
  while (!stop_) {
    const auto read = ploxa_core_context_virtual_speaker_device_read_frames(
        speaker_, block.data(), kChunk, 0, nullptr, nullptr);
    // Taken after the read, so a click is timed when its block was received, not at the loud
    // sample's place within it.
    const auto at = Clock::now();
    if (read <= 0) {
      // Nothing plays yet: try again on the next 10 ms.
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
      continue;
    }
    // Retries after a gap are thus paced from the last successful read.
    next = at;
    bool now_loud = false;
    for (std::size_t i = 0; i < static_cast<std::size_t>(read); ++i) {
      now_loud = now_loud || std::abs(block[i]) > kLoud;
    }
    // Only the step from quiet to loud counts, so a click spread over two blocks is recorded once.
    if (now_loud && !loud) {
      std::lock_guard lock(mutex_);
      clicks_.push_back(at);
    }
    loud = now_loud;
  }
}

std::vector<Clock::time_point> SpeakerListener::clicks() const {
  std::lock_guard lock(mutex_);
  return clicks_;
}

// An onset is a loud chunk after a quiet one. Since loud_ carries over between calls, chunks must
// arrive in order; an empty chunk counts as quiet.
void ClickDetector::feed(const std::int16_t* samples, std::size_t count, Clock::time_point at) {
  bool loud = false;
  for (std::size_t i = 0; i < count && !loud; ++i) loud = std::abs(samples[i]) > kLoud;
  std::lock_guard lock(mutex_);
  ++chunks_;
  if (loud && !loud_) onsets_.push_back(at);
  loud_ = loud;
}

std::vector<Clock::time_point> ClickDetector::onsets() const {
  std::lock_guard lock(mutex_);
  return onsets_;
}

std::uint64_t ClickDetector::chunks() const {
  std::lock_guard lock(mutex_);
  return chunks_;
}

void MarkDetector::feed(const NativeVideoFrame& frame, Clock::time_point at) {
  if (frame.buffer == nullptr || frame.width <= 0 || frame.height <= 0) return;
  const auto w = static_cast<std::size_t>(frame.width);
  const auto h = static_cast<std::size_t>(frame.height);
  // The pixel index below assumes four bytes per pixel and rows without padding. A frame rejected
  // here leaves the size and the white state as they were.
  if (frame.buffer_size < w * h * 4) return;
  // A few pixels across the picture: the codec keeps a white field white enough.
  unsigned sum = 0;
  int n = 0;
  // At 640x480 this reads nine pixels, at x = 160, 320, 480 and y = 120, 240, 360. The first byte
  // of each is enough, as the marks are white on black.
  for (std::size_t y = h / 4; y < h; y += h / 4) {
    for (std::size_t x = w / 4; x < w; x += w / 4) {
      sum += frame.buffer[(y * w + x) * 4];
      ++n;
    }
  }
  const bool white = n > 0 && sum / static_cast<unsigned>(n) > 128;
  std::lock_guard lock(mutex_);
  width_ = frame.width;
  height_ = frame.height;
  if (white && !white_) onsets_.push_back(at);
  white_ = white;
}

std::vector<Clock::time_point> MarkDetector::onsets() const {
  std::lock_guard lock(mutex_);
  return onsets_;
}

std::pair<int, int> MarkDetector::size() const {
  std::lock_guard lock(mutex_);
  return {width_, height_};
}

// Each sent time takes the first arrival listed before the next sent time. With sent at 0, 200 and
// 400 ms and arrivals at 50, 130 and 460, the result is 50 and 60: the second had no arrival and
// adds nothing, so results do not line up with sent by index. A delay longer than the sending
// interval would be credited to a later send.
std::vector<double> latencies(const std::vector<Clock::time_point>& sent,
                              const std::vector<Clock::time_point>& arrived) {
  std::vector<double> out;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const auto next = i + 1 < sent.size() ? sent[i + 1] : Clock::time_point::max();
    for (const auto t : arrived) {
      if (t >= sent[i] && t < next) {
        out.push_back(Ms(t - sent[i]).count());
        break;
      }
    }
  }
  return out;
}

}  // namespace ploxa::bench
