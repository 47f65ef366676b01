// The event bridge: the delegate's event callback. Each engine event (one JSON object whose
// "action" names it) either completes a stored request ("request-completed") or becomes a
// call of the `EventHandler` method named after the action, after the cached call state the
// event carries has been replaced (tables in event_table.h).
//
// Runs on the client's emitter thread with the interpreter lock held for the whole delivery.
// A fault of the engine's side (text that is no event, a completion without a result) is
// logged and fails that delivery; it never ends the process.
#include "call_client.h"
#include "event_table.h"
#include "json_convert.h"

namespace ploxa::python {
namespace {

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

Ref* cached_slot(Inner& inner, CachedState state) {
  switch (state) {
    case CachedState::ActiveSpeaker:
      return &inner.active_speaker;
    case CachedState::Inputs:
      return &inner.inputs;
    case CachedState::NetworkStats:
      return &inner.network_stats;
    case CachedState::ParticipantCounts:
      return &inner.participant_counts;
    case CachedState::Publishing:
      return &inner.publishing;
    case CachedState::SubscriptionProfiles:
      return &inner.subscription_profiles;
    case CachedState::Subscriptions:
      return &inner.subscriptions;
    case CachedState::None:
      break;
  }
  return nullptr;
}

// The engine's answer to a renderer registration: logged when it refuses.
void log_refused_renderer(std::string_view what, const nlohmann::json& data) {
  auto error = data.find("requestError");
  if (error == data.end()) return;
  auto msg = error->is_object() ? error->find("msg") : error->end();
  log(Level::Error, "Registering the {} was refused: {}", what,
      !error->is_object() || msg == error->end() ? json_text(*error)
      : msg->is_string()                         ? msg->get<std::string>()
                                                 : json_text(*msg));
}

void complete_request(Inner& inner, const nlohmann::json& data) {
  auto id = request_id(data);
  if (!id) return;
  if (auto renderer = inner.renderer_registrations.find(*id);
      renderer != inner.renderer_registrations.end()) {
    const std::string what = std::move(renderer->second);
    inner.renderer_registrations.erase(renderer);
    log_refused_renderer(what, data);
    return;
  }
  auto it = inner.completions.find(*id);
  if (it == inner.completions.end()) return;
  Completion entry = std::move(it->second);
  inner.completions.erase(it);
  std::string fault;
  const auto shape = entry.form == CompletionForm::TwoParams ? CompletionShape::TwoParams
                                                             : CompletionShape::OneParam;
  Ref args = tuple_of(completion_args(shape, data, &fault));
  if (!fault.empty()) log(Level::Error, "Event bridge: {}", fault);
  if (!args) {
    report_unraisable();
    return;
  }
  call_reporting(entry.callable.get(), args.get(), "the completion");
}

void on_event(Inner& inner, const EngineEvent& event) {
  if (log_enabled(Level::Debug)) {
    log(Level::Debug, "Received event: {} {}", event.action, json_text(event.data));
  }
  if (event.action == "request-completed") {
    complete_request(inner, event.data);
    return;
  }
  if (!has_method(event.action)) {
    log(Level::Debug, "unimplemented event handler {}", event.action);
    return;
  }
  auto call = method_call(event);
  if (!call) return;
  if (Ref* slot = cached_slot(inner, call->cache)) {
    Ref value = to_python(call->args.front());
    if (!value) {
      report_unraisable();
      return;
    }
    std::swap(*slot, value);  // the old value goes after the swap
  }
  Ref handler = inner.event_handler;
  if (!handler) return;
  Ref tuple = tuple_of(call->args);
  if (!tuple) {
    report_unraisable();
    return;
  }
  Ref method = Ref::steal(PyObject_GetAttrString(handler.get(), call->method.c_str()));
  if (!method) {
    report_unraisable();
    return;
  }
  call_reporting(method.get(), tuple.get(), "the event handler");
}

}  // namespace

void on_event_native(void* user_data, const char* text, std::size_t) {
  if (text == nullptr) return;
  GilGuard gil;
  if (!gil) return;                                      // the interpreter is ending
  std::shared_ptr<Inner> inner = find_inner(user_data);  // kept alive for this delivery
  if (!inner || !inner->deliver_events) return;
  auto event = read_event(text);
  if (!event) {
    log(Level::Error, "Event bridge: not an event (a JSON object with an action): {}", text);
    return;
  }
  DeliveryScope scope(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(user_data)));
  on_event(*inner, *event);
  inner.reset();  // with the interpreter lock still held
}

}  // namespace ploxa::python
