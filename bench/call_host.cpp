/*
 * Runs the calling engine inside the benchmark process against a local room service, and turns
 * what it observes into JSON figures. HostContext starts the service, then builds the engine
 * context with callbacks that reach the device manager through a file-wide pointer. Each
 * BenchClient wraps one call client: engine callbacks store events and arrival times under mutex_
 * and signal changed_, while the benchmark's thread blocks in the wait functions until a condition
 * over those records holds. The context must exist before clients are made and outlive them. The
 * remaining functions sample process resources from /proc and print one figure per line.
 */
#include "call_host.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ploxa/soup/testing/room_service.h"

namespace ploxa::bench {
namespace {

// Set before the context is built, because the callbacks below ignore their own first argument and
// use this pointer instead. There is one per process, so only one HostContext can be alive at a
// time.
void* g_device_manager = nullptr;

void* user_media(void*, void* factory, void* signaling, void* worker, void* network,
                 const char* constraints) {
  return ploxa_core_context_device_manager_get_user_media(g_device_manager, factory, signaling,
                                                          worker, network, constraints);
}

void* audio_device_module(void*, void* task_queue_factory) {
  return ploxa_core_context_create_audio_device_module(g_device_manager, task_queue_factory);
}

// A string literal, so the returned pointer stays valid without anyone having to free it. The
// engine sees an empty device list; the inputs name their devices by id instead.
const char* enumerated_devices(void*) {
  return "[]";
}

}  // namespace

// Complete only in this file, which is why the HostContext destructor, which deletes it through
// service_, has to be defined below it.
struct HostContext::Service {
  soup::signalling::testing::RoomServiceProcess process;
};

// The service process is already running when the body starts, since service_ is set in the
// initializer list; its CA file path is needed below. Warming creates a router and a transport
// once, so that the service's own first-use cost does not land in the first measured join.
HostContext::HostContext(bool warm_service) : service_(std::make_unique<Service>()) {
  if (warm_service) {
    const json router = service("createRouter");
    const json transport = service("createWebRtcTransport", {{"routerId", router["id"]}});
    service("closeTransport", {{"transportId", transport["id"]}});
  }
  // The engine reads these once; the room service's client has read the environment already.
  ::setenv("SSL_CERT_FILE", service_->process.ca_file().c_str(), 1);
  // The room names no ICE server: without this the default public STUN server would be asked.
  ::setenv("PLOXA_DEFAULT_STUN_URL", "stun:127.0.0.1:19302", 0);
  // The context asks for the audio device module while it is built, so the device manager
  // that makes it comes first.
  device_manager_ = ploxa_core_context_create_device_manager();
  g_device_manager = device_manager_;
  PloxaContextParams params{};
  params.get_user_media = &user_media;
  params.get_enumerated_devices = &enumerated_devices;
  params.create_audio_device_module = &audio_device_module;
  params.library = "ploxa-bench";
  params.version = "0.29.1";
  ploxa_core_set_log_level(1);
  context_started_ = Clock::now();
  // As a host's init does; timed with the context, which would read them itself.
  ploxa_core_read_environment();
  // Two runtime workers, as on a two-core machine; more only to see what waits on them.
  const char* workers = std::getenv("PLOXA_BENCH_RUNTIME_THREADS");
  ploxa_core_context_create_with_threads(
      nullptr, workers != nullptr ? static_cast<std::size_t>(std::atoi(workers)) : 2, params);
  context_ms_ = Ms(Clock::now() - context_started_).count();
  // Errors only, unless a look at a slow step asks for more (0 none .. 5 trace).
  const char* level = std::getenv("PLOXA_BENCH_LOG_LEVEL");
  // Applied after context_ms_ is taken, so the logging asked for here does not lengthen the
  // measured context creation.
  ploxa_core_set_log_level(level != nullptr ? static_cast<std::uint32_t>(std::atoi(level)) : 1);
}

// The body runs before the members are destroyed, so the room service process is still there while
// the context shuts down.
HostContext::~HostContext() {
  ploxa_core_context_track_release(device_manager_);
  g_device_manager = nullptr;
  ploxa_core_context_destroy();
}

// The room name goes into the path unescaped, so it must be URL-safe: "bench-join" becomes
// origin/bench-join?bypassRegionDetection=true.
std::string HostContext::meeting_url(const std::string& room) const {
  return service_->process.origin() + "/" + room + "?bypassRegionDetection=true";
}

json HostContext::service(const std::string& method, const json& params,
                          std::chrono::milliseconds limit) {
  return service_->process.request(method, params, limit);
}

// The delegate keeps this object's address as user_data and the callbacks cast it back, so a
// client must stay at one address for as long as it lives.
BenchClient::BenchClient() {
  client_ = ploxa_core_call_client_create();
  PloxaCallClientDelegate delegate{};
  delegate.user_data = this;
  delegate.on_event = &BenchClient::on_event;
  delegate.on_audio_data = &BenchClient::on_audio_data;
  delegate.on_video_frame = &BenchClient::on_video_frame;
  ploxa_core_call_client_set_delegate(client_, delegate);
}

BenchClient::~BenchClient() {
  ploxa_core_call_client_destroy(client_);
}

// Runs on the engine's emitter thread. The time is taken before parsing and locking, so neither
// adds to the latencies computed from states_.
void BenchClient::on_event(void* self_pointer, const char* text, std::size_t length) {
  auto* self = static_cast<BenchClient*>(self_pointer);
  const auto now = Clock::now();
  // With exceptions turned off, malformed text yields a discarded value, which is not an object
  // and is dropped on the next line.
  json event = json::parse(std::string(text, length), nullptr, false);
  if (!event.is_object()) return;
  const std::string action = event.value("action", "");
  std::string remote;
  {
    // Looking up an absent key on this mutable object gives null, so an event without a string
    // state or participant id fails the is_string() test and is not recorded.
    std::lock_guard lock(self->mutex_);
    if (action == "request-completed") {
      self->completions_.push_back(event);
    } else if (action == "call-state-updated" && event["state"].is_string()) {
      self->states_.emplace_back(event["state"].get<std::string>(), now);
    } else if (action == "participant-joined" && event["participant"]["id"].is_string()) {
      remote = event["participant"]["id"].get<std::string>();
      self->remotes_.push_back(remote);
    }
  }
  self->changed_.notify_all();
  // Done after mutex_ is released. The flag must be set before joining, because a participant
  // announced while it is false gets no renderers later.
  if (!remote.empty() && self->render_remote) {
    // The renderers go on from the emitter thread: their requests only queue.
    ploxa_core_call_client_set_participant_audio_renderer(self->client_, 0, 1, remote.c_str(),
                                                          "microphone", 48000);
    ploxa_core_call_client_set_participant_video_renderer(self->client_, 0, 2, remote.c_str(),
                                                          "camera", "RGBA");
  }
}

// Only the first chunk is recorded and wakes waiters; later ones go straight to the handler. The
// handler runs outside the lock, so it may call methods that take mutex_.
void BenchClient::on_audio_data(void* self_pointer, std::uint64_t, const char*,
                                const NativeAudioData* data) {
  auto* self = static_cast<BenchClient*>(self_pointer);
  const auto now = Clock::now();
  bool first = false;
  {
    std::lock_guard lock(self->mutex_);
    first = !self->first_audio_;
    if (first) self->first_audio_ = now;
  }
  if (first) self->changed_.notify_all();
  if (self->on_audio && data != nullptr) self->on_audio(*data);
}

void BenchClient::on_video_frame(void* self_pointer, std::uint64_t, const char*,
                                 const NativeVideoFrame* frame) {
  auto* self = static_cast<BenchClient*>(self_pointer);
  const auto now = Clock::now();
  bool first = false;
  {
    std::lock_guard lock(self->mutex_);
    first = !self->first_video_;
    if (first) self->first_video_ = now;
  }
  if (first) self->changed_.notify_all();
  if (self->on_video && frame != nullptr) self->on_video(*frame);
}

// The predicate runs with mutex_ held: it may read and change the guarded fields but must not lock
// again. A limit of zero still checks once, which lets run_join poll without waiting.
template <typename Ready>
bool BenchClient::wait_until(Clock::duration limit, Ready ready) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, ready);
}

