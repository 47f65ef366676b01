// The media client library's logger: leveled lines in the library's own format,
// "[DEBUG] Device::Load() | succeeded", cut to 49999 characters and handed to one
// process-wide handler.
//
// Owns the level and the handler (process-wide, atomic). Each line is formatted into its
// own string when it will be delivered (handler set and the level allows it), so threads
// that never log pay nothing for it; a debug line needs the level to be exactly 3. The handler's
// `OnLog` runs on the thread that logged.
//
// Used by every unit of the library through the MSC_* macros; each source unit defines
// MSC_CLASS, its class tag, before using them. The media client binding installs the
// default handler and sets the level.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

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
  // Installs the process's one default handler; a handler installed before is replaced, not
  // destroyed.
  static void SetDefaultHandler();
  // Installs `handler` (may be null); the caller keeps it alive while it is installed.
  static void SetHandler(LogHandlerInterface* handler);

  // A formatted line or message, cut to `limit - 1` characters; `len` is the length before
  // the cut (what printf reported), as the handler has always been given it.
  struct Formatted {
    std::string text;
    int len = 0;
  };
  [[gnu::format(printf, 2, 3)]] static Formatted Format(std::size_t limit, const char* format, ...);

  [[nodiscard]] static bool Enabled(LogLevel lineLevel);
  static void Deliver(LogLevel lineLevel, Formatted& line);

  static constexpr std::size_t bufferSize = 50000;
  static constexpr std::size_t throwBufferSize = 2000;

  static std::atomic<LogLevel> logLevel;
  static std::atomic<LogHandlerInterface*> handler;
};

}  // namespace ploxa::mediaclient

#define MSC_LOG_LINE_(lineLevel, tag, desc, ...)                                                  \
  do {                                                                                            \
    using ::ploxa::mediaclient::Logger;                                                           \
    if (Logger::Enabled(lineLevel)) {                                                             \
      auto mscLine_ = Logger::Format(Logger::bufferSize, "[" tag "] %s::%s() | " desc, MSC_CLASS, \
                                     __func__ __VA_OPT__(, ) __VA_ARGS__);                        \
      Logger::Deliver(lineLevel, mscLine_);                                                       \
    }                                                                                             \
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
