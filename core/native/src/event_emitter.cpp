#include "ploxa/native/event_emitter.h"

#include <cctype>
#include <optional>
#include <system_error>
#include <utility>

#include "ploxa/common_utils/errors/diagnostic.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/common_utils/runtime/owned_threads.h"
#include "ploxa/common_utils/runtime/runtime.h"
#include "ploxa/native/events.h"
#include "ploxa/native/execution_context.h"

namespace ploxa::native {

namespace mpsc = common_utils::runtime::mpsc;

namespace {

// The record name of each action, from the event types themselves.
template <std::size_t... I>
std::optional<std::string_view> record_name_of(std::string_view action, std::index_sequence<I...>) {
  std::optional<std::string_view> found;
  ((std::variant_alternative_t<I, Event>::kAction == action
        ? (void)(found = std::variant_alternative_t<I, Event>::kName)
        : (void)0),
   ...);
  return found;
}

std::string snake_case(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (std::isupper(static_cast<unsigned char>(c))) {
      out += '_';
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      out += c;
    }
  }
  return out;
}

std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The event's record name followed by its members in braces, from its host form (the JSON
// itself when its action names no event).
std::string event_debug_text(const nlohmann::json& event) {
  const auto* action = event.is_object() && event.contains("action")
                           ? event["action"].get_ptr<const std::string*>()
                           : nullptr;
  const auto name =
      action ? record_name_of(*action, std::make_index_sequence<std::variant_size_v<Event>>())
             : std::nullopt;
  if (!name) return json_text(event);
  common_utils::errors::DebugStruct text(*name);
  for (const auto& [key, value] : event.items()) {
    if (key == "action") continue;
    if (value.is_string()) {
      text.text_field(snake_case(key), value.get_ref<const std::string&>());
    } else {
      text.field(snake_case(key), json_text(value));
    }
  }
  return text.finish();
}

}  // namespace

std::string emittable_debug_text(const Emittable& emittable) {
  return "Emittable(" + event_debug_text(emittable.event) + ")";
}

namespace {

void deliver(const EventListener& listener, Emittable emittable) {
  try {
    listener(std::move(emittable));
  } catch (const std::exception& e) {
    PLOXA_ERROR(kLogTarget, "Event listener failed: {}", e.what());
  }
}

void emitter_thread_body(mpsc::UnboundedReceiver<Emittable> receiver, EventListener listener) {
  common_utils::runtime::set_current_thread_name("ploxa-emitter");
  while (auto emittable = receiver.blocking_recv()) deliver(listener, std::move(*emittable));
  PLOXA_INFO(kLogTarget, "Stopping event emitter thread");
}

}  // namespace

EventEmitter::~EventEmitter() {
  {
    std::lock_guard lock(mutex_);
    state_ = Stopped{};
  }
  if (thread_.joinable()) {
    // The last reference may go on the emitter thread itself, from inside a delivery.
    if (thread_.get_id() == std::this_thread::get_id()) {
      common_utils::runtime::adopt_current_thread(std::move(thread_));
    } else {
      thread_.join();
    }
  }
}

void EventEmitter::emit(Emittable emittable) {
  std::unique_lock lock(mutex_);
  if (auto* buffering = std::get_if<Buffering>(&state_)) {
    buffering->backlog.push_back(std::move(emittable));
  } else if (auto* running = std::get_if<Running>(&state_)) {
    // The receiving thread lives until the sender is replaced: a send cannot fail here.
    (void)running->sender.send(std::move(emittable));
  } else {
    lock.unlock();
    PLOXA_WARN(kLogTarget, "Warning: discarding event {}", emittable_debug_text(emittable));
  }
}

void EventEmitter::set_event_listener(std::optional<EventListener> listener) {
  std::lock_guard install(install_mutex_);
  std::deque<Emittable> backlog;
  std::optional<mpsc::UnboundedReceiver<Emittable>> receiver;
  bool was_buffering = false;
  {
    std::lock_guard lock(mutex_);
    if (auto* buffering = std::get_if<Buffering>(&state_)) {
      was_buffering = true;
      backlog = std::move(buffering->backlog);
    }
    if (listener) {
      auto [sender, rx] = mpsc::unbounded_channel<Emittable>();
      receiver.emplace(std::move(rx));
      // Replacing a running state drops its sender: the old thread drains and ends.
      state_ = Running{std::move(sender)};
    } else {
      state_ = Stopped{};
    }
  }
  if (listener && !was_buffering) {
    PLOXA_WARN(kLogTarget, "Warning: event handler being set a second time");
  }
  if (!listener) PLOXA_INFO(kLogTarget, "Event emitter shutting down");

  // Outside the state lock: the old listener may emit while it finishes its queue.
  if (thread_.joinable()) thread_.join();
  if (!listener) return;
  // The backlog first, on this thread; events emitted meanwhile wait in the new channel.
  for (auto& emittable : backlog) deliver(*listener, std::move(emittable));
  try {
    thread_ = std::thread(emitter_thread_body, std::move(*receiver), std::move(*listener));
  } catch (const std::system_error& e) {
    fatal(std::string("Failed to start the event emitter thread: ") + e.what());
  }
}

}  // namespace ploxa::native
