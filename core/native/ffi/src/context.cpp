// Context creation and destruction, and the log level.
#include <openssl/ssl.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/ranges.h>

#include "audio_module_request.h"
#include "ploxa/common_utils/environment.h"
#include "ploxa/common_utils/http/connect_options.h"
#include "ploxa/common_utils/http/error_categories.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/common_utils/runtime/owned_threads.h"
#include "ploxa/host_values/host_values.h"
#include "ploxa/native/execution_context.h"
#include "ploxa/ploxa_core.h"
#include "request.h"

namespace ploxa::native::ffi {
namespace {

std::mutex& request_mutex() {
  static auto& mutex = *new std::mutex();
  return mutex;
}
const AudioModuleRequest* current_request = nullptr;                // guarded by request_mutex()
webrtc::PeerConnectionFactoryInterface* current_factory = nullptr;  // guarded likewise

}  // namespace

AudioModuleRequest::AudioModuleRequest(webrtc::PeerConnectionFactoryInterface* factory)
    : factory_(factory) {
  std::lock_guard lock(request_mutex());
  current_request = this;
  current_factory = factory_;
}

AudioModuleRequest::~AudioModuleRequest() {
  std::lock_guard lock(request_mutex());
  current_request = nullptr;
  current_factory = nullptr;
}

webrtc::PeerConnectionFactoryInterface* AudioModuleRequest::factory_for(const void* handle) {
  std::lock_guard lock(request_mutex());
  return handle != nullptr && handle == current_request ? current_factory : nullptr;
}

namespace {

// The host's callbacks over the context parameters; a NULL slot stays an empty function.
webrtc::WebRtcContextParams platform_callbacks(const PloxaContextParams& params) {
  webrtc::WebRtcContextParams platform;
  void* user_data = params.user_data;
  if (auto* get_user_media = params.get_user_media) {
    platform.user_media = [user_data, get_user_media](
                              webrtc::PeerConnectionFactoryInterface* factory,
                              webrtc::Thread* signaling, webrtc::Thread* worker,
                              webrtc::Thread* network, const std::string& constraints) {
      void* stream = get_user_media(user_data, static_cast<webrtc::RefCountInterface*>(factory),
                                    signaling, worker, network, constraints.c_str());
      auto* media_stream = stream == nullptr ? nullptr
                                             : dynamic_cast<webrtc::MediaStreamInterface*>(
                                                   static_cast<webrtc::RefCountInterface*>(stream));
      // Anything but a stream counts as none: "Media stream pointer is null".
      if (media_stream == nullptr) return webrtc::MediaStream();
      return webrtc::MediaStream::from_retained(media_stream);
    };
  }
  // The host's text stays valid only until its callback is called again, and the engine asks
  // from several runtime threads: one call and its copy at a time.
  auto text_callback = [user_data](const char* (*f)(void*)) {
    return [user_data, f, mutex = std::make_shared<std::mutex>()]() -> std::optional<std::string> {
      std::lock_guard lock(*mutex);
      const char* text = f(user_data);
      if (text == nullptr) return std::nullopt;
      return std::string(text);
    };
  };
  if (params.get_enumerated_devices) {
    platform.enumerated_devices = text_callback(params.get_enumerated_devices);
  }
  if (params.get_audio_device) platform.audio_device = text_callback(params.get_audio_device);
  if (params.get_network_ignore_list) {
    platform.network_ignore_list = text_callback(params.get_network_ignore_list);
  }
  if (auto* create_module = params.create_audio_device_module) {
    platform.audio_device_module =
        [user_data, create_module](
            webrtc::PeerConnectionFactoryInterface* factory) -> webrtc::RefCountInterface* {
      AudioModuleRequest request(factory);
      return static_cast<webrtc::RefCountInterface*>(create_module(user_data, request.handle()));
    };
  }
  if (auto* set_audio_device = params.set_audio_device) {
    platform.set_audio_device = [user_data,
                                 set_audio_device](const std::optional<std::string>& id) {
      set_audio_device(user_data, id ? id->c_str() : nullptr);
    };
  }
  return platform;
}

// How long the context's end waits for the host's callbacks still under way, those a client's
// destroy gave up on among them; stated in ploxa_core.h.
constexpr std::chrono::seconds kCallbacksLimit{5};

// True once no host callback is under way and every client a destroy gave up on has ended.
// Past kCallbacksLimit, logs which callback still runs and answers false: the engine must
// then stay as it is, since stopping it would wait for that callback or free what it uses.
bool host_callbacks_returned(std::string_view ending, bool wait_for_given_up) {
  // A callback a client's destroy (or an earlier end) already waited for is not waited for
  // again: the waits for one callback add up to one stated wait.
  const auto deadline = shared_deadline(std::chrono::steady_clock::now() + kCallbacksLimit);
  const bool clients_ended = !wait_for_given_up || wait_for_clients_given_up(deadline);
  std::string running =
      wait_for_host_calls(clients_ended ? deadline : std::chrono::steady_clock::now());
  if (running.empty() && clients_ended) return true;
  if (running.empty()) running = "the teardown of a client whose destroy gave up";
  // An error, so that the console shows it whatever its filter.
  PLOXA_ERROR(kLogTarget,
              "{} without waiting any longer for {}: still running after {} s; the context and "
              "its threads are left in place",
              ending, running, kCallbacksLimit.count());
  return false;
}

// Stops the runtime and waits, bounded, for the engine's threads. True once none runs; past
// the limit, logs which still run and answers false: a late thread may still reach anything
// the context owns, which must then stay in place (and installed, for its lookups).
bool engine_threads_ended(std::string_view ending, ExecutionContext& context) {
  if (context.stop_engine_threads() == 0) return true;
  const auto names = common_utils::runtime::running_owned_thread_names();
  if (names.empty()) return true;  // ended right after the wait
  PLOXA_ERROR(kLogTarget,
              "{} without waiting any longer for the engine's thread(s) {}: still running {} s "
              "after the runtime stopped; the context is left in place",
              ending, fmt::join(names, ", "),
              std::chrono::duration_cast<std::chrono::seconds>(kEngineThreadsEndLimit).count());
  return false;
}

// A process that ends (exit()) with its context still there: the engine's threads stop
// first, as at the context's destruction, before the process's clean-up (its statics,
// OpenSSL's) goes on under them. Nothing after the context was destroyed.
// A function-local static made after this handler was registered is destroyed before it
// runs: those the engine's threads reach are therefore made with `new` and never destroyed.
void end_engine_at_exit() {
  guarded_void("the exit teardown", [] {
    ExecutionContext* context = execution_context();
    if (context == nullptr) return;
    // A runtime worker cannot stop its own runtime, and a client's destroy still running, or
    // a client loop a destroy gave up on (already waited for, and named), holds the engine:
    // it is then left as it is. So is it behind a host callback that does not return, or with
    // one of its threads still running once the runtime has stopped. The clients are still
    // there: their tasks and threads find the context until they end.
    if (on_runtime_worker() || client_destroys_running() > 0 || client_loops_left_running() ||
        !host_callbacks_returned("The process ends", false) ||
        !engine_threads_ended("The process ends", *context)) {
      // Nothing joins the engine's threads from here on.
      common_utils::runtime::release_owned_threads_for_exit();
      return;
    }
    take_execution_context().reset();
  });
}

void destroy_context() {
  ExecutionContext* context = execution_context();
  if (context == nullptr) return;
  constexpr std::string_view kEnding = "ploxa_core_context_destroy() returning";
  if (!host_callbacks_returned(kEnding, true)) return;
  // As at exit: the released clients' tasks and threads that end meanwhile still find it.
  if (!engine_threads_ended(kEnding, *context)) return;
  take_execution_context().reset();
}

void register_exit_teardown() {
  static const bool registered = [] {
    // Exit handlers run in reverse order of registration: OpenSSL registers its clean-up
    // on its first initialisation, which must therefore come before ours, and so must the
    // error categories' statics.
    OPENSSL_init_ssl(0, nullptr);
    common_utils::http::make_error_categories();
    return std::atexit(&end_engine_at_exit) == 0;
  }();
  (void)registered;
}

void create_context(void* user_data, std::size_t worker_threads, const PloxaContextParams& params) {
  if (execution_context() != nullptr) fatal("Execution context already exists!");
  // Refused before anything is built: a count the runtime cannot start ends in an abort.
  if (auto refused = host_values::check_worker_threads(worker_threads)) {
    fatal("Failed to create a new Execution Context: worker_threads " + *refused);
  }
  ExecutionContextParams context_params;
  context_params.platform = platform_callbacks(params);
  if (params.library == nullptr) fatal("AboutClient to have a valid `library` field");
  if (params.version == nullptr) fatal("AboutClient to have a valid `version` field");
  context_params.about_client = common_utils::url::AboutClient{
      *read_text(params.library), *read_text(params.version), read_text(params.operating_system),
      read_text(params.operating_system_version), read_text(params.app_package_name)};
  context_params.user_data = user_data;
  context_params.worker_threads = worker_threads;
  auto created = ExecutionContext::create(std::move(context_params));
  if (auto* error = std::get_if<NativeContextError>(&created)) {
    const bool webrtc = error->kind != NativeContextError::Kind::Io;
    fatal(std::string(webrtc ? "Failed to create a new WebRTC Context: "
                             : "Failed to create a new Execution Context: ") +
          error->debug_string());
  }
  if (!install_execution_context(std::move(std::get<0>(created)))) {
    fatal("Execution context already exists!");
  }
  register_exit_teardown();
}

}  // namespace

// 2 workers for 1 to 3 processors, otherwise one less than the processors.
std::size_t default_worker_threads(unsigned processors) {
  return processors <= 3 ? 2 : processors - 1;
}

}  // namespace ploxa::native::ffi

