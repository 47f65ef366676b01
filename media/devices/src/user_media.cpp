/*
 * Turns a JSON constraints string into a media stream with at most one camera track and one
 * microphone track. read_user_media_request reduces the JSON to device names and processing
 * options, and webrtc_ploxa_device_manager_get_user_media looks the devices up and builds the
 * tracks. Microphone audio then flows from the recording source through Follower and, if there is
 * one, the AudioProcessor into the track. With echo cancellation on, PlayoutReference feeds the
 * played audio to the same processor.
 */
#include "ploxa/devices/user_media.h"

#include "audio_processor.h"

#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

namespace ploxa::devices {
namespace {

using nlohmann::json;

// User-media calls run one at a time; it guards nothing else.
std::mutex factory_mutex;

// The text of track."deviceId"."exact", when it names one device.
std::optional<std::string> exact_device_id(const json& track) {
  if (!track.is_object()) return std::nullopt;
  auto id = track.find("deviceId");
  if (id == track.end() || !id->is_object()) return std::nullopt;
  auto exact = id->find("exact");
  if (exact == id->end()) return std::nullopt;
  if (exact->is_string()) return exact->get<std::string>();
  // The constraints writer writes a one-string list as a plain string; both mean one device.
  if (exact->is_array() && exact->size() == 1 && exact->front().is_string()) {
    return exact->front().get<std::string>();
  }
  return std::nullopt;
}

}  // namespace

// The reference sink is attached only when the processor cancels echo and a played source exists.
// Without a processor, recorded chunks pass through unchanged.
MicrophoneTrackSource::MicrophoneTrackSource(
    AudioProcessingOptions options, webrtc::ScopedRefPtr<webrtc::PloxaAudioSource> recording,
    webrtc::ScopedRefPtr<webrtc::PloxaAudioSource> played)
    : options_(options),
      processor_(AudioProcessor::Create(options)),
      recording_(std::move(recording)) {
  if (processor_ && processor_->echo_cancellation() && played) {
    reference_ = std::make_unique<PlayoutReference>(*processor_);
    played_ = std::move(played);
    played_->AddSink(reference_.get());
  }
  // Attached last, because Follower may be called from here on and it reads processor_.
  if (recording_) recording_->AddSink(&follower_);
}

MicrophoneTrackSource::~MicrophoneTrackSource() {
  // Each waits for a delivery in progress; none comes after.
  if (recording_) recording_->RemoveSink(&follower_);
  // played_ is set only together with reference_, so the sink pointer is not null here.
  if (played_) played_->RemoveSink(reference_.get());
}

void MicrophoneTrackSource::Follower::OnData(const webrtc::AudioChunk& chunk) {
  if (owner_.processor_) {
    owner_.PushAudio(owner_.processor_->ProcessCapture(chunk));
  } else {
    owner_.PushAudio(chunk);
  }
}

void MicrophoneTrackSource::PlayoutReference::OnData(const webrtc::AudioChunk& chunk) {
  processor_.AnalyzePlayout(chunk);
}

// Takes "exact" before "ideal" and skips a part that is not boolean: {"exact": false, "ideal":
// true} gives false, {"exact": "x", "ideal": true} gives true. A bare value such as true is not an
// object, so it gives the fallback.
bool get_value_from_constraints(const json& track, const char* key, bool fallback) {
  if (!track.is_object()) return fallback;
  auto value = track.find(key);
  if (value == track.end() || !value->is_object()) return fallback;
  for (const char* part : {"exact", "ideal"}) {
    auto it = value->find(part);
    if (it != value->end() && it->is_boolean()) return it->get<bool>();
  }
  return fallback;
}

// Text that does not parse, or is not an object, gives an empty request. A device is requested
// only through deviceId.exact, so "audio": true asks for no microphone, and the processing options
// are read only once a microphone is named.
UserMediaRequest read_user_media_request(std::string_view constraints) {
  UserMediaRequest request;
  const json root = json::parse(constraints, nullptr, /*allow_exceptions=*/false);
  if (!root.is_object()) return request;
  if (auto video = root.find("video"); video != root.end())
    request.camera = exact_device_id(*video);
  auto audio = root.find("audio");
  if (audio == root.end()) return request;
  auto microphone = exact_device_id(*audio);
  if (!microphone) return request;
  AudioProcessingOptions options;
  options.auto_gain_control = get_value_from_constraints(*audio, "autoGainControl", false);
  options.echo_cancellation = get_value_from_constraints(*audio, "echoCancellation", false);
  options.noise_suppression = get_value_from_constraints(*audio, "noiseSuppression", false);
  options.highpass_filter = false;
  request.audio = UserMediaRequest::Audio{std::move(*microphone), options};
  return request;
}

// A null factory or null constraints gives an empty stream object. Otherwise a stream is returned
// even if it has no tracks, for example when no camera has the requested name.
webrtc::MediaStream webrtc_ploxa_device_manager_get_user_media(
    PloxaDeviceManager* manager, webrtc::PeerConnectionFactoryInterface* factory,
    const char* constraints) {
  if (constraints == nullptr || factory == nullptr) return {};
  std::lock_guard lock(factory_mutex);
  const UserMediaRequest request = read_user_media_request(constraints);
  auto stream = factory->CreateLocalMediaStream(webrtc::create_random_uuid());
  // Video first: the video track exists before the microphone is selected.
  if (request.camera && manager != nullptr) {
    if (auto camera = manager->FindCameraDevice(*request.camera)) {
      stream->add_track(factory->CreateVideoTrack((*camera)->VideoTrackSource()));
    }
  }
  if (request.audio) {
    std::optional<webrtc::ScopedRefPtr<webrtc::PloxaAudioSource>> recording;
    std::optional<webrtc::ScopedRefPtr<webrtc::PloxaAudioSource>> played;
    if (manager != nullptr) {
      // The track is made even when the selection fails: it then carries what is recorded.
      (void)manager->SelectMicrophoneDevice(request.audio->microphone);
      recording = manager->RecordingSource();
      played = manager->PlayedAudio();
    }
    // Without a manager, or without sources from it, null references go in; MicrophoneTrackSource
    // checks for them and attaches no sink, so the track exists but receives no audio.
    auto source = webrtc::make_ref_counted<MicrophoneTrackSource>(
        request.audio->options,
        recording ? *recording : webrtc::ScopedRefPtr<webrtc::PloxaAudioSource>(),
        played ? *played : webrtc::ScopedRefPtr<webrtc::PloxaAudioSource>());
    stream->add_track(factory->CreateAudioTrack(source));
  }
  return stream;
}

}  // namespace ploxa::devices
