/*
 * A bounded in-memory queue that carries log lines from any number of senders to one receiver.
 * Both ends share a state object, whose mutex guards the queue, the drop count and the receiver
 * flag, while the sender count is atomic. Sending never waits for room: a full queue loses its
 * oldest line. Each end learns through the shared state that the other has gone.
 */
#include "ploxa/common_utils/log/log_channel.h"

#include <atomic>
#include <deque>
#include <mutex>

namespace ploxa::common_utils::log {
namespace detail {

struct LogChannelState {
  // A capacity of zero is raised to one; otherwise send() would pop from an empty deque.
  explicit LogChannelState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}

  const std::size_t capacity;
  std::atomic<std::size_t> senders{0};
  std::mutex mutex;
  // Guarded by `mutex`.
  std::deque<LogLine> lines;
  std::uint64_t dropped = 0;
  bool receiver_alive = true;
};

}  // namespace detail

LogLineSender::LogLineSender(std::shared_ptr<detail::LogChannelState> state)
    : state_(std::move(state)) {
  state_->senders.fetch_add(1);
}

LogLineSender::LogLineSender(const LogLineSender& other) : state_(other.state_) {
  if (state_) state_->senders.fetch_add(1);
}

// The count stays as it is, since the moved-from sender is left with a null state and gives up
// nothing when destroyed.
LogLineSender::LogLineSender(LogLineSender&& other) noexcept : state_(std::move(other.state_)) {}

// Taking the argument by value makes self-assignment harmless: the copy holds its own count before
// release() drops the old one.
LogLineSender& LogLineSender::operator=(LogLineSender other) noexcept {
  release();
  state_ = std::move(other.state_);
  return *this;
}

LogLineSender::~LogLineSender() {
  release();
}

void LogLineSender::release() noexcept {
  if (state_) state_->senders.fetch_sub(1);
  // Clearing the pointer makes a second release() a no-op, so the count drops once per sender.
  state_.reset();
}

errors::Result<void, ChannelClosed> LogLineSender::send(LogLine line) const {
  if (!state_) return errors::fail(ChannelClosed{});
  std::lock_guard lock(state_->mutex);
  if (!state_->receiver_alive) return errors::fail(ChannelClosed{});
  // With capacity 2 and lines A and B queued, sending C discards A, raises dropped to 1 and still
  // reports success.
  if (state_->lines.size() >= state_->capacity) {
    state_->lines.pop_front();
    ++state_->dropped;
  }
  state_->lines.push_back(std::move(line));
  return {};
}

LogLineReceiver::LogLineReceiver(std::shared_ptr<detail::LogChannelState> state)
    : state_(std::move(state)) {}

LogLineReceiver& LogLineReceiver::operator=(LogLineReceiver&& other) noexcept {
  // Without this test, a self-move would close the channel and discard its lines.
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

LogLineReceiver::~LogLineReceiver() {
  close();
}

void LogLineReceiver::close() noexcept {
  if (!state_) return;
  // Declared outside the locked block so that the lines are destroyed after the mutex is released.
  std::deque<LogLine> discarded;
  {
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    discarded.swap(state_->lines);
  }
  state_.reset();
}

LogLineReceiver::TryRecv LogLineReceiver::try_recv() {
  if (!state_) return Disconnected{};
  // Read the sender count before looking at the queue: a sender that leaves after queueing
  // its last line must not make that line look lost.
  const bool senders_gone = state_->senders.load() == 0;
  std::lock_guard lock(state_->mutex);
  if (!state_->lines.empty()) {
    LogLine line = std::move(state_->lines.front());
    state_->lines.pop_front();
    return line;
  }
  if (senders_gone) return Disconnected{};
  return Empty{};
}

std::uint64_t LogLineReceiver::take_dropped() {
  if (!state_) return 0;
  std::lock_guard lock(state_->mutex);
  // Reads and resets in one step under the lock, so each loss is reported once.
  return std::exchange(state_->dropped, 0);
}

std::pair<LogLineSender, LogLineReceiver> make_log_line_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::LogChannelState>(capacity);
  return {LogLineSender(state), LogLineReceiver(state)};
}

}  // namespace ploxa::common_utils::log
