// A host with media, for whole calls through the exported interface: virtual camera and
// microphone fed for the test's lifetime, clients whose delegate also counts the remote frames
// and audio their renderers receive, and the waits on events, renderers and the SFU that the
// calls' tests share.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../room_service_host.h"

namespace ploxa::native::ffi::testing {

// What one client's renderers received, by renderer id.
class RendererCounts {
 public:
  void add_video(std::uint64_t renderer, int width, int height);
  void add_audio(std::uint64_t renderer, std::uint64_t frames);
  // Waits until `count` more video frames, or audio chunks, than `after` arrived; false after
  // `limit`.
  bool wait_for(std::uint64_t renderer, std::size_t after, std::size_t count = 1,
                std::chrono::milliseconds limit = kLimit) const;
  std::size_t count(std::uint64_t renderer) const;
  std::optional<std::pair<int, int>> last_size(std::uint64_t renderer) const;
  // When the first video frame or audio chunk at or after `since` arrived (system clock, the
  // room service's); nullopt if none came by `since + limit`.
  std::optional<std::chrono::system_clock::time_point> first_after(
      std::uint64_t renderer, std::chrono::system_clock::time_point since,
      std::chrono::milliseconds limit) const;

 private:
  void arrived(std::uint64_t renderer);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::uint64_t, std::size_t> counts_;        // guarded by mutex_
  std::map<std::uint64_t, std::pair<int, int>> size_;  // guarded by mutex_
  // guarded by mutex_
  std::map<std::uint64_t, std::vector<std::chrono::system_clock::time_point>> arrivals_;
};

// One client: its events, its renderers' counts and its request ids.
class MediaClient {
 public:
  MediaClient();
  ~MediaClient();
  MediaClient(const MediaClient&) = delete;
  MediaClient& operator=(const MediaClient&) = delete;

  PloxaCallClient* get() const { return client_; }
  std::uint64_t next_id() { return ++last_id_; }
  // The one "request-completed" of `id` (null after the wait limit).
  nlohmann::json completion(std::uint64_t id);
  // Runs a command with a fresh request id and answers its completion.
  template <class F>
  nlohmann::json command(F&& send) {
    const auto id = next_id();
    send(client_, id);
    return completion(id);
  }
  std::vector<nlohmann::json> all(const std::string& action) const;
  // The first event of `action` matching `accept`, waited for; null after the wait limit.
  template <class P>
  nlohmann::json await(const std::string& action, P accept) const {
    for (std::size_t n = 1;; ++n) {
      for (const auto& e : all(action)) {
        if (accept(e)) return e;
      }
      if (!events.wait_for(action, n)) return nullptr;
    }
  }
  // Waits until the newest view of participant `id` of this client shows the media at `path`
  // (a JSON pointer into its "media": "/camera", "/customAudio/name") in `state`.
  bool await_media_state(const std::string& id, const std::string& path,
                         const std::string& state) const;

  EventRecorder events;
  RendererCounts renderers;

 private:
  static void on_event(void* self, const char* json, std::size_t length);
  static void on_audio(void* self, std::uint64_t renderer, const char* participant,
                       const NativeAudioData* data);
  static void on_video(void* self, std::uint64_t renderer, const char* participant,
                       const NativeVideoFrame* frame);

  PloxaCallClient* client_ = nullptr;
  PloxaCallClientDelegate recorder_{};
  std::atomic<std::uint64_t> last_id_{0};
};

// Virtual camera "e2e-cam" and microphone "e2e-mic" fed with frames and a tone from their own
// threads, paced by the media clock, until the feeder goes.
class DeviceFeeder {
 public:
  static constexpr std::uint32_t kWidth = 64;
  static constexpr std::uint32_t kHeight = 48;
  static constexpr std::uint32_t kRate = 16000;

  explicit DeviceFeeder(void* device_manager);
  ~DeviceFeeder();
  bool ok() const { return camera_ != nullptr && microphone_ != nullptr; }

 private:
  void stop();
  bool stopped_for(std::chrono::milliseconds pause);

  void* camera_ = nullptr;
  void* microphone_ = nullptr;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;  // guarded by mutex_
  std::thread video_;
  std::thread audio_;
};

// Runs `tick` every `period` on a thread of its own until it goes.
class Ticker {
 public:
  Ticker(std::chrono::milliseconds period, std::function<void()> tick);
  ~Ticker();
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;  // guarded by mutex_
  std::thread thread_;
};

// A camera of its own fed with a detailed picture that moves every frame, until it goes.
class MovingCamera {
 public:
  static constexpr std::uint32_t kWidth = 320;
  static constexpr std::uint32_t kHeight = 240;

  MovingCamera(void* device_manager, const char* name);
  ~MovingCamera();
  MovingCamera(const MovingCamera&) = delete;
  MovingCamera& operator=(const MovingCamera&) = delete;
  bool ok() const { return camera_ != nullptr; }
  // While held, the camera stays live and gives no frame.
  void hold(bool on) { held_.store(on); }

 private:
  void write_next_frame();

  void* camera_ = nullptr;
  std::atomic<bool> held_{false};
  std::vector<std::uint8_t> frame_;  // on the ticker's thread
  std::uint32_t time_ = 0;           // on the ticker's thread
  std::optional<Ticker> ticker_;     // last made, first gone
};

// The SFU's view of a room's media over a short window: bytes each producer received and each
// consumer sent.
struct MediaFlow {
  nlohmann::json entries;
  // Bytes of `publisher`'s track `media_tag` received by the SFU (nullopt: no such producer).
  std::optional<std::int64_t> published(const std::string& publisher,
                                        const std::string& media_tag) const;
  // Bytes the SFU sent `receiver` of that track (nullopt: no such consumer).
  std::optional<std::int64_t> delivered(const std::string& receiver, const std::string& publisher,
                                        const std::string& media_tag) const;
};

constexpr const char* kMicrophoneOnly =
    R"({"inputs":{"camera":{"isEnabled":false},)"
    R"("microphone":{"isEnabled":true,"settings":{"deviceId":"e2e-mic"}}}})";

// Whole calls of clients whose platform callbacks answer from the test's device manager, with
// the virtual devices fed for the test's lifetime.
class DeviceCallTest : public RoomServiceTest {
 protected:
  PloxaContextParams params() override;
  void SetUp() override;
  void TearDown() override;

  MediaClient& new_client() { return *clients_.emplace_back(std::make_unique<MediaClient>()); }

  // Joins and answers the local participant's id ("" when the join failed).
  static std::string join(MediaClient& host, const char* settings);
  // The test's device manager, for devices of a test's own.
  static void* device_manager();

  std::unique_ptr<DeviceFeeder> feeder_;
  std::vector<std::unique_ptr<MediaClient>> clients_;
};

}  // namespace ploxa::native::ffi::testing
