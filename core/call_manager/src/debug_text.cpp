/*
 * Builds a one-line debug text: the name alone when there are no fields, otherwise the form Name {
 * a: 1, b: 2 }, with values inserted as given.
 */
#include "ploxa/call_manager/debug_text.h"

namespace ploxa::call_manager {

std::string record_debug_text(
    std::string_view name, std::initializer_list<std::pair<std::string_view, std::string>> fields) {
  std::string out(name);
  if (fields.size() == 0) return out;
  out += " { ";
  bool first = true;
  for (const auto& [field, value] : fields) {
    if (!first) out += ", ";
    first = false;
    out += field;
    out += ": ";
    out += value;
  }
  return out + " }";
}

}  // namespace ploxa::call_manager
