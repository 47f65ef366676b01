#include "room_service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace ploxa::soup::signalling::testing {

using nlohmann::json;

RoomServiceProcess::RoomServiceProcess() {
  int in[2];
  int out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    const std::string script = std::string(PLOXA_TESTSERVICE_DIR) + "/service.mjs";
    execlp("node", "node", script.c_str(), "--control", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  to_child_ = in[1];
  from_child_ = out[0];
  const auto line = read_line(std::chrono::seconds(20));
  const json ready = json::parse(line, nullptr, false);
  if (!ready.is_object() || ready.value("ready", false) != true) {
    throw std::runtime_error("the room service did not start: " + line);
  }
  origin_ = ready["info"]["origin"].get<std::string>();
  ca_file_ = ready["info"]["caFile"].get<std::string>();
}

RoomServiceProcess::~RoomServiceProcess() {
  if (to_child_ >= 0) close(to_child_);  // the service exits when its stdin closes
  if (pid_ > 0) {
    for (int i = 0; i < 200; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      usleep(10000);
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  if (from_child_ >= 0) close(from_child_);
}

std::string RoomServiceProcess::read_line(std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("the room service did not answer in time");
    pollfd p{from_child_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[65536];
    const ssize_t n = read(from_child_, chunk, sizeof chunk);
    if (n <= 0) throw std::runtime_error("the room service exited");
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

json RoomServiceProcess::request(const std::string& method, const json& params) {
  const int id = next_id_++;
  const std::string line = json{{"id", id}, {"method", method}, {"params", params}}.dump() + "\n";
  if (write(to_child_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    throw std::runtime_error("cannot write to the room service");
  }
  for (;;) {
    const json reply = json::parse(read_line(std::chrono::seconds(10)));
    if (reply.value("id", -1) != id) continue;
    if (reply.contains("error"))
      throw std::runtime_error(method + ": " + reply["error"].get<std::string>());
    return reply["result"];
  }
}

}  // namespace ploxa::soup::signalling::testing
