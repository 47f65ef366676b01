// The end of a C host whose delegate never returns from a call: a destroy gives up after its
// stated wait, and the process ends, whether it destroyed the client or returned from main
// with the client still there, and whether it destroyed the context. Each row runs in a child
// process of its own: this program again.
#include <thread>

#include "child_end.h"
#include "host_harness.h"

namespace ploxa::native::ffi::testing {
namespace {

enum class Blocked { Nothing, Event, Completion };
// ExitDuringDestroy: the process ends while another thread's destroy waits, at once after the
// context was made, so that the engine is left in place while it still makes its DTLS keys.
enum class End { Destroy, ReturnFromMain, DestroyThenContext, ContextOnly, ExitDuringDestroy };

struct ExitRow {
  const char* label;
  Blocked blocked;
  End end;
  const char* named;          // what the client's destroy names as still running
  const char* context_named;  // what the context's destroy names as still running
};

constexpr const char* kEventRunning = "on_event, handed the event available-devices-updated";
constexpr const char* kCompletionRunning =
    "on_event, handed the event request-completed of request 7";

const std::vector<ExitRow>& exit_rows() {
  static const std::vector<ExitRow> rows = {
      {"event handler, destroy", Blocked::Event, End::Destroy, kEventRunning, nullptr},
      {"completion, destroy", Blocked::Completion, End::Destroy, kCompletionRunning, nullptr},
      {"event handler, return from main", Blocked::Event, End::ReturnFromMain, nullptr, nullptr},
      {"completion, return from main", Blocked::Completion, End::ReturnFromMain, nullptr, nullptr},
      // The context's destroy waited for the runtime's workers, one of them held for good by
      // the client's loop behind the delegate's call: it never returned.
      {"event handler, destroy, context destroy", Blocked::Event, End::DestroyThenContext,
       kEventRunning, kEventRunning},
      {"completion, destroy, context destroy", Blocked::Completion, End::DestroyThenContext,
       kCompletionRunning, kCompletionRunning},
      {"event handler, context destroy alone", Blocked::Event, End::ContextOnly, nullptr,
       kEventRunning},
      // The network thread, still making the DTLS keys, crashed in OpenSSL: its clean-up at
      // exit had freed the locks the prime search takes.
      {"event handler, exit while a destroy waits", Blocked::Event, End::ExitDuringDestroy, nullptr,
       nullptr},
      // Legal ends: no error line at all.
      {"nothing blocked, return from main", Blocked::Nothing, End::ReturnFromMain, nullptr,
       nullptr},
      {"nothing blocked, destroy, context destroy", Blocked::Nothing, End::DestroyThenContext,
       nullptr, nullptr},
  };
  return rows;
}

// The destroys' waits as the header states them, and time for the rest of the end.
constexpr std::chrono::milliseconds kDestroyLimit{5000};
constexpr std::chrono::milliseconds kContextDestroyLimit{5000};
constexpr const char* kRowVar = "PLOXA_BLOCKED_EXIT_ROW";
constexpr int kDestroyTooSoon = 5;
constexpr int kContextDestroyTooSoon = 6;

// A destroy, or the end of the process, behind a delegate call that never returns hung for
// good: the destroy waited on the client's loop an hour at a time, and again and again.
TEST(BlockedCallbackExitTest, TheProcessEndsWhateverTheDelegateDoes) {
  const auto& rows = exit_rows();
  // All at once: most of each row's time is the stated waits.
  std::vector<std::future<ChildEnd>> ends;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // A legal end leaves no thread behind; a blocked one leaves the client's, on purpose.
    auto more =
        rows[i].blocked == Blocked::Nothing ? std::vector<std::string>() : threads_left_at_exit();
    ends.push_back(std::async(std::launch::async, [i, more = std::move(more)] {
      return run_row_in_child("BlockedCallbackChild.OneRow",
                              std::string(kRowVar) + "=" + std::to_string(i),
                              kDestroyLimit + kContextDestroyLimit + 2 * kLimit, more);
    }));
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    SCOPED_TRACE(row.label);
    const auto end = ends[i].get();
    EXPECT_EQ(end.status, 0) << end.console;
    if (row.blocked == Blocked::Nothing) {
      EXPECT_EQ(end.console.find(R"("level":"ERROR")"), std::string::npos) << end.console;
    }
    if (row.named != nullptr) {
      EXPECT_NE(end.console.find(std::string("waiting any longer for ") + row.named),
                std::string::npos)
          << end.console;
    }
    // One callback that never returns is waited for once: a context destroy after the
    // client's, and the process's end after both, waited 5 s each again.
    ASSERT_TRUE(end.end_lasted) << end.console;
    EXPECT_LT(*end.end_lasted, kDestroyLimit + kEndMargin) << end.console;
    if (row.context_named != nullptr) {
      EXPECT_NE(
          end.console.find(std::string("ploxa_core_context_destroy() returning without waiting any "
                                       "longer for ") +
                           row.context_named),
          std::string::npos)
          << end.console;
    }
  }
}

// One row of the table above in a process of its own, when the table's test started it.
TEST(BlockedCallbackChild, OneRow) {
  const char* index = std::getenv(kRowVar);
  if (index == nullptr) GTEST_SKIP() << "run by the table's test";
  const auto& row = exit_rows().at(std::stoul(index));
  ploxa_core_context_create_with_threads(nullptr, 2, context_params());
  // The host's data stays with the call that never returns, as a host's would.
  auto* host = new EventRecorder();
  const std::string blocking =
      row.blocked == Blocked::Event ? "available-devices-updated" : "request-completed";
  std::promise<void> entered;
  host->on_event_hook = [&](const nlohmann::json& event) {
    if (event["action"] != blocking) return;
    if (row.blocked == Blocked::Nothing) {
      entered.set_value();
      return;
    }
    entered.set_value();
    std::promise<void> never;
    never.get_future().wait();
  };
  PloxaCallClient* client = ploxa_core_call_client_create();
  ploxa_core_call_client_set_delegate(client, host->delegate());
  if (row.blocked == Blocked::Event) {
    ploxa_core_call_client_trigger_devices_changed(client);
  } else {
    ploxa_core_call_client_set_ice_config(client, 7, nullptr);
  }
  ASSERT_EQ(entered.get_future().wait_for(kLimit), std::future_status::ready);
  const bool blocked = row.blocked != Blocked::Nothing;
  if (row.end == End::ExitDuringDestroy) {
    std::promise<void> destroying;
    auto destroy_begins = destroying.get_future();
    std::thread([client, destroying = std::move(destroying)]() mutable {
      destroying.set_value();
      ploxa_core_call_client_destroy(client);
    }).detach();
    // An exit that overtakes the destroy waits for the callback its stated time, and must end
    // the same way.
    destroy_begins.wait();
  }
  mark_end_start();
  if (row.end == End::Destroy || row.end == End::DestroyThenContext) {
    const auto start = std::chrono::steady_clock::now();
    ploxa_core_call_client_destroy(client);
    // It waited its stated time before giving up.
    if (blocked && std::chrono::steady_clock::now() - start < kDestroyLimit) {
      std::_Exit(kDestroyTooSoon);
    }
  }
  if (row.end == End::DestroyThenContext || row.end == End::ContextOnly) {
    const auto start = std::chrono::steady_clock::now();
    ploxa_core_context_destroy();
    // The first to wait for the callback waits its stated time; after the client's destroy
    // there is nothing left of it.
    if (blocked && row.end == End::ContextOnly &&
        std::chrono::steady_clock::now() - start < kContextDestroyLimit) {
      std::_Exit(kContextDestroyTooSoon);
    }
  }
  if (::testing::Test::HasFailure()) std::_Exit(3);
  std::exit(0);
}

}  // namespace
}  // namespace ploxa::native::ffi::testing
