#include "ploxa/native/execution_context.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "ploxa/common_utils/environment.h"
#include "ploxa/common_utils/http/connect_options.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/common_utils/log/subscriber.h"
#include "ploxa/common_utils/runtime/owned_threads.h"
#include "ploxa/mediaclient/mediasoupclient.h"

namespace ploxa::native {

namespace log = common_utils::log;

namespace {

// How long the context's end lets the engine's own threads finish their work on the running
// runtime (a call still open keeps its signalling until the runtime stops: no longer).
constexpr std::chrono::milliseconds kThreadsGrace{1000};

std::atomic<ExecutionContext*> g_context{nullptr};

// The subscriber stays installed for the rest of the process once the first context made it.
struct Logging {
  std::mutex mutex;
  std::shared_ptr<log::LogSubscriber> subscriber;  // guarded by mutex
};
Logging& logging() {
  static auto& instance = *new Logging();
  return instance;
}

std::shared_ptr<log::LogSubscriber> ensure_log_subscriber() {
  auto& state = logging();
  std::lock_guard lock(state.mutex);
  if (!state.subscriber) {
    state.subscriber = log::install_log_subscriber(log::LevelFilter::Info);
  } else {
    state.subscriber->set_level(log::LevelFilter::Info);
  }
  return state.subscriber;
}

std::shared_ptr<log::LogSubscriber> current_subscriber() {
  auto& state = logging();
  std::lock_guard lock(state.mutex);
  return state.subscriber;
}

}  // namespace

std::string NativeContextError::debug_string() const {
  switch (kind) {
    case Kind::WebRTCThreadStart:
      return "WebRTCThreadStart";
    case Kind::PeerConnectionCreation:
      return "PeerConnectionCreation(FactoryCreationFailed)";
    case Kind::CustomAudioDeviceModuleCreationFailed:
      return "CustomAudioDeviceModuleCreationFailed";
    case Kind::Io:
      break;
  }
  return "Io(" + detail + ")";
}

ExecutionContext::CreateResult ExecutionContext::create(ExecutionContextParams params) {
  // Before any engine thread starts: from here on they use what was read.
  common_utils::ensure_process_environment();
  common_utils::http::prepare_tls();
  std::unique_ptr<ExecutionContext> context(new ExecutionContext());
  auto webrtc = webrtc::WebRtcContext::create(params.platform);
  if (auto* error = std::get_if<webrtc::WebRtcContext::CreateError>(&webrtc)) {
    switch (error->kind) {
      case webrtc::NativeContextError::NetworkIgnoreListInvalid:
        fatal(error->message);
      case webrtc::NativeContextError::WebRTCThreadStart:
        return NativeContextError{NativeContextError::Kind::WebRTCThreadStart, error->message};
      case webrtc::NativeContextError::CustomAudioDeviceModuleCreationFailed:
        return NativeContextError{NativeContextError::Kind::CustomAudioDeviceModuleCreationFailed,
                                  error->message};
      case webrtc::NativeContextError::PeerConnectionCreation:
        break;
    }
    return NativeContextError{NativeContextError::Kind::PeerConnectionCreation, error->message};
  }
  context->webrtc_ = std::move(std::get<0>(webrtc));

  if (params.worker_threads == 0) {
    return NativeContextError{NativeContextError::Kind::Io,
                              "the runtime needs at least one worker thread"};
  }
  try {
    context->runtime_ =
        std::make_unique<common_utils::runtime::Runtime>(common_utils::runtime::RuntimeOptions{
            .worker_threads = params.worker_threads, .thread_name = "ploxa-core"});
    context->runtime_handle_.emplace(context->runtime_->handle());
  } catch (const std::exception& e) {
    return NativeContextError{NativeContextError::Kind::Io, e.what()};
  }

  try {
    mediaclient::Logger::SetDefaultHandler();
    mediaclient::Initialize();
    context->media_client_initialized_ = true;
  } catch (const std::exception& e) {
    PLOXA_ERROR(kLogTarget, "Media client library initialization failed: {}", e.what());
  }

  ensure_log_subscriber();
  context->about_client_ = std::move(params.about_client);
  context->user_data_ = params.user_data;
  return context;
}

std::size_t ExecutionContext::stop_engine_threads() {
  if (runtime_) {
    // A released client's queues finish their teardown on the runtime and end on their own:
    // they get a short time for it while the runtime still runs. Stopping the runtime then
    // drops whatever its unfinished tasks held, which ends the rest. None may outlive the
    // context: the host's exit would tear the process down under them.
    (void)common_utils::runtime::join_owned_threads(kThreadsGrace);
    runtime_.reset();
    threads_end_deadline_ = std::chrono::steady_clock::now() + kEngineThreadsEndLimit;
  }
  // One stated wait, however many ends ask.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(threads_end_deadline_ -
                                                                 std::chrono::steady_clock::now());
  return common_utils::runtime::join_owned_threads(std::max(left, std::chrono::milliseconds(0)));
}

