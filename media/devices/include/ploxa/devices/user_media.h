// User media: local tracks opened on virtual devices from the JSON text of stream constraints.
//
// `webrtc_ploxa_device_manager_get_user_media` answers a new stream (fresh id) with at most
// one video track, on the camera named by "video"."deviceId"."exact", and at most one audio
// track when "audio"."deviceId"."exact" names a microphone: that microphone is selected and
// the track carries the recorded audio, with the processing options the constraints ask for
// ("exact", else "ideal", else off). Whatever cannot be opened (no manager, an unknown
// camera, text that is not JSON, members of other JSON types) is left out without an error;
// the caller sees what it got in the stream's tracks. Calls run one at a time (one
// process-wide lock), on the calling thread.
// Callers: the host's user-media callback (through the exported context functions).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "ploxa/devices/device_manager.h"
#include "ploxa/webrtc/peer_connection_factory.h"

namespace ploxa::devices {

// The audio processing a user-media audio track asks for; all four are always set.
struct AudioProcessingOptions {
  bool echo_cancellation = false;
  bool auto_gain_control = false;
  bool noise_suppression = false;
  bool highpass_filter = false;
  friend bool operator==(const AudioProcessingOptions&, const AudioProcessingOptions&) = default;
};

// What a user-media call asks for, read from the constraints' JSON text.
struct UserMediaRequest {
  struct Audio {
    std::string microphone;
    AudioProcessingOptions options;
    friend bool operator==(const Audio&, const Audio&) = default;
  };
  std::optional<std::string> camera;
  std::optional<Audio> audio;
  friend bool operator==(const UserMediaRequest&, const UserMediaRequest&) = default;
};

// Never fails: what cannot be read (text that is not JSON, members of other JSON types) is
// left out of the request.
UserMediaRequest read_user_media_request(std::string_view constraints);

class AudioProcessor;

// The source of one user-media audio track: the microphone's recorded audio (when there is a
// recording source to follow), processed as its options ask (echo cancellation, gain control,
// noise suppression, high-pass filter; nothing when all are off). Echo cancellation takes
// what the speaker plays (`played`) as the echo's reference; without it the canceller has no
// reference and removes nothing.
class MicrophoneTrackSource : public webrtc::PloxaAudioSource {
 public:
  MicrophoneTrackSource(AudioProcessingOptions options,
                        webrtc::ScopedRefPtr<webrtc::PloxaAudioSource> recording,
                        webrtc::ScopedRefPtr<webrtc::PloxaAudioSource> played = {});
  ~MicrophoneTrackSource() override;

  const AudioProcessingOptions& options() const { return options_; }
  // Whether the recorded audio goes through the audio processing module.
  bool processing() const { return processor_ != nullptr; }

 private:
  // Follows the recording: a member, not the source itself, so that it stays whole while the
  // destructor takes it off the recording, past a delivery in flight.
  class Follower final : public webrtc::AudioTrackSinkInterface {
   public:
    explicit Follower(MicrophoneTrackSource& owner) : owner_(owner) {}
    void OnData(const webrtc::AudioChunk& chunk) override;

   private:
    MicrophoneTrackSource& owner_;
  };
  // Hands what the speaker plays to the echo canceller.
  class PlayoutReference final : public webrtc::AudioTrackSinkInterface {
   public:
    explicit PlayoutReference(AudioProcessor& processor) : processor_(processor) {}
    void OnData(const webrtc::AudioChunk& chunk) override;

   private:
    AudioProcessor& processor_;
  };

  AudioProcessingOptions options_;
  std::unique_ptr<AudioProcessor> processor_;  // none without processing
  std::unique_ptr<PlayoutReference> reference_;
  webrtc::ScopedRefPtr<webrtc::PloxaAudioSource> recording_;
  webrtc::ScopedRefPtr<webrtc::PloxaAudioSource> played_;
  Follower follower_{*this};
};

// A boolean constraint of a track object: its "exact" boolean, else its "ideal" boolean,
// else the fallback (a bare true or false, or any other JSON type, gives the fallback).
bool get_value_from_constraints(const nlohmann::json& track, const char* key, bool fallback);

// Null text (or no factory) answers an empty handle; anything else a stream.
webrtc::MediaStream webrtc_ploxa_device_manager_get_user_media(
    PloxaDeviceManager* manager, webrtc::PeerConnectionFactoryInterface* factory,
    const char* constraints);

}  // namespace ploxa::devices
