// The media client library's logger: leveled lines in the library's own format,
// "[DEBUG] Device::Load() | succeeded", formatted into a 50000-byte buffer and handed to one
// process-wide handler.
//
// Owns the level and the handler (process-wide, atomic) and the line buffer, which is per
// thread: the library logs from the caller's thread and from the WebRTC signalling thread
// at once. A line is formatted only when it will be delivered (handler set and the level
// allows it); a debug line needs the level to be exactly 3. The handler's `OnLog` runs on
// the thread that logged.
//
// Used by every unit of the library through the MSC_* macros; each source unit defines
// MSC_CLASS, its class tag, before using them. The media client binding installs the
// default handler and sets the level.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace ploxa::mediaclient {

class Logger {
 public:
  enum class LogLevel : std::uint8_t {
    LOG_NONE = 0,
    LOG_ERROR = 1,
    LOG_WARN = 2,
    LOG_DEBUG = 3,
    LOG_TRACE = 4,
  };

  class LogHandlerInterface {
   public:
    virtual ~LogHandlerInterface() = default;
    virtual void OnLog(LogLevel level, char* payload, std::size_t len) = 0;
  };

  // Prints each line to standard output, then a newline, then flushes.
  class DefaultLogHandler : public LogHandlerInterface {
   public:
    void OnLog(LogLevel level, char* payload, std::size_t len) override;
  };

  static void SetLogLevel(LogLevel level);
  // Installs a new default handler; a handler installed before is replaced, not destroyed.
  static void SetDefaultHandler();
  // Installs `handler` (may be null); the caller keeps it alive while it is installed.
  static void SetHandler(LogHandlerInterface* handler);

  [[nodiscard]] static bool Enabled(LogLevel lineLevel);
  // Hands the calling thread's buffer to the handler; `len` is what formatting reported.
  static void Deliver(LogLevel lineLevel, int len);

  static constexpr std::size_t bufferSize = 50000;
  static constexpr std::size_t throwBufferSize = 2000;

  static std::atomic<LogLevel> logLevel;
  static std::atomic<LogHandlerInterface*> handler;
  static thread_local char buffer[bufferSize];
};

}  // namespace ploxa::mediaclient

#define MSC_LOG_LINE_(lineLevel, tag, desc, ...)                                          \
  do {                                                                                    \
    using ::ploxa::mediaclient::Logger;                                                   \
    if (Logger::Enabled(lineLevel)) {                                                     \
      const int mscLen_ =                                                                 \
          std::snprintf(Logger::buffer, Logger::bufferSize, "[" tag "] %s::%s() | " desc, \
                        MSC_CLASS, __func__ __VA_OPT__(, ) __VA_ARGS__);                  \
      Logger::Deliver(lineLevel, mscLen_);                                                \
    }                                                                                     \
  } while (false)

#define MSC_DEBUG(desc, ...)                                                \
  MSC_LOG_LINE_(::ploxa::mediaclient::Logger::LogLevel::LOG_DEBUG, "DEBUG", \
                desc __VA_OPT__(, ) __VA_ARGS__)
#define MSC_WARN(desc, ...)                                               \
  MSC_LOG_LINE_(::ploxa::mediaclient::Logger::LogLevel::LOG_WARN, "WARN", \
                desc __VA_OPT__(, ) __VA_ARGS__)
#define MSC_ERROR(desc, ...)                                                \
  MSC_LOG_LINE_(::ploxa::mediaclient::Logger::LogLevel::LOG_ERROR, "ERROR", \
                desc __VA_OPT__(, ) __VA_ARGS__)
