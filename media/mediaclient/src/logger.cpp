/*
 * Filters, formats and delivers log lines through one process-wide level and handler. Both are
 * atomics, so they can be changed while other threads log; at the start no handler is set and
 * nothing is enabled.
 */
#include "ploxa/mediaclient/logger.h"

#include <algorithm>
#include <cstdarg>
#include <iostream>

namespace ploxa::mediaclient {

std::atomic<Logger::LogLevel> Logger::logLevel{Logger::LogLevel::LOG_NONE};
std::atomic<Logger::LogHandlerInterface*> Logger::handler{nullptr};

void Logger::DefaultLogHandler::OnLog(LogLevel /*level*/, char* payload, std::size_t /*len*/) {
  std::cout << payload << std::endl;
}

void Logger::SetLogLevel(LogLevel level) {
  logLevel.store(level);
}

void Logger::SetDefaultHandler() {
  // One per process, never destroyed: a line may still be on its way to it at exit, and
  // installing it again must not allocate another.
  static auto* const instance = new DefaultLogHandler();
  handler.store(instance);
}

void Logger::SetHandler(LogHandlerInterface* newHandler) {
  handler.store(newHandler);
}

// Higher levels include the lower ones: at 2, errors and warnings pass but debug lines do not.
bool Logger::Enabled(LogLevel lineLevel) {
  if (handler.load() == nullptr) return false;
  const auto level = static_cast<int>(logLevel.load());
  switch (lineLevel) {
    case LogLevel::LOG_ERROR:
      return level != 0;
    case LogLevel::LOG_WARN:
      return level >= 2;
    case LogLevel::LOG_DEBUG:
      return level == 3;
    default:
      return false;
  }
}

// Measures first, then writes at most limit - 1 characters; the reported length stays that of the
// full line. With limit 10, a 25-character line keeps 9 characters and len 25.
Logger::Formatted Logger::Format(std::size_t limit, const char* format, ...) {
  Formatted out;
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring pass uses up the first argument list, so the writing pass needs its own copy.
  va_copy(again, args);
  out.len = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (out.len > 0 && limit > 0) {
    const auto kept = std::min(static_cast<std::size_t>(out.len), limit - 1);
    // One extra place holds the terminator that vsnprintf writes; it is trimmed off afterwards.
    out.text.resize(kept + 1);
    std::vsnprintf(out.text.data(), kept + 1, format, again);
    out.text.resize(kept);
  }
  va_end(again);
  return out;
}

void Logger::Deliver(LogLevel lineLevel, Formatted& line) {
  // Loaded once, so the null check and the call use the same pointer even if the handler is
  // replaced meanwhile. A negative length means formatting failed, and the line is dropped.
  LogHandlerInterface* current = handler.load();
  if (current == nullptr || line.len < 0) return;
  current->OnLog(lineLevel, line.text.data(), static_cast<std::size_t>(line.len));
}

}  // namespace ploxa::mediaclient
