// The identification of the library that runs the call, sent to the maker's services.
//
// The execution context installs the record when it is created and clears it when it is
// destroyed; `about_client` hands out copies (the client-information header, the
// signalling client's messages). Any thread; the installed record sits behind a lock.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace ploxa::common_utils::url {

struct AboutClient {
  std::string library;
  std::string version;
  std::optional<std::string> operating_system;
  std::optional<std::string> operating_system_version;
  std::optional<std::string> app_package_name;

  bool operator==(const AboutClient&) const = default;
};

// {"library": ..., "version": ...}; the optional fields are never written.
nlohmann::json to_json(const AboutClient& about);
// The same as compact text, members in that order.
std::string to_json_text(const AboutClient& about);
std::string to_debug_string(const AboutClient& about);

// Called by the execution context on creation (a record) and destruction (none).
void install_about_client(std::optional<AboutClient> about);
// A copy of the installed record. Calling it with no execution context is a programming
// error and stops the process.
AboutClient about_client();

}  // namespace ploxa::common_utils::url
