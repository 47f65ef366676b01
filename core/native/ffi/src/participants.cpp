// The participant getters: the participant table, the active speaker and the counts, read
// from the call manager, at once unless requests wait in the loop ahead of them (a join
// waiting on the server holds none of them). What cannot be answered or written is logged
// and answered with NULL; nothing here stops the process.
#include "ploxa/call_manager/participants/participants.h"
#include "getter.h"
#include "ploxa/call_manager/participants/active_speaker.h"
#include "ploxa/call_manager/participants/participant_count.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/common_utils/runtime/oneshot.h"
#include "ploxa/core_types/participant_json.h"
#include "request.h"

namespace ploxa::native::ffi {
namespace {

namespace cm = call_manager;
using core_types::participant::CallParticipants;
using core_types::participant::Participant;

// The lambda given to ask_now yields an empty optional, so when that is the answer the host gets
// NULL, not an empty table.
char* participants(PloxaCallClient* client) {
  common_utils::log::SpanGuard guard(client->span);
  auto answer = ask_now<cm::events::CallManagerEventGetterParticipants, CallParticipants>(
      client, "ploxa_core_call_client_participants", "participants",
      [] { return std::optional<CallParticipants>(); });
  if (!answer) return nullptr;
  try {
    // as_user_facing_text already returns text while render_json takes a JSON value, so this
    // getter has its own catch to turn a JSON failure into a log line and NULL.
    return to_host_text(core_types::participant::as_user_facing_text(*answer));
  } catch (const nlohmann::json::exception& e) {
    PLOXA_ERROR(kLogTarget, "Could not get {}: {}", "participants", e.what());
    return nullptr;
  }
}

// Two optionals are nested here. An empty outer one means there was no answer and gives NULL; a
// filled outer one around an empty inner one means nobody is the active speaker and gives the JSON
// text null. The lambda builds the second kind, so it reports no speaker, not a failure.
char* active_speaker(PloxaCallClient* client) {
  common_utils::log::SpanGuard guard(client->span);
  using Speaker = std::optional<Participant>;
  auto answer = ask_now<cm::events::CallManagerEventGetterActiveSpeaker, Speaker>(
      client, "ploxa_core_call_client_active_speaker", "active speaker",
      [] { return std::optional<Speaker>(Speaker()); });
  if (!answer) return nullptr;
  // Must come after the check above, because it dereferences the outer optional; the double
  // dereference below needs both levels filled.
  if (!*answer) return to_host_text("null");
  return render_json(core_types::participant::as_user_facing(**answer), "active speaker");
}

char* participant_counts(PloxaCallClient* client) {
  common_utils::log::SpanGuard guard(client->span);
  auto answer = ask_now<cm::events::CallManagerEventGetterParticipantCount, cm::ParticipantCounts>(
      client, "ploxa_core_call_client_participant_counts", "participant counts",
      [] { return std::optional<cm::ParticipantCounts>(); });
  if (!answer) {
    PLOXA_ERROR(kLogTarget, "Got error receiving participant counts: {}", "Cancelled");
    return nullptr;
  }
  // fmt writes a doubled brace as one literal brace, so present 3 and hidden 1 give
  // {"present":3,"hidden":1}.
  return to_host_text(
      fmt::format(R"({{"present":{},"hidden":{}}})", answer->present, answer->hidden));
}

}  // namespace

// Unlike the getters above, this has external linkage; active_speaker can call it before this
// point because an included header declares it.
char* render_json(const nlohmann::json& value, std::string_view what) {
  try {
    // dump throws a type_error when a string in the value is not valid UTF-8; the catch turns that
    // into NULL.
    return to_host_text(value.dump());
  } catch (const nlohmann::json::exception& e) {
    PLOXA_ERROR(kLogTarget, "Could not get {}: {}", what, e.what());
    return nullptr;
  }
}

}  // namespace ploxa::native::ffi

using namespace ploxa::native::ffi;

extern "C" {

char* ploxa_core_call_client_participants(PloxaCallClient* client) {
  // Tested before the lambda runs, since the getter reads client->span first of all.
  if (client == nullptr) return nullptr;
  // The cast gives the fallback the lambda's own return type, char*; a bare nullptr would have the
  // type std::nullptr_t.
  return guarded("ploxa_core_call_client_participants", static_cast<char*>(nullptr),
                 [&] { return participants(client); });
}

char* ploxa_core_call_client_active_speaker(PloxaCallClient* client) {
  if (client == nullptr) return nullptr;
  return guarded("ploxa_core_call_client_active_speaker", static_cast<char*>(nullptr),
                 [&] { return active_speaker(client); });
}

char* ploxa_core_call_client_participant_counts(PloxaCallClient* client) {
  if (client == nullptr) return nullptr;
  return guarded("ploxa_core_call_client_participant_counts", static_cast<char*>(nullptr),
                 [&] { return participant_counts(client); });
}

}  // extern "C"
