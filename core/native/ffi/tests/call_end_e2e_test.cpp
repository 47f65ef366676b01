// How a call ends when the host did not ask: an expiry that is already past when the call is
// joined, signalling lost for good. The host learns why, the join keeps its own outcome, and
// a leave after the end changes nothing. Then the edges of a client's life (join, leave,
// release, deinit, the end of the process) in the orders that matter.
#include <sys/socket.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <sstream>
#include <string_view>

#include "call_host.h"
#include "ploxa/testing/watchdog.h"

extern char** environ;

namespace ploxa::native::ffi::testing {
namespace {

using nlohmann::json;

// The host's "error" events and call states, in order, with their messages.
std::vector<std::string> endings(const HostClient& host) {
  std::vector<std::string> out;
  for (const auto& e : host.events.events()) {
    if (e["action"] == "error") {
      out.push_back("error:" + e["message"].get<std::string>());
    } else if (e["action"] == "call-state-updated") {
      std::string state = e["state"].get<std::string>();
      if (e.contains("error")) state += ":" + e["error"]["message"].get<std::string>();
      out.push_back(state);
    }
  }
  return out;
}

// Where the first event matching `is` stands among all the host's events (npos: none).
std::size_t position(const HostClient& host, const std::function<bool(const json&)>& is) {
  const auto events = host.events.events();
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (is(events[i])) return i;
  }
  return std::string::npos;
}

// Waits until `count` events of `action` satisfy `is`; false after the wait limit.
bool wait_for_matching(const HostClient& host, const std::string& action,
                       const std::function<bool(const json&)>& is, std::size_t count) {
  for (std::size_t n = 1;; ++n) {
    std::size_t seen = 0;
    for (const auto& e : host.all(action)) seen += is(e);
    if (seen >= count) return true;
    if (!host.events.wait_for(action, n)) return false;
  }
}

// A leave after the end, then a new join: a leave that went through leaving and left again
// would have put them before the new join's "joining".
void leave_and_join_again(HostClient& host, std::uint64_t id, const std::string& url,
                          std::vector<std::string> ended) {
  ploxa_core_call_client_leave(host.client, id);
  const auto left = host.completion(id);
  EXPECT_FALSE(left.contains("requestError")) << left.dump();
  ploxa_core_call_client_join(host.client, id + 1, url.c_str(), nullptr, kNoDevices);
  EXPECT_TRUE(host.completion(id + 1).contains("requestSuccess"));
  ended.insert(ended.end(), {"joining", "joined"});
  EXPECT_EQ(endings(host), ended);
}

using CallEndE2eTest = CallE2eTest;

// Went wrong: the ejection raced the join that armed it, which then failed with "Not in a call"
// and the first events came in a different order from run to run; a leave afterwards went
// through leaving and left again.
TEST_F(CallEndE2eTest, AnExpiryAlreadyPastEjectsOnceTheJoinHasAnswered) {
  const std::int64_t past = 1'000'000'000;  // 2001
  struct Row {
    const char* reason;
    json patch;
  };
  const Row rows[] = {
      {"Room expired", {{"roomProps", {{"exp", past}, {"eject_at_room_exp", true}}}}},
      {"Token expired", {{"joinProps", {{"exp", past}, {"ejt", true}}}}},
  };
  for (const auto& row : rows) {
    for (int run = 0; run < 3; ++run) {
      SCOPED_TRACE(::testing::Message() << row.reason << ", run " << run);
      service_->request("roomAnswer", {{"patch", row.patch}});
      HostClient host;
      ploxa_core_call_client_join(host.client, 1, meeting_url().c_str(), nullptr, kNoDevices);
      const auto joined = host.completion(1);
      EXPECT_TRUE(joined.contains("requestSuccess")) << joined.dump();
      ASSERT_TRUE(host.events.wait_for("call-state-updated", 4))
          << ::testing::PrintToString(endings(host));
      const std::vector<std::string> ended = {"joining", "joined",
                                              std::string("leaving:") + row.reason,
                                              std::string("left:") + row.reason};
      EXPECT_EQ(endings(host), ended);
      // The host hears the join's answer before the ejection's leave.
      EXPECT_LT(position(host, [](const json& e) { return e["action"] == "request-completed"; }),
                position(host, [](const json& e) { return e.value("state", "") == "leaving"; }));

      service_->request("roomAnswer", {{"patch", nullptr}});
      leave_and_join_again(host, 2, meeting_url(), ended);
    }
  }
}

// Went wrong: a call given up went to leaving and left with no "error" event, so the host
// could not tell a lost call from a leave it asked for; a leave afterwards went through
// leaving and left again.
TEST_F(CallEndE2eTest, ACallGivenUpTellsTheHostWhyBeforeItEnds) {
  struct Row {
    const char* label;
    json control;  // "method" and "params" of the service's control request
    std::vector<std::string> ended;
  };
  const std::vector<std::string> given_up = {"joining", "joined", "error:Signalling failed",
                                             "leaving:Signalling failed", "left:Signalling failed"};
  const Row rows[] = {
      // The server shuts the worker down and the service has no worker for the room.
      {"moved to no worker",
       {{"method", "inject"},
        {"params", {{"room", room_key()}, {"message", {{"msgData", {{"moveMeeting", "gone"}}}}}}}},
       given_up},
      // The connection breaks and the service is back at once: the call goes on.
      {"back in time",
       {{"method", "drop"}, {"params", {{"room", room_key()}}}},
       {"joining", "joined"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    HostClient host;
    ASSERT_FALSE(join(host, 1).empty());
    const auto signalling_connected = [](const json& e) {
      return e["event"] == "connected" && e["connection"] == "signalling";
    };
    std::size_t connected = 0;
    for (const auto& e : host.all("network-connection-status-updated")) {
      connected += signalling_connected(e);
    }
    service_->request(row.control["method"], row.control["params"]);
    if (row.ended.size() > 2) {
      ASSERT_TRUE(host.events.wait_for("call-state-updated", row.ended.size() - 1))
          << ::testing::PrintToString(endings(host));
    } else {
      ASSERT_TRUE(wait_for_matching(host, "network-connection-status-updated", signalling_connected,
                                    connected + 1));
    }
    EXPECT_EQ(endings(host), row.ended);
    if (row.ended.size() > 2) leave_and_join_again(host, 2, meeting_url(), row.ended);
  }
}

// Went wrong: with a server that never acknowledged "join-for-sig", a leave asked for during
// the join waited behind all its attempts (five of 10 s, 5 s apart), and so did every request
// behind it, the participants getter included; a release waited as long. Production time
// limits: the leave or release must cut the join short.
TEST_F(CallEndE2eTest, ALeaveOrAReleaseCutsShortAJoinThatTheServerNeverAcknowledges) {
  using Clock = std::chrono::steady_clock;
  using namespace std::chrono_literals;
  for (const std::string ending : {"leave", "release"}) {
    SCOPED_TRACE(ending);
    service_->request("clearFrames");
    service_->request("rejectJoins", {{"count", 10}, {"mode", "ignore"}});
    auto host = std::make_unique<HostClient>();
    ploxa_core_call_client_join(host->client, 1, meeting_url().c_str(), nullptr, kNoDevices);
    service_->request("waitFrames", {{"room", room_key()}, {"msgStr", "join-for-sig"}});
    const auto started = Clock::now();
    if (ending == "leave") {
      ploxa_core_call_client_leave(host->client, 2);
      auto participants = std::async(std::launch::async, [client = host->client] {
        char* text = ploxa_core_call_client_participants(client);
        const bool answered = text != nullptr;
        std::free(text);
        return answered;
      });
      const auto joined = host->completion(1);
      EXPECT_TRUE(joined.contains("requestError")) << joined.dump();
      const auto left = host->completion(2);
      EXPECT_FALSE(left.contains("requestError")) << left.dump();
      ASSERT_EQ(participants.wait_for(5s), std::future_status::ready);
      EXPECT_TRUE(participants.get());
    } else {
      host.reset();
    }
    EXPECT_LT(Clock::now() - started, 5s);
    service_->request("rejectJoins", {{"count", 0}});
    const auto joins = service_->request("frames", {{"room", room_key()}});
    std::size_t join_frames = 0;
    for (const auto& f : joins) join_frames += f["message"].value("msgStr", "") == "join-for-sig";
    EXPECT_EQ(join_frames, 1u);
  }
}

// A leave or a release asked for while the client is still absorbing a flood of new
// participants answers soon (a backlog of 160,000 once held a leave 10-19 s). What the host
// saw before the leave stays in order, and no remote participant's event follows it.
TEST_F(CallEndE2eTest, ALeaveOrAReleaseIsPromptBehindAFloodOfNewParticipants) {
  using Clock = std::chrono::steady_clock;
  using namespace std::chrono_literals;
  constexpr int kFlood = 60'000;
  // Under ASan the same leave has taken up to 9 s: every presence still read from the socket
  // and posted before the leave begins is allocated, parsed and dropped several times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr auto kPrompt = 12s;
#else
  constexpr auto kPrompt = 2s;
#endif
  // The local participant is renewed by the leave and still heard of after it.
  const auto about_a_remote_participant = [](const json& e) {
    const std::string action = e["action"];
    return action.starts_with("participant-") && action != "participant-counts-updated" &&
           !e["participant"]["info"].value("isLocal", false);
  };
  for (const std::string ending : {"leave", "release"}) {
    SCOPED_TRACE(ending);
    auto host = std::make_unique<HostClient>();
    ASSERT_FALSE(join(*host, 1).empty());
    service_->request("flood", {{"room", room_key()}, {"count", kFlood}});
    // The backlog is being absorbed.
    ASSERT_TRUE(host->events.wait_for("participant-joined", 100));
    const auto started = Clock::now();
    if (ending == "release") {
      host.reset();
      const auto took = Clock::now() - started;
      EXPECT_LT(took, kPrompt)
          << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
      continue;
    }
    ploxa_core_call_client_leave(host->client, 2);
    const auto left = host->completion(2);
    const auto took = Clock::now() - started;
    EXPECT_LT(took, kPrompt) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                             << " ms";
    EXPECT_FALSE(left.contains("requestError")) << left.dump();
    EXPECT_EQ(states(*host, 4), (std::vector<std::string>{"joining", "joined", "leaving", "left"}));
    const auto leaving = position(*host, [](const json& e) {
      return e["action"] == "call-state-updated" && e["state"] == "leaving";
    });
    const auto events = host->events.events();
    std::set<std::string> joined;
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (!about_a_remote_participant(events[i])) continue;
      EXPECT_LT(i, leaving) << events[i].dump();
      EXPECT_EQ(events[i]["action"], "participant-joined") << events[i].dump();
      EXPECT_TRUE(joined.insert(events[i]["participant"]["id"].get<std::string>()).second);
    }
    EXPECT_LT(joined.size(), static_cast<std::size_t>(kFlood));
  }
}

// A TLS server that takes connections and never answers them: a lookup sent to it waits for
// the request's own time-out (30 s).
class SilentServer {
 public:
  SilentServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "no listening socket: " << std::strerror(errno);
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() {
    for (const int fd : accepted_) ::close(fd);
    if (listener_ >= 0) ::close(listener_);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  std::string meeting_url(const std::string& room) const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/" + room +
           "?bypassRegionDetection=true";
  }
  // Waits for the next connection and its first bytes (the TLS hello); false after kLimit.
  bool reached() {
    pollfd incoming{listener_, POLLIN, 0};
    if (::poll(&incoming, 1, static_cast<int>(kLimit.count())) != 1) return false;
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return false;
    accepted_.push_back(fd);
    pollfd hello{fd, POLLIN, 0};
    return ::poll(&hello, 1, static_cast<int>(kLimit.count())) == 1;
  }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> accepted_;
};

// Went wrong: a leave or a release asked for while the join's room lookup waited on a server
// that never answers waited for that lookup's time-out (30 s), and a Ctrl-C with it.
TEST_F(CallEndE2eTest, ALeaveOrAReleaseCutsShortAJoinWhoseRoomLookupNeverAnswers) {
  using Clock = std::chrono::steady_clock;
  using namespace std::chrono_literals;
  SilentServer lookups;
  for (const std::string ending : {"leave", "release"}) {
    SCOPED_TRACE(ending);
    auto host = std::make_unique<HostClient>();
    ploxa_core_call_client_join(host->client, 1, lookups.meeting_url("held").c_str(), nullptr,
                                kNoDevices);
    ASSERT_TRUE(lookups.reached());
    const auto started = Clock::now();
    if (ending == "leave") {
      ploxa_core_call_client_leave(host->client, 2);
      const auto joined = host->completion(1);
      ASSERT_TRUE(joined.contains("requestError")) << joined.dump();
      EXPECT_NE(joined["requestError"]["msg"].get<std::string>().find("OperationInterrupted"),
                std::string::npos)
          << joined.dump();
      const auto left = host->completion(2);
      EXPECT_FALSE(left.contains("requestError")) << left.dump();
    } else {
      host.reset();
    }
    EXPECT_LT(Clock::now() - started, 2s);
  }
}

// The edges of a client's life in the orders that matter, with a signal queued and a
// recovery in flight. Every step has a deadline naming its row and step, so an ordering that
// hangs (a leave waiting on a queued signal, a release or deinit waiting on a leave, the end
// of the process waiting on a client) fails with its name. The rows that end the process run
// in a child process of their own: this program again, on the same room service; the end
// leaves none of the engine's threads behind, not even those of a client never released.
enum class Step {
  Join,
  JoinNoWait,  // queued, not waited for
  Leave,
  LeaveNoWait,  // queued, not waited for
  Signal,       // an app message through the send queue, which the server never answers
  Recovery,     // the connection broken and the lookups failing: the recovery is still running
  Release,
  Deinit,      // the context destroyed (and a new one made for the next row)
  EndProcess,  // exit() with the client and the context still there
};

const char* step_name(Step step) {
  switch (step) {
    case Step::Join:
      return "join";
    case Step::JoinNoWait:
      return "join not waited for";
    case Step::Leave:
      return "leave";
    case Step::LeaveNoWait:
      return "leave not waited for";
    case Step::Signal:
      return "a queued signal";
    case Step::Recovery:
      return "a recovery in flight";
    case Step::Release:
      return "release";
    case Step::Deinit:
      return "deinit";
    case Step::EndProcess:
      return "end of the process";
  }
  return "?";
}

struct OrderRow {
  std::vector<Step> steps;
  std::string label() const {
    std::string out;
    for (const auto step : steps) out += (out.empty() ? "" : ", ") + std::string(step_name(step));
    return out;
  }
  bool ends_process() const { return steps.back() == Step::EndProcess; }
};

const std::vector<OrderRow>& order_rows() {
  using enum Step;
  static const std::vector<OrderRow> rows = {
      {{Join, Leave, Release}},
      {{Join, Release}},
      {{Join, Leave, Leave, Release, Deinit}},
      {{JoinNoWait, Release}},
      {{JoinNoWait, Leave, Release}},
      {{Join, LeaveNoWait, Release}},
      {{Join, Signal, Leave, Release}},
      {{Join, Signal, LeaveNoWait, Release, Deinit}},
      {{Join, Recovery, Leave, Release}},
      {{Join, Recovery, Release}},
      {{Join, Recovery, LeaveNoWait, Release, Deinit}},
      {{Join, Signal, EndProcess}},
      {{Join, LeaveNoWait, EndProcess}},
      {{JoinNoWait, EndProcess}},
      {{Join, Recovery, EndProcess}},
  };
  return rows;
}

constexpr std::chrono::milliseconds kStepLimit = 2 * kLimit;
constexpr const char* kRowVar = "PLOXA_CALL_END_ROW";
constexpr const char* kUrlVar = "PLOXA_CALL_END_URL";
// A child's recovery is the parent's to make: the child asks on one pipe and waits for the
// answer on the other, both at these descriptors.
constexpr int kAskFd = 100;
constexpr int kAnswerFd = 101;

// Runs one row's steps on a client of its own against `url`; `on_recovery` breaks the
// connection, `remake` makes the context anew. At the end of the process it returns with the
// client still there, for the caller to exit.
void run_steps(const OrderRow& row, const std::string& url,
               const std::function<void()>& on_recovery, const std::function<void()>& remake) {
  auto host = std::make_unique<HostClient>();
  std::uint64_t id = 0;
  for (const auto step : row.steps) {
    if (step == Step::EndProcess) {
      host.release();  // the process ends with its client
      return;
    }
    ploxa::testing::Watchdog watchdog(row.label() + ": step \"" + step_name(step) + "\"",
                                      kStepLimit);
    switch (step) {
      case Step::Join: {
        ploxa_core_call_client_join(host->client, ++id, url.c_str(), nullptr, kNoDevices);
        const auto answer = host->completion(id);
        ASSERT_TRUE(answer.contains("requestSuccess")) << answer.dump();
        break;
      }
      case Step::JoinNoWait:
        ploxa_core_call_client_join(host->client, ++id, url.c_str(), nullptr, kNoDevices);
        break;
      case Step::Leave: {
        ploxa_core_call_client_leave(host->client, ++id);
        const auto answer = host->completion(id);
        EXPECT_FALSE(answer.contains("requestError")) << answer.dump();
        break;
      }
      case Step::LeaveNoWait:
        ploxa_core_call_client_leave(host->client, ++id);
        break;
      case Step::Signal:
        ploxa_core_call_client_send_app_message(host->client, ++id, R"({"hello":1})", nullptr);
        break;
      case Step::Recovery:
        on_recovery();
        break;
      case Step::Release:
        host.reset();
        break;
      case Step::Deinit:
        remake();
        break;
      case Step::EndProcess:
        break;
    }
  }
}

// Starts this program again to run row `index` alone, making its recoveries with
// `on_recovery`; its exit status, or -1 when it did not end in time (it is then killed).
int run_in_child(std::size_t index, const std::string& url,
                 const std::function<void()>& on_recovery) {
  int ask[2];
  int answer[2];
  if (pipe2(ask, O_CLOEXEC) != 0) return -2;
  if (pipe2(answer, O_CLOEXEC) != 0) {
    close(ask[0]);
    close(ask[1]);
    return -2;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ask[1], kAskFd);
  posix_spawn_file_actions_adddup2(&actions, answer[0], kAnswerFd);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=CallEndChild.OneRow";
  std::vector<std::string> extra = {std::string(kRowVar) + "=" + std::to_string(index),
                                    std::string(kUrlVar) + "=" + url};
  char* argv[] = {self.data(), filter.data(), nullptr};
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  for (auto& e : extra) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(ask[1]);
  close(answer[0]);
  if (spawned != 0) {
    close(ask[0]);
    close(answer[1]);
    return -2;
  }
  // Each byte asked is one recovery; the pipe ends when the child does.
  auto recoveries = std::async(std::launch::async, [&, reader = ask[0], writer = answer[1]] {
    char byte = 0;
    while (read(reader, &byte, 1) == 1) {
      on_recovery();
      if (write(writer, &byte, 1) != 1) break;
    }
  });
  auto waited = std::async(std::launch::async, [pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  });
  // The child's steps are under watchdogs of their own: this catches an end that hangs.
  const auto limit = kStepLimit * static_cast<int>(order_rows()[index].steps.size());
  const bool ended = waited.wait_for(limit) == std::future_status::ready;
  if (!ended) kill(pid, SIGKILL);
  const int status = waited.get();
  recoveries.get();
  close(ask[0]);
  close(answer[1]);
  if (!ended) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The threads the engine's teardown ends, by the names the system shows (cut to 15 bytes):
// the runtime's workers and the task queues' (signalling, media session).
constexpr std::string_view kEngineThreads[] = {"ploxa-core", "SoupSignalling", "mediasoup-manag"};
constexpr int kThreadsLeftStatus = 4;

// Registered before the context is made, so it runs after the engine's exit teardown: an
// engine thread still there (the teardown gave up waiting for it) fails the row.
void fail_on_engine_threads_left() {
  std::string left;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) &&
        std::ranges::find(kEngineThreads, name) != std::end(kEngineThreads)) {
      left += " " + name;
    }
  }
  if (left.empty()) return;
  std::fprintf(stderr, "engine threads left at exit:%s\n", left.c_str());
  std::_Exit(kThreadsLeftStatus);
}