// Returns without waiting for the answer; the id is what wait_completion() matches. Joins and
// leaves draw from the same counter, so their answers cannot be confused.
std::uint64_t BenchClient::start_join(const std::string& url, const std::string& settings) {
  const auto id = next_id_++;
  ploxa_core_call_client_join(client_, id, url.c_str(), nullptr, settings.c_str());
  return id;
}

std::optional<json> BenchClient::wait_completion(std::uint64_t id, Clock::duration limit) {
  std::optional<json> found;
  wait_until(limit, [&] {
    // Taken out once read: a client that joins and leaves a thousand times keeps nothing.
    const auto it = std::find_if(completions_.begin(), completions_.end(),
                                 [&](const json& c) { return c["requestId"]["id"] == id; });
    // Answers to other requests stay queued for their own waiters, or until leave() clears them.
    if (it == completions_.end()) return false;
    found = std::move(*it);
    completions_.erase(it);
    return true;
  });
  return found;
}

// Gives the local participant's id. A timeout and an answer without "requestSuccess" both print a
// message and return empty.
std::optional<std::string> BenchClient::join(const std::string& url, const std::string& settings) {
  auto answer = wait_completion(start_join(url, settings));
  if (!answer || !answer->contains("requestSuccess")) {
    std::fprintf(stderr, "join failed: %s\n", answer ? answer->dump().c_str() : "no answer");
    return std::nullopt;
  }
  return (*answer)["requestSuccess"]["participants"]["local"]["id"].get<std::string>();
}

bool BenchClient::leave() {
  const auto id = next_id_++;
  ploxa_core_call_client_leave(client_, id);
  auto answer = wait_completion(id);
  {
    // Cleared only after the answer or timeout, so that a later join on the same client does not
    // match an old "joined" or an old first-media time.
    std::lock_guard lock(mutex_);
    completions_.clear();
    states_.clear();
    remotes_.clear();
    first_audio_.reset();
    first_video_.reset();
  }
  return answer && !answer->contains("requestError");
}

