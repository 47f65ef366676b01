/*
 * Aborts the process, naming the wait, when a scope outlives its limit: a thread sleeps on a
 * condition variable until the destructor disarms it or time runs out.
 */
#include "ploxa/testing/watchdog.h"

#include <cstdio>
#include <cstdlib>

namespace ploxa::testing {

Watchdog::Watchdog(std::string what, std::chrono::milliseconds limit)
    : thread_([this, what = std::move(what), limit] {
        std::unique_lock lock(mutex_);
        if (changed_.wait_for(lock, limit, [this] { return disarmed_; })) return;
        std::fprintf(stderr, "%s did not finish within %lld ms\n", what.c_str(),
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::abort();
      }) {}

Watchdog::~Watchdog() {
  {
    // Changing the flag under the lock keeps the thread from missing the wake-up between its check
    // and its sleep.
    std::lock_guard lock(mutex_);
    disarmed_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

}  // namespace ploxa::testing
