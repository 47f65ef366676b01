// The call manager's SFU request emitter: SFU requests and signals from the call manager's
// handlers go onto the signalling client's serial send queue with a waiter, and every answer
// comes back to the call manager.
//
// `SfuRequestEmitter` implements the call manager's `ExternalSfuEmitter`. A request with an
// answer gets its time-out from the request's own table when the handler gives none
// ("recv-track" 15 s; "set-consumer-layers" and the start requests of dial-out,
// transcription, cloud and raw-track recording 20 s; otherwise the client's 10 s). Its waiter
// holds only a weak handle on the call manager: an answer for a call manager that has ended
// is dropped with the handler's continuation, so a responder inside it answers cancelled.
// A signal is one of the signalling client's own records: it is queued as it is, with its
// sender, and a failed send is logged as "Failed to send SFU message ({}): {}". Sending never
// waits; the waiters run on the signalling client's side.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ploxa/call_manager/actor/emitters.h"
#include "ploxa/soup/signalling/send_queue.h"

namespace ploxa::native {

// Logs "Failed to send SFU message ({label}): {error}" on failure: the waiter of requests and
// signals whose answer nobody reads.
soup::signalling::SoupSendWaiterPtr sfu_send_error_logger(std::string label);

// The time-out a request is sent with: the handler's, else the request's own when it has
// one, else none (the signalling client's default).
std::optional<common_utils::timers::Duration> sfu_request_timeout(
    const soup::messages::SoupRequest& request,
    std::optional<common_utils::timers::Duration> given);

// Routes the outcome to `on_answer` while the call manager exists; otherwise drops both.
soup::signalling::SoupResponseWaiterPtr call_manager_response_waiter(
    std::weak_ptr<call_manager::CallManager> call_manager,
    call_manager::UniqueFunction<void(call_manager::SfuResponse)> on_answer);

class SfuRequestEmitter final : public call_manager::ExternalSfuEmitter {
 public:
  // Starts the send queue's loop; needs the async runtime current on the calling thread.
  explicit SfuRequestEmitter(soup::signalling::SoupSignalling signalling);

  void set_call_manager(std::weak_ptr<call_manager::CallManager> call_manager) override;
  void send_signal(call_manager::Signal signal, std::string description,
                   core_types::PeerId from) override;
  void send_and_log_failure(std::string label, soup::messages::SoupRequest request) override;
  void send_and_wait_sent(soup::messages::SoupRequest request,
                          call_manager::UniqueFunction<void(
                              common_utils::errors::Result<void, call_manager::SignallingError>)>
                              on_sent) override;
  void send_with_response(
      soup::messages::SoupRequest request, std::optional<common_utils::timers::Duration> timeout,
      call_manager::UniqueFunction<void(call_manager::SfuResponse)> on_answer) override;

 private:
  soup::signalling::SoupSendQueue queue_;
  std::mutex mutex_;  // guards call_manager_
  std::optional<std::weak_ptr<call_manager::CallManager>> call_manager_;
};

}  // namespace ploxa::native
