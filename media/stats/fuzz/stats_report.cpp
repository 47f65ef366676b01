// The statistics report reader: a report read from text reads the same from its parsed value,
// and every record that reads has a diagnostic form.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ploxa/fuzz/fuzz.h"
#include "ploxa/stats/report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace stats = ploxa::stats;
  const std::string_view text = ploxa::fuzz::as_text(data, size);
  auto report = stats::read_report(text);
  if (report) {
    (void)stats::debug_string(*report);
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (!value.is_discarded()) {
      auto from_value = stats::read_report_from_value(value);
      PLOXA_FUZZ_CHECK(from_value && *from_value == *report);
    }
  }
  auto entry = stats::read_entry(text);
  if (entry) (void)stats::debug_string(*entry);
  return 0;
}
