// The event bridge: the delegate's event callback. Each engine event (one JSON object whose
// "action" names it) either completes a stored request ("request-completed") or becomes a
// call of the `EventHandler` method named after the action, after the cached call state the
// event carries has been replaced.
//
// Runs on the client's emitter thread with the interpreter lock held for the whole delivery.
// A fault of the engine's side (text that is no event, a completion without a result) is
// logged and fails that delivery; it never ends the process.
#include <array>

#include "call_client.h"
#include "json_convert.h"

namespace ploxa::python {
namespace {

// "" as an argument name: the whole event without "action".
struct MethodRow {
  std::string_view action;
  std::array<std::string_view, 2> members;
  std::size_t count;
  Ref Inner::*cache = nullptr;
};

constexpr std::string_view kWhole = "";

const MethodRow kMethodTable[] = {
    {"active-speaker-changed", {"participant"}, 1, &Inner::active_speaker},
    {"app-message", {"msgData", "from"}, 2},
    {"available-devices-updated", {"availableDevices"}, 1},
    {"call-state-updated", {"state"}, 1},
    {"dialin-connected", {kWhole}, 1},
    {"dialin-error", {kWhole}, 1},
    {"dialin-ready", {"sipEndpoint"}, 1},
    {"dialin-stopped", {kWhole}, 1},
    {"dialin-warning", {kWhole}, 1},
    {"dialout-answered", {kWhole}, 1},
    {"dialout-connected", {kWhole}, 1},
    {"dialout-error", {kWhole}, 1},
    {"dialout-stopped", {kWhole}, 1},
    {"dialout-warning", {kWhole}, 1},
    {"dtmf-event", {kWhole}, 1},
    {"error", {"message"}, 1},
    {"inputs-updated", {"inputs"}, 1, &Inner::inputs},
    {"live-stream-error", {"streamId", "message"}, 2},
    {"live-stream-started", {"status"}, 1},
    {"live-stream-stopped", {"streamId"}, 1},
    {"live-stream-updated", {"update"}, 1},
    {"live-stream-warning", {"streamId", "message"}, 2},
    {"network-stats-updated", {kWhole}, 1, &Inner::network_stats},
    {"participant-counts-updated", {kWhole}, 1, &Inner::participant_counts},
    {"participant-joined", {"participant"}, 1},
    {"participant-left", {"participant", "leftReason"}, 2},
    {"participant-updated", {"participant"}, 1},
    {"publishing-updated", {"publishing"}, 1, &Inner::publishing},
    {"recording-error", {"streamId", "message"}, 2},
    {"recording-started", {"status"}, 1},
    {"recording-stopped", {"streamId"}, 1},
    {"subscription-profiles-updated", {"profiles"}, 1, &Inner::subscription_profiles},
    {"subscriptions-updated", {"subscriptions"}, 1, &Inner::subscriptions},
    {"transcription-error", {"message"}, 1},
    {"transcription-message", {kWhole}, 1},
    {"transcription-started", {"status"}, 1},
    {"transcription-stopped", {}, 2},  // see transcription_stopped_args
    {"transcription-updated", {"update"}, 1},
};

const MethodRow* find_row(std::string_view action) {
  for (const auto& row : kMethodTable) {
    if (row.action == action) return &row;
  }
  return nullptr;
}

std::string method_name(std::string_view action) {
  std::string name = "on_";
  for (char c : action) name += c == '-' ? '_' : c;
  return name;
}

std::optional<std::vector<nlohmann::json>> transcription_stopped_args(const nlohmann::json& data) {
  // Stopped by someone: whether an error stopped it is still reported when the event says so.
  if (auto it = data.find("updatedBy"); it != data.end()) {
    auto error = data.find("stoppedByError");
    return std::vector<nlohmann::json>{*it, error != data.end() ? *error : nlohmann::json(false)};
  }
  if (auto it = data.find("stoppedByError"); it != data.end()) {
    return std::vector<nlohmann::json>{nullptr, *it};
  }
  return std::nullopt;
}

// The method's positional arguments; none when a member it needs is missing.
std::optional<std::vector<nlohmann::json>> args_from_event(const MethodRow& row,
                                                           const nlohmann::json& data) {
  if (row.action == "transcription-stopped") return transcription_stopped_args(data);
  std::vector<nlohmann::json> args;
  for (std::size_t i = 0; i < row.count; ++i) {
    if (row.members[i] == kWhole) {
      args.push_back(data);
      continue;
    }
    auto it = data.find(std::string(row.members[i]));
    if (it == data.end()) return std::nullopt;
    args.push_back(*it);
  }
  return args;
}

Ref tuple_of(const std::vector<nlohmann::json>& args) {
  Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(args.size())));
  if (!tuple) return {};
  for (std::size_t i = 0; i < args.size(); ++i) {
    Ref item = to_python(args[i]);
    if (!item) return {};
    PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), item.release());
  }
  return tuple;
}

