// The local room service (tools/testservice/service.mjs --control) as a child process driven
// by JSON lines over stdio: room lookup, signalling WebSocket and SFU on 127.0.0.1.
#pragma once

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

namespace ploxa::soup::signalling::testing {

class RoomServiceProcess {
 public:
  // Starts the service and waits for its ready line; throws when it does not come.
  RoomServiceProcess();
  ~RoomServiceProcess();
  RoomServiceProcess(const RoomServiceProcess&) = delete;
  RoomServiceProcess& operator=(const RoomServiceProcess&) = delete;

  // One control request; throws std::runtime_error with the service's error text.
  nlohmann::json request(const std::string& method,
                         const nlohmann::json& params = nlohmann::json::object());

  const std::string& origin() const { return origin_; }
  const std::string& ca_file() const { return ca_file_; }

 private:
  std::string read_line(std::chrono::milliseconds deadline);

  int pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string buffer_;
  int next_id_ = 1;
  std::string origin_;
  std::string ca_file_;
};

}  // namespace ploxa::soup::signalling::testing
