// The audio device module over virtual devices, and the voice engine that joins it to a
// peer connection factory.
//
// `PloxaAudioDeviceModule` has the shape of libwebrtc's audio device module (initialise,
// pick devices, initialise and start playout and recording, volume, mute and stereo
// queries), with no hardware behind it: playout is pulled every 10 ms from its
// `AudioDeviceBuffer` by the speaker proxy, in the selected virtual speaker's own rate and
// channels (so neither the mix nor the speaker resamples what already matches), and handed to
// that speaker; recording is pushed into the same buffer by the selected virtual microphone,
// paced in 10 ms chunks. It owns the speakers and microphones it creates (in creation order, never
// removed while it lives) and selects them by index or name. Statuses are 0 for success and
// -1 for a refusal, logged with the texts the refusals name. The engine's worker thread and
// the device manager call it from any thread; its lock guards the initialisation flags and the
// device lists and is never held while the proxy thread is joined.
//
// `VoiceEngine` is what libwebrtc's voice engine does for a factory built with a module: the
// module's playout is the mix of every received audio stream of every peer connection of the
// factory (each stream resampled to the playout format, jitter-buffered and summed); what the
// module records feeds the module's recording source, on which microphone tracks are made.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ploxa/devices/audio_device_buffer.h"
#include "ploxa/devices/audio_sender.h"
#include "ploxa/devices/virtual_speaker.h"
#include "ploxa/webrtc/peer_connection_factory.h"
#include "ploxa/webrtc/received_audio.h"

namespace ploxa::devices {

class PloxaAudioDeviceModule : public RefCountInterface, public PloxaVirtualSpeakerProxyObserver {
 public:
  enum AudioLayer { kPlatformDefaultAudio = 0 };
  // The playout format until a speaker is selected; a selected speaker's own replaces it.
  static constexpr std::uint32_t kPlayoutSampleRate = 48000;
  static constexpr std::size_t kPlayoutChannels = 2;
  static constexpr std::size_t kDeviceNameSize = 128;

  static ScopedRefPtr<PloxaAudioDeviceModule> Create();
  PloxaAudioDeviceModule();
  ~PloxaAudioDeviceModule() override;

  std::int32_t ActiveAudioLayer(AudioLayer* layer) const;
  std::int32_t RegisterAudioCallback(AudioTransport* transport);
  std::int32_t Init();
  std::int32_t Terminate();
  bool Initialized() const;

  std::int16_t PlayoutDevices() const;
  std::int16_t RecordingDevices() const;
  // `name` and `guid` (may be null) hold kDeviceNameSize bytes.
  std::int32_t PlayoutDeviceName(std::uint16_t index, char* name, char* guid) const;
  std::int32_t RecordingDeviceName(std::uint16_t index, char* name, char* guid) const;
  std::int32_t SetPlayoutDevice(std::uint16_t index);
  std::int32_t SetRecordingDevice(std::uint16_t index);

  std::int32_t PlayoutIsAvailable(bool* available) const;
  std::int32_t InitPlayout();
  bool PlayoutIsInitialized() const;
  std::int32_t RecordingIsAvailable(bool* available) const;
  std::int32_t InitRecording();
  bool RecordingIsInitialized() const;
  std::int32_t StartPlayout();
  std::int32_t StopPlayout();
  bool Playing() const;
  std::int32_t StartRecording();
  std::int32_t StopRecording();
  bool Recording() const;

  std::int32_t InitSpeaker() const { return Initialized() ? 0 : -1; }
  bool SpeakerIsInitialized() const { return PlayoutIsInitialized(); }
  std::int32_t InitMicrophone() const { return Initialized() ? 0 : -1; }
  bool MicrophoneIsInitialized() const { return RecordingIsInitialized(); }
  // No volume or mute control: the queries answer "not available", the setters refuse.
  std::int32_t SpeakerVolumeIsAvailable(bool* available) const;
  std::int32_t MicrophoneVolumeIsAvailable(bool* available) const;
  std::int32_t SpeakerMuteIsAvailable(bool* available) const;
  std::int32_t MicrophoneMuteIsAvailable(bool* available) const;
  std::int32_t SetSpeakerVolume(std::uint32_t) { return -1; }
  std::int32_t SetMicrophoneVolume(std::uint32_t) { return -1; }
  std::int32_t SetSpeakerMute(bool) { return -1; }
  std::int32_t SetMicrophoneMute(bool) { return -1; }

