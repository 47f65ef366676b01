// A call client's life as the host sees it: create (starts the request loop), set the
// delegate (installs the event listener), destroy (drains and stops the loop).
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "ploxa/common_utils/log/log.h"
#include "ploxa/common_utils/runtime/oneshot.h"
#include "ploxa/native/execution_context.h"
#include "request.h"

namespace ploxa::native::ffi {
namespace {

namespace log = common_utils::log;
namespace mpsc = common_utils::runtime::mpsc;
namespace oneshot = common_utils::runtime::oneshot;

// How long a destroy waits for the client's loop, and so for a delegate call under way;
// stated in ploxa_core.h.
constexpr std::chrono::seconds kDestroyLimit{5};

std::atomic<std::size_t> g_destroys_running{0};

// Rounded up, so that a wait lasts its whole stated time; none once the deadline has passed.
std::chrono::milliseconds time_left(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

// The clients a destroy gave up on, until their loops are seen to end. Never destroyed: the
// process's exit handlers read it.
struct GivenUpClient {
  PloxaCallClient* client;
  std::chrono::steady_clock::time_point gave_up_at;  // later waits for it end there too
};
struct GivenUp {
  std::mutex mutex;
  std::vector<GivenUpClient> clients;  // guarded by mutex
};
GivenUp& given_up() {
  static auto* instance = new GivenUp;
  return *instance;
}

struct DestroyRunning {
  DestroyRunning() { g_destroys_running.fetch_add(1); }
  ~DestroyRunning() { g_destroys_running.fetch_sub(1); }
  DestroyRunning(const DestroyRunning&) = delete;
  DestroyRunning& operator=(const DestroyRunning&) = delete;
};

boost::asio::awaitable<void> request_loop(core_types::CallId call_id, log::SpanPtr span,
                                          std::shared_ptr<EventEmitter> emitter,
                                          log::LogLineReceiver log_lines,
                                          mpsc::UnboundedReceiver<BoxedRequest> requests,
                                          std::shared_ptr<JoinCanceller> join_canceller,
                                          std::shared_ptr<LoopView> view) {
  auto client = std::make_unique<CallClient>(std::move(call_id), std::move(span), emitter,
                                             std::move(log_lines), std::move(join_canceller));
  view->set_call_manager(client->call_manager());
  while (auto request = co_await requests.recv()) {
    view->started();
    if (const auto* logger = (*request)->request_start_logger()) logger->log_request_start();
    try {
      co_await (*request)->perform_request(*client);
    } catch (const std::exception& e) {
      PLOXA_ERROR(kLogTarget, "Request failed unexpectedly: {}", e.what());
    }
    request->reset();
  }
  PLOXA_INFO(kLogTarget, "Event queue terminating");
  if (!client->mark_terminated()) {
    PLOXA_INFO(kLogTarget, "CallClient already terminated");
  } else {
    co_await client->terminate();
  }
  // The listener goes while the client's log channel is still open: what stopping the emitter
  // writes is the call's last line. Dropping the client closes the channel.
  emitter->set_event_listener(std::nullopt);
  client.reset();
}

// What the delegate is being handed, for a line naming a callback that does not return.
std::string describe_delivery(const nlohmann::json& event) {
  const auto action = event.find("action");
  if (action == event.end() || !action->is_string()) return "an event";
  std::string out = "the event " + action->get<std::string>();
  const auto request = event.find("requestId");
  if (request != event.end() && request->is_object() && request->contains("id")) {
    out += " of request " + (*request)["id"].dump();
  }
  return out;
}

// Turns one event into compact JSON text for the delegate's on_event. Once the gate is closed
// (a destroy stopped waiting for the client), nothing more reaches the host.
EventListener make_listener(PloxaCallClientDelegate delegate, std::shared_ptr<HostGate> gate) {
  return [delegate, gate](Emittable emittable) {
    const std::string text =
        emittable.event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (text.find('\0') != std::string::npos) fatal("Event is not a valid string");
    const std::string handed = describe_delivery(emittable.event);
    const auto running = RunningHostCall::start(*gate, "on_event", handed);
    if (!running) return;
    delegate.on_event(delegate.user_data, text.c_str(), text.size());
  };
}

class SetDelegateRequest final : public CallClientRequest {
 public:
  SetDelegateRequest(PloxaCallClientDelegate delegate, std::shared_ptr<HostGate> gate,
                     oneshot::Sender<std::monostate> done)
      : delegate_(delegate), gate_(std::move(gate)), done_(std::move(done)) {}
  boost::asio::awaitable<void> perform_request(CallClient& client) override {
    std::optional<EventListener> listener;
    if (delegate_.on_event != nullptr) listener = make_listener(delegate_, gate_);
    client.event_emitter()->set_event_listener(std::move(listener));
    client.set_delegate(delegate_);
    (void)done_.send(std::monostate{});
    co_return;
  }

 private:
  PloxaCallClientDelegate delegate_;
  std::shared_ptr<HostGate> gate_;
  oneshot::Sender<std::monostate> done_;
};

PloxaCallClient* create_client() {
  return with_context_fn([](ExecutionContext& context) {
    auto call_id = context.next_call_id();
    auto [sender, receiver] = mpsc::unbounded_channel<BoxedRequest>();
    auto emitter = std::make_shared<EventEmitter>();
    auto log_lines = context.setup_logging_channel(call_id.as_str());
    auto span = log::Span::create_with_parent("call", {{"call_id", call_id.as_str()}}, nullptr);
    auto handle = std::make_unique<PloxaCallClient>();
    handle->span = span;
    handle->emitter = emitter;
    handle->loop_task = common_utils::runtime::spawn(
        context.runtime(),
        request_loop(std::move(call_id), span, emitter, std::move(log_lines), std::move(receiver),
                     handle->join_canceller, handle->loop_view),
        span);
    handle->requests.emplace(std::move(sender));
    return handle.release();
  });
}

// Stops the client's callbacks to the host and says what holds the client's loop: a callback
// that has not returned, or else the loop's own teardown.
void give_up_on_loop(PloxaCallClient& client, std::chrono::steady_clock::time_point deadline) {
  std::string running = close_host_gate(*client.gate);
  if (running.empty()) running = "the client's teardown";
  {
    auto& clients = given_up();
    std::lock_guard lock(clients.mutex);
    clients.clients.push_back({&client, deadline});
  }
  // An error, so that the console shows it whatever its filter: the host is stuck somewhere.
  PLOXA_ERROR(kLogTarget,
              "ploxa_core_call_client_destroy() returning without waiting any longer for {}: "
              "still running after {} s; the client is left in place",
              running, kDestroyLimit.count());
}

// False when the loop did not end within kDestroyLimit: the handle must then stay allocated,
// since the loop and the callback still running use what it holds.
bool destroy_client_inner(PloxaCallClient* client) {
  log::SpanGuard guard(client->span);
  log_api_call(false, "destroy", {});
  // A join still waiting on the server would hold the loop, and this wait, to its last attempt.
  client->join_canceller->cancel_requested_joins();
  client->requests.reset();  // the loop performs what is queued, then ends
  if (refuse_blocking_on_runtime("ploxa_core_call_client_destroy")) {
    // The loop finishes on its own; waiting here could take the worker it needs.
  } else if (client->loop_task) {
    // A callback of this client that an earlier wait already gave up on is not waited for
    // again: one stated wait per callback.
    const auto deadline =
        shared_deadline(std::chrono::steady_clock::now() + kDestroyLimit, client->gate.get());
    const auto outcome = client->loop_task->wait_for(time_left(deadline));
    if (!outcome) {
      give_up_on_loop(*client, deadline);
      return false;
    }
    if (*outcome == common_utils::runtime::JoinOutcome::Failed) {
      PLOXA_ERROR(kLogTarget, "Got error when joining event loop: {}", "task failed");
    }
  }
  // The client's log channel has closed with its loop: this line is for the console only.
  PLOXA_LOG_WITH(log::Level::Info, kLogTarget, (std::vector<log::Field>{{"SendLog", false}}),
                 "ploxa_core_call_client_destroy() returning");
  return true;
}

void destroy_client(PloxaCallClient* client) {
  const DestroyRunning running;
  if (!destroy_client_inner(client)) return;
  (void)close_host_gate(*client->gate);
  delete client;
}

void set_delegate(PloxaCallClient* client, PloxaCallClientDelegate delegate) {
  log::SpanGuard guard(client->span);
  if (refuse_blocking_on_runtime("ploxa_core_call_client_set_delegate")) return;
  auto [done, waiter] = oneshot::channel<std::monostate>();
  send_request(*client,
               std::make_unique<SetDelegateRequest>(delegate, client->gate, std::move(done)));
  (void)waiter.blocking_recv();
}

}  // namespace

std::size_t client_destroys_running() {
  return g_destroys_running.load();
}

bool client_loops_left_running() {
  return !wait_for_clients_given_up(std::chrono::steady_clock::now());
}

bool wait_for_clients_given_up(std::chrono::steady_clock::time_point deadline) {
  auto& clients = given_up();
  std::lock_guard lock(clients.mutex);
  auto& list = clients.clients;
  while (!list.empty()) {
    auto [client, gave_up_at] = list.back();
    // Its destroy waited its stated time already: a later wait only looks.
    if (!client->loop_task->wait_for(time_left(std::min(deadline, gave_up_at)))) return false;
    // Its loop has ended: nothing uses the handle any more.
    list.pop_back();
    delete client;
  }
  return true;
}

}  // namespace ploxa::native::ffi

using namespace ploxa::native::ffi;

extern "C" {

PloxaCallClient* ploxa_core_call_client_create(void) {
  return guarded("ploxa_core_call_client_create", static_cast<PloxaCallClient*>(nullptr),
                 [] { return create_client(); });
}

void ploxa_core_call_client_destroy(PloxaCallClient* client) {
  if (client == nullptr) return;
  guarded_void("ploxa_core_call_client_destroy", [&] { destroy_client(client); });
}

void ploxa_core_call_client_set_delegate(PloxaCallClient* client,
                                         PloxaCallClientDelegate delegate) {
  if (client == nullptr) return;
  guarded_void("ploxa_core_call_client_set_delegate", [&] { set_delegate(client, delegate); });
}

}  // extern "C"
