// The renderer commands: register the host's audio or video renderer for a participant's
// track in the call's registry. Each answers its real outcome: refused without a delegate,
// for a tag of the other media kind, or when the call manager never answered.
#include "renderers.h"
#include "args.h"
#include "ploxa/call_manager/participants/set_audio_renderer.h"
#include "ploxa/call_manager/participants/set_video_renderer.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/host_values/host_values.h"
#include "ploxa/native/participant_renderer.h"
#include "request.h"

namespace ploxa::native::ffi {

namespace cm_events = call_manager::events;
using common_utils::errors::CallError;
using common_utils::errors::OperationInterrupted;
using core_types::MediaTag;

// Used by both commands whenever frame_delegate finds nothing, which includes a delegate installed
// without an event callback.
inline constexpr std::string_view kNoDelegate =
    "Cannot set a renderer before a delegate with an event callback is installed";

// Two names have fixed tags: microphone maps to camera_audio and screenAudio to screen_audio.
// Anything else becomes a tag of that name, so this function never fails. The comparison is exact:
// Microphone with a capital is not the built-in source. Whether the tag can carry audio is decided
// later, in set_audio_renderer.
MediaTag audio_source_tag(const std::string& source) {
  if (source == "microphone") return MediaTag::camera_audio();
  if (source == "screenAudio") return MediaTag::screen_audio();
  return MediaTag::tag(source);
}

// The video twin of the mapping above: camera and screenVideo are fixed, and any other name,
// including the audio ones, goes through MediaTag::tag for renders_video to judge later.
MediaTag video_source_tag(const std::string& source) {
  if (source == "camera") return MediaTag::camera_video();
  if (source == "screenVideo") return MediaTag::screen_video();
  return MediaTag::tag(source);
}

// Checks run in a fixed order, and the first failure is the one reported: null participant, null
// source, sample rate, then the participant id's form. check_sample_rate returns the refusal text,
// so a filled result means the rate is bad.
ArgResult<AudioRendererArgs> read_audio_renderer_args(const std::optional<std::string>& participant,
                                                      const std::optional<std::string>& source,
                                                      std::uint32_t sample_rate) {
  if (!participant) return arg_error("participant_id can't be null");
  if (!source) return arg_error("audio_source can't be null");
  // A rate the engine cannot convert to would register a renderer that never hears anything.
  if (auto refused = host_values::check_sample_rate(sample_rate)) return arg_error(*refused);
  MediaTag tag = audio_source_tag(*source);
  auto peer = read_participant_id(*participant);
  if (!peer) return common_utils::errors::fail(peer.error());
  return AudioRendererArgs{std::move(peer).value(), std::move(tag), sample_rate};
}

// Same order of checks as for audio, with the color format in place of the rate. The format is
// read before the participant id, so if both are bad the host is told about the format.
ArgResult<VideoRendererArgs> read_video_renderer_args(const std::optional<std::string>& participant,
                                                      const std::optional<std::string>& source,
                                                      const std::optional<std::string>& format) {
  if (!participant) return arg_error("participant_id can't be null");
  if (!source) return arg_error("video_source can't be null");
  if (!format) return arg_error("color_format can't be null");
  MediaTag tag = video_source_tag(*source);
  // Empty for a name it does not know; the refusal then quotes the host's own text.
  auto color = devices::color_format_from_str(*format);
  if (!color) return arg_error(fmt::format("invalid color_format given: {}", *format));
  auto peer = read_participant_id(*participant);
  if (!peer) return common_utils::errors::fail(peer.error());
  return VideoRendererArgs{std::move(peer).value(), std::move(tag), *color};
}

namespace {

// The delegate frames go to, when one with an event callback is installed.
std::optional<PloxaCallClientDelegate> frame_delegate(const CallClient& client) {
  const auto& delegate = client.delegate();
  // A delegate without on_event counts as none. The result is a copy, so the command goes on with
  // one delegate even if the client's is replaced meanwhile.
  if (!delegate || delegate->on_event == nullptr) return std::nullopt;
  return delegate;
}

// The renderer's frames reach the host only while the client's gate is open, and each one
// counts as a host callback under way until it returns.
template <class Callback>
Callback through_gate(std::shared_ptr<HostGate> gate, std::string_view callback,
                      const core_types::PeerId& peer, Callback inner) {
  // The lambda shares ownership of the gate, so the gate lives as long as the frame callback does.
  // The participant id is copied as text, but callback stays a string view and must point at
  // lasting text, such as the literals both callers pass. The auto frame parameter lets one
  // wrapper serve audio and video.
  return [gate = std::move(gate), callback, participant = peer.to_string(),
          inner = std::move(inner)](call_manager::RendererId id, auto frame) {
    // Must be a named local: it marks the host call as under way until the lambda returns. A
    // temporary would end before inner runs, and the gate would no longer count the frame being
    // delivered.
    const auto running = RunningHostCall::start(*gate, callback, participant, id.id);
    // With the gate closed the frame is dropped without a word to the host.
    if (!running) return;
    inner(id, std::move(frame));
  };
}

// Turns the call manager's reply into the command's answer. The error's detail goes only to the
// log; the host sees a plain OperationInterrupted whatever the cause.
CommandAnswer registered(const call_manager::Answer<call_manager::Unit>& answer,
                         std::string_view kind) {
  if (answer.ok()) return CommandAnswer::success();
  PLOXA_ERROR(kLogTarget, "Set {} renderer interrupted: {}", kind,
              call_manager::debug_string(answer.error()));
  return CommandAnswer::failure(CallError(OperationInterrupted{}));
}

// Checks come in two stages. Argument form is judged at once on the caller's side; the delegate
// and the media kind are judged later, when the command runs with the CallClient.
void set_audio_renderer(PloxaCallClient* client, std::uint64_t request_id,
                        std::uint64_t renderer_id, const char* participant_arg,
                        const char* source_arg, std::uint32_t sample_rate) {
  common_utils::log::SpanGuard guard(client->span);
  auto participant = read_text(participant_arg);
  auto source = read_text(source_arg);
  log_api_call(false, "set_participant_audio_renderer",
               {ApiArg::of(renderer_id), ApiArg::of(participant), ApiArg::of(source)});
  CallClientRequestResponder responder("setParticipantAudioRenderer", request_id, client->emitter);
  auto args = read_audio_renderer_args(participant, source, sample_rate);
  if (!args) return std::move(responder).respond_with_error_msg(args.error());
  // The command captures the gate and the parsed arguments, not the client pointer or the host's
  // strings, as it may run after this function has returned. Captures live in the lambda object,
  // not in the coroutine frame, so whoever runs the command must keep the lambda alive while the
  // coroutine uses them.
  send_loop_command(
      *client, std::move(responder),
      [renderer_id, gate = client->gate,
       args = std::move(args).value()](CallClient& c) -> boost::asio::awaitable<CommandAnswer> {
        // Looked up when the command runs, not when the host made the call, so the delegate
        // installed by then is the one that counts.
        auto delegate = frame_delegate(c);
        if (!delegate) co_return CommandAnswer::failure(std::string(kNoDelegate));
        // This is where a source name of the wrong kind is caught, since audio_source_tag accepts
        // every name. It comes after the delegate check, so with both wrong the host hears about
        // the delegate.
        if (!renders_audio(args.media_tag)) {
          co_return CommandAnswer::failure(fmt::format("unable to render audio from {} for peer {}",
                                                       args.media_tag.to_string(),
                                                       args.peer_id.to_string()));
        }
        // A named event: GCC 12 copies a temporary in a co_await expression bytewise.
        cm_events::CallManagerEventSetParticipantAudioRenderer event{
            renderer_id, args.peer_id, args.media_tag, args.sample_rate,
            std::make_shared<AudioFrameCallback>(
                through_gate(gate, "on_audio_data", args.peer_id,
                             make_audio_frame_callback(*delegate, args.peer_id)))};
        // The coroutine suspends here until the call manager replies, so success is reported only
        // after the renderer's event has been answered.
        auto answer = co_await c.call_manager()->post_and_wait_async(std::move(event));
        co_return registered(answer, "audio");
      });
}

void set_video_renderer(PloxaCallClient* client, std::uint64_t request_id,
                        std::uint64_t renderer_id, const char* participant_arg,
                        const char* source_arg, const char* format_arg) {
  common_utils::log::SpanGuard guard(client->span);
  auto participant = read_text(participant_arg);
  auto source = read_text(source_arg);
  auto format = read_text(format_arg);
  CallClientRequestResponder responder("setParticipantVideoRenderer", request_id, client->emitter);
  // Null, format and id errors are answered from here, before anything is sent to the loop.
  auto args = read_video_renderer_args(participant, source, format);
  if (!args) return std::move(responder).respond_with_error_msg(args.error());
  send_loop_command(
      *client, std::move(responder),
      [renderer_id, gate = client->gate,
       args = std::move(args).value()](CallClient& c) -> boost::asio::awaitable<CommandAnswer> {
        auto delegate = frame_delegate(c);
        if (!delegate) co_return CommandAnswer::failure(std::string(kNoDelegate));
        // Mirrors the audio check: a custom tag is allowed through only if renders_video accepts
        // it.
        if (!renders_video(args.media_tag)) {
          co_return CommandAnswer::failure(fmt::format("unable to render video from {} for peer {}",
                                                       args.media_tag.to_string(),
                                                       args.peer_id.to_string()));
        }
        // A named local for the same reason as the audio event. The color format is not part of
        // the event: it goes into the frame callback, whereas the audio sample rate travels in the
        // event itself.
        cm_events::CallManagerEventSetParticipantVideoRenderer event{
            renderer_id, args.peer_id, args.media_tag,
            std::make_shared<VideoFrameCallback>(through_gate(
                gate, "on_video_frame", args.peer_id,
                make_video_frame_callback(*delegate, args.peer_id, args.color_format)))};
        auto answer = co_await c.call_manager()->post_and_wait_async(std::move(event));
        co_return registered(answer, "video");
      });
}

}  // namespace
}  // namespace ploxa::native::ffi

using namespace ploxa::native::ffi;

extern "C" {

// request_id names the answer to this one call, while renderer_id is registered with the track.
// Both are passed on as 64-bit integers, so swapping them would still compile; keep the order when
// changing the signature.
void ploxa_core_call_client_set_participant_audio_renderer(
    PloxaCallClient* client, PloxaRequestId request_id, uint64_t renderer_id,
    const char* participant_id, const char* audio_source, uint32_t sample_rate) {
  if (client == nullptr) return;
  guarded_void("ploxa_core_call_client_set_participant_audio_renderer", [&] {
    set_audio_renderer(client, request_id, renderer_id, participant_id, audio_source, sample_rate);
  });
}

void ploxa_core_call_client_set_participant_video_renderer(
    PloxaCallClient* client, PloxaRequestId request_id, uint64_t renderer_id,
    const char* participant_id, const char* video_source, const char* color_format) {
  // As with the audio export, no client means no emitter, so the request gets no answer.
  if (client == nullptr) return;
  guarded_void("ploxa_core_call_client_set_participant_video_renderer", [&] {
    set_video_renderer(client, request_id, renderer_id, participant_id, video_source, color_format);
  });
}

}  // extern "C"
