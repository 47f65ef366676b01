// The host's remote-participant updates: every input reads or fails with a text, and every
// update that reads has a diagnostic form. The whole object reads as its members read one by
// one, one update per participant id, and the inputs part written reads back the same.
#include <cstddef>
#include <cstdint>

#include "ploxa/call_manager/state/remote_participant.h"
#include "ploxa/core_types/id_json.h"
#include "ploxa/fuzz/fuzz.h"
#include "ploxa/wire_json/wire_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace rp = ploxa::call_manager::remote_participant;
  namespace wj = ploxa::wire_json;
  auto value = wj::parse_json(ploxa::fuzz::as_text(data, size));
  if (!value) return 0;
  auto updates = rp::read_remote_participant_updates(*value);
  if (!updates) {
    PLOXA_FUZZ_CHECK(!updates.error().to_string().empty());
    return 0;
  }
  PLOXA_FUZZ_CHECK(value->is_object() && updates->size() <= value->size());
  for (const auto& [id, update] : *updates) {
    PLOXA_FUZZ_CHECK(!rp::debug_string(update).empty());
    if (update.inputs_enabled) {
      auto again =
          wj::from_value<rp::RemoteInputsEnabledUpdate>(wj::to_value(*update.inputs_enabled));
      PLOXA_FUZZ_CHECK(again.ok() && *again == *update.inputs_enabled);
    }
  }
  for (const auto& [key, member] : value->items()) {
    auto id = wj::from_value<ploxa::core_types::PeerId>(nlohmann::json(key));
    if (!id) continue;
    const auto found = updates->find(*id);
    PLOXA_FUZZ_CHECK(found != updates->end());
    auto one = rp::read_remote_participant_update(member);
    PLOXA_FUZZ_CHECK(one.ok() && *one == found->second);
  }
  return 0;
}
