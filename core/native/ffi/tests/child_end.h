// A test's row run alone in a child process (this program again, with one gtest filter and one
// environment variable), and how long the child's end took: from the line the child writes as
// its end starts (mark_end_start) until the parent saw it exit.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace ploxa::native::ffi::testing {

struct ChildEnd {
  int status = -1;  // exit status, 128 + signal, -1 when killed for not ending in time
  std::string console;
  // From the child's mark_end_start() until it had ended; none without the mark.
  std::optional<std::chrono::nanoseconds> end_lasted;
};

inline constexpr std::string_view kEndStarts = "ending from steady time ";
// What a child's end may take beyond the waits it states: stopping the engine's threads, the
// thread's last steps, exit(). Sanitized, that took 2.7 s on a loaded machine; the margin stays
// below a second wait of 5 s, which is the fault such a bound is for.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr std::chrono::milliseconds kEndMargin{4500};
#else
inline constexpr std::chrono::milliseconds kEndMargin{2500};
#endif

// In the child: the steady clock is the machine's, so the parent can read it.
inline void mark_end_start() {
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  std::fprintf(stderr, "\n%s%lld\n", std::string(kEndStarts).c_str(),
               static_cast<long long>(now.count()));
  std::fflush(stderr);
}

inline std::optional<std::chrono::nanoseconds> end_duration(
    const std::string& console, std::chrono::steady_clock::time_point ended) {
  const auto at = console.find(kEndStarts);
  if (at == std::string::npos) return std::nullopt;
  const auto start = std::chrono::steady_clock::time_point(
      std::chrono::nanoseconds(std::stoll(console.substr(at + kEndStarts.size()))));
  return ended - start;
}

// For `more` of a child whose process ends, on purpose, with the threads of a client or a
// context whose destroy gave up left in place (a host callback holds them for good): those
// that finish unjoined at the exit are what the row tests, not leaks for ThreadSanitizer to
// report.
inline std::vector<std::string> threads_left_at_exit() {
#if defined(__SANITIZE_THREAD__)
  const char* inherited = std::getenv("TSAN_OPTIONS");
  return {std::string("TSAN_OPTIONS=") + (inherited != nullptr ? inherited : "") +
          ":report_thread_leaks=0"};
#else
  return {};
#endif
}

// Runs `test` (a gtest filter) in a child with `variable` set (and each of `more`, in place of
// the inherited value of the same name), its output to a file; kills it when it has not ended
// within `limit`.
inline ChildEnd run_row_in_child(const std::string& test, const std::string& variable,
                                 std::chrono::milliseconds limit,
                                 std::vector<std::string> more = {}) {
#if defined(__SANITIZE_ADDRESS__)
  // A row's child ends with a thread held for good by its host and the host's data left with
  // it, on purpose, and what is measured is how long the end takes: LeakSanitizer's check at
  // the exit would add its own seconds to the figure and report what the row left. Leaks of
  // the ordinary ends are checked by the tests that run in the parent.
  if (std::none_of(more.begin(), more.end(),
                   [](const std::string& m) { return m.starts_with("ASAN_OPTIONS="); })) {
    const char* inherited = std::getenv("ASAN_OPTIONS");
    more.push_back(std::string("ASAN_OPTIONS=") + (inherited != nullptr ? inherited : "") +
                   ":detect_leaks=0");
  }
#endif
  static std::atomic<int> next{0};
  const std::string log_path = ::testing::TempDir() + "child_end_" + std::to_string(getpid()) +
                               "_" + std::to_string(next++) + ".log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=" + test;
  std::string assignment = variable;
  char* argv[] = {self.data(), filter.data(), nullptr};
  std::vector<char*> envp;
  const auto replaced = [&](std::string_view inherited) {
    return std::any_of(more.begin(), more.end(), [&](const std::string& m) {
      const auto name = m.substr(0, m.find('=') + 1);
      return inherited.substr(0, name.size()) == name;
    });
  };
  for (char** e = environ; *e != nullptr; ++e) {
    if (!replaced(*e)) envp.push_back(*e);
  }
  envp.push_back(assignment.data());
  for (auto& m : more) envp.push_back(m.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {-2, {}, std::nullopt};
  auto waited = std::async(std::launch::async, [pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::pair{status, std::chrono::steady_clock::now()};
  });
  const bool ended = waited.wait_for(limit) == std::future_status::ready;
  if (!ended) kill(pid, SIGKILL);
  const auto [status, ended_at] = waited.get();
  std::ifstream file(log_path);
  std::stringstream console;
  console << file.rdbuf();
  std::remove(log_path.c_str());
  if (!ended) return {-1, console.str(), std::nullopt};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), console.str(),
          end_duration(console.str(), ended_at)};
}

}  // namespace ploxa::native::ffi::testing
