/*
 * Cuts the host's samples into 10 ms chunks and writes them to a destination at real-time pace. A
 * write fills the accumulator under mutex_ and queues full chunks as events; the sender thread
 * pops them, writes each and sleeps until its slot ends. A write's completion travels with its
 * last chunk. Setup has to come before Start, which hands the thread its format, and Stop fails
 * whatever is still queued.
 */
#include "ploxa/devices/audio_sender.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "device_thread.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::devices {
namespace {

constexpr const char* kAudioSenderLog = "ploxa_devices::audio_sender";

webrtc::RtcError dropped_error() {
  return {webrtc::ErrorKind::kInvalidState, "the audio sender stopped before the write was sent"};
}

}  // namespace

// A write's completion; marked failed when the sender drops its chunk unsent.
class PloxaAudioSender::WriteCompletion : public PloxaAudioEventCallback {
 public:
  // Atomic because the sender thread sets it while the writing thread may read it after its wait.
  void set_failed() { failed_.store(true); }
  bool failed() const { return failed_.load(); }

 private:
  std::atomic<bool> failed_{false};
};

class PloxaAudioSender::BlockingCompletion : public WriteCompletion {
 public:
  // Called in this destructor and not in a base one, where Fire would no longer reach this class.
  ~BlockingCompletion() override { Call(); }
  void Wait() { done_.blocking_pop(); }

 protected:
  // The value is only a token. It stays in the queue, so a completion that fires before Wait
  // begins is not lost.
  void Fire() override { done_.push(0); }

 private:
  CppQueue<int> done_;
};

class PloxaAudioSender::AsyncCompletion : public WriteCompletion {
 public:
  AsyncCompletion(std::uint64_t request_id, SenderWriteCompletion completion, void* user_data,
                  std::size_t frames)
      : request_id_(request_id), completion_(completion), user_data_(user_data), frames_(frames) {}
  // Every non-blocking write completes exactly once, also when its chunk is dropped.
  ~AsyncCompletion() override { Call(); }

 protected:
  // For a queued chunk this runs on the sender thread, so a slow completion delays the next chunk.
  // A dropped write reports 0 frames, a sent one its full count.
  void Fire() override {
    if (completion_ != nullptr) completion_(user_data_, request_id_, failed() ? 0 : frames_);
  }

 private:
  std::uint64_t request_id_;
  SenderWriteCompletion completion_;
  void* user_data_;
  std::size_t frames_;
};

ScopedRefPtr<PloxaAudioSender> PloxaAudioSender::Create(PloxaAudioWriterInterface* destination) {
  return make_ref_counted<PloxaAudioSender>(destination);
}

// Sets the format with silence filling on, but leaves starting to the caller.
ScopedRefPtr<PloxaAudioSender> PloxaAudioSender::Create(std::uint32_t sample_rate,
                                                        std::uint8_t channels,
                                                        PloxaAudioWriterInterface* destination) {
  auto sender = Create(destination);
  sender->Setup(sample_rate, channels, true);
  return sender;
}

PloxaAudioSender::PloxaAudioSender(PloxaAudioWriterInterface* destination)
    : destination_(destination) {}

// The thread uses this object through a plain pointer, so it has to be joined before the members
// go.
PloxaAudioSender::~PloxaAudioSender() {
  Stop();
}

void PloxaAudioSender::Setup(std::uint32_t sample_rate, std::uint8_t channels, bool auto_silence) {
  std::lock_guard lock(mutex_);
  PLOXA_INFO(kAudioSenderLog,
             "setting up sender {}, sample rate: {}, channels: {}, auto silence: {}",
             static_cast<const void*>(this), sample_rate, channels, auto_silence ? 1 : 0);
  sample_rate_ = sample_rate;
  channels_ = channels;
  auto_silence_.store(auto_silence);
  // Room for one 10 ms chunk: 48000 Hz stereo gives 480 * 2 = 960 samples. Frames left over from
  // an earlier format are discarded.
  accumulated_.assign(static_cast<std::size_t>(sample_rate / 100) * channels, 0);
  accumulated_frames_ = 0;
}

