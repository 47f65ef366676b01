// Level filters for console output.
//
// `LevelFilter` is the process log level (off, error, warn, info, debug, trace) that
// `ploxa_core_set_log_level` sets. `FilterDirectives` are the per-target levels read from the
// environment variable named by `kLogFilterEnvVar`, in the form
//   "warn,ploxa_core::soup=debug,ploxa_core::soup::signalling=trace"
// (a bare level sets the default; "target=level" sets the level of every target that starts
// with that text, the longest match winning; a bare target means trace). Immutable values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ploxa/common_utils/log/log.h"

namespace ploxa::common_utils::log {

inline constexpr const char* kLogFilterEnvVar = "PLOXA_LOG";

enum class LevelFilter : std::uint8_t { Off, Error, Warn, Info, Debug, Trace };

// Case-insensitive "off", "error", "warn", "info", "debug", "trace".
std::optional<LevelFilter> parse_level_filter(std::string_view text);
std::string_view level_filter_name(LevelFilter filter);
bool level_passes(LevelFilter filter, Level level);

struct TargetDirective {
  std::string target;
  LevelFilter level;
};

class FilterDirectives {
 public:
  explicit FilterDirectives(LevelFilter default_level = LevelFilter::Info,
                            std::vector<TargetDirective> targets = {});

  struct Parsed;
  // Unreadable directives are skipped and returned so the caller can report them.
  static Parsed parse(std::string_view spec, LevelFilter default_level);

  bool enabled(Level level, std::string_view target) const;
  LevelFilter default_level() const { return default_level_; }
  const std::vector<TargetDirective>& targets() const { return targets_; }
  FilterDirectives with_default_level(LevelFilter level) const;

 private:
  LevelFilter default_level_;
  std::vector<TargetDirective> targets_;  // longest target first
};

struct FilterDirectives::Parsed {
  FilterDirectives filter;
  std::vector<std::string> invalid;
};

}  // namespace ploxa::common_utils::log
