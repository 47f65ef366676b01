// The signalling server's messages as the inbound dispatch first reads them: every input
// reads as a server message or a meeting move, or fails with a value, never a crash.
#include <cstddef>
#include <cstdint>

#include "ploxa/fuzz/fuzz.h"
#include "ploxa/soup/signalling/server_message.h"
#include "ploxa/wire_json/wire_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace signalling = ploxa::soup::signalling;
  auto value = ploxa::wire_json::parse_json(ploxa::fuzz::as_text(data, size));
  if (!value) return 0;
  (void)signalling::read_server_message(*value);
  (void)signalling::read_meeting_move(*value);
  return 0;
}
