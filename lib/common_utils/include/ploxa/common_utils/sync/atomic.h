// Small synchronisation cells shared between threads and tasks.
//
// `Atomic<T>`: one value behind a lock, shared by every copy of the cell (the signalling
// client's cancellation flag, the call client's handle to it, a text cached by the device
// layer). `SingleUse<T>`: a value that can be taken out once (the call manager's
// responders). The lock is held only to copy, replace or move the value; the previous value
// of `set` and anything dropped are destroyed after the lock is released, so no user code
// runs under it.
//
// A value whose copy or move throws while the lock is held poisons the cell. A poisoned
// `Atomic` is a fatal error on its next use; a poisoned `SingleUse` logs "SingleUse failed to
// acquire mutex: {}" and behaves as taken.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace ploxa::common_utils::sync {

namespace detail {
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Logs and aborts: a poisoned cell means a broken invariant somewhere else.
[[noreturn]] void fail_poisoned(std::string_view cell);
void log_single_use_poisoned();
}  // namespace detail

template <typename T>
class Atomic {
 public:
  explicit Atomic(T value = T{}) : cell_(std::make_shared<Cell>(std::move(value))) {}

  void set(T value) {
    {
      std::lock_guard lock(cell_->mutex);
      check();
      poison_on_throw([&] { std::swap(cell_->value, value); });
    }
    // `value` now holds the previous value and is destroyed here, unlocked.
  }

  T get_clone() const {
    std::lock_guard lock(cell_->mutex);
    check();
    return poison_on_throw([&] { return T(cell_->value); });
  }

  // Moves the value out, leaving the cell empty.
  T take() requires detail::IsOptional<T>::value {
    std::lock_guard lock(cell_->mutex);
    check();
    return poison_on_throw([&] {
      T out = std::move(cell_->value);
      cell_->value.reset();
      return out;
    });
  }

  // Copies share the cell; this tells whether two handles are the same cell.
  bool same_cell(const Atomic& other) const { return cell_ == other.cell_; }

 private:
  struct Cell {
    explicit Cell(T v) : value(std::move(v)) {}
    std::mutex mutex;
    T value;                // guarded by mutex
    bool poisoned = false;  // guarded by mutex
  };

  void check() const {
    if (cell_->poisoned) detail::fail_poisoned("Atomic");
  }

  template <typename F>
  auto poison_on_throw(F&& f) const {
    try {
      return f();
    } catch (...) {
      cell_->poisoned = true;
      throw;
    }
  }

  std::shared_ptr<Cell> cell_;
};

template <typename T>
class SingleUse {
 public:
  explicit SingleUse(T value) : value_(std::move(value)) {}
  SingleUse(const SingleUse&) = delete;
  SingleUse& operator=(const SingleUse&) = delete;

  // The value the first time, nothing afterwards.
  std::optional<T> take() {
    std::lock_guard lock(mutex_);
    if (poisoned_) {
      detail::log_single_use_poisoned();
      return std::nullopt;
    }
    try {
      std::optional<T> out = std::move(value_);
      value_.reset();
      return out;
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

 private:
  std::mutex mutex_;
  std::optional<T> value_;  // guarded by mutex_
  bool poisoned_ = false;   // guarded by mutex_
};

}  // namespace ploxa::common_utils::sync