std::optional<std::uint64_t> request_id_from_event(const nlohmann::json& data) {
  auto request = data.find("requestId");
  if (request == data.end() || !request->is_object()) return std::nullopt;
  auto id = request->find("id");
  if (id == request->end() || !id->is_number_unsigned()) return std::nullopt;
  return id->get<std::uint64_t>();
}

// The completion's arguments; an engine fault becomes the error "internal error: ...".
std::vector<nlohmann::json> completion_args(CompletionForm form, const nlohmann::json& data) {
  auto internal = [&](std::string_view what) {
    log(Level::Error, "Event bridge: {}", what);
    const std::string text = fmt::format("internal error: {}", what);
    return form == CompletionForm::OneParam ? std::vector<nlohmann::json>{text}
                                            : std::vector<nlohmann::json>{nullptr, text};
  };
  if (auto success = data.find("requestSuccess"); success != data.end()) {
    return form == CompletionForm::OneParam ? std::vector<nlohmann::json>{nullptr}
                                            : std::vector<nlohmann::json>{*success, nullptr};
  }
  if (auto error = data.find("requestError"); error != data.end()) {
    auto msg = error->is_object() ? error->find("msg") : error->end();
    if (!error->is_object() || msg == error->end()) return internal("request error without msg");
    return form == CompletionForm::OneParam ? std::vector<nlohmann::json>{*msg}
                                            : std::vector<nlohmann::json>{nullptr, *msg};
  }
  if (form == CompletionForm::OneParam) return {nullptr};
  return internal("completion binary functions should have an error or success");
}

void complete_request(Inner& inner, const nlohmann::json& data) {
  auto id = request_id_from_event(data);
  if (!id) return;
  if (auto refused = inner.renderer_registrations.find(*id);
      refused != inner.renderer_registrations.end()) {
    const std::string what = std::move(refused->second);
    inner.renderer_registrations.erase(refused);
    if (auto error = data.find("requestError"); error != data.end()) {
      auto msg = error->is_object() ? error->find("msg") : error->end();
      log(Level::Error, "Registering the {} was refused: {}", what,
          !error->is_object() || msg == error->end() ? json_text(*error)
          : msg->is_string()                         ? msg->get<std::string>()
                                                     : json_text(*msg));
    }
    return;
  }
  auto it = inner.completions.find(*id);
  if (it == inner.completions.end()) return;
  Completion entry = std::move(it->second);
  inner.completions.erase(it);
  Ref args = tuple_of(completion_args(entry.form, data));
  if (!args) {
    report_unraisable();
    return;
  }
  call_reporting(entry.callable.get(), args.get());
}

void on_event(Inner& inner, const std::string& action, const nlohmann::json& data) {
  if (log_enabled(Level::Debug)) {
    log(Level::Debug, "Received event: {} {}", action, json_text(data));
  }
  if (action == "request-completed") {
    complete_request(inner, data);
    return;
  }
  const MethodRow* row = find_row(action);
  if (row == nullptr) {
    log(Level::Debug, "unimplemented event handler {}", action);
    return;
  }
  auto args = args_from_event(*row, data);
  if (!args) return;
  if (row->cache != nullptr) {
    Ref value = to_python(args->front());
    if (!value) {
      report_unraisable();
      return;
    }
    std::swap(inner.*(row->cache), value);  // the old value goes after the swap
  }
  Ref handler = inner.event_handler;
  if (!handler) return;
  Ref tuple = tuple_of(*args);
  if (!tuple) {
    report_unraisable();
    return;
  }
  Ref method = Ref::steal(PyObject_GetAttrString(handler.get(), method_name(action).c_str()));
  if (!method) {
    report_unraisable();
    return;
  }
  call_reporting(method.get(), tuple.get());
}

}  // namespace

void on_event_native(void* user_data, const char* text, std::size_t) {
  if (text == nullptr) return;
  GilGuard gil;
  std::shared_ptr<Inner> inner = find_inner(user_data);  // kept alive for this delivery
  if (!inner || !inner->deliver_events) return;
  auto event = parse_engine_json(text);
  if (!event || !event->is_object()) {
    log(Level::Error, "Event bridge: event is not a JSON object: {}", text);
    return;
  }
  auto action = event->find("action");
  if (action == event->end() || !action->is_string()) {
    log(Level::Error, "Event bridge: missing field `action` in {}", text);
    return;
  }
  const std::string name = action->get<std::string>();
  event->erase("action");
  DeliveryScope scope(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(user_data)));
  on_event(*inner, name, *event);
  inner.reset();  // with the interpreter lock still held
}

}  // namespace ploxa::python