using namespace ploxa::native;
using namespace ploxa::native::ffi;

extern "C" {

void ploxa_core_read_environment(void) {
  guarded_void("ploxa_core_read_environment", [] {
    ploxa::common_utils::read_process_environment();
    ploxa::common_utils::http::prepare_tls();
  });
}

void ploxa_core_context_create(void* user_data, PloxaContextParams params) {
  guarded_void("ploxa_core_context_create", [&] {
    create_context(user_data, default_worker_threads(std::thread::hardware_concurrency()), params);
  });
}

void ploxa_core_context_create_with_threads(void* user_data, size_t worker_threads,
                                            PloxaContextParams params) {
  guarded_void("ploxa_core_context_create_with_threads",
               [&] { create_context(user_data, worker_threads, params); });
}

void ploxa_core_context_destroy(void) {
  guarded_void("ploxa_core_context_destroy", [] { destroy_context(); });
}

void ploxa_core_release_threads_for_exit(void) {
  guarded_void("ploxa_core_release_threads_for_exit",
               [] { ploxa::common_utils::runtime::release_owned_threads_for_exit(); });
}

void ploxa_core_set_log_level(uint32_t level) {
  guarded_void("ploxa_core_set_log_level", [&] { set_log_level(level); });
}

}  // extern "C"