std::int32_t PloxaAudioSender::Start() {
  std::lock_guard lock(mutex_);
  const void* self = this;
  if (started_.load()) {
    PLOXA_INFO(kAudioSenderLog, "audio sender {} already started", self);
    return 0;
  }
  PLOXA_INFO(kAudioSenderLog, "starting audio sender {}", self);
  started_.store(true);
  // The thread gets the format now: it must never take this lock (Stop joins it holding it).
  thread_ = std::thread([this, chunk = std::size_t{sample_rate_ / 100},
                         channels = std::size_t{channels_}] { Run(chunk, channels); });
  name_thread(thread_, "PloxaAudioSender");
  PLOXA_INFO(kAudioSenderLog, "audio sender {} started", self);
  return 0;
}

std::int32_t PloxaAudioSender::Stop() {
  std::lock_guard lock(mutex_);
  const void* self = this;
  if (!started_.load()) {
    PLOXA_INFO(kAudioSenderLog, "audio sender {} already stopped", self);
    return 0;
  }
  // Cleared before the stop event is queued, so the thread fails the chunks ahead of it at once.
  // Pacing them out instead would hold Stop for 10 ms a chunk, half a second for 50.
  started_.store(false);
  PLOXA_INFO(kAudioSenderLog, "stopping audio sender {}", self);
  // Pushed under the lock that writers also take, so no chunk can land behind it and leave a
  // blocking writer waiting.
  events_.push(PloxaAudioEvent{kAudioEventStop, {}, {}});
  if (thread_.joinable()) thread_.join();
  PLOXA_INFO(kAudioSenderLog, "audio sender {} stopped", self);
  return 0;
}

bool PloxaAudioSender::Started() const {
  std::lock_guard lock(mutex_);
  return started_.load();
}

std::uint32_t PloxaAudioSender::SampleRate() const {
  std::lock_guard lock(mutex_);
  return sample_rate_;
}

std::uint8_t PloxaAudioSender::Channels() const {
  std::lock_guard lock(mutex_);
  return channels_;
}

// The completion pointer picks the mode: without one the call blocks until the last chunk is
// written or dropped.
webrtc::Result<std::size_t> PloxaAudioSender::SendAudioFrames(const std::int16_t* samples,
                                                              std::size_t frame_count,
                                                              std::uint64_t request_id,
                                                              SenderWriteCompletion completion,
                                                              void* user_data) {
  if (completion != nullptr) {
    return SendAudioFramesNonBlock(samples, frame_count, request_id, completion, user_data);
  }
  return SendAudioFramesBlock(samples, frame_count);
}

std::size_t PloxaAudioSender::SendAudioFramesNonBlock(const std::int16_t* samples,
                                                      std::size_t frame_count,
                                                      std::uint64_t request_id,
                                                      SenderWriteCompletion completion,
                                                      void* user_data) {
  std::unique_lock lock(mutex_);
  if (frame_count == 0 || !started_.load()) {
    // Unlocked first, so the completion may call back into this sender.
    lock.unlock();
    if (completion != nullptr) completion(user_data, request_id, 0);
    return 0;
  }
  ScopedRefPtr<PloxaAudioEventCallback> callback;
  if (completion != nullptr)
    callback = make_ref_counted<AsyncCompletion>(request_id, completion, user_data, frame_count);
  // Without a flush, frames short of a chunk wait in the accumulator for the next write. At 48000
  // Hz, 300 frames written into an empty accumulator queue nothing, and the write completes at
  // once with 300.
  QueueChunks(samples, frame_count, false, callback);
  // Comes before the reference is let go, since dropping the last one runs the host's completion.
  lock.unlock();
  // Fires here when no queued chunk carries it.
  callback = {};
  return frame_count;
}

webrtc::Result<std::size_t> PloxaAudioSender::SendAudioFramesBlock(const std::int16_t* samples,
                                                                   std::size_t frame_count) {
  auto completion = make_ref_counted<BlockingCompletion>();
  {
    std::lock_guard lock(mutex_);
    if (frame_count == 0 || !started_.load()) return std::size_t{0};
    // Nothing is queued here only when the format is unset; completing by hand keeps the wait
    // below from hanging.
    if (!QueueChunks(samples, frame_count, true, completion)) completion->Call();
  }
  // Waits without the lock, because Stop needs it to fail the queued chunks and so end this wait.
  completion->Wait();
  // Only the last chunk carries the completion, so an error can follow earlier chunks that were
  // already written.
  if (completion->failed()) return dropped_error();
  return frame_count;
}

