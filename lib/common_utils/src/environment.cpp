/*
 * Keeps one snapshot of the process's environment settings for its threads to share. The first
 * lookup reads the variables, and later lookups return the same immutable values until they are
 * read again or forgotten. Replacing or forgetting only changes the shared pointer, so a caller
 * that already holds a snapshot keeps it unchanged.
 */
#include "ploxa/common_utils/environment.h"

#include <cstdlib>
#include <mutex>

#include "ploxa/common_utils/log/filter.h"

namespace ploxa::common_utils {
namespace {

// An empty variable counts as unset, so "SSL_CERT_FILE=" gives nullopt and not an empty path.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

struct Held {
  std::mutex mutex;
  std::shared_ptr<const ProcessEnvironment> values;  // guarded by mutex
};

// Never destroyed: a thread may still look while the process ends.
Held& held() {
  static auto& instance = *new Held();
  return instance;
}

}  // namespace

ProcessEnvironment ProcessEnvironment::read() {
  return ProcessEnvironment{.ssl_cert_file = variable("SSL_CERT_FILE"),
                            .ssl_cert_dir = variable("SSL_CERT_DIR"),
                            .gateway_url = variable("PLOXA_GATEWAY_URL"),
                            .default_stun_url = variable("PLOXA_DEFAULT_STUN_URL"),
                            .log_filter = variable(log::kLogFilterEnvVar)};
}

void read_process_environment() {
  // Read before the lock is taken, so other threads wait only for the pointer swap.
  auto values = std::make_shared<const ProcessEnvironment>(ProcessEnvironment::read());
  auto& state = held();
  std::lock_guard lock(state.mutex);
  state.values = std::move(values);
}

void ensure_process_environment() {
  (void)process_environment();
}

void forget_process_environment() {
  auto& state = held();
  std::lock_guard lock(state.mutex);
  state.values.reset();
}

std::shared_ptr<const ProcessEnvironment> process_environment() {
  auto& state = held();
  std::lock_guard lock(state.mutex);
  if (!state.values) {
    // Read under the lock, so threads that arrive together at first use share one snapshot.
    state.values = std::make_shared<const ProcessEnvironment>(ProcessEnvironment::read());
  }
  return state.values;
}

}  // namespace ploxa::common_utils
