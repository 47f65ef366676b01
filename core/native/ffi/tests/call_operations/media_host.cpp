/*
 * Puts virtual devices, fed by background threads, behind the platform callbacks of real call
 * clients, and records what those clients receive. The fixture creates one device manager per
 * test, which the callbacks reach through a file-wide pointer. Client callbacks pass events to a
 * recorder and media to per-renderer counters, whose condition variable wakes the tests waiting on
 * them. The feeding threads sleep on a condition variable too, so stopping cuts their pause short;
 * they must be joined before the devices they write to are released.
 */
#include "media_host.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <numbers>

namespace ploxa::native::ffi::testing {
namespace {

// The callbacks read this when they run, not when params() installs them. It is set between SetUp
// and TearDown and null otherwise.
void* g_device_manager = nullptr;

void* user_media(void*, void* factory, void* signaling, void* worker, void* network,
                 const char* constraints) {
  return ploxa_core_context_device_manager_get_user_media(g_device_manager, factory, signaling,
                                                          worker, network, constraints);
}

const char* enumerated_devices(void*) {
  // Read by the engine before it asks again: the last list lives until then.
  static std::mutex mutex;
  static char* last = nullptr;
  char* devices = ploxa_core_context_device_manager_enumerated_devices(g_device_manager);
  // The literal never becomes `last`, so it is not passed to free.
  if (devices == nullptr) return "[]";
  std::lock_guard lock(mutex);
  std::free(last);
  last = devices;
  return last;
}

// Must equal the name DeviceFeeder gives its microphone, which kMicrophoneOnly selects as well.
const char* audio_device(void*) {
  return "e2e-mic";
}

}  // namespace

using nlohmann::json;

PloxaContextParams DeviceCallTest::params() {
  auto params = context_params();
  params.get_user_media = &user_media;
  params.get_enumerated_devices = &enumerated_devices;
  params.get_audio_device = &audio_device;
  return params;
}

// The feeder makes its devices from the manager, so the manager comes first. A failed assertion
// here skips the test body, but TearDown still runs.
void DeviceCallTest::SetUp() {
  RoomServiceTest::SetUp();
  g_device_manager = ploxa_core_context_create_device_manager();
  feeder_ = std::make_unique<DeviceFeeder>(g_device_manager);
  ASSERT_TRUE(feeder_->ok());
}

// Users go before what they use: clients, whose callbacks reach the manager, then the feeder with
// its threads and devices, then the manager itself.
void DeviceCallTest::TearDown() {
  clients_.clear();
  feeder_.reset();
  ploxa_core_context_track_release(g_device_manager);
  g_device_manager = nullptr;
  RoomServiceTest::TearDown();
}

void* DeviceCallTest::device_manager() {
  return g_device_manager;
}

// The failure is recorded without aborting, as a function that returns a value cannot use a fatal
// assertion; callers check for the empty id.
std::string DeviceCallTest::join(MediaClient& host, const char* settings) {
  auto answer = host.command([&](PloxaCallClient* c, std::uint64_t id) {
    ploxa_core_call_client_join(c, id, meeting_url().c_str(), nullptr, settings);
  });
  EXPECT_TRUE(answer.contains("requestSuccess")) << answer.dump();
  if (!answer.contains("requestSuccess")) return "";
  return answer["requestSuccess"]["participants"]["local"]["id"].get<std::string>();
}

void RendererCounts::add_video(std::uint64_t renderer, int width, int height) {
  std::lock_guard lock(mutex_);
  size_[renderer] = {width, height};
  arrived(renderer);
}

// An empty chunk is no sign of sound, so it neither counts nor wakes a waiter. on_audio passes 0
// for null data, which ends here too.
void RendererCounts::add_audio(std::uint64_t renderer, std::uint64_t frames) {
  if (frames == 0) return;
  std::lock_guard lock(mutex_);
  arrived(renderer);
}

// The caller holds mutex_. Times are taken and appended under that lock, which keeps each list in
// arrival order for the binary search in first_after.
void RendererCounts::arrived(std::uint64_t renderer) {
  ++counts_[renderer];
  arrivals_[renderer].push_back(std::chrono::system_clock::now());
  changed_.notify_all();
}

std::optional<std::chrono::system_clock::time_point> RendererCounts::first_after(
    std::uint64_t renderer, std::chrono::system_clock::time_point since,
    std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  const auto after = [&]() -> std::optional<std::chrono::system_clock::time_point> {
    const auto it = arrivals_.find(renderer);
    if (it == arrivals_.end()) return std::nullopt;
    // An arrival exactly at `since` counts: with arrivals at 100, 200 and 300, a `since` of 200
    // finds 200, and 201 finds 300.
    const auto first = std::lower_bound(it->second.begin(), it->second.end(), since);
    if (first == it->second.end()) return std::nullopt;
    return *first;
  };
  // The limit runs from `since`, not from this call: if `since` is 10 s ago and the limit 15 s, at
  // most 5 s of waiting remain. With the deadline already past, the condition is still checked
  // once, so recorded arrivals are found.
  changed_.wait_until(lock, since + limit, [&] { return after().has_value(); });
  return after();
}

// `after` is a total read earlier, so arrivals between that reading and this call count: after 5
// with count 2 needs a total of 7.
bool RendererCounts::wait_for(std::uint64_t renderer, std::size_t after, std::size_t count,
                              std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    auto it = counts_.find(renderer);
    return it != counts_.end() && it->second >= after + count;
  });
}

