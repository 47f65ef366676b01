/*
 * Creates, updates, pauses, resumes and closes the producers that send local media, and keeps the
 * SFU in step with them. A SendTrack action first makes sure there is a send transport, then
 * either updates the producer its tag already has or creates one through produce, which runs the
 * blocking library call on a separate thread. state.producers, keyed by media tag, is the record
 * the other actions work on. state.send_exchange carries the paused flag into a produce and the
 * reason for a failure back out, so it has to be prepared before the library is called.
 */
#include "ploxa/soup/media/producers.h"

#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "ploxa/api_settings/helpers/json_api_error.h"
#include "ploxa/common_utils/fatal.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/common_utils/log/span.h"
#include "ploxa/common_utils/runtime/oneshot.h"
#include "ploxa/common_utils/runtime/owned_threads.h"
#include "ploxa/core_types/soup_types_json.h"
#include "ploxa/soup/media/send_transport.h"
#include "ploxa/soup/messages/soup_response.h"
#include "ploxa/wire_json/wire_json.h"
#include "send_log.h"

namespace ploxa::soup::media {
namespace {

using common_utils::errors::fail;
using common_utils::log::Level;
using core_types::MediaTag;
using core_types::signalling::SignallingError;
using E = MediasoupManagerError;

// Writes an optional for the log, with `form` turning the value into text: a flag holding true
// becomes Some(true), an empty one None.
template <class T, class F>
std::string optional_debug(const std::optional<T>& value, F form) {
  return value ? fmt::format("Some({})", form(*value)) : std::string("None");
}

std::string track_debug(const webrtc::MediaStreamTrack& track) {
  return fmt::format("MediaStreamTrack {{ id: \"{}\", kind: \"{}\" }}", track->id(), track->kind());
}

std::string id_debug(const mediasoupclient::native::NativeResult<std::string>& id) {
  return id ? fmt::format("Ok(\"{}\")", *id) : fmt::format("Err({})", debug_of(id.error()));
}

// The SFU's answer to a producer request, read as `Answer`.
template <class Answer>
boost::asio::awaitable<common_utils::errors::Result<Answer, SignallingError>> ask(
    MediaSignalling& signalling, SoupRequest request) {
  // No timeout is passed, so how long this may wait is left to the signalling behind the
  // interface.
  auto answer = co_await signalling.send_with_response(std::move(request), std::nullopt);
  if (!answer) co_return fail(std::move(answer).error());
  auto record = wire_json::from_value<Answer>(answer->msg_data);
  // An answer that arrives but doesn't fit `Answer` is reported as a signalling error as well, so
  // callers have a single error type to handle.
  if (!record) {
    co_return fail(SignallingError::response_deserialization_failed(
        core_types::signalling::json_error(record.error())));
  }
  co_return std::move(record).value();
}

// The SFU half of pausing or resuming a producer.
template <class Answer, class Request>
boost::asio::awaitable<ManagerResult<void>> tell_sfu(MediasoupManagerState& state,
                                                     const MediaTag& tag, mc::Producer& producer,
                                                     std::string_view done,
                                                     std::string_view refused) {
  // The producer is needed just for its id, before the request goes out. After the wait this
  // coroutine reads only the tag, so the tag has to live until the answer is in, while the
  // producer's map entry need not.
  auto id = producer.id();
  if (!id) co_return fail(E::InternalMediaSoupClientError{std::move(id).error()});
  SoupRequest request = Request{std::move(id).value()};
  auto answer = co_await ask<Answer>(*state.signalling, std::move(request));
  if (!answer) co_return fail(E::SignallingError{std::move(answer).error()});
  // The error field may be present and hold JSON null, which counts as success.
  if (answer->error && !answer->error->is_null()) {
    PLOXA_ERROR(kManagerLogTarget, "Failed to {} producer for {}: {}", refused, tag.to_string(),
                api_settings::helpers::debug_json(*answer->error));
    // The SFU's own error text goes to the log alone; the caller learns no more than that the
    // server refused.
    co_return fail(E::ServerError{});
  }
  PLOXA_DEBUG(kManagerLogTarget, "producer successfully {} server side {}", done, tag.to_string());
  co_return ManagerResult<void>();
}

// SendTrack for a tag that already has a producer: a new track, and the settings and the
// paused state brought in line.
boost::asio::awaitable<ManagerResult<void>> update_producer(MediasoupManagerState& state,
                                                            MediasoupManagerActionSendTrack action,
                                                            mc::Producer& producer) {
  PLOXA_LOG_WITH(Level::Debug, kManagerLogTarget, send_log(), "replacing track for {}",
                 action.media_tag.to_string());
  // Both facts are taken now because the track is moved into replace_track below, and has_track is
  // needed again for the pause at the end.
  const bool has_track = action.track.has_value();
  const bool video = has_track && (*action.track)->media_kind() == webrtc::MediaKind::kVideo;
  producer.replace_track(std::move(action.track));
  // Encodings and the spatial layer are touched for video alone, and not while the adaptive layer
  // processor is enabled. In that case the action's values for them are passed over without an
  // error.
  if (video && !state.adaptive_layer_processor.enabled) {
    PLOXA_INFO(kManagerLogTarget, "setting RTP encoding parameters to {}",
               mediasoupclient::debug_string(action.encodings));
    // A refusal ends the update here: the new track is already in place by then, and the paused
    // state has not been looked at yet.
    auto applied = producer.set_rtp_encoding_parameters(action.encodings);
    if (!applied) co_return fail(E::MediaSoupClientError{std::move(applied).error()});
    if (action.max_spatial_layer) {
      PLOXA_DEBUG(kManagerLogTarget, "setting max spatial layer to {}",
                  mediasoupclient::debug_string(*action.max_spatial_layer));
      producer.set_max_spatial_layer(action.max_spatial_layer->value);
    }
  }
  if (action.paused) co_return co_await pause_producer(state, action.media_tag, !has_track);
  // The SFU is asked to resume only if the producer was paused, so swapping the track of a running
  // producer costs no request.
  if (producer.paused()) co_return co_await resume_producer(state, action.media_tag);
  co_return ManagerResult<void>();
}

// SendTrack for a tag without a producer.
boost::asio::awaitable<ManagerResult<void>> create_producer(
    MediasoupManagerState& state, MediasoupManagerActionSendTrack action,
    std::optional<mediasoupclient::RtpCodecCapability> codec) {
  // With neither a producer nor a track there is nothing to do, and that counts as success.
  // Clearing the track of a tag that never sent is therefore harmless to the caller.
  if (!action.track) co_return ManagerResult<void>();
  const std::string tag = action.media_tag.to_string();
  PLOXA_LOG_WITH(Level::Debug, kManagerLogTarget, send_log(), "track encodings for {}: {}", tag,
                 mediasoupclient::debug_string(action.encodings));
  PLOXA_LOG_WITH(Level::Debug, kManagerLogTarget, send_log(), "track codec options for {}: {}", tag,
                 mc::debug_string(action.codec_options));
  PLOXA_LOG_WITH(Level::Debug, kManagerLogTarget, send_log(), "sending track for {}: {{ {} }}", tag,
                 fmt::format("paused: {}, enabled: {}", action.paused, (*action.track)->enabled()));
  mc::ProducerOptions options;
  // action.track is empty from here on. The log lines above had to read it first, and the trace
  // below reads it from the options instead.
  options.track = std::move(action.track);
  options.encodings = std::move(action.encodings);
  options.codec_options = std::move(action.codec_options);
  options.codec = std::move(codec);
  // These follow mediasoup-client's options: closing the producer or replacing its track doesn't
  // stop the track, and a pause leaves the track's enabled flag alone but takes the track off the
  // RTP sender, so no media goes out. Stopping the track stays with whoever supplied it.
  options.stop_tracks = false;
  options.disable_track_on_pause = false;
  options.zero_rtp_on_pause = true;
  options.app_data = producer_app_data(action.media_tag, action.ignore_audio_level);
  PLOXA_TRACE(kManagerLogTarget,
              "producer options: ProducerOptions {{ track: {}, codec: {}, app_data: {} }}",
              track_debug(*options.track),
              optional_debug(options.codec, [](const auto& c) { return c.mime_type; }),
              options.app_data->dump());

  auto produced = co_await produce(state, std::move(options), action.paused);
  if (!produced) co_return fail(std::move(produced).error());
  mc::Producer producer = std::move(produced).value();
  if (action.max_spatial_layer) producer.set_max_spatial_layer(action.max_spatial_layer->value);
  // Neither branch sends a request, unlike pause_producer and resume_producer, because the paused
  // flag already went along with produce. This brings just the local producer in line.
  if (action.paused) {
    producer.pause();  // the SFU made it paused already ("send-track")
  } else if (producer.paused()) {
    producer.resume();
  }
  PLOXA_LOG_WITH(Level::Debug, kManagerLogTarget, send_log(),
                 "finished setting up producer for {}: {}", tag, id_debug(producer.id()));
  // emplace leaves an existing entry untouched. If the tag had gained a producer while this
  // coroutine waited, the new one would be thrown away without this erase.
  state.producers.erase(action.media_tag);
  state.producers.emplace(action.media_tag, std::move(producer));
  co_return ManagerResult<void>();
}

// The library's produce returns once its produce listener has had the SFU's answers to
// "connect-transport" and "send-track", and those requests run on the runtime's workers. Called
// on a worker, it held that worker until then: two calls of the process producing at once (both
// publishers after a reconnection) held both workers, their requests never ran, and each
// produce failed when its 15 s wait on the connect ran out. It runs on a thread of its own.
boost::asio::awaitable<mediasoupclient::ClientResult<mc::Producer>> produce_off_runtime(
    std::shared_ptr<SendTransport> transport, mc::ProducerOptions options) {
  namespace runtime = common_utils::runtime;
  using Produced = mediasoupclient::ClientResult<mc::Producer>;
  // The channel brings the result from the new thread back to this coroutine, which is suspended
  // rather than blocking its worker in the meantime.
  auto [sender, produced] = runtime::oneshot::channel<std::shared_ptr<Produced>>();
  // Shared: a std::function is copied, and the sender and the options can only move.
  auto done =
      std::make_shared<runtime::oneshot::Sender<std::shared_ptr<Produced>>>(std::move(sender));
  auto given = std::make_shared<mc::ProducerOptions>(std::move(options));
  runtime::start_owned_thread([transport = std::move(transport), given, done,
                               span = common_utils::log::current_span()]() mutable {
    // The caller's log span doesn't follow onto a new thread by itself, so it is captured outside
    // and entered here for as long as the thread body runs. The optional covers a caller without a
    // span.
    std::optional<common_utils::log::SpanGuard> guard;
    if (span) guard.emplace(span);
    // The options are moved out of their shared holder, so this body can do its work just once.
    auto result = std::make_shared<Produced>(transport->produce(std::move(*given)));
    // Let go of the transport before the caller hears: held here until the thread ended, a
    // transport replaced in the meantime went on living past its replacement and was freed
    // on this thread.
    transport.reset();
    // A receiver gone (its manager torn down) drops the producer here.
    (void)done->send(std::move(result));
  });
  auto result = co_await produced.recv();
  // An empty result means the channel ended with no value sent. That and a null pointer are both
  // reported as a failed produce, so the caller doesn't need to know about the thread.
  if (!result || !result.value()) {
    co_return fail(mediasoupclient::MediaSoupClientError(
        mediasoupclient::MediaSoupClientError::Kind::ProduceFailed));
  }
  co_return std::move(*result.value());
}

}  // namespace

PreferredVideoCodec preferred_video_codec(api_settings::CodecName codec) {
  switch (codec) {
    case api_settings::CodecName::VP8:
      return PreferredVideoCodec::Vp8;
    case api_settings::CodecName::H264:
      return PreferredVideoCodec::H264;
    case api_settings::CodecName::H265:
      return PreferredVideoCodec::H265;
  }
  // Reached only by a value outside the enumerators above, such as a cast integer. Leaving out a
  // default label lets the compiler warn when an enumerator is added and not handled.
  return PreferredVideoCodec::Vp8;
}

std::string_view diagnostic_name(PreferredVideoCodec codec) {
  switch (codec) {
    case PreferredVideoCodec::Vp8:
      return "Vp8";
    case PreferredVideoCodec::H264:
      return "H264";
    case PreferredVideoCodec::H265:
      return "H265";
  }
  return "Vp8";
}

// preferred_codec_capability compares these strings exactly, upper and lower case included, so
// they must be spelled the way the device reports its codecs.
std::string mime_type(PreferredVideoCodec codec) {
  switch (codec) {
    case PreferredVideoCodec::Vp8:
      return "video/VP8";
    case PreferredVideoCodec::H264:
      return "video/H264";
    case PreferredVideoCodec::H265:
      return "video/H265";
  }
  return "video/VP8";
}

// The first codec with the wanted MIME type wins, whatever its other parameters. If a device lists
// VP8 and then two H264 entries, asking for H264 gives the earlier H264 entry. If nothing matches,
// SendTrack goes on with no codec set rather than failing.
std::optional<mediasoupclient::RtpCodecCapability> preferred_codec_capability(
    const mediasoupclient::RtpCapabilities& device, PreferredVideoCodec codec) {
  const std::string wanted = mime_type(codec);
  for (const auto& candidate : device.codecs) {
    if (candidate.mime_type == wanted) return candidate;
  }
  return std::nullopt;
}

// A null tag is written as JSON null rather than as text, and an unset flag as false, so both keys
// are present in the result whatever the input.
nlohmann::json producer_app_data(const MediaTag& tag, std::optional<bool> ignore_audio_level) {
  return nlohmann::json{
      {"mediaTag", tag.is_null() ? nlohmann::json(nullptr) : nlohmann::json(tag.text())},
      {"ignoreAudioLevel", ignore_audio_level.value_or(false)}};
}

boost::asio::awaitable<ManagerResult<mc::Producer>> produce(MediasoupManagerState& state,
                                                            mc::ProducerOptions options,
                                                            bool paused) {
  auto cell = co_await state.send_transport->cell.read();
  // Both are needed: the transport to produce on, and the exchange that holds the paused flag and
  // any failure for this produce.
  if (!*cell || !state.send_exchange) {
    PLOXA_WARN(kManagerLogTarget, "Attempted to produce without a send transport");
    co_return fail(E::InvalidTransportState{});
  }
  // Must come before the library call, since the SFU is asked to create the producer while that
  // call is still running, and the paused flag has to be in place by then.
  state.send_exchange->begin_produce(paused);
  auto produced = co_await produce_off_runtime(**cell, std::move(options));
  PLOXA_DEBUG(
      kManagerLogTarget, "produce result: {}",
      produced ? "Ok(" + produced->diagnostic() + ")" : "Err(" + debug_of(produced.error()) + ")");
  if (!produced) {
    // The produce listener knows better why there is no producer id.
    if (auto why = state.send_exchange->take_failure()) co_return fail(std::move(*why));
    co_return fail(E::MediaSoupClientError{std::move(produced).error()});
  }
  co_return std::move(produced).value();
}

// Tells the SFU to close every producer that has an id, and drops the local ones when the
// coroutine ends. Each answer goes to a waiter that does no more than log, so a refusal or a lost
// link doesn't stop the loop.
boost::asio::awaitable<void> forget_producers(MediasoupManagerState& state) {
  // The map is emptied before the first suspension, so whatever looks at the state during the
  // sends finds no producers, and the loop runs over a map nobody else can change.
  auto producers = std::exchange(state.producers, {});
  for (auto& [tag, producer] : producers) {
    auto id = producer.id();
    // Without an id there is nothing to name to the SFU; the producer is still dropped locally.
    if (!id) continue;
    PLOXA_DEBUG(kManagerLogTarget, "closing producer {} of {} at the SFU", *id, tag.to_string());
    // Named before the co_await: GCC 12 destroys temporaries there twice.
    SoupRequest request = messages::request::CloseProducer{*id};
    // The waiter owns copies of the id and the tag text because an answer may come after this
    // coroutine and its map are gone.
    auto waiter = signalling::response_waiter(
        [id = *id, tag = tag.to_string()](signalling::SoupResponseResult answer) {
          if (!answer) {
            PLOXA_WARN(kManagerLogTarget, "Failed to close producer {} of {}: {}", id, tag,
                       answer.error().debug_string());
          } else if (answer->msg_data.is_object() && answer->msg_data.contains("error") &&
                     !answer->msg_data["error"].is_null()) {
            // A new session's SFU no longer knows the old one's producers.
            PLOXA_DEBUG(kManagerLogTarget, "The SFU did not close producer {} of {}: {}", id, tag,
                        answer->msg_data["error"].dump());
          }
        });
    co_await state.signalling->send_with_response_callback(std::move(request), std::nullopt,
                                                           std::move(waiter));
  }
}

boost::asio::awaitable<ManagerResult<void>> pause_producer(MediasoupManagerState& state,
                                                           const MediaTag& tag, bool stop_track) {
  // A tag without a producer is a success and sends nothing, so callers may pause without checking
  // first. resume_producer treats it the same way.
  auto it = state.producers.find(tag);
  if (it == state.producers.end()) co_return ManagerResult<void>();
  PLOXA_LOG_WITH(Level::Debug, kManagerLogTarget, send_log(), "pausing producer for {}",
                 tag.to_string());
  PLOXA_DEBUG(kManagerLogTarget, "pausing producer {}", id_debug(it->second.id()));
  // The local side pauses before the SFU is asked, so media stops without waiting for the answer.
  // If the request fails, the error is returned and the local pause stays.
  it->second.pause();
  if (stop_track) PLOXA_DEBUG(kManagerLogTarget, "stopping producer track");
  co_return co_await tell_sfu<messages::PauseProducerResponse, messages::request::PauseProducer>(
      state, tag, it->second, "paused", "pause");
}

boost::asio::awaitable<ManagerResult<void>> resume_producer(MediasoupManagerState& state,
                                                            const MediaTag& tag) {
  auto it = state.producers.find(tag);
  if (it == state.producers.end()) co_return ManagerResult<void>();
  PLOXA_LOG_WITH(Level::Debug, kManagerLogTarget, send_log(), "resuming producer for {}",
                 tag.to_string());
  // The local producer is resumed first here too, and it stays resumed when the SFU refuses or
  // can't be reached.
  it->second.resume();
  co_return co_await tell_sfu<messages::ResumeProducerResponse, messages::request::ResumeProducer>(
      state, tag, it->second, "resumed", "resume");
}

boost::asio::awaitable<ManagerResult<void>> MediasoupManagerActionSendTrack::run(
    MediasoupManagerState& state, ManagerQueuePtr queue) && {
  PLOXA_LOG_WITH(
      Level::Info, kManagerLogTarget, send_log(),
      "Attempting to send {} track {} (preferred codec: {} ignore_audio_level: {})",
      media_tag.to_string(), optional_debug(track, track_debug),
      optional_debug(preferred_codec, [](auto c) { return std::string(diagnostic_name(c)); }),
      optional_debug(ignore_audio_level, [](bool b) { return b ? "true" : "false"; }));
  // The check sits in a scope of its own so that the cell is let go before create_send_transport
  // is awaited, rather than held while the slot's transport is being made.
  bool has_transport = false;
  {
    auto cell = co_await state.send_transport->cell.read();
    has_transport = cell->has_value();
  }
  if (!has_transport) {
    auto created = co_await create_send_transport(state, queue);
    if (!created) co_return created;
  }
  std::optional<mediasoupclient::RtpCodecCapability> codec;
  if (preferred_codec) {
    // The capabilities are read only when a codec is preferred. A failure to read them ends the
    // action, whereas a preferred codec the device lacks merely leaves `codec` empty.
    auto capabilities = state.device->rtp_capabilities();
    if (!capabilities) co_return fail(E::MediaSoupClientError{std::move(capabilities).error()});
    codec = preferred_codec_capability(*capabilities, *preferred_codec);
  }
  // Looked up after the awaits above, since an iterator taken earlier could have been invalidated
  // while this coroutine was suspended.
  auto existing = state.producers.find(media_tag);
  if (existing != state.producers.end()) {
    // The codec isn't passed on: a preference takes effect when a producer is created, and an
    // existing one keeps the codec it has.
    co_return co_await update_producer(state, std::move(*this), existing->second);
  }
  co_return co_await create_producer(state, std::move(*this), std::move(codec));
}

boost::asio::awaitable<ManagerResult<void>> MediasoupManagerActionPauseProducer::run(
    MediasoupManagerState& state, ManagerQueuePtr) && {
  co_return co_await pause_producer(state, media_tag, stop_track);
}

boost::asio::awaitable<ManagerResult<void>> MediasoupManagerActionCloseProducer::run(
    MediasoupManagerState& state, ManagerQueuePtr) && {
  // The map is keyed by tag, so finding a producer by id takes a scan. Each entry looked at up to
  // the match must have an id, or the process is ended. An unknown id closes nothing and still
  // succeeds.
  for (auto it = state.producers.begin(); it != state.producers.end(); ++it) {
    auto id = it->second.id();
    if (!id) {
      common_utils::fatal("Producer missing ID");
    }
    if (*id != producer_id) continue;
    // Moved out before the erase, which destroys the entry and invalidates the iterator. The map
    // no longer lists the producer when close runs, and the loop has to stop here because `it`
    // can't be advanced.
    mc::Producer producer = std::move(it->second);
    state.producers.erase(it);
    producer.close();
    break;
  }
  co_return ManagerResult<void>();
}

boost::asio::awaitable<ManagerResult<SentBytes>> MediasoupManagerActionSentBytes::run(
    MediasoupManagerState& state, ManagerQueuePtr) && {
  SentBytes sent;
  {
    auto cell = co_await state.send_transport->cell.read();
    // Without a connected send transport the result is an empty map, not an error.
    if (!*cell || (**cell)->connection_state() != mc::PeerConnectionState::Connected) {
      co_return sent;
    }
  }
  // A tag missing from the result doesn't mean zero bytes. With audio at 1200 bytes and a paused
  // video producer, the map holds just the audio entry. Closed producers, unplayable tracks, and
  // senders that are missing or give no count are left out in the same way.
  for (const auto& [tag, producer] : state.producers) {
    if (producer.closed() || producer.paused()) continue;
    const auto track = producer.track();
    // The track can be absent at two levels, as an empty result or as a null pointer inside it,
    // and both are ruled out before it is asked whether it can play.
    if (!track || !*track || !(*track)->is_playable()) continue;
    const auto* sender = producer.get_rtp_sender();
    if (sender == nullptr) continue;
    if (auto bytes = sender->bytes_sent()) sent.emplace(tag, *bytes);
  }
  co_return sent;
}

}  // namespace ploxa::soup::media
