// What the call benchmarks share: the local room service, a context set up as a host sets it
// up (device manager, audio device module, virtual devices), clients driven through the
// exported interface alone, the figures' JSON lines and the process's own resources.
//
// Everything runs on 127.0.0.1: the room service is a child process on loopback and names no
// ICE servers. Event callbacks arrive on each client's emitter thread, media callbacks on the
// renderers' threads; a client's recorded state is guarded by its own mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ploxa/ploxa_core.h"

namespace ploxa::bench {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;
using nlohmann::json;

// Beyond the engine's own retries: the signalling WebSocket gets 5 attempts, 5 s apart.
inline constexpr auto kWait = std::chrono::seconds(60);

// The process-wide context with its device manager; one per process.
class HostContext {
 public:
  // `warm_service`: the room service creates a router and a transport before the context
  // exists, so a first join does not also pay the fresh service's first room.
  explicit HostContext(bool warm_service = false);
  ~HostContext();
  HostContext(const HostContext&) = delete;
  HostContext& operator=(const HostContext&) = delete;

  void* device_manager() const { return device_manager_; }
  // How long creating the context took (it makes what every call needs once per process).
  double context_ms() const { return context_ms_; }
  // When creating the context began: what a program that joins at start waits from.
  Clock::time_point context_started() const { return context_started_; }
  // The meeting URL of a room of the local room service.
  std::string meeting_url(const std::string& room) const;
  // One control request to the room service; throws with its error text.
  json service(const std::string& method, const json& params = json::object(),
               std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  struct Service;
  std::unique_ptr<Service> service_;
  void* device_manager_ = nullptr;
  double context_ms_ = 0;
  Clock::time_point context_started_;
};

// One client with its recorded events and the times its first media arrived.
class BenchClient {
 public:
  using AudioSink = std::function<void(const NativeAudioData&)>;
  using VideoSink = std::function<void(const NativeVideoFrame&)>;

  BenchClient();
  ~BenchClient();
  BenchClient(const BenchClient&) = delete;
  BenchClient& operator=(const BenchClient&) = delete;

  // Set before the media they watch can arrive; they run on the renderers' threads.
  AudioSink on_audio;
  VideoSink on_video;
  // Renderers on every remote participant as soon as it is seen.
  bool render_remote = false;

  // Sends the join; the answer comes through wait_completion.
  std::uint64_t start_join(const std::string& url, const std::string& settings);
  // Joins and waits; the local participant's id, or nothing (with the reason on stderr).
  std::optional<std::string> join(const std::string& url, const std::string& settings);
  bool leave();
  std::optional<json> wait_completion(std::uint64_t id, Clock::duration limit = kWait);

  // Waits until the call state is `state`; the time it was first reported.
  std::optional<Clock::time_point> wait_state(const std::string& state,
                                              Clock::duration limit = kWait);
  // Waits for the first remote participant; its id.
  std::optional<std::string> wait_remote(Clock::duration limit = kWait);
  std::optional<Clock::time_point> first_audio() const;
  std::optional<Clock::time_point> first_video() const;
  // Waits for the first remote audio chunk or video frame.
  std::optional<Clock::time_point> wait_first_audio(Clock::duration limit);
  std::optional<Clock::time_point> wait_first_video(Clock::duration limit);

  PloxaCallClient* handle() const { return client_; }

 private:
  static void on_event(void* self, const char* text, std::size_t length);
  static void on_audio_data(void* self, std::uint64_t, const char*, const NativeAudioData* data);
  static void on_video_frame(void* self, std::uint64_t, const char*, const NativeVideoFrame* frame);
  template <typename Ready>
  bool wait_until(Clock::duration limit, Ready ready);

  PloxaCallClient* client_ = nullptr;
  std::uint64_t next_id_ = 1;
  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  std::vector<json> completions_;
  std::vector<std::pair<std::string, Clock::time_point>> states_;
  std::vector<std::string> remotes_;
  std::optional<Clock::time_point> first_audio_;
  std::optional<Clock::time_point> first_video_;
};

// The process's own resources, read from /proc.
struct Resources {
  double rss_mb = 0;
  int threads = 0;
  int fds = 0;
  double cpu_seconds = 0;  // user and system time so far
  static Resources now();
};

// The machine's one-minute load.
double load();
double percentile(std::vector<double> values, double p);

// One figure as a JSON line on stdout: p50 and p95 of `samples` (unit "ms").
void print_latency(const std::string& name, const std::vector<double>& samples,
                   json extra = json::object());
void print_value(const std::string& name, double value, const std::string& unit,
                 std::size_t samples, json extra = json::object());
// A figure that could not be measured, with the reason.
void print_missing(const std::string& name, const std::string& reason);

// Client settings: which inputs are on, each on its virtual device.
std::string inputs_json(bool microphone, bool camera);

inline constexpr const char* kMicrophone = "bench-mic";
inline constexpr const char* kSpeaker = "bench-speaker";
inline constexpr const char* kCamera = "bench-cam";

}  // namespace ploxa::bench
