#include "ploxa/common_utils/runtime/runtime.h"

#include <pthread.h>

#include <boost/asio/strand.hpp>

#include "ploxa/common_utils/runtime/span_executor.h"
#include "ploxa/common_utils/timers/clock.h"

namespace ploxa::common_utils::runtime {
namespace {

thread_local std::string t_thread_name;
thread_local std::optional<Handle> t_current;

// The longest prefix of `name` that fits the OS limit without splitting a UTF-8 character.
std::string os_thread_name(const std::string& name) {
  if (name.size() <= kMaxOsThreadName) return name;
  std::size_t cut = kMaxOsThreadName;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

// Shuts the io_context's services down now rather than when the last handle goes, whoever
// holds it: its pending tasks are destroyed, and Asio's own resolver thread is joined.
struct ServiceShutdown : boost::asio::io_context {
  static void run(boost::asio::execution_context& context) {
    void (boost::asio::execution_context::*shutdown)() = &ServiceShutdown::shutdown;
    (context.*shutdown)();
  }
};

}  // namespace

std::string set_current_thread_name(const std::string& name) {
  t_thread_name = name;
  auto os_name = os_thread_name(name);
  pthread_setname_np(pthread_self(), os_name.c_str());
  return os_name;
}

const std::string& current_thread_name() {
  return t_thread_name;
}

std::string current_os_thread_name() {
  char buffer[kMaxOsThreadName + 1] = {};
  pthread_getname_np(pthread_self(), buffer, sizeof buffer);
  return buffer;
}

boost::asio::any_io_executor Handle::task_executor(log::SpanPtr span) const {
  return SpanExecutor(boost::asio::make_strand(core_->io.get_executor()), std::move(span));
}

namespace detail {

std::optional<std::uint64_t> RuntimeCore::add_shutdown_hook(std::function<void()>&& hook) {
  std::lock_guard lock(mutex_);
  if (shut_down_) return std::nullopt;
  const auto id = next_id_++;
  hooks_.emplace(id, std::move(hook));
  return id;
}

void RuntimeCore::remove_shutdown_hook(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  hooks_.erase(id);
}

void RuntimeCore::close_and_shut_down_services() {
  // Waits for a post under way; every later one is refused without touching the context.
  gate_.close();
  // Unlocked: the destroyed tasks' destructors may spawn (refused) or join a thread that is
  // itself trying to post.
  ServiceShutdown::run(io);
}

void RuntimeCore::shut_down() {
  std::map<std::uint64_t, std::function<void()>> hooks;
  {
    std::lock_guard lock(mutex_);
    shut_down_ = true;
    hooks.swap(hooks_);
  }
  // Unlocked: a hook may drop registrations of its own.
  for (auto& [id, hook] : hooks) hook();
}

}  // namespace detail

ShutdownHook::ShutdownHook(ShutdownHook&& other) noexcept
    : core_(std::move(other.core_)), id_(other.id_) {
  other.core_.reset();
}

ShutdownHook& ShutdownHook::operator=(ShutdownHook&& other) noexcept {
  if (this != &other) {
    reset();
    core_ = std::move(other.core_);
    id_ = other.id_;
    other.core_.reset();
  }
  return *this;
}

void ShutdownHook::reset() {
  if (auto core = core_.lock()) core->remove_shutdown_hook(id_);
  core_.reset();
}

ShutdownHook Handle::on_shutdown(std::function<void()> hook) const {
  if (auto id = core_->add_shutdown_hook(std::move(hook))) return ShutdownHook(core_, *id);
  hook();  // untouched: the runtime has already shut down
  return {};
}

std::optional<Handle> current() {
  return t_current;
}

EnterGuard::EnterGuard(Handle handle) : previous_(std::move(t_current)) {
  t_current = std::move(handle);
}

EnterGuard::~EnterGuard() {
  t_current = std::move(previous_);
}

Runtime::Runtime(RuntimeOptions options)
    : core_(std::make_shared<detail::RuntimeCore>(
          static_cast<int>(options.worker_threads ? options.worker_threads : 1))),
      work_(core_->io.get_executor()) {
  timers::install_clock(core_->io, options.clock ? options.clock : timers::system_clock());
  const std::size_t count = options.worker_threads ? options.worker_threads : 1;
  workers_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    workers_.emplace_back([core = core_, name = options.thread_name] {
      set_current_thread_name(name);
      EnterGuard enter{Handle(core)};
      core->io.run();
    });
  }
}

Runtime::~Runtime() {
  work_.reset();
  core_->io.stop();
  for (auto& worker : workers_) worker.join();
  // The pending tasks go before the blocked callers are released: a released task-queue
  // thread drops the state that one of those tasks may still refer to.
  core_->close_and_shut_down_services();
  core_->shut_down();
}

}  // namespace ploxa::common_utils::runtime
