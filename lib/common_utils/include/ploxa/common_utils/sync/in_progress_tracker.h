// InProgressTracker: a shared flag that admits one operation at a time.
//
// One per call manager state (one pending update at a time) and one in the media session
// manager (one transport reconnection at a time). `start` sets the flag and reads its
// previous value in one atomic step: of two racing starts exactly one receives a guard, the
// other is refused (not queued). Dropping the guard clears the flag, also when the operation
// holding it ends by an error. Copies share the flag; no lock is taken.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

namespace ploxa::common_utils::sync {

class InProgressTrackerGuard {
 public:
  explicit InProgressTrackerGuard(std::shared_ptr<std::atomic<bool>> flag)
      : flag_(std::move(flag)) {}
  InProgressTrackerGuard(InProgressTrackerGuard&&) noexcept = default;
  InProgressTrackerGuard& operator=(InProgressTrackerGuard&& other) noexcept {
    if (this != &other) {
      release();
      flag_ = std::move(other.flag_);
    }
    return *this;
  }
  ~InProgressTrackerGuard() { release(); }

 private:
  void release() {
    if (flag_) flag_->store(false);
    flag_.reset();
  }

  std::shared_ptr<std::atomic<bool>> flag_;
};

class InProgressTracker {
 public:
  InProgressTracker() : flag_(std::make_shared<std::atomic<bool>>(false)) {}

  // A guard when no operation is in progress; nothing when one is.
  [[nodiscard]] std::optional<InProgressTrackerGuard> start() const {
    if (flag_->exchange(true)) return std::nullopt;
    return InProgressTrackerGuard(flag_);
  }

  bool in_progress() const { return flag_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace ploxa::common_utils::sync
