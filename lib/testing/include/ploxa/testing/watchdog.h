// A deadline on a blocking wait in a test: a wait that would hang (a deadlock, an answer that
// never comes) ends the test program at once with what it waited for, instead of running
// into CTest's time-out without a word.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace ploxa::testing {

// Safety net only: every wait in a passing test ends long before this, so a generous limit
// costs nothing. A join through the local SFU on a machine loaded several times over its cores
// (the suite beside another build) has taken more than 5 s; sanitizer builds run several times
// slower still.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr std::chrono::milliseconds kWaitLimit{45000};
#else
inline constexpr std::chrono::milliseconds kWaitLimit{20000};
#endif

// Armed from construction to destruction. If still armed after `limit`, prints
// "<what> did not finish within <limit> ms" and aborts.
class Watchdog {
 public:
  explicit Watchdog(std::string what, std::chrono::milliseconds limit = kWaitLimit);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mutex_;  // guards disarmed_
  std::condition_variable changed_;
  bool disarmed_ = false;
  std::thread thread_;
};

}  // namespace ploxa::testing
