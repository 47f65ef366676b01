// The context's end with one of the engine's threads still busy past its stated wait, at a
// destroy and at the process's exit: the end stays bounded, nothing that thread may still
// reach is freed under it, and the process ends with its normal status once the thread is
// done. Each row runs in a child process of its own: this program again.
#include <cstdlib>
#include <future>

#include "child_end.h"
#include "host_harness.h"
#include "ploxa/common_utils/runtime/run_blocking.h"
#include "ploxa/common_utils/runtime/spawn.h"
#include "ploxa/native/execution_context.h"

namespace ploxa::native::ffi::testing {
namespace {

enum class LateEnd { Destroy, Exit };

struct LateRow {
  const char* label;
  LateEnd end;
  const char* named;  // what the end names as still running
};

const std::vector<LateRow>& late_rows() {
  static const std::vector<LateRow> rows = {
      {"context destroy", LateEnd::Destroy,
       "ploxa_core_context_destroy() returning without waiting any longer for the engine's "
       "thread(s) ploxa-blocking"},
      {"exit with the context", LateEnd::Exit,
       "The process ends without waiting any longer for the engine's thread(s) ploxa-blocking"},
  };
  return rows;
}

// The end's stated waits for the engine's threads: while the runtime runs, then once stopped.
constexpr std::chrono::milliseconds kLateThreadWaits =
    std::chrono::milliseconds(1000) + kEngineThreadsEndLimit;
constexpr const char* kLateRowVar = "PLOXA_LATE_THREAD_ROW";
constexpr int kLateThreadDidNotFinish = 4;
constexpr int kLateDestroyTooSoon = 5;

// The engine's thread freed the context under a thread still running past the end's limit:
// the thread then read the freed media engine (a segmentation fault) or found no context
// ("Execution context is not initialized").
TEST(LateEngineThreadExitTest, TheContextStaysUnderAThreadStillRunningAndTheProcessEndsNormally) {
  const auto& rows = late_rows();
  std::vector<std::future<ChildEnd>> ends;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ends.push_back(std::async(std::launch::async, [i] {
      return run_row_in_child("LateEngineThreadChild.OneRow",
                              std::string(kLateRowVar) + "=" + std::to_string(i),
                              kLateThreadWaits + 2 * kLimit, threads_left_at_exit());
    }));
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    SCOPED_TRACE(row.label);
    const auto end = ends[i].get();
    EXPECT_EQ(end.status, 0) << end.console;
    EXPECT_NE(end.console.find(row.named), std::string::npos) << end.console;
    EXPECT_EQ(end.console.find("Sanitizer"), std::string::npos) << end.console;
    ASSERT_TRUE(end.end_lasted) << end.console;
    EXPECT_LT(*end.end_lasted, kLateThreadWaits + kEndMargin) << end.console;
  }
}

// The late thread waits for this until the end has given up on it.
std::promise<void> g_late_release;
std::promise<void> g_late_entered;
std::promise<bool> g_late_finished;

// Holds the context from inside, as an engine read does, until released; then reaches what
// the context owns and looks the context up again.
boost::asio::awaitable<void> late_read() {
  (void)co_await common_utils::runtime::run_blocking([] {
    return with_context_fn([](ExecutionContext& context) {
      g_late_entered.set_value();
      g_late_release.get_future().wait();
      const bool listed = context.webrtc().enumerated_devices().ok();
      const bool found = with_track_repository([](const auto&) { return true; });
      g_late_finished.set_value(listed && found);
      return 0;
    });
  });
}

// Releases the late thread and waits for it to finish its work.
void release_late_thread() {
  g_late_release.set_value();
  auto done = g_late_finished.get_future();
  if (done.wait_for(kLimit) != std::future_status::ready || !done.get()) {
    std::_Exit(kLateThreadDidNotFinish);
  }
}

// One row of the table above in a process of its own, when the table's test started it.
TEST(LateEngineThreadChild, OneRow) {
  const char* index = std::getenv(kLateRowVar);
  if (index == nullptr) GTEST_SKIP() << "run by the table's test";
  const auto& row = late_rows().at(std::stoul(index));
  // Registered before the context's own exit handler, so run after it.
  if (row.end == LateEnd::Exit) std::atexit(&release_late_thread);
  ploxa_core_context_create_with_threads(nullptr, 2, context_params());
  (void)common_utils::runtime::spawn(execution_context()->runtime(), late_read(), nullptr);
  ASSERT_EQ(g_late_entered.get_future().wait_for(kLimit), std::future_status::ready);
  mark_end_start();
  if (row.end == LateEnd::Destroy) {
    const auto start = std::chrono::steady_clock::now();
    ploxa_core_context_destroy();
    const auto took = std::chrono::steady_clock::now() - start;
    release_late_thread();
    // It waited its stated time for the thread before it gave up.
    if (took < kLateThreadWaits - std::chrono::milliseconds(100)) std::_Exit(kLateDestroyTooSoon);
  }
  if (::testing::Test::HasFailure()) std::_Exit(3);
  std::exit(0);
}

}  // namespace
}  // namespace ploxa::native::ffi::testing
