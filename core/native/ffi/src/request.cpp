/*
 * Turns host calls into queued requests and their outcomes into events. Incoming text is copied
 * and repaired as UTF-8 before use, and results leave as malloc copies. A command's responder owns
 * the emitter until it answers or is destroyed; whichever comes first moves the emitter out, so
 * the other finds it null and stays silent. Queueing counts a request in the shared loop view
 * before the channel can hand it to the loop, and takes the count back when the channel refuses
 * it.
 */
#include "request.h"

#include <cstdlib>
#include <cstring>

#include "ploxa/common_utils/log/log.h"
#include "ploxa/native/execution_context.h"

namespace ploxa::native::ffi {

namespace log = common_utils::log;

namespace {

std::vector<log::Field> send_log(bool value) {
  return {log::Field{"SendLog", value}};
}

// Length of the valid UTF-8 sequence at `s`, or 0.
std::size_t valid_sequence(std::string_view s) {
  // Reads the first byte unchecked, so `s` must not be empty; utf8_lossy's loop condition ensures
  // that.
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    // Only the second byte has narrowed bounds: E0 and F0 raise the minimum to bar overlong forms,
    // ED lowers the maximum to bar surrogates, and F4 lowers it to stop at U+10FFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    const unsigned char min = i == 1 ? lo : 0x80;
    const unsigned char max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) return 0;
  }
  return len;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const std::size_t len = valid_sequence(bytes);
    if (len == 0) {
      // One byte is dropped per replacement, so decoding resumes at the very next byte. E2 82 41
      // fails at 41, then 82 fails as a lead byte, giving two U+FFFD and "A". Each replacement
      // takes three bytes, so the output can outgrow the reserve.
      out += "\xEF\xBF\xBD";
      bytes.remove_prefix(1);
    } else {
      out.append(bytes.substr(0, len));
      bytes.remove_prefix(len);
    }
  }
  return out;
}

std::optional<std::string> read_text(const char* text) {
  if (text == nullptr) return std::nullopt;
  return utf8_lossy(std::string_view(text));
}

char* to_host_text(std::string_view text) {
  auto* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out == nullptr) fatal("Out of memory copying a result for the host");
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

void log_api_call(bool terse, std::string_view name, const std::vector<ApiArg>& args) {
  std::string list;
  for (const auto& arg : args) {
    if (!list.empty()) list += ", ";
    list += arg.text;
  }
  PLOXA_LOG_WITH(log::Level::Info, kLogTarget,
                 (std::vector<log::Field>{log::Field{"Terse", terse}, log::Field{"SendLog", true}}),
                 "API call: {}({})", name, list);
}

CallClientRequestResponder::~CallClientRequestResponder() {
  // Null after an answer or a move into another responder, so destroying those emits nothing.
  auto emitter = std::move(emitter_);
  if (!emitter) return;
  PLOXA_LOG_WITH(log::Level::Warn, kLogTarget, send_log(false),
                 "[FFI request {}] Cancelling request ({})", request_id_, name_);
  emitter->emit(to_emittable(
      RequestCompletedEvent{request_id_, RequestError{"Request cancelled"}, std::nullopt}));
}

void CallClientRequestResponder::log_request_start() const {
  PLOXA_LOG_WITH(log::Level::Info, kLogTarget, send_log(false),
                 "[FFI request {}] Starting request {}", request_id_, name_);
}

void CallClientRequestResponder::respond(CommandAnswer answer) && {
  auto emitter = std::move(emitter_);
  if (!emitter) return;
  PLOXA_LOG_WITH(log::Level::Info, kLogTarget, send_log(false),
                 "[FFI request {}] Completed request {}: {}", request_id_, name_,
                 answer.ok ? "Success" : "Error");
  RequestCompletedEvent completed{request_id_, std::nullopt, std::nullopt};
  if (answer.ok) {
    completed.request_success = std::move(answer.value);
  } else {
    completed.request_error = RequestError{answer.error};
  }
  // The completion goes out before the error event, so the host sees the request end first.
  emitter->emit(to_emittable(completed));
  if (answer.ok) return;
  PLOXA_ERROR(kLogTarget, "{} (request {}) encountered an error: {}", name_, request_id_,
              answer.error);
  emitter->emit(
      to_emittable(ErrorEvent{fmt::format("Error handling {}: {}", name_, answer.error)}));
}

void CallClientRequestResponder::respond_with_error_msg(std::string message) && {
  // Logged before the move below empties `message`.
  PLOXA_ERROR(kLogTarget, "ploxa.{}: {}", name_, message);
  std::move(*this).respond(CommandAnswer::failure(std::move(message)));
}

void send_request(PloxaCallClient& client, BoxedRequest request) {
  std::optional<BoxedRequest> refused;
  if (client.requests) {
    // Counted before the send: the loop may take the request at once, and its started() on a count
    // of 0 would wrap the unsigned counter.
    client.loop_view->queued();
    refused = client.requests->send(std::move(request));
    if (!refused) return;
    client.loop_view->started();  // never will
  }
  PLOXA_LOG_WITH(log::Level::Error, kLogTarget, send_log(false), "Failed to buffer request: {}",
                 "channel closed");
  // Dropped here, after the record: its responder answers "Request cancelled".
}

bool refuse_blocking_on_runtime(std::string_view export_name) {
  if (!on_runtime_worker()) return false;
  PLOXA_ERROR(kLogTarget, "{} called on a runtime worker thread, which must not block",
              export_name);
  return true;
}

void log_unexpected(std::string_view export_name, std::string_view what) noexcept {
  // Logging can itself throw, and an exception leaving this noexcept function would terminate the
  // process.
  try {
    PLOXA_ERROR(kLogTarget, "{} failed unexpectedly: {}", export_name, what);
  } catch (...) {
  }
}

}  // namespace ploxa::native::ffi
