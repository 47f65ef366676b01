/*
 * Filters log lines by level and hands them to one process-wide handler. Level and handler are
 * atomics and the text buffer is per thread, so threads do not overwrite each other's text.
 */
#include "ploxa/mediaclient/Logger.h"

#include <iostream>

namespace ploxa::mediaclient {

std::atomic<Logger::LogLevel> Logger::logLevel{Logger::LogLevel::LOG_NONE};
std::atomic<Logger::LogHandlerInterface*> Logger::handler{nullptr};
thread_local char Logger::buffer[Logger::bufferSize];

void Logger::DefaultLogHandler::OnLog(LogLevel /*level*/, char* payload, std::size_t /*len*/) {
  std::cout << payload << std::endl;
}

void Logger::SetLogLevel(LogLevel level) {
  logLevel.store(level);
}

void Logger::SetDefaultHandler() {
  // Lives until the process ends: a line may be on its way to the previous one.
  handler.store(new DefaultLogHandler());
}

void Logger::SetHandler(LogHandlerInterface* newHandler) {
  handler.store(newHandler);
}

// Levels are cumulative: at 2, errors and warnings pass and debug lines do not; without a handler
// nothing passes.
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

void Logger::Deliver(LogLevel lineLevel, int len) {
  // Loaded once, so the null check and the call use the same handler even if another thread swaps
  // it.
  LogHandlerInterface* current = handler.load();
  if (current == nullptr || len < 0) return;
  current->OnLog(lineLevel, buffer, static_cast<std::size_t>(len));
}

}  // namespace ploxa::mediaclient
