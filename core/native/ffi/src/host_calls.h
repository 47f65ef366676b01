// The host's callbacks under way (on_event, on_audio_data, on_video_frame), process-wide, and
// each client's gate to them. A destroy that gives up on a client closes its gate: nothing more
// reaches the host for it. The context's end waits a bounded time for the calls still under
// way and names the one that did not return.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ploxa::native::ffi {

// One client's door to the host; its state is kept under the registry's lock.
struct HostGate {
  bool closed = false;
};

// A host callback from just before it is made until it has returned.
class RunningHostCall {
 public:
  // Empty when the gate is closed: the callback must not be made. `callback` is a static
  // name; `detail` (an event's description, a participant id) outlives the call.
  static std::optional<RunningHostCall> start(const HostGate& gate, std::string_view callback,
                                              const std::string& detail,
                                              std::optional<std::uint64_t> renderer_id = {});
  RunningHostCall(RunningHostCall&& other) noexcept;
  RunningHostCall& operator=(RunningHostCall&&) = delete;
  RunningHostCall(const RunningHostCall&) = delete;
  ~RunningHostCall();

 private:
  explicit RunningHostCall(std::uint64_t id) : id_(id) {}
  std::uint64_t id_ = 0;  // 0 once moved from
};

// One stated wait per callback, however many waits meet it: the first wait that finds a call
// under way (of `gate`'s client, or any with none) gives it up at `proposed`; later waits
// share that deadline. Answers when the waiter gives up: the latest deadline of the calls it
// found, or `proposed` when it found none.
std::chrono::steady_clock::time_point shared_deadline(
    std::chrono::steady_clock::time_point proposed, const HostGate* gate = nullptr);
// Closes the gate and names its call still under way (empty when none).
std::string close_host_gate(HostGate& gate);
// Waits until no host callback is under way or `deadline` has passed; names one still under
// way (empty when none).
std::string wait_for_host_calls(std::chrono::steady_clock::time_point deadline);

}  // namespace ploxa::native::ffi
