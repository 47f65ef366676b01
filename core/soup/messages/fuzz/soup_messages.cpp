// Every reader of SFU answers and pushes over one input: each answers with a value or an
// error carrying a text, and each record that reads has a diagnostic form.
#include <cstddef>
#include <cstdint>

#include "ploxa/fuzz/fuzz.h"
#include "read_every_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int accepted =
      ploxa::soup::messages::testing::read_every_record(ploxa::fuzz::as_text(data, size));
  PLOXA_FUZZ_CHECK(accepted >= 0);
  return 0;
}