  std::int32_t StereoPlayoutIsAvailable(bool* available) const;
  std::int32_t SetStereoPlayout(bool enable);
  std::int32_t StereoPlayout(bool* enabled) const { return StereoPlayoutIsAvailable(enabled); }
  std::int32_t StereoRecordingIsAvailable(bool* available) const;
  std::int32_t SetStereoRecording(bool enable);
  std::int32_t StereoRecording(bool* enabled) const { return StereoRecordingIsAvailable(enabled); }
  std::int32_t PlayoutDelay(std::uint16_t* delay_ms) const;
  bool BuiltInAECIsAvailable() const { return false; }
  bool BuiltInAGCIsAvailable() const { return false; }
  bool BuiltInNSIsAvailable() const { return false; }
  std::int32_t EnableBuiltInAEC(bool) { return -1; }
  std::int32_t EnableBuiltInAGC(bool) { return -1; }
  std::int32_t EnableBuiltInNS(bool) { return -1; }
  std::int32_t GetPlayoutUnderrunCount() const { return Initialized() ? 0 : -1; }

  // The proxy's delivery, forwarded to the selected speaker.
  void OnAudioFrames(const std::int16_t* frames, std::size_t frame_count, std::uint32_t sample_rate,
                     std::size_t channels) override;

  // Devices: the module keeps one reference, the caller gets another. Formats other than 1 or
  // 2 channels at a multiple of 100 Hz are refused.
  webrtc::Result<ScopedRefPtr<PloxaVirtualSpeakerDevice>> CreateSpeakerDevice(
      const std::string& name, std::uint32_t sample_rate, std::uint8_t channels, bool non_blocking);
  webrtc::Result<ScopedRefPtr<PloxaVirtualMicrophoneDevice>> CreateMicrophoneDevice(
      const std::string& name, std::uint32_t sample_rate, std::uint8_t channels, bool non_blocking);
  // Speakers then microphones as compact JSON ("deviceId", "groupId", "kind", "label");
  // nothing before `Init`.
  std::optional<std::string> EnumeratedDevices() const;
  // The first device of that name.
  std::int32_t SetPlayoutDevice(const std::string& name);
  std::int32_t SetRecordingDevice(const std::string& name);
  // Start or stop the selected device only (switching devices while audio flows).
  std::int32_t StartPlayoutDevice();
  std::int32_t StopPlayoutDevice();
  std::int32_t StartRecordingDevice();
  std::int32_t StopRecordingDevice();
  PloxaVirtualSpeakerDevice* GetSelectedSpeakerDevice() const;
  PloxaVirtualMicrophoneDevice* GetSelectedMicrophoneDevice() const;

  // The source microphone tracks are made on: what the selected microphone records. Asking
  // for it starts recording when a microphone is selected and recording has not started.
  ScopedRefPtr<webrtc::PloxaAudioSource> RecordingSource();
  // The same source, without starting anything (the voice engine pushes into it).
  const ScopedRefPtr<webrtc::PloxaAudioSource>& recorded_audio() const { return recorded_; }
  // Every 10 ms chunk handed to the selected speaker, on the proxy's thread (the reference of
  // microphone tracks' echo cancellers).
  const ScopedRefPtr<webrtc::PloxaAudioSource>& played_audio() const { return played_; }

  AudioDeviceBuffer* audio_device_buffer() { return &buffer_; }

 private:
  std::int32_t StopRecordingLocked();
  ScopedRefPtr<PloxaVirtualSpeakerDevice> selected_speaker() const;
  ScopedRefPtr<PloxaVirtualMicrophoneDevice> selected_microphone() const;

