/*
 * Keeps one process-wide description of the client library and renders it as JSON or debug text. A
 * description must be installed before about_client() is called, as reading an empty slot is
 * fatal; both sides take the same mutex. The recursive JSON merge at the end works independently
 * of it.
 */
#include "ploxa/common_utils/url/about_client.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "ploxa/common_utils/errors/diagnostic.h"
#include "ploxa/common_utils/fatal.h"
#include "ploxa/common_utils/url/merge_json.h"
#include "ploxa/wire_json/wire_json.h"

namespace ploxa::common_utils::url {
namespace {

std::mutex& about_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Guarded by about_mutex().
std::optional<AboutClient>& installed_about() {
  static auto& about = *new std::optional<AboutClient>();
  return about;
}

}  // namespace

// Only the library and its version are sent; the platform fields stay local.
constexpr auto wire_record(wire_json::Tag<AboutClient>) {
  return wire_json::record<AboutClient>(
      "AboutClient", wire_json::field<&AboutClient::library>("library", wire_json::kWriteOnly),
      wire_json::field<&AboutClient::version>("version", wire_json::kWriteOnly));
}

nlohmann::json to_json(const AboutClient& about) {
  return wire_json::to_value(about);
}

std::string to_json_text(const AboutClient& about) {
  return wire_json::to_text(about);
}

// Includes the platform fields that the JSON forms leave out.
std::string to_debug_string(const AboutClient& a) {
  return errors::DebugStruct("AboutClient")
      .text_field("library", a.library)
      .text_field("version", a.version)
      .optional_text_field("operating_system", a.operating_system)
      .optional_text_field("operating_system_version", a.operating_system_version)
      .optional_text_field("app_package_name", a.app_package_name)
      .finish();
}

void install_about_client(std::optional<AboutClient> about) {
  std::lock_guard lock(about_mutex());
  // Replaces any earlier description. Passing nullopt empties the slot, and about_client() is then
  // fatal until the next install.
  installed_about() = std::move(about);
}

AboutClient about_client() {
  {
    std::lock_guard lock(about_mutex());
    // The copy is made under the lock, so a later install cannot change what the caller holds.
    if (installed_about()) return *installed_about();
  }
  // Outside the lock: the stop logs, and HTTP request headers read this description.
  fatal(
      "Execution context is not initialized. A call to `ploxa_core_context_create` must be done "
      "prior to this call.");
}

// Merges objects key by key and lets any other source value, arrays and null included, replace the
// target whole. {"a":{"x":1}} merged with {"a":{"y":2},"b":null} gives
// {"a":{"x":1,"y":2},"b":null}.
void merge_json(nlohmann::json& target, const nlohmann::json& source) {
  if (!target.is_object() || !source.is_object()) {
    target = source;
    return;
  }
  // nlohmann objects iterate in ascending key order.
  for (const auto& [key, value] : source.items()) merge_json(target[key], value);
}

}  // namespace ploxa::common_utils::url
