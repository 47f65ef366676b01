// The custom track commands: add, replace or remove a track the host made from a custom
// source, under a name of its choice; answered when the call manager has applied the
// inputs update they cause, without holding the request loop.
#include "custom_tracks.h"

#include "host_objects.h"
#include "ploxa/call_manager/input/custom_audio_track_create_or_update.h"
#include "ploxa/call_manager/input/custom_audio_track_remove.h"
#include "ploxa/call_manager/input/custom_video_track_create_or_update.h"
#include "ploxa/call_manager/input/custom_video_track_remove.h"
#include "request.h"

namespace ploxa::native::ffi {

namespace cm_events = call_manager::events;

namespace {
// The lower-case word goes into both the log names and the error texts, which keeps the two kinds'
// messages alike apart from this one word.
std::string_view kind_word(TrackKind kind) {
  return kind == TrackKind::Audio ? "audio" : "video";
}
}  // namespace

// Only a null name is refused here. An empty string is a present value and passes through
// unchanged, so any further rule on names lies with whoever receives the event.
ArgResult<std::string> read_custom_track_name(TrackKind kind,
                                              const std::optional<std::string>& name) {
  if (!name) return arg_error(fmt::format("Custom {} track name was null", kind_word(kind)));
  return *name;
}

// With both arguments null the host hears about the pointer: for audio, "Custom audio track
// pointer was null". Changing the order of the checks would change which message such a call gets.
ArgResult<CustomTrackArgs> read_custom_track_args(TrackKind kind,
                                                  const std::optional<std::string>& name,
                                                  void* track) {
  auto* object = host_object<webrtc::MediaStreamTrackInterface>(track);
  if (object == nullptr) {
    return arg_error(fmt::format("Custom {} track pointer was null", kind_word(kind)));
  }
  auto checked = read_custom_track_name(kind, name);
  // The error is wrapped again because the two results carry different value types: a string
  // there, CustomTrackArgs here.
  if (!checked) return common_utils::errors::fail(checked.error());
  // retain comes last, after both checks have passed, so the early returns have no reference to
  // give back. From here the returned struct owns it.
  return CustomTrackArgs{std::move(checked).value(), webrtc::MediaStreamTrack::retain(object)};
}

// Keeps "not given" apart from false, so that the caller picks the default: 0 gives false, 1 gives
// true, and 2 or -1 gives nullopt.
std::optional<bool> ignore_audio_level_arg(std::int32_t value) {
  if (value == 0) return false;
  if (value == 1) return true;
  return std::nullopt;
}

namespace {

using Action = call_manager::CustomTrackCreateOrUpdate;

// Shared by the four add and update exports. The action and kind choose the log name, the
// responder's name and the event type; the argument checks are the same for all four. A refused
// argument is answered through the responder and nothing is posted.
void create_or_update(PloxaCallClient* client, std::uint64_t request_id, TrackKind kind,
                      Action action, const char* name_arg, void* track,
                      std::optional<std::int32_t> ignore_audio_level) {
  const bool create = action == Action::Create;
  const bool audio = kind == TrackKind::Audio;
  // A named local, so the client's span covers the logging and the posting below until the
  // function returns.
  common_utils::log::SpanGuard guard(client->span);
  // Read before the logging because the name is part of the logged call. A null name is logged
  // too, and refused only further down.
  auto name = read_text(name_arg);
  log_api_call(false, fmt::format("{}_custom_{}_track", create ? "add" : "update", kind_word(kind)),
               {ApiArg::of(name)});
  // Built before the arguments are checked, since a bad argument is reported through it under the
  // same request id as a success. Answering or posting consumes it by move, so each path uses it
  // once and then returns.
  CallClientRequestResponder responder(
      audio ? (create ? "addCustomAudioTrack" : "updateCustomAudioTrack")
            : (create ? "addCustomVideoTrack" : "updateCustomVideoTrack"),
      request_id, client->emitter);
  auto args = read_custom_track_args(kind, name, track);
  if (!args) return std::move(responder).respond_with_error_msg(args.error());
  // -1 stands in for an absent value because ignore_audio_level_arg maps it to nullopt, which the
  // last value_or turns into false. So 1 gives true, while 0, 7 and an absent value all give
  // false.
  if (audio) {
    // The call manager's event has no "not given": it stands for false.
    return post_later(*client, std::move(responder),
                      cm_events::CallManagerEventCustomAudioTrackCreateOrUpdate{
                          action, std::move(args.value().name), std::move(args.value().track),
                          ignore_audio_level_arg(ignore_audio_level.value_or(-1)).value_or(false)},
                      kAnswerWithoutValue);
  }
  // The video event has no audio level field, so ignore_audio_level is not looked at on this path;
  // the video exports pass nullopt for it.
  post_later(*client, std::move(responder),
             cm_events::CallManagerEventCustomVideoTrackCreateOrUpdate{
                 action, std::move(args.value().name), std::move(args.value().track)},
             kAnswerWithoutValue);
}

// Needs only the name, so no track pointer is read and no reference is taken. Whether a track of
// that name exists is not checked here: the event is posted for any name that is not null.
void remove(PloxaCallClient* client, std::uint64_t request_id, TrackKind kind,
            const char* name_arg) {
  const bool audio = kind == TrackKind::Audio;
  common_utils::log::SpanGuard guard(client->span);
  auto name = read_text(name_arg);
  log_api_call(false, fmt::format("remove_custom_{}_track", kind_word(kind)), {ApiArg::of(name)});
  // Comes before the name check for the same reason as in create_or_update: the refusal is sent
  // through it.
  CallClientRequestResponder responder(audio ? "removeCustomAudioTrack" : "removeCustomVideoTrack",
                                       request_id, client->emitter);
  auto checked = read_custom_track_name(kind, name);
  if (!checked) return std::move(responder).respond_with_error_msg(checked.error());
  if (audio) {
    // The return keeps the audio path from falling through to the video event below, by which
    // point the responder and the name have been moved from.
    return post_later(*client, std::move(responder),
                      cm_events::CallManagerEventCustomAudioTrackRemove{std::move(checked).value()},
                      kAnswerWithoutValue);
  }
  post_later(*client, std::move(responder),
             cm_events::CallManagerEventCustomVideoTrackRemove{std::move(checked).value()},
             kAnswerWithoutValue);
}

}  // namespace
}  // namespace ploxa::native::ffi