std::size_t RendererCounts::count(std::uint64_t renderer) const {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(renderer);
  return it == counts_.end() ? 0 : it->second;
}

std::optional<std::pair<int, int>> RendererCounts::last_size(std::uint64_t renderer) const {
  std::lock_guard lock(mutex_);
  auto it = size_.find(renderer);
  if (it == size_.end()) return std::nullopt;
  return it->second;
}

// The client keeps `this` as user data, so the object must stay at one address. The recorder's
// delegate is stored before the callbacks that forward to it are installed.
MediaClient::MediaClient() {
  client_ = ploxa_core_call_client_create();
  recorder_ = events.delegate();
  PloxaCallClientDelegate delegate{};
  delegate.user_data = this;
  delegate.on_event = &MediaClient::on_event;
  delegate.on_audio_data = &MediaClient::on_audio;
  delegate.on_video_frame = &MediaClient::on_video;
  ploxa_core_call_client_set_delegate(client_, delegate);
}

// Members outlive the destructor's body, so the events and counters still exist while the client
// is destroyed.
MediaClient::~MediaClient() {
  ploxa_core_call_client_destroy(client_);
}

void MediaClient::on_event(void* self, const char* json, std::size_t length) {
  // The recorder expects its own user data, not this client, which is what `self` holds.
  const auto& recorder = static_cast<MediaClient*>(self)->recorder_;
  recorder.on_event(recorder.user_data, json, length);
}

void MediaClient::on_audio(void* self, std::uint64_t renderer, const char*,
                           const NativeAudioData* data) {
  static_cast<MediaClient*>(self)->renderers.add_audio(renderer, data ? data->num_audio_frames : 0);
}

void MediaClient::on_video(void* self, std::uint64_t renderer, const char*,
                           const NativeVideoFrame* frame) {
  if (frame == nullptr) return;
  static_cast<MediaClient*>(self)->renderers.add_video(renderer, frame->width, frame->height);
}

json MediaClient::completion(std::uint64_t id) {
  // Completions of other requests wake this wait too, so each round asks for one more than the
  // last and looks for `id` again.
  for (std::size_t n = 1; events.completions(id).empty(); ++n) {
    if (!events.wait_for("request-completed", n)) break;
  }
  // Read again after the loop, so a completion that came just as the wait ran out is still found.
  // A second one for the same id fails the test.
  auto all = events.completions(id);
  EXPECT_EQ(all.size(), 1u) << "request " << id;
  return all.empty() ? json() : all[0];
}