std::optional<Clock::time_point> BenchClient::wait_state(const std::string& state,
                                                         Clock::duration limit) {
  std::optional<Clock::time_point> at;
  wait_until(limit, [&] {
    // There is no early exit, so the latest match wins: with "joined" recorded at 10 s and again
    // at 20 s, the result is 20 s. A state already seen returns at once.
    for (const auto& [s, t] : states_) {
      if (s == state) at = t;
    }
    return at.has_value();
  });
  return at;
}

// Gives the earliest remote announced since the last leave(). The entry is not consumed, so
// repeated calls return the same id.
std::optional<std::string> BenchClient::wait_remote(Clock::duration limit) {
  std::optional<std::string> id;
  wait_until(limit, [&] {
    if (!remotes_.empty()) id = remotes_.front();
    return id.has_value();
  });
  return id;
}

std::optional<Clock::time_point> BenchClient::first_audio() const {
  std::lock_guard lock(mutex_);
  return first_audio_;
}

std::optional<Clock::time_point> BenchClient::first_video() const {
  std::lock_guard lock(mutex_);
  return first_video_;
}

std::optional<Clock::time_point> BenchClient::wait_first_audio(Clock::duration limit) {
  // The wait's result can be dropped, because first_audio_ is still empty if nothing arrived.
  wait_until(limit, [&] { return first_audio_.has_value(); });
  return first_audio();
}

std::optional<Clock::time_point> BenchClient::wait_first_video(Clock::duration limit) {
  wait_until(limit, [&] { return first_video_.has_value(); });
  return first_video();
}

Resources Resources::now() {
  Resources r;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The kernel reports kB, so 51200 becomes 50 MB. The offsets 6 and 8 skip the labels, and a
    // missing line leaves the field at its default.
    if (line.rfind("VmRSS:", 0) == 0) r.rss_mb = std::atof(line.c_str() + 6) / 1024.0;
    if (line.rfind("Threads:", 0) == 0) r.threads = std::atoi(line.c_str() + 8);
  }
  // Adds one per entry, skipping "." and "..", whose names begin with a dot.
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir)) r.fds += entry->d_name[0] != '.';
    ::closedir(dir);
    r.fds -= 1;  // the directory being read
  }
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name, which may hold spaces: utime and stime are the 12th and
  // 13th of them.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 1; i <= 13 && rest >> field; ++i) {
    if (i >= 12) ticks += std::atof(field.c_str());
  }
  // Clock ticks to seconds: at 100 ticks per second, utime 250 and stime 50 give 3.0.
  r.cpu_seconds = ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
  return r;
}

double load() {
  // The first number is the one-minute average; 0 is returned if the file cannot be read.
  std::ifstream in("/proc/loadavg");
  double value = 0;
  in >> value;
  return value;
}

// Nearest rank, without interpolation, on a sorted copy. With 10 samples, p 0.5 gives rank 5
// (index 4), and p 0.95 gives ceil(9.5) = 10, the largest. The clamps keep p = 0 and rounding
// inside the array.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
  return values[std::min(values.size() - 1, index == 0 ? 0 : index - 1)];
}

namespace {
double rounded(double value) {
  return std::round(value * 100.0) / 100.0;
}
// The load is read at print time. Flushing hands each line to a piped reader at once, even if a
// later step ends the process.
void emit(json figure) {
  figure["load"] = load();
  std::printf("%s\n", figure.dump().c_str());
  std::fflush(stdout);
}
}  // namespace

// The standard keys are written over extra, so a caller's entry with the same name is replaced.
void print_latency(const std::string& name, const std::vector<double>& samples, json extra) {
  if (samples.empty()) return print_missing(name, "no sample arrived");
  extra["name"] = name;
  extra["p50"] = rounded(percentile(samples, 0.5));
  extra["p95"] = rounded(percentile(samples, 0.95));
  extra["samples"] = samples.size();
  extra["unit"] = "ms";
  emit(std::move(extra));
}

void print_value(const std::string& name, double value, const std::string& unit,
                 std::size_t samples, json extra) {
  extra["name"] = name;
  extra["value"] = rounded(value);
  extra["unit"] = unit;
  extra["samples"] = samples;
  emit(std::move(extra));
}

void print_missing(const std::string& name, const std::string& reason) {
  emit({{"name", name}, {"missing", reason}, {"samples", 0}});
}

// A device id is added only for an enabled input: (true, false) gives the microphone its settings
// and leaves the camera with just isEnabled false.
std::string inputs_json(bool microphone, bool camera) {
  json inputs = {{"camera", {{"isEnabled", camera}}}, {"microphone", {{"isEnabled", microphone}}}};
  if (camera) inputs["camera"]["settings"] = {{"deviceId", kCamera}};
  if (microphone) inputs["microphone"]["settings"] = {{"deviceId", kMicrophone}};
  return json({{"inputs", inputs}}).dump();
}

}  // namespace ploxa::bench
