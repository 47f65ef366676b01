// Engine event text as the Python binding's event bridge reads it: the event, the method call
// its action makes, the request id and both completion forms. Nothing may crash or throw.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "event_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ploxa::python;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto event = read_event(text);
  if (!event) return 0;
  (void)method_call(*event);
  (void)request_id(event->data);
  std::string fault;
  (void)completion_args(CompletionShape::OneParam, event->data, &fault);
  (void)completion_args(CompletionShape::TwoParams, event->data, &fault);
  return 0;
}
