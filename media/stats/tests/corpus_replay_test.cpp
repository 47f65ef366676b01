// The seed corpus of the report reader, replayed: every input reads or fails cleanly, and the
// two reading paths agree wherever the text reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "ploxa/stats/report.h"

namespace ploxa::stats::testing {
namespace {

TEST(ReportCorpusTest, EverySeedReadsOrFailsAndBothPathsAgree) {
  std::size_t seeds = 0;
  for (const auto& file : std::filesystem::directory_iterator(PLOXA_STATS_CORPUS)) {
    SCOPED_TRACE(file.path().filename().string());
    std::ifstream in(file.path(), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    ++seeds;
    auto from_text = read_report(text);
    if (from_text) {
      EXPECT_FALSE(debug_string(*from_text).empty());
    }
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) {
      EXPECT_FALSE(from_text);
      continue;
    }
    auto from_value = read_report_from_value(value);
    // A text that reads holds no repeated key, so the parsed value is the same report.
    if (from_text) {
      ASSERT_TRUE(from_value) << from_value.error().to_string();
      EXPECT_EQ(*from_text, *from_value);
    }
  }
  EXPECT_GE(seeds, 10U);
}

}  // namespace
}  // namespace ploxa::stats::testing