// The caller holds mutex_. With 480-frame chunks and 100 frames accumulated, a write of 1000 takes
// 380 to fill the first chunk, 480 for the second and leaves 140; a flush sends those padded with
// silence. The samples are copied, so the host's buffer is read only during the call. Returns
// whether any chunk was queued.
bool PloxaAudioSender::QueueChunks(const std::int16_t* samples, std::size_t frame_count, bool flush,
                                   const ScopedRefPtr<PloxaAudioEventCallback>& completion) {
  const std::size_t chunk = sample_rate_ / 100;
  const std::size_t channels = channels_;
  if (chunk == 0 || channels == 0) return false;
  std::vector<ScopedRefPtr<PloxaAudioBuffer>> blocks;
  std::size_t taken = 0;
  while (taken < frame_count) {
    // At least 1, because a full accumulator is emptied before the loop goes round.
    const std::size_t n = std::min(chunk - accumulated_frames_, frame_count - taken);
    copy_audio_frames(accumulated_.data() + accumulated_frames_ * channels,
                      samples + taken * channels, n, channels);
    accumulated_frames_ += n;
    taken += n;
    if (accumulated_frames_ == chunk) {
      auto block = PloxaAudioBuffer::Create(chunk, channels);
      copy_audio_frames(block->data(), accumulated_.data(), chunk, channels);
      blocks.push_back(std::move(block));
      accumulated_frames_ = 0;
    }
  }
  if (flush && accumulated_frames_ > 0) {
    auto block = PloxaAudioBuffer::Create(chunk, channels);  // silent past the tail
    copy_audio_frames(block->data(), accumulated_.data(), accumulated_frames_, channels);
    blocks.push_back(std::move(block));
    accumulated_frames_ = 0;
  }
  // Queued only after all the cutting is done, when it is known which chunk is last and takes the
  // completion.
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const bool last = i + 1 == blocks.size();
    events_.push(PloxaAudioEvent{kAudioEventData, std::move(blocks[i]),
                                 last ? completion : ScopedRefPtr<PloxaAudioEventCallback>()});
  }
  return !blocks.empty();
}

void PloxaAudioSender::Run(std::size_t chunk, std::size_t channels) {
  const void* self = this;
  PLOXA_INFO(kAudioSenderLog, "audio sender {} thread started", self);
  std::int64_t n = 0;
  auto start = static_cast<std::int64_t>(get_time_us());
  std::uint64_t last_event = 0;
  auto silence = PloxaAudioBuffer::Create(chunk, channels);
  for (;;) {
    auto event = events_.blocking_pop_for(1);
    if (event) {
      if (event->type == kAudioEventStop) break;
      if (event->type == kAudioEventData && event->buffer) {
        if (started_.load()) {
          WritePaced(*event->buffer, start, n);
        } else if (event->callback) {
          // The cast holds because the completions this sender queues are all of this type.
          static_cast<WriteCompletion*>(event->callback.get())->set_failed();
        }
        // Called after the paced write, so the host normally hears back once the chunk's 10 ms are
        // over.
        if (event->callback) event->callback->Call();
      }
      last_event = get_time_us();
    } else if (auto_silence_.load() && chunk > 0 && get_time_us() - last_event >= 20001) {
      // Silence starts only after more than 20 ms without an event, which spares a host that
      // writes slightly late. last_event is not touched here, so silence goes on chunk after chunk
      // until the host writes again.
      WritePaced(*silence, start, n);
    }
  }
  PLOXA_INFO(kAudioSenderLog, "audio sender {} thread stopped", self);
}

void PloxaAudioSender::WritePaced(const PloxaAudioBuffer& block, std::int64_t& start,
                                  std::int64_t& n) {
  if (destination_ != nullptr) destination_->WriteAudioFrames(block.data(), block.frames());
  const auto now = static_cast<std::int64_t>(get_time_us());
  // Chunk n should end at start + (n + 1) * 10000. With start 0, n 2 and now 23000 the wait is
  // 7000; at 32000 it is -2000, so there is no sleep and later chunks catch up.
  const std::int64_t wait = start - now + n * 10000 + 10000;
  // More than 50 ms off in either direction restarts the timeline from now. In the example above,
  // now 85000 gives -55000; keeping the old start would send a burst of chunks to catch up.
  if (std::llabs(wait) >= 50001) {
    start = static_cast<std::int64_t>(get_time_us());
    n = 0;
  } else {
    sleep_us(wait);
    ++n;
  }
}

}  // namespace ploxa::devices