std::vector<json> MediaClient::all(const std::string& action) const {
  std::vector<json> out;
  for (const auto& e : events.events()) {
    if (e["action"] == action) out.push_back(e);
  }
  return out;
}

// Only the newest view counts: a participant that was in `state` earlier and has since left it
// does not match. Each round scans the events from the start.
bool MediaClient::await_media_state(const std::string& id, const std::string& path,
                                    const std::string& state) const {
  const json::json_pointer media("/media" + path);
  for (std::size_t n = 1;; ++n) {
    std::optional<json> newest;
    for (const auto& e : events.events()) {
      const bool about =
          (e["action"] == "participant-joined" || e["action"] == "participant-updated") &&
          e["participant"]["id"] == id;
      if (about) newest = e["participant"];
    }
    // Media absent from the view becomes null, since at() would throw; the object check below
    // guards value() in the same way.
    const json seen = newest && newest->contains(media) ? newest->at(media) : json();
    if (seen.is_object() && seen.value("state", "") == state) return true;
    if (!events.wait_for("participant-updated", n)) {
      ADD_FAILURE() << path << " of " << id << " not " << state << "; last seen " << seen.dump();
      return false;
    }
  }
}

DeviceFeeder::DeviceFeeder(void* device_manager) {
  // Virtual microphones need the manager's audio device module joined to the context.
  if (void* module = ploxa_core_context_create_audio_device_module(device_manager, nullptr)) {
    ploxa_core_context_track_release(module);
  }
  camera_ = ploxa_core_context_create_virtual_camera_device(device_manager, "e2e-cam", kWidth,
                                                            kHeight, "RGBA");
  microphone_ =
      ploxa_core_context_create_virtual_microphone_device(device_manager, "e2e-mic", kRate, 1, 0);
  // With either device missing no thread starts; the destructor copes with that and releases the
  // one that was made.
  if (!ok()) return;
  video_ = std::thread([this] {
    std::vector<std::uint8_t> frame(kWidth * kHeight * 4, 0xC0);
    // The first frame is written before the first pause, then one about every 33 ms, near 30 a
    // second.
    do {
      ploxa_core_context_virtual_camera_device_write_frame(camera_, frame.data(), frame.size());
    } while (!stopped_for(std::chrono::milliseconds(33)));
  });
  audio_ = std::thread([this] {
    // 10 ms of sound: 16000 / 100 = 160 samples.
    constexpr std::size_t kChunk = kRate / 100;
    std::vector<std::int16_t> chunk(kChunk);
    std::size_t written = 0;
    for (;;) {
      for (std::size_t i = 0; i < kChunk; ++i) {
        // The phase runs on from `written`. A chunk holds 4.4 periods of 440 Hz, so starting each
        // at zero would break the wave at every boundary.
        chunk[i] =
            static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 440.0 *
                                                      static_cast<double>(written + i) / kRate));
      }
      written += kChunk;
      // A blocking microphone paces the feeder while a call records from it; otherwise it
      // refuses the chunk at once and the feeder keeps the media clock itself.
      const bool sent = ploxa_core_context_virtual_microphone_device_write_frames(
                            microphone_, chunk.data(), kChunk, 0, nullptr, nullptr) > 0;
      // Even a pause of zero checks stop_, so a feeder paced by the microphone still ends.
      if (stopped_for(sent ? std::chrono::milliseconds(0) : std::chrono::milliseconds(10))) break;
    }
  });
}

DeviceFeeder::~DeviceFeeder() {
  stop();
  if (camera_) ploxa_core_context_track_release(camera_);
  if (microphone_) ploxa_core_context_track_release(microphone_);
}

// The flag changes under the lock so that a thread about to sleep cannot miss the wake-up. The
// lock is dropped before joining, because the threads need it to see the flag.
void DeviceFeeder::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (video_.joinable()) video_.join();
  if (audio_.joinable()) audio_.join();
}

