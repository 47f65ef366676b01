// Installs a handler that keeps every delivered line, for the duration of a test.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "ploxa/mediaclient/logger.h"

namespace ploxa::mediaclient::testing {

struct CapturedLine {
  Logger::LogLevel level;
  std::string text;
  std::size_t len;
};

class CaptureLog : public Logger::LogHandlerInterface {
 public:
  explicit CaptureLog(Logger::LogLevel level = Logger::LogLevel::LOG_DEBUG) {
    Logger::SetHandler(this);
    Logger::SetLogLevel(level);
  }
  ~CaptureLog() override {
    Logger::SetHandler(nullptr);
    Logger::SetLogLevel(Logger::LogLevel::LOG_NONE);
  }
  CaptureLog(const CaptureLog&) = delete;
  CaptureLog& operator=(const CaptureLog&) = delete;

  void OnLog(Logger::LogLevel level, char* payload, std::size_t len) override {
    std::lock_guard lock(mutex_);
    lines_.push_back({level, payload, len});
  }

  std::vector<CapturedLine> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;  // guards lines_: lines arrive from every thread that logs
  std::vector<CapturedLine> lines_;
};

}  // namespace ploxa::mediaclient::testing
