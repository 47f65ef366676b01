// The context and the call client's life through the exported functions alone: creation,
// delegates, destruction in every order, the log level, the tables and the device getter.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include <future>

#include "host_harness.h"
#include "ploxa/common_utils/environment.h"
#include "ploxa/common_utils/log/filter.h"
#include "ploxa/common_utils/runtime/owned_threads.h"
#include "ploxa/native/execution_context.h"

namespace ploxa::native::ffi {
// Declared by hand, outside the unnamed namespace, so the call below links to the definition in
// ploxa::native::ffi; a changed parameter type there shows up here as a link error.
std::size_t default_worker_threads(unsigned processors);
}

namespace ploxa::native::ffi::testing {
namespace {

using common_utils::log::LevelFilter;

// The call id counter belongs to the context: it runs on across the clients of one context and
// starts again at 0 with the next context.
TEST(ContextLifecycleTest, CreateDestroyCreateStartsCallIdsAgain) {
  ploxa_core_context_create_with_threads(nullptr, 2, context_params());
  ASSERT_NE(execution_context(), nullptr);
  EXPECT_EQ(execution_context()->about_client().library, "ploxa-test");
  PloxaCallClient* first = ploxa_core_call_client_create();
  PloxaCallClient* second = ploxa_core_call_client_create();
  // The two clients took "0" and "1", so the next id is "2".
  EXPECT_EQ(execution_context()->next_call_id().as_str(), "2");
  ploxa_core_call_client_destroy(second);
  ploxa_core_call_client_destroy(first);
  ploxa_core_context_destroy();
  EXPECT_EQ(execution_context(), nullptr);
  ploxa_core_context_destroy();  // no context: nothing happens

  // The create without a worker count, so both ways of making a context are run here.
  ploxa_core_context_create(nullptr, context_params());
  EXPECT_EQ(execution_context()->next_call_id().as_str(), "0");
  ploxa_core_context_destroy();
}

// A thread the library owns looks the context up while the destroy is waiting for that thread. The
// lookup must still succeed then, and give null only once the destroy has returned.
TEST(ContextLifecycleTest, ThreadsEndingWhileTheContextIsDestroyedStillFindIt) {
  // Regression: the destroy took the context from its slot before waiting for the released
  // clients' threads, so one ending in that wait and reaching the context stopped the process.
  ploxa_core_context_create_with_threads(nullptr, 2, context_params());
  // The thread holds this by reference, so the test relies on the destroy waiting for the thread
  // before this frame goes away.
  std::promise<bool> found;
  auto seen = found.get_future();
  common_utils::runtime::start_owned_thread([&found] {
    // Long enough for the destroy to have begun, so the lookup falls inside its wait and not
    // before it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    found.set_value(execution_context() != nullptr);
  });
  ploxa_core_context_destroy();
  EXPECT_EQ(execution_context(), nullptr);
  // A wait of zero: the answer must already be there when the destroy returns, which shows that it
  // waited for the thread. Asserted before get(), which would otherwise block for good.
  ASSERT_EQ(seen.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_TRUE(seen.get());
}

TEST(ContextLifecycleTest, WorkerCountFollowsTheProcessors) {
  // One worker fewer than the processors, but at least two: 16 gives 15 and 4 gives 3, while 3, 2
  // and 1 give 2. Zero, which the standard library reports when the count is unknown, gives 2 as
  // well.
  const std::vector<std::pair<unsigned, std::size_t>> rows = {{0, 2}, {1, 2}, {2, 2},  {3, 2},
                                                              {4, 3}, {8, 7}, {16, 15}};
  for (auto [processors, workers] : rows) {
    SCOPED_TRACE(processors);
    EXPECT_EQ(default_worker_threads(processors), workers);
  }
}

// Setting the level stored it where nothing read it: the console kept its level.
TEST(ContextLifecycleTest, SetLogLevelSetsTheConsoleLevel) {
  ploxa_core_context_create_with_threads(nullptr, 1, context_params());
  EXPECT_EQ(console_log_level(), LevelFilter::Info);
  // Starting from info, every row differs from the level before it, so a call that changed nothing
  // fails its row.
  const std::vector<std::pair<std::uint32_t, LevelFilter>> rows = {
      {0, LevelFilter::Off},  {1, LevelFilter::Error}, {2, LevelFilter::Warn},
      {3, LevelFilter::Info}, {4, LevelFilter::Debug}, {5, LevelFilter::Trace}};
  for (auto [level, filter] : rows) {
    SCOPED_TRACE(level);
    ploxa_core_set_log_level(level);
    EXPECT_EQ(console_log_level(), filter);
  }
  // Leaves the console at error, so the info seen under the next context cannot be a leftover of
  // this one.
  ploxa_core_set_log_level(1);
  ploxa_core_context_destroy();
  // Without a context only the libraries change; a new context starts at info.
  ploxa_core_set_log_level(4);
  ploxa_core_context_create_with_threads(nullptr, 1, context_params());
  EXPECT_EQ(console_log_level(), LevelFilter::Info);
  ploxa_core_context_destroy();
}

// Termination wrote no line of its own. The console filter is read when the process makes its
// first context, so this runs in a process of its own, as ctest runs every test.
TEST(ContextLifecycleTest, TerminationIsLogged) {
  ::setenv(common_utils::log::kLogFilterEnvVar, "ploxa_core::native=info", 1);
  // Reads the variable just set into the process's own copy of the environment; it has to come
  // after setenv and before the create that uses the filter.
  ploxa::common_utils::read_process_environment();
  ploxa_core_context_create_with_threads(nullptr, 1, context_params());
  ::unsetenv(common_utils::log::kLogFilterEnvVar);
  // Created before the capture starts, and the context is destroyed after it ends, so the captured
  // text covers the client's destroy alone.
  PloxaCallClient* client = ploxa_core_call_client_create();
  ::testing::internal::CaptureStderr();
  ploxa_core_call_client_destroy(client);
  const std::string console = ::testing::internal::GetCapturedStderr();
  ploxa_core_context_destroy();
  std::vector<std::string> messages;
  std::istringstream lines(console);
  for (std::string line; std::getline(lines, line);) {
    // With exceptions off, a line that is not JSON gives a discarded value, which is not an object
    // and is skipped.
    const auto record = nlohmann::json::parse(line, nullptr, false);
    if (record.is_object()) messages.push_back(record["fields"].value("message", ""));
  }
  // The position of the first such message, or messages.size() when there is none.
  const auto at = [&](const std::string& message) {
    return std::find(messages.begin(), messages.end(), message) - messages.begin();
  };
  // The two checks work together. A missing queue line gets the largest position and fails this
  // one; a missing client line would pass here, but fails the next.
  EXPECT_LT(at("Event queue terminating"), at("CallClient terminating")) << console;
  EXPECT_LT(at("CallClient terminating"), static_cast<std::ptrdiff_t>(messages.size())) << console;
  for (const auto& message : messages) {
    EXPECT_FALSE(message.starts_with("Call manager termination was cancelled")) << message;
  }
}

using ContextDeathTest = ::testing::Test;

TEST(ContextDeathTest, MisuseStopsTheProcessWithItsMessage) {
  // Starts the program afresh for each death statement instead of only forking, since a fork
  // carries over just the calling thread and the context runs threads of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ploxa_core_context_create_with_threads(nullptr, 1, context_params());
        ploxa_core_context_create_with_threads(nullptr, 1, context_params());
      },
      "Execution context already exists!");
  EXPECT_DEATH(
      {
        auto params = context_params();
        params.library = nullptr;
        ploxa_core_context_create_with_threads(nullptr, 1, params);
      },
      "AboutClient to have a valid `library` field");
  // The contexts above were made in child processes, so this process has none, which is the case
  // wanted here.
  EXPECT_DEATH((void)ploxa_core_call_client_create(),
               "Execution context is not initialized. A call to `ploxa_core_context_create` "
               "must be done prior to this call.");
}

// These tests make clients straight away, so the base fixture must have a context ready.
class ClientLifecycleTest : public ContextTest {};

TEST_F(ClientLifecycleTest, DestroyPerformsEveryQueuedCommandFirst) {
  EventRecorder host;
  PloxaCallClient* client = ploxa_core_call_client_create();
  ploxa_core_call_client_set_delegate(client, host.delegate());
  // The loop index is also the request id, so each command's completion can be looked up by itself
  // afterwards.
  for (std::uint64_t id = 0; id < 100; ++id) {
    ploxa_core_call_client_stop_local_audio_level_observer(client, id);
  }
  ploxa_core_call_client_destroy(client);
  // Nothing to wait for: destroy returned after the loop and the emitter drained.
  EXPECT_EQ(host.count("request-completed"), 100u);
  // With the total of 100 above, one completion for each id rules out a lost one hidden by a
  // duplicate.
  for (std::uint64_t id = 0; id < 100; ++id) EXPECT_EQ(host.completions(id).size(), 1u);
}

TEST_F(ClientLifecycleTest, DestroyInEveryOrder) {
  struct Row {
    const char* label;
    bool delegate;
    bool command;
    bool running_observer;
  };
  const std::vector<Row> rows = {
      {"no delegate, nothing queued", false, false, false},
      {"no delegate, a command queued", false, true, false},
      {"delegate, a command queued", true, true, false},
      {"delegate, a running observer", true, true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    EventRecorder host;
    PloxaCallClient* client = ploxa_core_call_client_create();
    // Queued before the delegate is set, so in the rows with both, the completion comes from the
    // backlog.
    if (row.command) ploxa_core_call_client_set_ice_config(client, 1, nullptr);
    if (row.delegate) ploxa_core_call_client_set_delegate(client, host.delegate());
    if (row.running_observer) {
      ploxa_core_call_client_start_remote_participants_audio_level_observer(client, 2, 1);
      // Seeing one event proves the observer is running when the destroy begins, and not merely
      // queued.
      ASSERT_TRUE(host.wait_for("remote-participants-audio-level"));
    }
    ploxa_core_call_client_destroy(client);
    // A completion is seen only with both a delegate and a command: the second row has a command
    // but nobody to tell, so it expects 0.
    EXPECT_EQ(host.completions(1).size(), row.delegate && row.command ? 1u : 0u);
  }
}

TEST_F(ClientLifecycleTest, ANullOnEventStopsDeliveryAndASecondDelegateTakesOver) {
  EventRecorder first;
  EventRecorder second;
  PloxaCallClient* client = ploxa_core_call_client_create();
  ploxa_core_call_client_set_delegate(client, first.delegate());
  ploxa_core_call_client_set_ice_config(client, 1, nullptr);
  // The first completion has to arrive before the delegate is taken away, or it could be dropped
  // with the next one.
  ASSERT_TRUE(first.wait_for("request-completed"));
  ploxa_core_call_client_set_delegate(client, PloxaCallClientDelegate{});
  ploxa_core_call_client_set_ice_config(client, 2, nullptr);  // discarded
  // Events raised under a null on_event are not kept for the next delegate, unlike those raised
  // before the first one.
  ploxa_core_call_client_set_delegate(client, second.delegate());
  ploxa_core_call_client_set_ice_config(client, 3, nullptr);
  ASSERT_TRUE(second.wait_for("request-completed"));
  ploxa_core_call_client_destroy(client);
  // Counted after the destroy, which drains the queue, so no late event can change the numbers.
  EXPECT_EQ(first.count("request-completed"), 1u);
  EXPECT_EQ(second.completions(2).size(), 0u);
  EXPECT_EQ(second.completions(3).size(), 1u);
}

// A blocking getter called from the delegate while the backlog was delivered (on a runtime
// worker) stopped the process.
TEST_F(ClientLifecycleTest, BlockingCallsFromARuntimeWorkerAnswerNull) {
  EventRecorder host;
  PloxaCallClient* client = ploxa_core_call_client_create();
  std::atomic<bool> called{false};
  std::atomic<bool> got_null{false};
  host.on_event_hook = [&](const nlohmann::json&) {
    // The hook runs for every event; the exchange lets only the first one through, including when
    // set_delegate below is called from inside it.
    if (called.exchange(true)) return;
    char* devices = ploxa_core_call_client_available_devices(client, nullptr);
    got_null = devices == nullptr;
    std::free(devices);
    ploxa_core_call_client_set_delegate(client, host.delegate());  // returns without effect
  };
  // Queued before there is a delegate, so its event is delivered from the backlog, on a runtime
  // worker.
  ploxa_core_call_client_set_ice_config(client, 1, nullptr);
  ploxa_core_call_client_set_delegate(client, host.delegate());
  ASSERT_TRUE(host.wait_for("request-completed"));
  EXPECT_TRUE(got_null);
  host.on_event_hook = nullptr;
  ploxa_core_call_client_destroy(client);
}

// The header said a getter called from on_event answers NULL, while one called on the
// emitter thread answered text: what a getter answers from each place on_event runs.
TEST_F(ClientLifecycleTest, AGetterFromOnEventAnswersNullOnlyOnARuntimeWorker) {
  struct Row {
    const char* label;
    bool before_the_delegate;  // the event is delivered while set_delegate runs
    bool answers_text;
  };
  const Row rows[] = {
      {"an event raised before the first delegate (a runtime worker)", true, false},
      {"an event of a client with its delegate (ploxa-emitter)", false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    EventRecorder host;
    PloxaCallClient* client = ploxa_core_call_client_create();
    std::promise<bool> answered;
    std::atomic<bool> called{false};
    host.on_event_hook = [&](const nlohmann::json& event) {
      // The action is tested first, so other events do not use up the flag. The flag keeps
      // set_value to one call, as a second would throw.
      if (event["action"] != "request-completed" || called.exchange(true)) return;
      char* inputs = ploxa_core_call_client_inputs(client);
      answered.set_value(inputs != nullptr && nlohmann::json::parse(inputs).is_object());
      std::free(inputs);
    };
    // The same command goes before or after set_delegate; that order alone decides which thread
    // runs on_event.
    if (row.before_the_delegate) ploxa_core_call_client_set_ice_config(client, 1, nullptr);
    ploxa_core_call_client_set_delegate(client, host.delegate());
    if (!row.before_the_delegate) ploxa_core_call_client_set_ice_config(client, 1, nullptr);
    auto answer = answered.get_future();
    ASSERT_EQ(answer.wait_for(kLimit), std::future_status::ready);
    EXPECT_EQ(answer.get(), row.answers_text);
    ploxa_core_call_client_destroy(client);
  }
}

TEST_F(ClientLifecycleTest, CombinedTableMembersAreTheExports) {
  const PloxaCallClientFns fns = ploxa_core_call_client_fns();
  // The table is 48 function pointers and nothing else, so adding or removing an entry stops the
  // build until this count is changed.
  static_assert(sizeof(PloxaCallClientFns) == 48 * sizeof(void (*)()));
  EXPECT_EQ(fns.app_message.send_app_message, &ploxa_core_call_client_send_app_message);
  EXPECT_EQ(fns.lifecycle.create, &ploxa_core_call_client_create);
  EXPECT_EQ(fns.lifecycle.set_delegate, &ploxa_core_call_client_set_delegate);
  EXPECT_EQ(fns.user.update_permissions, &ploxa_core_call_client_update_permissions);
  EXPECT_EQ(ploxa_core_call_client_dialout_fns().stop_dialout,
            &ploxa_core_call_client_stop_dialout);
  EXPECT_EQ(ploxa_core_call_client_sip_call_transfer_fns().sip_refer,
            &ploxa_core_call_client_sip_refer);
  EXPECT_EQ(ploxa_core_call_client_telemetry_fns().get_network_stats,
            &ploxa_core_call_client_get_network_stats);
  // A client made and destroyed through the tables from C.
  PloxaCallClient* client = c_host_create_through_table();
  ASSERT_NE(client, nullptr);
  c_host_destroy_through_table(client);
}

TEST_F(ClientLifecycleTest, DeviceGetterAndDevicesChangedEvent) {
  EventRecorder host;
  PloxaCallClient* client = ploxa_core_call_client_create();
  ploxa_core_call_client_set_delegate(client, host.delegate());
  struct Row {
    const char* label;
    const char* options;
    bool answers;
  };
  const std::vector<Row> rows = {
      {"no options", nullptr, true},
      {"empty options", "{}", true},
      {"null permissions", R"({"requestPermissions":null})", true},
      {"extra key ignored", R"({"foo":1})", true},
      {"unreadable options", R"({"requestPermissions":5})", false},
      // The test context has no user-media callback: asking for permission fails.
      {"permission without a user media callback", R"({"requestPermissions":{"camera":true}})",
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    char* text = ploxa_core_call_client_available_devices(client, row.options);
    // Asserted, so past this line a null text can only be an expected one, and the row ends there.
    ASSERT_EQ(text != nullptr, row.answers);
    if (text == nullptr) continue;
    auto devices = nlohmann::json::parse(text);
    std::free(text);
    EXPECT_EQ(devices["camera"][0]["label"], "Caméra");
    EXPECT_EQ(devices["audio"], devices["microphone"]);
    EXPECT_EQ(devices["speaker"][0]["deviceId"], "spk-1");
  }
  ploxa_core_call_client_trigger_devices_changed(client);
  ploxa_core_call_client_trigger_devices_changed(client);
  // Two triggers must give two events; they are not merged into one.
  ASSERT_TRUE(host.wait_for("available-devices-updated", 2));
  ploxa_core_call_client_destroy(client);
  EXPECT_TRUE(host.all_lengths_matched());  // non-ASCII labels: byte length, NUL-terminated
}

class NoEnumerationTest : public ContextTest {
 protected:
  // Set in the constructor because googletest runs that before SetUp().
  NoEnumerationTest() { with_enumeration_ = false; }
};

// A NULL enumeration slot was called all the same.
TEST_F(NoEnumerationTest, AMissingEnumerationCallbackFailsTheListing) {
  EventRecorder host;
  PloxaCallClient* client = ploxa_core_call_client_create();
  ploxa_core_call_client_set_delegate(client, host.delegate());
  EXPECT_EQ(ploxa_core_call_client_available_devices(client, nullptr), nullptr);
  ploxa_core_call_client_trigger_devices_changed(client);
  ASSERT_TRUE(host.wait_for("error"));
  // Other events may be recorded too, so only the errors are compared; the wait above has made
  // sure there is at least one.
  for (const auto& e : host.events()) {
    if (e["action"] == "error") {
      EXPECT_EQ(e["message"], "Failed to retrieve the new available devices!");
    }
  }
  ploxa_core_call_client_destroy(client);
}

// A host that gives no device list has taken a legal path: updating the inputs logged an
// ERROR line ("Failed to enumerate devices") each time all the same.
TEST_F(NoEnumerationTest, InputsWithoutADeviceListLogNoError) {
  EventRecorder host;
  PloxaCallClient* client = ploxa_core_call_client_create();
  ploxa_core_call_client_set_delegate(client, host.delegate());
  ::testing::internal::CaptureStderr();
  ploxa_core_call_client_update_inputs(client, 1, R"({"camera":false,"microphone":false})");
  // Kept and asserted later: returning here would leave stderr captured and the client alive.
  const bool completed = host.wait_for("request-completed");
  // Destroyed inside the capture, so an error logged on the way out is found as well.
  ploxa_core_call_client_destroy(client);
  const std::string console = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(completed);
  EXPECT_FALSE(host.completions(1).at(0).contains("requestError")) << host.completions(1).at(0);
  EXPECT_EQ(console.find(R"("level":"ERROR")"), std::string::npos) << console;
}

// How many calls are inside the callback now; the counter below it counts the calls that found
// another one already inside.
std::atomic<int> g_enumerating{0};
std::atomic<int> g_enumerations_at_once{0};

const char* devices_valid_until_the_next_call(void*) {
  // The documented contract: the text lives until the callback is called again.
  static char* last = nullptr;
  // fetch_add returns the value before adding: 0 for a call that is alone, 1 when another is still
  // inside.
  if (g_enumerating.fetch_add(1) > 0) g_enumerations_at_once.fetch_add(1);
  // Holds the call open so that two unserialized callers would very likely overlap.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Ends the life of the text returned last time, so the caller must have finished copying it
  // before it calls again. The first call frees null, which does nothing.
  std::free(last);
  last = ::strdup(kDevicesJson);
  // The count drops before the caller copies the text, so it cannot show a copy overlapping the
  // next call; the label check in the test looks for that damage.
  g_enumerating.fetch_sub(1);
  return last;
}

class HostTextTest : public ContextTest {
 protected:
  PloxaContextParams params() override {
    auto params = context_params();
    params.get_enumerated_devices = &devices_valid_until_the_next_call;
    return params;
  }
};

// Two clients listing devices at once freed the host's text while the other call copied it.
TEST_F(HostTextTest, TheEnumerationCallbackIsCalledOneAtATime) {
  // The counter is global and would carry over when the test is repeated in one process.
  g_enumerations_at_once = 0;
  std::vector<std::thread> threads;
  std::atomic<int> listed{0};
  for (int c = 0; c < 2; ++c) {
    // Each thread has its own client and recorder, so what the two share is the context and its
    // one enumeration callback.
    threads.emplace_back([&listed] {
      EventRecorder host;
      PloxaCallClient* client = ploxa_core_call_client_create();
      ploxa_core_call_client_set_delegate(client, host.delegate());
      for (int i = 0; i < 20; ++i) {
        char* text = ploxa_core_call_client_available_devices(client, nullptr);
        if (text != nullptr && nlohmann::json::parse(text)["camera"][0]["label"] == "Caméra") {
          ++listed;
        }
        std::free(text);
      }
      ploxa_core_call_client_destroy(client);
    });
  }
  for (auto& thread : threads) thread.join();
  // Two threads with 20 listings each: every one of them must have come back whole.
  EXPECT_EQ(listed, 40);
  EXPECT_EQ(g_enumerations_at_once, 0);
}

}  // namespace
}  // namespace ploxa::native::ffi::testing
