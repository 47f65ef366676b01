// A helper service run as a child process and driven by JSON lines over its stdin and stdout:
// it first prints a ready line ({"ready": true, ...}), then answers each
// {"id", "method", "params"} request with {"id", "result"} or {"id", "error"}. The local SFU
// and the local room service of the end-to-end tests are driven this way. The child exits
// when its stdin closes; one that does not within two seconds is killed.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ploxa::testing {

class JsonLinesChild {
 public:
  // Starts `argv` and waits for its ready line. `name` words the errors ("the test SFU did
  // not start: ..."); throws std::runtime_error when the ready line does not come.
  JsonLinesChild(const std::vector<std::string>& argv, std::string name);
  ~JsonLinesChild();
  JsonLinesChild(const JsonLinesChild&) = delete;
  JsonLinesChild& operator=(const JsonLinesChild&) = delete;

  // The ready line as the child wrote it.
  const nlohmann::json& ready() const { return ready_; }

  // One request; throws std::runtime_error with the child's error text, or when no answer
  // comes within `limit`.
  nlohmann::json request(const std::string& method,
                         const nlohmann::json& params = nlohmann::json::object(),
                         std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  std::string read_line(std::chrono::milliseconds deadline);

  std::string name_;
  int pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string buffer_;
  int next_id_ = 1;
  nlohmann::json ready_;
};

}  // namespace ploxa::testing
