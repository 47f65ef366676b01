// The channel that carries one call's `LogLine`s from the capture layer to its `PloxaLogger`.
//
// Multi-producer, single-consumer, never blocks a sender: lines arrive from every thread
// that logs inside the call and wait until the logger drains them. The queue holds at most
// `capacity` lines; beyond that the oldest line is dropped and counted, so a call whose
// logs are never drained (no server acknowledgement yet) cannot grow memory without end.
// The channel ends for the receiver when every sender is gone; a send after the receiver
// is gone fails with `ChannelClosed`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "ploxa/common_utils/errors/result.h"
#include "ploxa/common_utils/log/log_line.h"

namespace ploxa::common_utils::log {

// Generous: a call drained every 2 s would need thousands of lines a second to reach it.
inline constexpr std::size_t kDefaultLogQueueCapacity = 20000;

struct ChannelClosed {
  std::string text() const { return "channel closed"; }
  std::string diagnostic() const { return "SendError { .. }"; }
};

namespace detail {
struct LogChannelState;
}

class LogLineSender {
 public:
  explicit LogLineSender(std::shared_ptr<detail::LogChannelState> state);
  LogLineSender(const LogLineSender& other);
  LogLineSender(LogLineSender&& other) noexcept;
  LogLineSender& operator=(LogLineSender other) noexcept;
  ~LogLineSender();

  // Queues the line without waiting; fails only when the receiver is gone.
  errors::Result<void, ChannelClosed> send(LogLine line) const;

 private:
  void release() noexcept;
  std::shared_ptr<detail::LogChannelState> state_;
};

class LogLineReceiver {
 public:
  struct Empty {};         // nothing queued, senders remain
  struct Disconnected {};  // nothing queued and every sender is gone
  using TryRecv = std::variant<LogLine, Empty, Disconnected>;

  explicit LogLineReceiver(std::shared_ptr<detail::LogChannelState> state);
  LogLineReceiver(LogLineReceiver&&) noexcept = default;
  LogLineReceiver& operator=(LogLineReceiver&&) noexcept;
  LogLineReceiver(const LogLineReceiver&) = delete;
  LogLineReceiver& operator=(const LogLineReceiver&) = delete;
  ~LogLineReceiver();

  TryRecv try_recv();
  // Lines dropped by the capacity bound since the last call.
  std::uint64_t take_dropped();

 private:
  void close() noexcept;
  std::shared_ptr<detail::LogChannelState> state_;
};

std::pair<LogLineSender, LogLineReceiver> make_log_line_channel(
    std::size_t capacity = kDefaultLogQueueCapacity);

}  // namespace ploxa::common_utils::log
