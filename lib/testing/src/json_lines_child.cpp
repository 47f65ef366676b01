/*
 * Starts a program as a child process and exchanges JSON with it, one value per line, over two
 * pipes. The constructor waits for a ready line before any request can be sent. Each request
 * writes one line, then reads lines until the one with its id arrives. Bytes read past a newline
 * stay in a shared buffer for the next read.
 */
#include "ploxa/testing/json_lines_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace ploxa::testing {

using nlohmann::json;

JsonLinesChild::JsonLinesChild(const std::vector<std::string>& argv, std::string name)
    : name_(std::move(name)) {
  int in[2];
  int out[2];
  if (argv.empty()) throw std::invalid_argument("no program to start");
  // The child must not inherit the spare pipe ends: if it held the write end of its own stdin,
  // closing ours would never give it end of file. dup2 clears the close-on-exec flag on the two
  // copies it needs.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    execvp(args[0], args.data());
    // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
  // With our copy of the child's write end closed, read returns 0 once the child is gone.
  close(in[0]);
  close(out[1]);
  to_child_ = in[1];
  from_child_ = out[0];
  const auto line = read_line(std::chrono::seconds(20));
  // With exceptions off, bad JSON gives a discarded value, which is not an object, so it reaches
  // the error below that quotes the line.
  ready_ = json::parse(line, nullptr, false);
  if (!ready_.is_object() || ready_.value("ready", false) != true) {
    throw std::runtime_error(name_ + " did not start: " + line);
  }
}

JsonLinesChild::~JsonLinesChild() {
  if (to_child_ >= 0) close(to_child_);  // the child exits when its stdin closes
  if (pid_ > 0) {
    // Two seconds to exit on its own, woken by the child's exit rather than polled.
    const int exited = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    pollfd p{exited, POLLIN, 0};
    if (exited < 0 || poll(&p, 1, 2000) <= 0) kill(pid_, SIGKILL);
    if (exited >= 0) close(exited);
    // Reaps the child on both paths; until then its pid cannot be reused, so the kill above cannot
    // hit another process.
    waitpid(pid_, nullptr, 0);
  }
  if (from_child_ >= 0) close(from_child_);
}

std::string JsonLinesChild::read_line(std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    // One read can bring several lines or part of one: from "a\nb" this returns "a" and keeps "b"
    // for later.
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error(name_ + " did not answer in time");
    pollfd p{from_child_, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, where the deadline check decides.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[65536];
    const ssize_t n = read(from_child_, chunk, sizeof chunk);
    if (n <= 0) throw std::runtime_error(name_ + " exited");
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

json JsonLinesChild::request(const std::string& method, const json& params,
                             std::chrono::milliseconds limit) {
  const int id = next_id_++;
  const std::string line = json{{"id", id}, {"method", method}, {"params", params}}.dump() + "\n";
  if (write(to_child_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    throw std::runtime_error("cannot write to " + name_);
  }
  for (;;) {
    const json reply = json::parse(read_line(limit));
    // Lines carrying another id, or none, are dropped.
    if (reply.value("id", -1) != id) continue;
    if (reply.contains("error"))
      throw std::runtime_error(method + ": " + reply["error"].get<std::string>());
    return reply["result"];
  }
}

}  // namespace ploxa::testing
