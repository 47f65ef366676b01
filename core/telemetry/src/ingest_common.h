// What every ingestion routine shares: the counter rule and per-stream entries.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>

#include "ploxa/stats/meta_information.h"
#include "ploxa/stats/rtp_stream_records.h"

namespace ploxa::telemetry::detail {

// The stream's entry in a per-stream table, created empty when missing.
template <class Attr>
Attr& entry(stats::MetaInformation<Attr>& meta, const std::string& stream_id) {
  return meta.stream_id_map[stream_id];
}

// For each counter the record carries: the current entry gets the increase over the
// previous value, unless `baseline_only` (the stream's first record, or a replaced
// statistics object, whose totals are not a period's); the previous entry gets the value.
template <class Attr>
void counter_rule(const Attr& record, Attr& current, Attr& previous, bool baseline_only,
                  std::initializer_list<stats::OptF64 Attr::*> counters) {
  for (auto member : counters) {
    const auto& value = record.*member;
    if (!value) continue;
    if (!baseline_only) current.*member = *value - (previous.*member).value_or(0);
    previous.*member = value;
  }
}

// `numerator / seconds` when both are there and time has passed.
inline stats::OptF64 per_second(const stats::OptF64& numerator, double seconds) {
  if (!numerator || !(seconds > 0)) return std::nullopt;
  return *numerator / seconds;
}

inline stats::OptF64 times(const stats::OptF64& value, double factor) {
  if (!value) return std::nullopt;
  return *value * factor;
}

inline stats::OptF64 ratio(const stats::OptF64& numerator, const stats::OptF64& denominator) {
  if (!numerator || !denominator) return std::nullopt;
  return *numerator / *denominator;
}

}  // namespace ploxa::telemetry::detail
