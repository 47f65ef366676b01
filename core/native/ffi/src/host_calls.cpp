/*
 * Keeps a process-wide list of the host callbacks now running, so that a shutdown can refuse new
 * ones and wait for the rest. A RunningHostCall adds its entry on start and removes it on
 * destruction, waking the waiters. One mutex guards the list and the gates' closed flags.
 */
#include "host_calls.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <fmt/format.h>

namespace ploxa::native::ffi {
namespace {

// The gate, callback name and detail are borrowed, so they must outlive the RunningHostCall that
// registered them.
struct Entry {
  std::uint64_t id;
  const HostGate* gate;
  std::string_view callback;
  const std::string* detail;
  std::optional<std::uint64_t> renderer_id;
  // Set by the first wait that found this call: when every wait gives up on it.
  std::optional<std::chrono::steady_clock::time_point> give_up_at;
};

// Never destroyed: a callback may return during the process's static destruction.
struct Registry {
  std::mutex mutex;
  std::condition_variable ended;
  std::uint64_t next_id = 1;   // guarded by mutex
  std::vector<Entry> running;  // guarded by mutex; a few at a time
};

Registry& registry() {
  static auto* instance = new Registry;
  return *instance;
}

// Call with the registry's mutex held: a call cannot remove its entry meanwhile, which keeps the
// borrowed detail alive.
std::string describe(const Entry& entry) {
  if (entry.renderer_id) {
    return fmt::format("{} of renderer {} for participant {}", entry.callback, *entry.renderer_id,
                       *entry.detail);
  }
  return fmt::format("{}, handed {}", entry.callback, *entry.detail);
}

}  // namespace

std::optional<RunningHostCall> RunningHostCall::start(const HostGate& gate,
                                                      std::string_view callback,
                                                      const std::string& detail,
                                                      std::optional<std::uint64_t> renderer_id) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // Tested under the lock close_host_gate takes, so no call starts through a gate once it is
  // closed.
  if (gate.closed) return std::nullopt;
  const std::uint64_t id = r.next_id++;
  r.running.push_back({id, &gate, callback, &detail, renderer_id, std::nullopt});
  return RunningHostCall(id);
}

RunningHostCall::RunningHostCall(RunningHostCall&& other) noexcept : id_(other.id_) {
  // Zero marks a moved-from object, whose destructor then does nothing; real ids start at 1.
  other.id_ = 0;
}

RunningHostCall::~RunningHostCall() {
  if (id_ == 0) return;
  auto& r = registry();
  {
    std::lock_guard lock(r.mutex);
    std::erase_if(r.running, [this](const Entry& e) { return e.id == id_; });
  }
  r.ended.notify_all();
}

// The first wait to find a call fixes its limit; later waits cannot extend it. With one call fixed
// at 5 s and a new one, a proposal of 8 s returns 8 s, yet the first keeps 5 s.
std::chrono::steady_clock::time_point shared_deadline(
    std::chrono::steady_clock::time_point proposed, const HostGate* gate) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::optional<std::chrono::steady_clock::time_point> latest;
  for (auto& entry : r.running) {
    if (gate != nullptr && entry.gate != gate) continue;
    if (!entry.give_up_at) entry.give_up_at = proposed;
    latest = latest ? std::max(*latest, *entry.give_up_at) : *entry.give_up_at;
  }
  return latest.value_or(proposed);
}

// Does not wait; it names one call still running through this gate, or returns empty text.
std::string close_host_gate(HostGate& gate) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  gate.closed = true;
  for (const auto& entry : r.running) {
    if (entry.gate == &gate) return describe(entry);
  }
  return {};
}

std::string wait_for_host_calls(std::chrono::steady_clock::time_point deadline) {
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  if (r.ended.wait_until(lock, deadline, [&] { return r.running.empty(); })) return {};
  // On timeout, names the longest-registered call, since entries are appended and erasing keeps
  // their order.
  return describe(r.running.front());
}

}  // namespace ploxa::native::ffi
