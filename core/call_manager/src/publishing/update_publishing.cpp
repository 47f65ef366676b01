/*
 * Merges a publishing update into the stored settings, queues the input update that goes with it,
 * and tells the host if anything changed. The caller's answer is shared between the input part and
 * a refusal, which the send functions find through state.publishing_refusal and call when a
 * producer fails. A refusal posts the earlier settings as a new update and fails the request.
 */
#include "ploxa/call_manager/publishing/update_publishing.h"

#include <atomic>
#include <functional>
#include <memory>

#include "ploxa/api_settings/publishing/encodings_processing.h"
#include "ploxa/call_manager/common/host_events.h"
#include "ploxa/call_manager/input/local_tracks.h"

namespace ploxa::call_manager::events {

namespace {

using Whole = CallManagerEventResponderAllParts<api_settings::PloxaPublishingSettings>;
using Refusal = std::function<void(common_utils::errors::StreamError)>;

// Settings a producer refused were never applied: the settings stored before come back
// (posted ahead of the answer, so a getter after it sees them), and the update fails.
std::shared_ptr<const Refusal> refusal_of(const CallManagerState& state,
                                          std::shared_ptr<Whole> whole,
                                          api_settings::PloxaPublishingSettings previous) {
  // Shared by all callers of the refusal: if the camera's audio and video are both refused, the
  // first restores the settings and answers, and the second does nothing.
  auto once = std::make_shared<std::atomic<bool>>(false);
  return std::make_shared<const Refusal>([helper = state.event_helper, whole = std::move(whole),
                                          previous = std::move(previous),
                                          once](common_utils::errors::StreamError error) {
    if (once->exchange(true)) return;
    helper.post(CallManagerEventResponder<CallManagerEventUpdatePublishing::Output>::ignore(),
                CallManagerEventUpdatePublishing{std::nullopt, previous});
    whole->respond_err(common_utils::errors::CallError(common_utils::errors::InputsError(
        common_utils::errors::InputsError::Stream{std::move(error)})));
  });
}

}  // namespace

void CallManagerEventUpdatePublishing::on_handle(CallManagerEventUpdatePublishing event,
                                                 CallManagerState& state,
                                                 CallManagerEventResponder<Output> responder) {
  using common_utils::errors::CallError;
  const auto previous = state.publishing;
  auto effective =
      api_settings::process_publishing_settings(previous.merge_with(event.new_publish_settings));
  auto all_parts = CallManagerEventResponderAllParts<api_settings::PloxaPublishingSettings>::create(
      std::move(responder), effective);
  // Stored before any producer has accepted them, since the send functions read the settings from
  // here.
  state.publishing = effective;
  // Compared after merging and processing, so a request that only repeats the stored values does
  // not count as a change.
  const bool changed = !(effective == previous);
  auto refusal = refusal_of(state, all_parts, previous);
  // The state does not keep the refusal alive: it lives as long as the input part's callback or a
  // track's failure handler holds it, and later sends find none.
  state.publishing_refusal = refusal;
  // The input part answers through the shared record: its failure, or nothing on success.
  // It holds the refusal until the producers were given the settings.
  auto inputs_part = CallManagerEventResponder<InputsOutcome>::callback(
      [all_parts, refusal](Answer<InputsOutcome> answer) mutable {
        if (!answer.ok()) {
          all_parts->respond_err(CallError(CallError::OperationInterrupted{}));
        } else if (!answer.value().ok()) {
          all_parts->respond_err(CallError(CallError::Inputs{std::move(answer).value().error()}));
        }
      });
  input::queue_inputs_update(state, std::move(event.new_input_settings),
                             input::current_input_settings_default_dependencies(state), changed,
                             false, std::move(inputs_part));
  // Without a change the host hears nothing, though the input update above is queued all the same.
  if (changed) host_events::publishing_updated(state.event_emitter, effective);
}

}  // namespace ploxa::call_manager::events
