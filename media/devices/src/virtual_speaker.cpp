/*
 * Moves playout audio from the audio device buffer to hosts that read it. The proxy's thread pulls
 * a 10 ms block per round and shows it to its observers; the speaker's `OnAudioFrames` converts
 * such a block to the speaker's rate and channels and queues it in `blocks_`. Reads wait in a
 * second queue, `events_`, and the speaker's own thread serves them in order from those blocks,
 * then fires their completions. The speaker must be started first: a read made while it is stopped
 * finishes with zero frames.
 */
#include "ploxa/devices/virtual_speaker.h"

#include <algorithm>
#include <cstdlib>

#include "device_thread.h"
#include "ploxa/common_utils/log/log.h"
#include "resampler.h"

namespace ploxa::devices {
namespace {

constexpr const char* kProxyLog = "ploxa_devices::virtual_speaker_proxy";
constexpr const char* kSpeakerLog = "ploxa_devices::virtual_speaker_device";

}  // namespace

ScopedRefPtr<PloxaVirtualSpeakerProxy> PloxaVirtualSpeakerProxy::Create(
    std::uint32_t sample_rate, std::size_t channels, AudioDeviceBuffer* audio_device_buffer) {
  return make_ref_counted<PloxaVirtualSpeakerProxy>(sample_rate, channels, audio_device_buffer);
}

PloxaVirtualSpeakerProxy::PloxaVirtualSpeakerProxy(std::uint32_t sample_rate, std::size_t channels,
                                                   AudioDeviceBuffer* audio_device_buffer)
    : buffer_(audio_device_buffer) {
  SetFormat(sample_rate, channels);
}

PloxaVirtualSpeakerProxy::~PloxaVirtualSpeakerProxy() {
  Stop();
}

std::int32_t PloxaVirtualSpeakerProxy::Start() {
  std::lock_guard lock(mutex_);
  if (running_.load()) {
    PLOXA_INFO(kProxyLog, "proxy already started");
    return 0;
  }
  PLOXA_INFO(kProxyLog, "starting proxy");
  running_.store(true);
  thread_ = std::thread([this] { Run(); });
  name_thread(thread_, "ploxa-speaker-proxy");
  PLOXA_INFO(kProxyLog, "proxy started");
  return 0;
}

std::int32_t PloxaVirtualSpeakerProxy::Stop() {
  bool was_running = false;
  {
    std::lock_guard lock(mutex_);
    was_running = running_.exchange(false);
    if (!was_running) PLOXA_INFO(kProxyLog, "proxy already stopped");
  }
  // The join is done outside the lock because `Run` takes `mutex_` in each round to call the
  // observers; joining with it held could leave both threads waiting for each other. The exchange
  // above lets only the caller that saw the proxy running do the join.
  if (was_running) {
    PLOXA_INFO(kProxyLog, "stopping proxy");
    if (thread_.joinable()) thread_.join();
    PLOXA_INFO(kProxyLog, "proxy stopped");
  }
  return 0;
}

bool PloxaVirtualSpeakerProxy::Started() const {
  std::lock_guard lock(mutex_);
  return running_.load();
}

void PloxaVirtualSpeakerProxy::SetFormat(std::uint32_t sample_rate, std::size_t channels) {
  // Rate and channels share one atomic word, so `Run` cannot pair the rate of one call with the
  // channels of another. 48000 Hz in stereo is stored as 48000 * 256 + 2 = 12288002. The mask
  // keeps a large channel count out of the rate's bits.
  format_.store(std::uint64_t{sample_rate} << 8 | (channels & 0xff));
}

void PloxaVirtualSpeakerProxy::RegisterObserver(PloxaVirtualSpeakerProxyObserver* observer) {
  std::lock_guard lock(mutex_);
  observers_.push_back(observer);
}

// Observers are plain pointers called under `mutex_`, so once this returns no call to the observer
// is in progress and none will follow. An observer must therefore be unregistered before it is
// destroyed. All entries for it go at once, even if it was registered twice.
void PloxaVirtualSpeakerProxy::UnregisterObserver(PloxaVirtualSpeakerProxyObserver* observer) {
  std::lock_guard lock(mutex_);
  std::erase(observers_, observer);
}

void PloxaVirtualSpeakerProxy::Run() {
  std::vector<std::int16_t> block;
  PLOXA_INFO(kProxyLog, "proxy audio thread started");
  std::int64_t start = 0;
  std::int64_t n = 0;
  while (running_.load()) {
    const std::uint64_t format = format_.load();
    const auto rate = static_cast<std::uint32_t>(format >> 8);
    const std::size_t channels = format & 0xff;
    // A hundredth of a second: 480 frames at 48000 Hz, 441 at 44100 Hz. The format is read anew in
    // each round, so a change applies from the next block.
    const std::size_t frames = rate / 100;
    block.resize(frames * channels);
    // Without a device buffer the block keeps the zeros that `resize` gave it, and the observers
    // receive silence at the same pace.
    if (buffer_ != nullptr) {
      // Set here, on the only thread that pulls: the buffer's format always matches the block.
      buffer_->SetPlayoutSampleRate(rate);
      buffer_->SetPlayoutChannels(channels);
      buffer_->RequestPlayoutData(frames);
      buffer_->GetPlayoutData(block.data());
    }
    {
      std::lock_guard lock(mutex_);
      for (auto* observer : observers_)
        observer->OnAudioFrames(block.data(), frames, rate, channels);
    }
    const auto now = static_cast<std::int64_t>(get_time_us());
    const std::int64_t tick = n;
    // Deadlines count from `start`, not from the last wake-up, so small delays do not add up. With
    // `start` at 1000000, `n` at 2 and `now` at 1023000, the wait is 7000 us, up to the deadline
    // at 1030000. A round that is late by 50 ms or less keeps the schedule, and the following
    // waits shrink to make up for it.
    const std::int64_t wait = start - now + n * 10000 + 10000;
    if (std::llabs(wait) >= 50001) {
      // Too far off (a suspended process): start a new schedule instead of catching up.
      start = static_cast<std::int64_t>(get_time_us());
      n = 0;
    } else {
      sleep_us(wait);
      ++n;
    }
    if (tick % 1000 == 0)
      PLOXA_INFO(kProxyLog, "still reading audio from audio buffer, ts: {}", now);
  }
  PLOXA_INFO(kProxyLog, "proxy audio thread stopped");
}

// A read's completion; the speaker thread records the frames it filled before calling it.
class SpeakerCompletion : public PloxaAudioEventCallback {
 public:
  void set_filled(std::size_t frames) { filled_.store(frames); }
  std::size_t filled() const { return filled_.load(); }