using namespace ploxa::native::ffi;
using Action = ploxa::call_manager::CustomTrackCreateOrUpdate;

extern "C" {

void ploxa_core_call_client_add_custom_video_track(PloxaCallClient* client,
                                                   PloxaRequestId request_id, const char* name,
                                                   void* track) {
  // Checked before anything else because the work reads the client's span and emitter. With no
  // client there is no emitter to answer through, so this request id gets no reply.
  if (client == nullptr) return;
  guarded_void("ploxa_core_call_client_add_custom_video_track", [&] {
    create_or_update(client, request_id, TrackKind::Video, Action::Create, name, track,
                     std::nullopt);
  });
}

void ploxa_core_call_client_update_custom_video_track(PloxaCallClient* client,
                                                      PloxaRequestId request_id, const char* name,
                                                      void* track) {
  if (client == nullptr) return;
  guarded_void("ploxa_core_call_client_update_custom_video_track", [&] {
    create_or_update(client, request_id, TrackKind::Video, Action::Update, name, track,
                     std::nullopt);
  });
}

void ploxa_core_call_client_remove_custom_video_track(PloxaCallClient* client,
                                                      PloxaRequestId request_id, const char* name) {
  if (client == nullptr) return;
  guarded_void("ploxa_core_call_client_remove_custom_video_track",
               [&] { remove(client, request_id, TrackKind::Video, name); });
}

// The level flag crosses the C interface as an integer and is passed on as it came;
// create_or_update interprets it, and a value other than 0 or 1 is not an error but counts as
// false.
void ploxa_core_call_client_add_custom_audio_track(PloxaCallClient* client,
                                                   PloxaRequestId request_id, const char* name,
                                                   void* track, int32_t ignore_audio_level) {
  if (client == nullptr) return;
  guarded_void("ploxa_core_call_client_add_custom_audio_track", [&] {
    create_or_update(client, request_id, TrackKind::Audio, Action::Create, name, track,
                     ignore_audio_level);
  });
}

// Takes the same path as the add export and differs only in Action::Update, which changes the
// logged name, the responder's name and the action inside the event.
void ploxa_core_call_client_update_custom_audio_track(PloxaCallClient* client,
                                                      PloxaRequestId request_id, const char* name,
                                                      void* track, int32_t ignore_audio_level) {
  if (client == nullptr) return;
  guarded_void("ploxa_core_call_client_update_custom_audio_track", [&] {
    create_or_update(client, request_id, TrackKind::Audio, Action::Update, name, track,
                     ignore_audio_level);
  });
}

void ploxa_core_call_client_remove_custom_audio_track(PloxaCallClient* client,
                                                      PloxaRequestId request_id, const char* name) {
  if (client == nullptr) return;
  guarded_void("ploxa_core_call_client_remove_custom_audio_track",
               [&] { remove(client, request_id, TrackKind::Audio, name); });
}

}  // extern "C"