  mutable std::mutex mutex_;  // guards the flags' transitions, the lists and the proxy
  std::atomic<bool> initialized_{false};
  std::atomic<bool> playout_initialized_{false};
  std::atomic<bool> recording_initialized_{false};
  AudioDeviceBuffer buffer_;
  mutable std::mutex selection_mutex_;  // guards the two selections (read by the proxy thread)
  ScopedRefPtr<PloxaVirtualSpeakerDevice> selected_speaker_;
  ScopedRefPtr<PloxaVirtualMicrophoneDevice> selected_microphone_;
  std::vector<ScopedRefPtr<PloxaVirtualSpeakerDevice>> speakers_;
  std::vector<ScopedRefPtr<PloxaVirtualMicrophoneDevice>> microphones_;
  ScopedRefPtr<PloxaVirtualSpeakerProxy> proxy_;
  ScopedRefPtr<webrtc::PloxaAudioSource> recorded_ =
      webrtc::make_ref_counted<webrtc::PloxaAudioSource>();
  ScopedRefPtr<webrtc::PloxaAudioSource> played_ =
      webrtc::make_ref_counted<webrtc::PloxaAudioSource>();
};

// Devices of a module that may not exist yet: no module is an error, never a null device.
webrtc::Result<ScopedRefPtr<PloxaVirtualSpeakerDevice>> create_virtual_speaker_device(
    PloxaAudioDeviceModule* module, const std::string& name, std::uint32_t sample_rate,
    std::uint8_t channels, bool non_blocking);
webrtc::Result<ScopedRefPtr<PloxaVirtualMicrophoneDevice>> create_virtual_microphone_device(
    PloxaAudioDeviceModule* module, const std::string& name, std::uint32_t sample_rate,
    std::uint8_t channels, bool non_blocking);

class Resampler;

class VoiceEngine : public AudioTransport, public webrtc::ReceivedAudioObserver {
 public:
  using Now = std::function<std::chrono::steady_clock::time_point()>;
  // Initialises the module, registers with it and the factory and starts playout. `now` is the
  // clock arrivals and pulls are timed by (the steady clock unless a test simulates one).
  VoiceEngine(webrtc::PeerConnectionFactory factory, ScopedRefPtr<PloxaAudioDeviceModule> module,
              Now now = {});
  // Stops playout and recording and detaches from both.
  ~VoiceEngine() override;
  VoiceEngine(const VoiceEngine&) = delete;
  VoiceEngine& operator=(const VoiceEngine&) = delete;

  const ScopedRefPtr<PloxaAudioDeviceModule>& module() const { return module_; }
  // The module's recording source (`PloxaAudioDeviceModule::RecordingSource`).
  ScopedRefPtr<webrtc::PloxaAudioSource> CreateAudioSource() { return module_->RecordingSource(); }

  void RecordedDataIsAvailable(const std::int16_t* samples, std::size_t frames,
                               std::size_t channels, std::uint32_t sample_rate) override;
  void NeedMorePlayData(std::size_t frames, std::size_t channels, std::uint32_t sample_rate,
                        std::int16_t* out) override;
  void OnReceivedAudio(const void* stream, const webrtc::AudioChunk& chunk) override;
  void OnReceivedAudioEnded(const void* stream) override;

 private:
  struct Stream;

  webrtc::PeerConnectionFactory factory_;
  ScopedRefPtr<PloxaAudioDeviceModule> module_;
  std::mutex mutex_;  // guards streams_ and the mixing scratch
  std::unordered_map<const void*, std::unique_ptr<Stream>> streams_;
  Now now_;
  // When playout last pulled and how much audio each pull takes.
  std::optional<std::chrono::steady_clock::time_point> last_pull_;
  std::chrono::steady_clock::duration pull_interval_{std::chrono::milliseconds(10)};
  std::vector<std::int32_t> mix_;
  std::vector<std::int16_t> converted_;
};

}  // namespace ploxa::devices