 private:
  std::atomic<std::size_t> filled_{0};
};

// Lets a reading thread sleep until the speaker's thread has served its read. `Fire` leaves a
// token in `done_`, so a completion that fires before `Wait` is called is not lost.
class PloxaVirtualSpeakerDevice::BlockingCompletion : public SpeakerCompletion {
 public:
  ~BlockingCompletion() override { Call(); }
  void Wait() { done_.blocking_pop(); }

 protected:
  void Fire() override { done_.push(0); }

 private:
  CppQueue<int> done_;
};

// Reports a read to the host's function. It shares the block with the queued event, which keeps
// the samples alive during the call; the host must copy what it wants to keep before returning.
// Without a block the host gets a null pointer and 0 frames.
class PloxaVirtualSpeakerDevice::AsyncCompletion : public SpeakerCompletion {
 public:
  AsyncCompletion(std::uint64_t request_id, SpeakerReadCompletion completion, void* user_data,
                  ScopedRefPtr<PloxaAudioBuffer> block)
      : request_id_(request_id),
        completion_(completion),
        user_data_(user_data),
        block_(std::move(block)) {}

 protected:
  void Fire() override {
    if (completion_ == nullptr) return;
    if (block_) {
      completion_(user_data_, request_id_, block_->data(), filled());
    } else {
      completion_(user_data_, request_id_, nullptr, 0);
    }
  }

