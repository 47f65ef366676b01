// The host's remote-participant updates: every input reads or fails with a text, and every
// update that reads has a diagnostic form.
#include <cstddef>
#include <cstdint>

#include "ploxa/call_manager/state/remote_participant.h"
#include "ploxa/fuzz/fuzz.h"
#include "ploxa/wire_json/wire_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace rp = ploxa::call_manager::remote_participant;
  auto value = ploxa::wire_json::parse_json(ploxa::fuzz::as_text(data, size));
  if (!value) return 0;
  auto updates = rp::read_remote_participant_updates(*value);
  if (!updates) {
    PLOXA_FUZZ_CHECK(!updates.error().to_string().empty());
    return 0;
  }
  for (const auto& [id, update] : *updates) PLOXA_FUZZ_CHECK(!rp::debug_string(update).empty());
  return 0;
}
