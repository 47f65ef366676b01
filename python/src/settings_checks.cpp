// Setting values refused with a ValueError where the program gives them, by the engine's own
// checks of the host's values (the C interface refuses the same at its entry).
#include "ploxa/host_values/host_values.h"

#include "module.h"

namespace ploxa::python {
namespace {

bool refuse(const std::optional<std::string>& refusal, const char* argument) {
  if (!refusal) return true;
  raise(PyExc_ValueError, fmt::format("argument '{}': {}", argument, *refusal));
  return false;
}

}  // namespace

bool check_input_values(const nlohmann::json& inputs, const char* argument) {
  return refuse(host_values::check_input_values(inputs), argument);
}

bool check_publishing_values(const nlohmann::json& publishing, const char* argument) {
  return refuse(host_values::check_publishing_values(publishing), argument);
}

}  // namespace ploxa::python