bool DeviceFeeder::stopped_for(std::chrono::milliseconds pause) {
  std::unique_lock lock(mutex_);
  return wake_.wait_for(lock, pause, [this] { return stop_; });
}

// The first tick comes one period after construction, and a tick's own duration adds to the
// interval. thread_ is the last member, so the mutex, condition and flag exist before the thread
// uses them.
Ticker::Ticker(std::chrono::milliseconds period, std::function<void()> tick)
    : thread_([this, period, tick = std::move(tick)] {
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, period, [this] { return stop_; })) {
          // Unlocked during the tick, so the destructor can set stop_ meanwhile; the next wait
          // then sees it at once.
          lock.unlock();
          tick();
          lock.lock();
        }
      }) {}

// Waits for a tick in progress, so it must not run on the ticker's own thread.
Ticker::~Ticker() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

MovingCamera::MovingCamera(void* device_manager, const char* name)
    : camera_(ploxa_core_context_create_virtual_camera_device(device_manager, name, kWidth, kHeight,
                                                              "RGBA")),
      frame_(kWidth * kHeight * 4) {
  if (camera_ != nullptr)
    ticker_.emplace(std::chrono::milliseconds(33), [this] { write_next_frame(); });
}

MovingCamera::~MovingCamera() {
  // Joins the writing thread before the camera it writes to is released.
  ticker_.reset();
  if (camera_) ploxa_core_context_track_release(camera_);
}

void MovingCamera::write_next_frame() {
  // Time advances while held too, so the picture resumes further on, not where it stopped.
  const std::uint32_t t = time_++;
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      auto* pixel = &frame_[(y * kWidth + x) * 4];
      // Stripes and a checkerboard sliding at different speeds, with a little noise.
      const std::uint32_t noise = (x * 7919u + y * 104729u + t * 31u) % 23u;
      // Sums beyond 255 wrap in the cast. At x = 0, y = 0, t = 1 the noise is 31 % 23 = 8, giving
      // 15 + 8 = 23 here, 8 in the next channel and 6 in the third.
      pixel[0] = static_cast<std::uint8_t>((x + 3 * t) * 5 + noise);
      pixel[1] = static_cast<std::uint8_t>(((((x + t) / 8) + (y / 8)) % 2) * 200 + noise);
      pixel[2] = static_cast<std::uint8_t>((y + 2 * t) * 3);
      pixel[3] = 255;
    }
  }
  if (!held_.load()) {
    ploxa_core_context_virtual_camera_device_write_frame(camera_, frame_.data(), frame_.size());
  }
}

namespace {

// No matching entry gives nullopt, while a match without bytes gives 0, so a missing track differs
// from a silent one. Matches add up: 100 and 250 give 350.
std::optional<std::int64_t> sum_bytes(const json& entries, const std::string& role,
                                      const std::string& peer, const std::string& media_tag,
                                      const std::string* publisher) {
  std::optional<std::int64_t> total;
  for (const auto& e : entries) {
    if (e.value("role", "") != role || e.value("peer", "") != peer) continue;
    // Unlike the value() lookups, this needs the key to be present in the entry.
    if (e["mediaTag"] != media_tag) continue;
    if (publisher && e.value("mediaPeerId", "") != *publisher) continue;
    total = total.value_or(0) + e.value("bytes", std::int64_t{0});
  }
  return total;
}

}  // namespace

std::optional<std::int64_t> MediaFlow::published(const std::string& publisher,
                                                 const std::string& media_tag) const {
  return sum_bytes(entries, "producer", publisher, media_tag, nullptr);
}

// A consumer entry's peer is the receiver, so the publisher is matched separately; a producer's
// peer is already the publisher.
std::optional<std::int64_t> MediaFlow::delivered(const std::string& receiver,
                                                 const std::string& publisher,
                                                 const std::string& media_tag) const {
  return sum_bytes(entries, "consumer", receiver, media_tag, &publisher);
}

}  // namespace ploxa::native::ffi::testing
