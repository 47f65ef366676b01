// Engine event text as the Python binding's event bridge reads it: the event, the method call
// its action makes, the request id and both completion forms. Nothing may crash or throw, the
// text handed to Python is valid UTF-8 (what already was stays unchanged), a method call
// passes only what the event holds, and each completion form has its number of arguments.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "event_table.h"
#include "ploxa/fuzz/fuzz.h"

namespace {

using nlohmann::json;

// nlohmann-json's own UTF-8 check: a string it cannot dump strictly is not UTF-8.
bool is_utf8(const std::string& text) {
  try {
    (void)json(text).dump();
    return true;
  } catch (const json::type_error&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ploxa::python;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string lossy = utf8_lossy(text);
  PLOXA_FUZZ_CHECK(is_utf8(lossy));
  PLOXA_FUZZ_CHECK(utf8_lossy(lossy) == lossy);
  if (is_utf8(std::string(text))) PLOXA_FUZZ_CHECK(lossy == text);

  auto event = read_event(text);
  if (!event) return 0;
  PLOXA_FUZZ_CHECK(event->data.is_object() && !event->data.contains("action"));
  if (auto call = method_call(*event)) {
    PLOXA_FUZZ_CHECK(has_method(event->action));
    std::string expected = "on_" + event->action;
    std::replace(expected.begin(), expected.end(), '-', '_');
    PLOXA_FUZZ_CHECK(call->method == expected);
    PLOXA_FUZZ_CHECK(call->args.size() <= 2);
    for (const auto& arg : call->args) {
      // The whole event, one of its members, or None/False for one it leaves out.
      const bool member = std::any_of(event->data.begin(), event->data.end(),
                                      [&](const json& value) { return value == arg; });
      PLOXA_FUZZ_CHECK(arg == event->data || member || arg.is_null() || arg == json(false));
    }
  }
  if (auto id = request_id(event->data)) {
    PLOXA_FUZZ_CHECK(event->data["requestId"]["id"] == json(*id));
  }
  for (const auto shape : {CompletionShape::OneParam, CompletionShape::TwoParams}) {
    std::string fault;
    const auto args = completion_args(shape, event->data, &fault);
    PLOXA_FUZZ_CHECK(args.size() == (shape == CompletionShape::OneParam ? 1U : 2U));
    // A success always reaches the two-parameter form as its first argument.
    if (shape == CompletionShape::TwoParams && event->data.contains("requestSuccess")) {
      PLOXA_FUZZ_CHECK(args[0] == event->data["requestSuccess"] && args[1].is_null());
    }
    if (!fault.empty()) PLOXA_FUZZ_CHECK(args.back().is_string());
  }
  return 0;
}
