// Reading entries in tests: both reading paths, error texts without positions, and a table
// runner whose rows are checked on both paths (text only where a repeated key is the point).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ploxa/stats/report.h"

namespace ploxa::stats::testing {

// "" when the entry reads, otherwise the error's text without its position.
inline std::string text_error(std::string_view entry) {
  auto r = read_entry(entry);
  return r ? std::string() : r.error().message();
}

inline std::string value_error(std::string_view entry) {
  auto r = read_entry_from_value(nlohmann::json::parse(entry));
  return r ? std::string() : r.error().message();
}

enum class Paths { Both, TextOnly };

struct Row {
  const char* label;
  const char* entry;
  const char* error;  // "" when the entry reads
  Paths paths = Paths::Both;
};

inline void run_rows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(text_error(row.entry), row.error) << row.entry;
    if (row.paths == Paths::Both) {
      EXPECT_EQ(value_error(row.entry), row.error) << row.entry;
    }
  }
}

// The record of an entry that must read; fails the test otherwise.
template <class T>
T read_record(std::string_view entry) {
  auto r = read_entry(entry);
  EXPECT_TRUE(r) << r.error().to_string() << " in " << entry;
  if (!r) return T{};
  const T* record = std::get_if<T>(&r->value);
  EXPECT_NE(record, nullptr) << debug_string(*r);
  return record != nullptr ? *record : T{};
}

}  // namespace ploxa::stats::testing
