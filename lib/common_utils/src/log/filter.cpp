/*
 * Parses a comma-separated filter specification and decides from it whether an event of a given
 * level and target is logged. Parsing collects target directives, a default level and the rejected
 * pieces; the constructor then sorts the directives so that a lookup can stop at the first match.
 * For example, "warn,net=debug,foo" gives the default warn, net at debug and foo at trace.
 */
#include "ploxa/common_utils/log/filter.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace ploxa::common_utils::log {
namespace {

// A later directive for the same target replaces the earlier one.
void add_directive(std::vector<TargetDirective>& targets, std::string_view target,
                   LevelFilter level) {
  std::erase_if(targets, [&](const auto& d) { return d.target == target; });
  targets.push_back({std::string(target), level});
}

// The position is the numeric value of LevelFilter, as both conversions below cast between index
// and enum. The names must stay lower case, because parsing lower-cases only the input.
constexpr std::array<std::string_view, 6> kNames = {"off",  "error", "warn",
                                                    "info", "debug", "trace"};

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

bool valid_target(std::string_view target) {
  return !target.empty() && std::all_of(target.begin(), target.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' ||
           c == '.';
  });
}

}  // namespace

std::optional<LevelFilter> parse_level_filter(std::string_view text) {
  text = trim(text);
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (text.size() == kNames[i].size() &&
        std::equal(text.begin(), text.end(), kNames[i].begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        })) {
      return static_cast<LevelFilter>(i);
    }
  }
  return std::nullopt;
}

std::string_view level_filter_name(LevelFilter filter) {
  return kNames[static_cast<std::size_t>(filter)];
}

bool level_passes(LevelFilter filter, Level level) {
  // Level runs Trace..Error, LevelFilter Off..Trace: error passes from Error upwards, etc.
  const int needed = 5 - static_cast<int>(level);
  return static_cast<int>(filter) >= needed;
}

FilterDirectives::FilterDirectives(LevelFilter default_level, std::vector<TargetDirective> targets)
    : default_level_(default_level), targets_(std::move(targets)) {
  // Longest target first, so the first prefix match in enabled() is the most specific one.
  std::stable_sort(targets_.begin(), targets_.end(),
                   [](const auto& a, const auto& b) { return a.target.size() > b.target.size(); });
}

FilterDirectives::Parsed FilterDirectives::parse(std::string_view spec, LevelFilter default_level) {
  std::vector<TargetDirective> targets;
  std::vector<std::string> invalid;
  while (!spec.empty()) {
    const auto comma = spec.find(',');
    const auto directive = trim(spec.substr(0, comma));
    // The rest is cut off before any continue below, so each round makes progress; without a comma
    // it becomes empty and ends the loop.
    spec = comma == std::string_view::npos ? std::string_view() : spec.substr(comma + 1);
    if (directive.empty()) continue;
    const auto eq = directive.find('=');
    if (eq == std::string_view::npos) {
      // A level name is tried first, so a bare "debug" sets the default and is not read as a
      // target. Of several bare levels, the last one stays.
      if (auto level = parse_level_filter(directive)) {
        default_level = *level;
      } else if (valid_target(directive)) {
        add_directive(targets, directive, LevelFilter::Trace);
      } else {
        invalid.emplace_back(directive);
      }
      continue;
    }
    const auto target = trim(directive.substr(0, eq));
    const auto level = parse_level_filter(directive.substr(eq + 1));
    if (!level || !valid_target(target)) {
      // A bad directive is reported back, and the remaining ones still take effect.
      invalid.emplace_back(directive);
      continue;
    }
    add_directive(targets, target, *level);
  }
  return {FilterDirectives(default_level, std::move(targets)), std::move(invalid)};
}

bool FilterDirectives::enabled(Level level, std::string_view target) const {
  for (const auto& directive : targets_) {
    // This is a plain character prefix: a directive for "net" also covers "network". A match is
    // final, even when it rejects the level and the default would pass it.
    if (target.starts_with(directive.target)) return level_passes(directive.level, level);
  }
  return level_passes(default_level_, level);
}

FilterDirectives FilterDirectives::with_default_level(LevelFilter level) const {
  return FilterDirectives(level, targets_);
}

}  // namespace ploxa::common_utils::log
