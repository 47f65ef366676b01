// ExecutionContext: everything process-wide the engine needs, one per process.
//
// Owns the async runtime (workers "ploxa-core") on which every call client's request loop,
// the signalling and the periodic tasks run; the media engine's `WebRtcContext` with its
// three threads, peer connection factory, track repository and the host's platform
// callbacks (user media, device enumeration, audio device selection); the client
// identification (`AboutClient`); and the counter call ids are drawn from. The log
// subscriber is installed by the first context of the process and stays for the process;
// every context sets its console level.
//
// Installed in a global slot by `install_execution_context` (the exported context
// creation) and removed by `take_execution_context` (its destruction). Any thread reaches
// it through `with_context_fn` and the track-repository accessors; using them with no
// context installed is a broken caller contract and stops the process. The context has no
// reference count: the host destroys it only once nothing works with it any more.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ploxa/common_utils/fatal.h"
#include "ploxa/common_utils/log/filter.h"
#include "ploxa/common_utils/log/log_channel.h"
#include "ploxa/common_utils/runtime/runtime.h"
#include "ploxa/common_utils/url/about_client.h"
#include "ploxa/core_types/id.h"
#include "ploxa/webrtc/media_stream.h"
#include "ploxa/webrtc/webrtc_context.h"

namespace ploxa::native {

inline constexpr std::string_view kLogTarget = "ploxa_core::native";
inline constexpr std::string_view kNotInitialized =
    "Execution context is not initialized. A call to `ploxa_core_context_create` must be done "
    "prior to this call.";

// Broken invariants and misuse the exported interface forbids stop the process; nothing
// unwinds across the interface.
using common_utils::fatal;

// The error of building the context; shown as the variant's name with its payload.
struct NativeContextError {
  enum class Kind : std::uint8_t {
    WebRTCThreadStart,
    PeerConnectionCreation,
    CustomAudioDeviceModuleCreationFailed,
    Io
  };
  Kind kind;
  std::string detail;
  // "WebRTCThreadStart", "PeerConnectionCreation(FactoryCreationFailed)",
  // "CustomAudioDeviceModuleCreationFailed", "Io(...)".
  std::string debug_string() const;
};

struct ExecutionContextParams {
  // The host's platform callbacks (user media, device enumeration, the audio device, the
  // network ignore list); an empty one makes the operation needing it fail.
  webrtc::WebRtcContextParams platform;
  common_utils::url::AboutClient about_client;
  void* user_data = nullptr;
  std::size_t worker_threads = 2;
};

// How long the context's end waits for the engine's threads once its runtime has stopped.
inline constexpr std::chrono::milliseconds kEngineThreadsEndLimit{5000};

class ExecutionContext {
 public:
  using CreateResult = std::variant<std::unique_ptr<ExecutionContext>, NativeContextError>;
  // Builds the media engine context, the runtime and the logging, in that order.
  static CreateResult create(ExecutionContextParams params);
  // Releases the runtime and joins the engine's other threads first, then the media engine.
  ~ExecutionContext();
  // The first half of the destruction, while the context is still installed for the tasks
  // and threads that end meanwhile: waits a short time for released clients' threads to end,
  // stops the runtime (dropping its tasks) and joins the engine's threads, for at most
  // kEngineThreadsEndLimit. Answers how many still run then: the context must then stay, as
  // they may still reach anything it owns. The runtime stops once; a later call only waits
  // for what is left of that limit.
  std::size_t stop_engine_threads();
  ExecutionContext(const ExecutionContext&) = delete;
  ExecutionContext& operator=(const ExecutionContext&) = delete;

  // Still a handle once the runtime has stopped: its tasks then never run.
  common_utils::runtime::Handle runtime() const { return *runtime_handle_; }
  webrtc::WebRtcContext& webrtc() const { return *webrtc_; }
  const common_utils::url::AboutClient& about_client() const { return about_client_; }
  void* user_data() const { return user_data_; }

  // The next call id: "0" for the first client of this context, then "1", ...
  core_types::CallId next_call_id();
  // The receiving end of the call's captured log lines.
  common_utils::log::LogLineReceiver setup_logging_channel(const std::string& call_id) const;

 private:
  ExecutionContext() = default;

  std::unique_ptr<common_utils::runtime::Runtime> runtime_;
  std::optional<common_utils::runtime::Handle> runtime_handle_;
  // When the wait for the engine's threads ends, set as the runtime stops.
  std::chrono::steady_clock::time_point threads_end_deadline_{};
  std::unique_ptr<webrtc::WebRtcContext> webrtc_;
  bool media_client_initialized_ = false;
  common_utils::url::AboutClient about_client_;
  void* user_data_ = nullptr;
  std::atomic<std::uint64_t> call_id_counter_{0};
};

// The process log level: sets the engine's console level when a context exists (a context
// created later starts at info) and always the media libraries' levels. 0 off .. 5 trace.
void set_log_level(std::uint32_t level);
// The console level currently in force (info before any context).
common_utils::log::LevelFilter console_log_level();

// Installs the context; false (and the context is released) when one is installed already.
bool install_execution_context(std::unique_ptr<ExecutionContext> context);
// Takes the installed context out of the slot; null when there is none.
std::unique_ptr<ExecutionContext> take_execution_context();
// The installed context, or null.
ExecutionContext* execution_context() noexcept;

// Calls `f` with the installed context; stops the process when there is none.
template <class F>
decltype(auto) with_context_fn(F&& f) {
  ExecutionContext* context = execution_context();
  if (context == nullptr) fatal(kNotInitialized);
  return std::forward<F>(f)(*context);
}

// Runs `f` on the track repository under its read (shared) or write lock.
template <class F>
decltype(auto) with_track_repository(F&& f) {
  return with_context_fn([&](ExecutionContext& context) -> decltype(auto) {
    return context.webrtc().with_tracks_shared(std::forward<F>(f));
  });
}
template <class F>
decltype(auto) with_track_repository_mut(F&& f) {
  return with_context_fn([&](ExecutionContext& context) -> decltype(auto) {
    return context.webrtc().with_tracks(std::forward<F>(f));
  });
}

// True on a worker thread of the installed context's runtime: such a thread must never
// block on the runtime.
bool on_runtime_worker();

}  // namespace ploxa::native