 private:
  std::uint64_t request_id_;
  SpeakerReadCompletion completion_;
  void* user_data_;
  ScopedRefPtr<PloxaAudioBuffer> block_;
};

webrtc::Result<ScopedRefPtr<PloxaVirtualSpeakerDevice>> PloxaVirtualSpeakerDevice::Create(
    std::string name, std::uint32_t sample_rate, std::uint8_t channels, bool non_blocking) {
  if (auto format = check_audio_format(sample_rate, channels); !format) return format.error();
  return make_ref_counted<PloxaVirtualSpeakerDevice>(std::move(name), sample_rate, channels,
                                                     non_blocking);
}

PloxaVirtualSpeakerDevice::PloxaVirtualSpeakerDevice(std::string name, std::uint32_t sample_rate,
                                                     std::uint8_t channels, bool non_blocking)
    : PloxaVirtualAudioDevice(std::move(name), sample_rate, channels),
      non_blocking_(non_blocking),
      resampler_(std::make_unique<Resampler>()) {}

PloxaVirtualSpeakerDevice::~PloxaVirtualSpeakerDevice() {
  // The thread uses this object's queues and staging buffer, so it has to be joined before they
  // are destroyed.
  Stop();
}

bool PloxaVirtualSpeakerDevice::Started() const {
  std::lock_guard lock(mutex_);
  return started_.load();
}

std::int32_t PloxaVirtualSpeakerDevice::Start() {
  std::lock_guard lock(mutex_);
  if (started_.load()) {
    PLOXA_INFO(kSpeakerLog, "virtual speaker [{}] already started", DeviceName());
    return 0;
  }
  PLOXA_INFO(kSpeakerLog, "starting virtual speaker [{}]", DeviceName());
  started_.store(true);
  thread_ = std::thread([this] { Run(); });
  name_thread(thread_, DeviceName());
  PLOXA_INFO(kSpeakerLog, "virtual speaker [{}] started", DeviceName());
  return 0;
}

std::int32_t PloxaVirtualSpeakerDevice::Stop() {
  // The lock is held across the join. `Run` and `Serve` do not take `mutex_` themselves but read
  // the atomic `started_`; code added to them must not lock it, or the join would never return.
  std::lock_guard lock(mutex_);
  if (!started_.load()) {
    PLOXA_INFO(kSpeakerLog, "virtual speaker [{}] already stopped", DeviceName());
    return 0;
  }
  started_.store(false);
  PLOXA_INFO(kSpeakerLog, "stopping virtual speaker [{}]", DeviceName());
  // Reads are queued under the same mutex after a check of `started_`, so none can land behind
  // this event and be left without a completion.
  events_.push(PloxaAudioEvent{kAudioEventStop, {}, {}});
  // Wakes the read waiting for playout; the reads queued behind it see the speaker stopped.
  blocks_.push(ScopedRefPtr<PloxaAudioBuffer>());
  if (thread_.joinable()) thread_.join();
  // A wake-up nobody waited for must not cut the first read after a restart short.
  blocks_.erase_if([](const ScopedRefPtr<PloxaAudioBuffer>& block) { return !block; });
  PLOXA_INFO(kSpeakerLog, "virtual speaker [{}] stopped", DeviceName());
  return 0;
}

void PloxaVirtualSpeakerDevice::OnAudioFrames(const std::int16_t* frames, std::size_t frame_count,
                                              std::uint32_t sample_rate, std::size_t channels) {
  const std::uint64_t now = get_time_us();
  if (deliveries_++ % 1000 == 0) {
    PLOXA_INFO(kSpeakerLog, "still receiving audio for audio device: {}, num frames: {}, ts: {}",
               DeviceName(), frame_count, now);
  }
  // A zero rate would divide by zero below.
  if (sample_rate == 0 || frame_count == 0) return;
  const std::size_t out_channels = Channels();
  // Keeps the duration and rounds down: 480 frames at 48000 Hz become 160 at 16000 Hz.
  const std::size_t out_frames = frame_count * SampleRate() / sample_rate;
  auto block = PloxaAudioBuffer::Create(out_frames, out_channels);
  const std::int16_t* source = frames;
  if (channels != out_channels) {
    // Read the input in its own layout, never as the speaker's.
    remixed_.resize(frame_count * out_channels);
    remix_channels(frames, frame_count, channels, remixed_.data(), out_channels);
    source = remixed_.data();
  }
  // Channels were matched first, so the resampler works in the speaker's own layout. It and
  // `remixed_` are used here without a lock, so deliveries must not overlap.
  resampler_->Configure(sample_rate, SampleRate(), out_channels);
  resampler_->Process(source, frame_count, block->data(), out_frames);
  blocks_.push(std::move(block));
}

webrtc::Result<std::size_t> PloxaVirtualSpeakerDevice::ReadAudioFramesBlock(
    std::int16_t* destination, std::size_t destination_bytes, std::size_t frames) {
  if (auto fits = check_host_buffer(destination_bytes, frames, Channels()); !fits) {
    PLOXA_ERROR(kSpeakerLog, "{}", fits.error().message);
    return fits.error();
  }
  auto completion = make_ref_counted<BlockingCompletion>();
  {
    std::lock_guard lock(mutex_);
    if (frames == 0 || !started_.load()) return std::size_t{0};
    // The event wraps the caller's memory, and the speaker's thread writes straight into it. The
    // caller must not return before the completion fires.
    events_.push(PloxaAudioEvent{
        kAudioEventData, PloxaAudioBuffer::Wrap(destination, frames, Channels()), completion});
  }
  // The lock is released by now because `Stop` needs it to wake this read. A read cut short that
  // way returns the frames it had already received.
  completion->Wait();
  return completion->filled();
}

webrtc::Status PloxaVirtualSpeakerDevice::ReadAudioFramesNonBlock(std::size_t frames,
                                                                  std::uint64_t request_id,
                                                                  SpeakerReadCompletion completion,
                                                                  void* user_data) {
  std::unique_lock lock(mutex_);
  if (!started_.load() || frames == 0) {
    // Unlocked first, so the host's function runs without `mutex_` and can call the speaker again.
    // It runs on the caller's thread, before this method returns.
    lock.unlock();
    make_ref_counted<AsyncCompletion>(request_id, completion, user_data,
                                      ScopedRefPtr<PloxaAudioBuffer>())
        ->Call();
    return webrtc::ok_status();
  }
  if (completion == nullptr) {
    return webrtc::RtcError{webrtc::ErrorKind::kInvalidArgument,
                            "a non-blocking read needs a completion function"};
  }
  auto block = PloxaAudioBuffer::Create(frames, Channels());
  auto callback = make_ref_counted<AsyncCompletion>(request_id, completion, user_data, block);
  events_.push(PloxaAudioEvent{kAudioEventData, std::move(block), std::move(callback)});
  return webrtc::ok_status();
}

void PloxaVirtualSpeakerDevice::Run() {
  PLOXA_INFO(kSpeakerLog, "virtual speaker [{}] audio thread started", DeviceName());
  for (;;) {
    PloxaAudioEvent event = events_.blocking_pop();
    if (event.type == kAudioEventStop) break;
    if (event.type != kAudioEventData) continue;
    // Reads queued behind the one `Stop` cut short complete at once with nothing.
    const std::size_t filled = started_.load() && event.buffer ? Serve(event) : 0;
    if (event.callback) {
      // The cast holds because both read methods queue only completions derived from
      // `SpeakerCompletion`. The count has to be set before `Call`, which reports it.
      static_cast<SpeakerCompletion*>(event.callback.get())->set_filled(filled);
      event.callback->Call();
    }
  }
  PLOXA_INFO(kSpeakerLog, "virtual speaker [{}] audio thread stopped", DeviceName());
}

// Fills a read from as many blocks as it takes and keeps the rest in `staging_` for the next one.
// For 480 stereo frames from 441-frame blocks, the first pass copies 882 samples and the second
// 78, leaving 804 staged.
std::size_t PloxaVirtualSpeakerDevice::Serve(const PloxaAudioEvent& event) {
  const std::size_t channels = Channels();
  const std::size_t wanted = event.buffer->frames();
  std::int16_t* out = event.buffer->data();
  std::size_t filled = 0;
  for (;;) {
    if (staging_pos_ < staging_.size()) {
      const std::size_t n = std::min(staging_.size() - staging_pos_, (wanted - filled) * channels);
      std::copy_n(staging_.begin() + static_cast<std::ptrdiff_t>(staging_pos_), n,
                  out + filled * channels);
      staging_pos_ += n;
      filled += n / channels;
    }
    // Tested before the pop, so a read that is already full does not wait for another block.
    if (filled == wanted) return filled;
    auto block = blocks_.blocking_pop();
    // An empty reference is the wake-up from `Stop`; the read ends with what it has.
    if (!block) return filled;
    staging_.assign(block->data(), block->data() + block->samples());
    staging_pos_ = 0;
  }
}

std::int32_t webrtc_ploxa_virtual_speaker_device_read_frames(
    PloxaVirtualSpeakerDevice* speaker, std::int16_t* destination, std::size_t destination_bytes,
    std::size_t frames, std::uint64_t request_id, SpeakerReadCompletion completion,
    void* user_data) {
  if (speaker == nullptr) return 0;
  // In non-blocking mode `destination` is not used: the audio comes through the completion, and 0
  // means only that the request was taken. In blocking mode the result is the number of frames
  // read.
  if (speaker->NonBlocking()) {
    return speaker->ReadAudioFramesNonBlock(frames, request_id, completion, user_data).ok() ? 0
                                                                                            : -1;
  }
  auto read = speaker->ReadAudioFramesBlock(destination, destination_bytes, frames);
  return read.ok() ? static_cast<std::int32_t>(read.value()) : -1;
}

}  // namespace ploxa::devices
