// Eject timers: end a call when the room or the meeting token expires, or when the room's
// time limit is reached.
//
// The call client owns one `EjectTimers`. After each successful room lookup it calls
// `start` with what the room information asks for; up to three timers are spawned on the
// current runtime, inside the current log span, and detached. A timer whose delay has passed
// logs its line at debug level and spawns a task that asks the `EjectTarget` (the call
// client) to leave with the timer's reason; it does not wait for the leave.
//
//   room expiry   "Ejecting after room expiration"     "Room expired"
//   token expiry  "Ejecting due to token expiration"   "Token expired"
//   time limit    "Ejecting after timeout"             "Ejected after timeout"
//
// Each lookup gets a fresh `EjectInvalidator` shared by its timers, and `start` invalidates
// the previous lookup's one first, so timers of an earlier lookup never end a later call. An
// expiry time already past ejects at once. Delays follow the runtime's clock (expiry times
// against its UTC time), so tests drive them with a ManualClock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace ploxa::common_utils::timers {

// A shared flag; once set, every timer holding a share of it does nothing when it fires.
class EjectInvalidator {
 public:
  EjectInvalidator() : invalidated_(std::make_shared<std::atomic<bool>>(false)) {}
  void invalidate() const { invalidated_->store(true); }
  bool invalidated() const { return invalidated_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> invalidated_;
};

// What an ejection ends: the call client's leave with a reason text.
class EjectTarget {
 public:
  virtual ~EjectTarget() = default;
  virtual boost::asio::awaitable<void> leave(std::string reason) = 0;
};

// What the room information asks for, read from it by the lookup.
struct EjectConditions {
  // The room properties' expiry time (whole seconds since the Unix epoch) and whether to
  // eject then.
  std::optional<std::int64_t> room_expiration;
  bool eject_at_room_expiration = false;
  // RoomInfo::token_expiration and RoomInfo::eject_at_token_expiration.
  std::optional<std::int64_t> token_expiration;
  bool eject_at_token_expiration = false;
  // RoomInfo::eject_after_elapsed: seconds counted from the lookup.
  std::optional<std::int32_t> eject_after_elapsed;
};

class EjectTimers {
 public:
  // Invalidates the previous lookup's timers, then starts the timers `conditions` ask for.
  // Returns the new lookup's invalidator (handed on with the room information). Needs a
  // current runtime on the calling thread.
  EjectInvalidator start(const EjectConditions& conditions, std::shared_ptr<EjectTarget> target);
  // Stops the timers of the latest lookup (the call is over).
  void invalidate();

 private:
  std::mutex mutex_;
  std::optional<EjectInvalidator> current_;  // guarded by mutex_
};

}  // namespace ploxa::common_utils::timers
