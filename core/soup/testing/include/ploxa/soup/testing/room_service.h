// The local room service (tools/testservice/service.mjs --control) as a child process driven
// by JSON lines over stdio: room lookup, signalling WebSocket and SFU on 127.0.0.1.
#pragma once

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "ploxa/testing/json_lines_child.h"

namespace ploxa::soup::signalling::testing {

class RoomServiceProcess {
 public:
  // Starts the service and waits for its ready line; throws when it does not come.
  RoomServiceProcess();

  // One control request; throws std::runtime_error with the service's error text.
  nlohmann::json request(const std::string& method,
                         const nlohmann::json& params = nlohmann::json::object(),
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return child_.request(method, params, limit);
  }

  const std::string& origin() const { return origin_; }
  const std::string& ca_file() const { return ca_file_; }

 private:
  ploxa::testing::JsonLinesChild child_;
  std::string origin_;
  std::string ca_file_;
};

}  // namespace ploxa::soup::signalling::testing