ExecutionContext::~ExecutionContext() {
  (void)stop_engine_threads();
  // Only now: a room lookup still in flight during the grace above names the client.
  common_utils::url::install_about_client(std::nullopt);
  webrtc_.reset();
  if (media_client_initialized_) {
    try {
      mediaclient::Cleanup();
    } catch (const std::exception& e) {
      PLOXA_ERROR(kLogTarget, "Media client library clean-up failed: {}", e.what());
    }
  }
  common_utils::forget_process_environment();
}

core_types::CallId ExecutionContext::next_call_id() {
  return core_types::CallId(call_id_counter_.fetch_add(1));
}

log::LogLineReceiver ExecutionContext::setup_logging_channel(const std::string& call_id) const {
  auto subscriber = current_subscriber();
  if (!subscriber) {
    // Without a subscriber nothing is captured: a channel whose sender is gone ends at once.
    PLOXA_WARN(kLogTarget, "Failed to update layer: {}", "no log subscriber installed");
    auto [sender, receiver] = log::make_log_line_channel();
    return std::move(receiver);
  }
  return subscriber->setup_logging_channel(call_id);
}

void set_log_level(std::uint32_t level) {
  // WebRTC severity (0 verbose .. 4 none), media client level, engine level.
  struct Row {
    int webrtc_severity;
    mediaclient::Logger::LogLevel media_client;
    log::LevelFilter engine;
  };
  using MC = mediaclient::Logger::LogLevel;
  static constexpr Row kRows[] = {
      {4, MC::LOG_NONE, log::LevelFilter::Off},    {3, MC::LOG_ERROR, log::LevelFilter::Error},
      {2, MC::LOG_WARN, log::LevelFilter::Warn},   {1, MC::LOG_WARN, log::LevelFilter::Info},
      {1, MC::LOG_DEBUG, log::LevelFilter::Debug}, {0, MC::LOG_TRACE, log::LevelFilter::Trace},
  };
  const Row& row = kRows[level > 5 ? 5 : level];
  webrtc::set_log_level(4 - row.webrtc_severity);
  mediaclient::Logger::SetLogLevel(row.media_client);
  if (execution_context() == nullptr) return;
  if (auto subscriber = current_subscriber()) subscriber->set_level(row.engine);
}

log::LevelFilter console_log_level() {
  auto subscriber = current_subscriber();
  return subscriber ? subscriber->level() : log::LevelFilter::Info;
}

bool install_execution_context(std::unique_ptr<ExecutionContext> context) {
  ExecutionContext* expected = nullptr;
  if (!g_context.compare_exchange_strong(expected, context.get())) return false;
  ExecutionContext* installed = context.release();
  common_utils::url::install_about_client(installed->about_client());
  return true;
}

std::unique_ptr<ExecutionContext> take_execution_context() {
  ExecutionContext* context = g_context.exchange(nullptr);
  if (context == nullptr) return nullptr;
  return std::unique_ptr<ExecutionContext>(context);
}

ExecutionContext* execution_context() noexcept {
  return g_context.load(std::memory_order_acquire);
}

bool on_runtime_worker() {
  ExecutionContext* context = execution_context();
  if (context == nullptr) return false;
  auto current = common_utils::runtime::current();
  return current && *current == context->runtime();
}

}  // namespace ploxa::native