// In a child: asks the parent for a recovery and waits until it is made.
void recovery_from_parent() {
  char byte = 'r';
  ASSERT_EQ(write(kAskFd, &byte, 1), 1);
  ASSERT_EQ(read(kAnswerFd, &byte, 1), 1);
}

TEST_F(CallEndE2eTest, JoinLeaveReleaseDeinitAndTheProcessEndInTheOrdersThatMatter) {
  const auto& rows = order_rows();
  const auto break_the_connection = [&] {
    service_->request("lookup", {{"fail", 3}});
    service_->request("drop", {{"room", room_key()}});
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    SCOPED_TRACE(row.label());
    if (row.ends_process()) {
      EXPECT_EQ(run_in_child(i, meeting_url(), break_the_connection), 0);
    } else {
      run_steps(row, meeting_url(), break_the_connection, [&] {
        ploxa_core_context_destroy();
        ploxa_core_context_create_with_threads(nullptr, 2, params());
      });
    }
    // A recovery cut short leaves lookups the service was told to fail.
    service_->request("lookup", {{"fail", 0}});
  }
}

// A join, a leave and a release: no line is lost to a closed log channel, nothing critical.
// The client's last lines came after its log channel had closed, and each printed "Failed to
// buffer log". (A task the signalling queue drops unrun while it closes still reports itself.)
TEST_F(CallEndE2eTest, ANormalEndLosesNoLogLine) {
  ::testing::internal::CaptureStderr();
  run_steps(
      OrderRow{{Step::Join, Step::Leave, Step::Release}}, meeting_url(), [] {}, [] {});
  const std::string console = ::testing::internal::GetCapturedStderr();
  std::istringstream lines(console);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.find("Failed to buffer log"), std::string::npos) << line;
    EXPECT_EQ(line.find("CRITICAL"), std::string::npos) << line;
  }
}

// One row of the table above in a process of its own, when the table's test started it.
TEST(CallEndChild, OneRow) {
  const char* index = std::getenv(kRowVar);
  const char* url = std::getenv(kUrlVar);
  if (index == nullptr || url == nullptr) GTEST_SKIP() << "run by the table's test";
  const auto& row = order_rows().at(std::stoul(index));
  ASSERT_EQ(std::atexit(&fail_on_engine_threads_left), 0);
  ploxa_core_context_create_with_threads(nullptr, 2, context_params());
  // Only the parent drives the room service.
  run_steps(row, url, recovery_from_parent, [] {});
  if (::testing::Test::HasFailure()) std::_Exit(3);
  std::exit(0);
}

}  // namespace
}  // namespace ploxa::native::ffi::testing
