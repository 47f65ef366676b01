/*
 * Joins the voice engine's device calls to host-driven speakers and microphones. For playout, the
 * proxy thread pulls mixed audio from the shared buffer and calls back into the module, which
 * passes each block to the selected speaker and to the played-audio source; microphones are
 * created with the same buffer to deliver into. Calls follow an order: Init, choose a device, init
 * that direction, start it, and stop it before choosing another. One mutex guards the device
 * lists, the proxy and the init transitions, and a second guards only the selection; where both
 * are held, the first is taken first.
 */
#include "ploxa/devices/audio_device_module.h"

#include <cstring>

#include <nlohmann/json.hpp>

#include "ploxa/common_utils/log/log.h"

namespace ploxa::devices {
namespace {

constexpr const char* kAudioDeviceModuleLog = "ploxa_devices::audio_device_module";

template <class Device>
std::int32_t device_name(const std::vector<ScopedRefPtr<Device>>& devices, std::uint16_t index,
                         char* name, char* guid, const char* what) {
  // The index is checked against the list while the caller holds the module lock, so the device
  // cannot move between the check and its use.
  if (name == nullptr || index >= devices.size()) {
    PLOXA_ERROR(kAudioDeviceModuleLog, "unable to get {} device name for device {}", what, index);
    return -1;
  }
  // The caller's array must be kDeviceNameSize bytes long, since all of it is cleared. At most
  // kDeviceNameSize - 1 bytes are copied over it, so a longer name is cut and the last byte stays
  // zero as the terminator.
  std::memset(name, 0, PloxaAudioDeviceModule::kDeviceNameSize);
  const auto& text = devices[index]->DeviceName();
  std::memcpy(name, text.data(),
              std::min(text.size(), PloxaAudioDeviceModule::kDeviceNameSize - 1));
  if (guid != nullptr) std::memset(guid, 0, PloxaAudioDeviceModule::kDeviceNameSize);
  return 0;
}

// Compares whole names exactly and answers the first match. Names are not checked for duplicates
// on creation, so a second device of the same name can be reached only by its index.
template <class Device>
std::optional<std::uint16_t> find_by_name(const std::vector<ScopedRefPtr<Device>>& devices,
                                          const std::string& name) {
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (devices[i]->DeviceName() == name) return static_cast<std::uint16_t>(i);
  }
  return std::nullopt;
}

// The error shared by the two free creation functions when they are given a null module.
webrtc::RtcError no_module() {
  return {webrtc::ErrorKind::kInvalidState,
          "no audio device module: create it before its speakers and microphones"};
}

}  // namespace

ScopedRefPtr<PloxaAudioDeviceModule> PloxaAudioDeviceModule::Create() {
  return make_ref_counted<PloxaAudioDeviceModule>();
}

// The buffer starts in the same format that Init gives a new proxy, so both agree before a speaker
// is chosen.
PloxaAudioDeviceModule::PloxaAudioDeviceModule() {
  buffer_.SetPlayoutSampleRate(kPlayoutSampleRate);
  buffer_.SetPlayoutChannels(kPlayoutChannels);
}

PloxaAudioDeviceModule::~PloxaAudioDeviceModule() {
  // Terminate unregisters the module from the proxy but leaves the proxy in place, and it returns
  // early when the module is not initialised. The proxy is therefore taken out and stopped
  // separately below.
  Terminate();
  ScopedRefPtr<PloxaVirtualSpeakerProxy> proxy;
  {
    std::lock_guard lock(mutex_);
    proxy = std::move(proxy_);
  }
  // The proxy thread reads the buffer: it stops before the buffer goes.
  if (proxy) proxy->Stop();
}

std::int32_t PloxaAudioDeviceModule::ActiveAudioLayer(AudioLayer* layer) const {
  if (layer != nullptr) *layer = kPlatformDefaultAudio;
  return 0;
}

std::int32_t PloxaAudioDeviceModule::RegisterAudioCallback(AudioTransport* transport) {
  return buffer_.RegisterAudioCallback(transport);
}

// Can run again after Terminate: the proxy left from the earlier round is swapped for a new one,
// registered before anything can start it. A call while already initialised changes nothing and
// answers 0.
std::int32_t PloxaAudioDeviceModule::Init() {
  ScopedRefPtr<PloxaVirtualSpeakerProxy> old;
  {
    std::lock_guard lock(mutex_);
    if (initialized_.load()) return 0;
    old = std::move(proxy_);
    proxy_ = PloxaVirtualSpeakerProxy::Create(kPlayoutSampleRate, kPlayoutChannels, &buffer_);
    proxy_->RegisterObserver(this);
    initialized_.store(true);
  }
  if (old) old->Stop();  // never joined under the module lock
  return 0;
}

// Returns the module to its state before Init, except that the device lists and the proxy stay.
// After another Init the same devices can be chosen again, but the selection starts empty.
std::int32_t PloxaAudioDeviceModule::Terminate() {
  std::lock_guard lock(mutex_);
  if (!initialized_.load()) return 0;
  // The voice engine stopped playout before a normal end: only what still runs is stopped.
  if (playout_initialized_.load()) {
    if (auto speaker = selected_speaker()) speaker->Stop();
    playout_initialized_.store(false);
    PLOXA_INFO(kAudioDeviceModuleLog, "playout stopped");
  }
  if (recording_initialized_.load()) StopRecordingLocked();
  // Waits for a delivery in progress while the module lock is held. This cannot deadlock because
  // OnAudioFrames takes only the selection lock; making it take the module lock would let the two
  // threads wait for each other.
  if (proxy_) proxy_->UnregisterObserver(this);
  initialized_.store(false);
  // Taken only now, because selected_speaker() and StopRecordingLocked above lock the same mutex
  // themselves.
  std::lock_guard selection(selection_mutex_);
  selected_speaker_ = {};
  selected_microphone_ = {};
  return 0;
}

bool PloxaAudioDeviceModule::Initialized() const {
  return initialized_.load();
}

// Answers -1 before Init, which callers can tell apart from 0 for an empty list.
std::int16_t PloxaAudioDeviceModule::PlayoutDevices() const {
  if (!Initialized()) return -1;
  std::lock_guard lock(mutex_);
  return static_cast<std::int16_t>(speakers_.size());
}

std::int16_t PloxaAudioDeviceModule::RecordingDevices() const {
  if (!Initialized()) return -1;
  std::lock_guard lock(mutex_);
  return static_cast<std::int16_t>(microphones_.size());
}

std::int32_t PloxaAudioDeviceModule::PlayoutDeviceName(std::uint16_t index, char* name,
                                                       char* guid) const {
  if (!Initialized()) return -1;
  std::lock_guard lock(mutex_);
  return device_name(speakers_, index, name, guid, "playout");
}

std::int32_t PloxaAudioDeviceModule::RecordingDeviceName(std::uint16_t index, char* name,
                                                         char* guid) const {
  if (!Initialized()) return -1;
  std::lock_guard lock(mutex_);
  return device_name(microphones_, index, name, guid, "recording");
}

std::int32_t PloxaAudioDeviceModule::SetPlayoutDevice(std::uint16_t index) {
  if (!Initialized()) return -1;
  // Playing() looks at the selected speaker and not at the proxy, so a first speaker can still be
  // chosen while the proxy already runs without one.
  if (Playing()) {
    PLOXA_ERROR(kAudioDeviceModuleLog, "unable to set playout device while playing");
    return -1;
  }
  PLOXA_INFO(kAudioDeviceModuleLog, "setting playout device {}", index);
  ScopedRefPtr<PloxaVirtualSpeakerDevice> speaker;
  bool proxy_running = false;
  {
    std::lock_guard lock(mutex_);
    if (index >= speakers_.size()) {
      PLOXA_ERROR(kAudioDeviceModuleLog, "playout device {} >= {}", index, speakers_.size());
      return -1;
    }
    speaker = speakers_[index];
    // From its next pull the proxy asks for audio in the speaker's own format. A speaker of 16000
    // Hz and 1 channel makes that 160 samples for each 10 ms.
    if (proxy_) proxy_->SetFormat(speaker->SampleRate(), speaker->Channels());
    proxy_running = proxy_ && proxy_->Started();
    std::lock_guard selection(selection_mutex_);
    selected_speaker_ = speaker;
  }
  // Playout already runs (it started before any speaker was chosen): the new speaker plays at
  // once, or nothing would ever start it.
  if (proxy_running) speaker->Start();
  return 0;
}

// Only records the choice. The buffer takes over the microphone's rate and channels later, in
// InitRecording.
std::int32_t PloxaAudioDeviceModule::SetRecordingDevice(std::uint16_t index) {
  if (!Initialized()) return -1;
  if (Recording()) {
    PLOXA_ERROR(kAudioDeviceModuleLog, "unable to set recording device while recording");
    return -1;
  }
  PLOXA_INFO(kAudioDeviceModuleLog, "setting recording device {}", index);
  std::lock_guard lock(mutex_);
  if (index >= microphones_.size()) {
    PLOXA_ERROR(kAudioDeviceModuleLog, "recording device {} >= {}", index, microphones_.size());
    return -1;
  }
  std::lock_guard selection(selection_mutex_);
  selected_microphone_ = microphones_[index];
  return 0;
}

std::int32_t PloxaAudioDeviceModule::SetPlayoutDevice(const std::string& name) {
  if (!Initialized()) return -1;
  std::optional<std::uint16_t> index;
  {
    std::lock_guard lock(mutex_);
    index = find_by_name(speakers_, name);
  }
  if (!index) {
    PLOXA_ERROR(kAudioDeviceModuleLog, "unable to set playout device, device not found");
    return -1;
  }
  return SetPlayoutDevice(*index);
}

std::int32_t PloxaAudioDeviceModule::SetRecordingDevice(const std::string& name) {
  if (!Initialized()) return -1;
  std::optional<std::uint16_t> index;
  {
    std::lock_guard lock(mutex_);
    index = find_by_name(microphones_, name);
  }
  if (!index) {
    PLOXA_ERROR(kAudioDeviceModuleLog, "unable to set recording device, device not found");
    return -1;
  }
  return SetRecordingDevice(*index);
}

// Available means that a speaker has been selected; speakers that merely exist in the list do not
// count.
std::int32_t PloxaAudioDeviceModule::PlayoutIsAvailable(bool* available) const {
  if (!Initialized()) return -1;
  if (available != nullptr) *available = static_cast<bool>(selected_speaker());
  return 0;
}

std::int32_t PloxaAudioDeviceModule::RecordingIsAvailable(bool* available) const {
  if (!Initialized()) return -1;
  if (available != nullptr) *available = static_cast<bool>(selected_microphone());
  return 0;
}

// Needs no speaker, unlike InitRecording with its microphone: playout may run first and have a
// speaker chosen later.
std::int32_t PloxaAudioDeviceModule::InitPlayout() {
  if (!Initialized()) return -1;
  if (PlayoutIsInitialized()) return 0;
  std::lock_guard lock(mutex_);
  // Checked again under the lock, since another thread may have finished the same step after the
  // unlocked check above.
  if (playout_initialized_.load()) {
    PLOXA_INFO(kAudioDeviceModuleLog, "playout already initialized");
    return 0;
  }
  // Once playout is initialised the earlier checks answer 0, so this refuses only a proxy that
  // runs without that flag.
  if (proxy_ && proxy_->Started()) {
    PLOXA_ERROR(kAudioDeviceModuleLog, "unable to init playout while playing");
    return -1;
  }
  playout_initialized_.store(true);
  return 0;
}

bool PloxaAudioDeviceModule::PlayoutIsInitialized() const {
  return Initialized() && playout_initialized_.load();
}

std::int32_t PloxaAudioDeviceModule::InitRecording() {
  if (!Initialized()) return -1;
  if (RecordingIsInitialized()) return 0;
  std::lock_guard lock(mutex_);
  if (recording_initialized_.load()) {
    PLOXA_INFO(kAudioDeviceModuleLog, "recording already initialized");
    return 0;
  }
  auto microphone = selected_microphone();
  if (!microphone) {
    PLOXA_ERROR(kAudioDeviceModuleLog, "unable to init recording, input device not specified");
    return -1;
  }
  if (microphone->Started()) {
    PLOXA_ERROR(kAudioDeviceModuleLog, "unable to init recording while recording");
    return -1;
  }
  // The recording format comes from the selected microphone, so one must be chosen first and its
  // format is fixed in the buffer before any start.
  buffer_.SetRecordingSampleRate(microphone->SampleRate());
  buffer_.SetRecordingChannels(microphone->Channels());
  recording_initialized_.store(true);
  PLOXA_INFO(kAudioDeviceModuleLog, "recording initialized");
  return 0;
}

bool PloxaAudioDeviceModule::RecordingIsInitialized() const {
  return Initialized() && recording_initialized_.load();
}

std::int32_t PloxaAudioDeviceModule::StartPlayout() {
  if (!Initialized()) return -1;
  if (!playout_initialized_.load()) {
    PLOXA_ERROR(kAudioDeviceModuleLog, "unable to start playout, not initialized");
    return -1;
  }
  // The reference is copied so that the proxy is started without holding the module lock. It is
  // not null here, because Init sets it and only the destructor takes it away.
  ScopedRefPtr<PloxaVirtualSpeakerProxy> proxy;
  {
    std::lock_guard lock(mutex_);
    proxy = proxy_;
  }
  if (proxy->Started()) {
    PLOXA_INFO(kAudioDeviceModuleLog, "already playing");
    return 0;
  }
  // The buffer goes first: it answers silence until it is marked as playing, so a proxy started
  // earlier could pull empty blocks. The speaker is optional, and without one the proxy still
  // pulls.
  buffer_.StartPlayout();
  proxy->Start();
  if (auto speaker = selected_speaker()) speaker->Start();
  PLOXA_INFO(kAudioDeviceModuleLog, "playout started");
  return 0;
}

std::int32_t PloxaAudioDeviceModule::StopPlayout() {
  if (!Initialized()) return -1;
  ScopedRefPtr<PloxaVirtualSpeakerProxy> proxy;
  {
    std::lock_guard lock(mutex_);
    proxy = proxy_;
  }
  // Stopped outside the module lock and before the speaker, so no more blocks are pulled when the
  // speaker stops. This and the buffer's stop happen even when the call then answers -1 because
  // playout was not initialised.
  if (proxy) proxy->Stop();
  buffer_.StopPlayout();
  std::lock_guard lock(mutex_);
  if (!playout_initialized_.load()) {
    PLOXA_ERROR(kAudioDeviceModuleLog, "unable to stop playout, not initialized");
    return -1;
  }
  if (auto speaker = selected_speaker()) speaker->Stop();
  playout_initialized_.store(false);
  PLOXA_INFO(kAudioDeviceModuleLog, "playout stopped");
  return 0;
}

// True only while a selected speaker is started. With the proxy running and no speaker chosen the
// answer is false.
bool PloxaAudioDeviceModule::Playing() const {
  if (!Initialized()) return false;
  auto speaker = selected_speaker();
  return speaker && speaker->Started();
}

std::int32_t PloxaAudioDeviceModule::StartRecording() {
  if (!Initialized()) return -1;
  if (!recording_initialized_.load()) {
    PLOXA_ERROR(kAudioDeviceModuleLog, "unable to start recording, not initialized");
    return -1;
  }
  auto microphone = selected_microphone();
  if (!microphone) {
    PLOXA_ERROR(kAudioDeviceModuleLog, "unable to start recording, input device not specified");
    return -1;
  }
  if (microphone->Started()) {
    PLOXA_WARN(kAudioDeviceModuleLog, "already recording");
    return 0;
  }
  // The buffer drops recorded blocks until it is marked as recording, so it is switched on before
  // the microphone can deliver its first one.
  buffer_.StartRecording();
  microphone->Start();
  PLOXA_INFO(kAudioDeviceModuleLog, "recording started");
  return 0;
}

std::int32_t PloxaAudioDeviceModule::StopRecording() {
  if (!Initialized()) return -1;
  // Switched off first, so blocks that the microphone still delivers while it is being stopped are
  // dropped by the buffer.
  buffer_.StopRecording();
  std::lock_guard lock(mutex_);
  return StopRecordingLocked();
}

// The caller holds the module lock; Terminate and StopRecording share this part for that reason.
// It reads the selection through its own lock, so the caller must not hold the selection lock.
std::int32_t PloxaAudioDeviceModule::StopRecordingLocked() {
  auto microphone = selected_microphone();
  if (!microphone) {
    PLOXA_ERROR(kAudioDeviceModuleLog, "unable to stop recording, input device not specified");
    return -1;
  }
  if (!recording_initialized_.load()) {
    PLOXA_ERROR(kAudioDeviceModuleLog, "unable to stop recording, not initialized");
    return -1;
  }
  microphone->Stop();
  recording_initialized_.store(false);
  PLOXA_INFO(kAudioDeviceModuleLog, "recording stopped");
  return 0;
}

bool PloxaAudioDeviceModule::Recording() const {
  if (!Initialized()) return false;
  auto microphone = selected_microphone();
  return microphone && microphone->Started();
}

template <class Device>
static std::int32_t stereo_available(bool initialized, const Device& device, bool* available) {
  // With no device selected the call fails and leaves `available` untouched, which differs from a
  // mono device, where it succeeds and stores false.
  if (!initialized || !device) return -1;
  if (available != nullptr) *available = device->Channels() == 2;
  return 0;
}

std::int32_t PloxaAudioDeviceModule::StereoPlayoutIsAvailable(bool* available) const {
  return stereo_available(Initialized(), selected_speaker(), available);
}

std::int32_t PloxaAudioDeviceModule::StereoRecordingIsAvailable(bool* available) const {
  return stereo_available(Initialized(), selected_microphone(), available);
}

// Must come before InitPlayout and is refused afterwards. Two channels are set only when asked for
// and when the selected speaker has two: enabling stereo on a mono speaker, or with none selected,
// sets 1 and still answers 0.
std::int32_t PloxaAudioDeviceModule::SetStereoPlayout(bool enable) {
  if (!Initialized() || PlayoutIsInitialized()) return -1;
  auto speaker = selected_speaker();
  buffer_.SetPlayoutChannels(enable && speaker && speaker->Channels() == 2 ? 2 : 1);
  return 0;
}

std::int32_t PloxaAudioDeviceModule::SetStereoRecording(bool enable) {
  if (!Initialized() || RecordingIsInitialized()) return -1;
  auto microphone = selected_microphone();
  // InitRecording later overwrites this with the microphone's own channel count.
  buffer_.SetRecordingChannels(enable && microphone && microphone->Channels() == 2 ? 2 : 1);
  return 0;
}

std::int32_t PloxaAudioDeviceModule::PlayoutDelay(std::uint16_t* delay_ms) const {
  if (!Initialized()) return -1;
  if (delay_ms != nullptr) *delay_ms = 0;
  return 0;
}

// No device offers volume or mute control, so the microphone and mute queries below share this
// answer: 0 for success, with false stored.
std::int32_t PloxaAudioDeviceModule::SpeakerVolumeIsAvailable(bool* available) const {
  if (!Initialized()) return -1;
  if (available != nullptr) *available = false;
  return 0;
}

std::int32_t PloxaAudioDeviceModule::MicrophoneVolumeIsAvailable(bool* available) const {
  return SpeakerVolumeIsAvailable(available);
}

std::int32_t PloxaAudioDeviceModule::SpeakerMuteIsAvailable(bool* available) const {
  return SpeakerVolumeIsAvailable(available);
}

std::int32_t PloxaAudioDeviceModule::MicrophoneMuteIsAvailable(bool* available) const {
  return SpeakerVolumeIsAvailable(available);
}

// Runs on the proxy thread, under the proxy's lock. It must not take the module lock, which
// Terminate holds while it waits for this call to finish.
void PloxaAudioDeviceModule::OnAudioFrames(const std::int16_t* frames, std::size_t frame_count,
                                           std::uint32_t sample_rate, std::size_t channels) {
  auto speaker = selected_speaker();
  // Without a speaker the block is dropped for the played-audio source as well.
  if (!speaker) return;
  speaker->OnAudioFrames(frames, frame_count, sample_rate, channels);
  // The chunk only points at the proxy's samples and carries the format of the pull, not the
  // speaker's converted one.
  webrtc::AudioChunk chunk;
  chunk.samples = frames;
  chunk.frames = frame_count;
  chunk.channels = channels;
  chunk.sample_rate = static_cast<int>(sample_rate);
  played_->PushAudio(chunk);
}

webrtc::Result<ScopedRefPtr<PloxaVirtualSpeakerDevice>> PloxaAudioDeviceModule::CreateSpeakerDevice(
    const std::string& name, std::uint32_t sample_rate, std::uint8_t channels, bool non_blocking) {
  PLOXA_INFO(kAudioDeviceModuleLog, "creating virtual speaker device ({} / {})", name,
             non_blocking ? "non-blocking" : "blocking");
  auto speaker = PloxaVirtualSpeakerDevice::Create(name, sample_rate, channels, non_blocking);
  if (!speaker) {
    PLOXA_ERROR(kAudioDeviceModuleLog, "unable to create virtual speaker device ({}): {}", name,
                speaker.error().message);
    return speaker;
  }
  // The device is built before the lock is taken and listed only when creation succeeded. Listing
  // does not select it, and it works before Init too.
  std::lock_guard lock(mutex_);
  speakers_.push_back(speaker.value());
  return speaker;
}

webrtc::Result<ScopedRefPtr<PloxaVirtualMicrophoneDevice>>
PloxaAudioDeviceModule::CreateMicrophoneDevice(const std::string& name, std::uint32_t sample_rate,
                                               std::uint8_t channels, bool non_blocking) {
  PLOXA_INFO(kAudioDeviceModuleLog, "creating virtual microphone device ({} / {})", name,
             non_blocking ? "non-blocking" : "blocking");
  auto microphone =
      PloxaVirtualMicrophoneDevice::Create(name, sample_rate, channels, non_blocking, &buffer_);
  if (!microphone) {
    PLOXA_ERROR(kAudioDeviceModuleLog, "unable to create virtual microphone device ({}): {}", name,
                microphone.error().message);
    return microphone;
  }
  std::lock_guard lock(mutex_);
  microphones_.push_back(microphone.value());
  return microphone;
}

// Gives a JSON array with speakers first, then microphones. The name serves as id, group and
// label, so a speaker called "desk" becomes an entry with "desk" three times and the kind
// "audiooutput". With no devices the text is "[]", while an uninitialised module gives no value.
std::optional<std::string> PloxaAudioDeviceModule::EnumeratedDevices() const {
  if (!Initialized()) return std::nullopt;
  auto devices = nlohmann::json::array();
  auto add = [&](const std::string& name, const char* kind) {
    devices.push_back({{"deviceId", name}, {"groupId", name}, {"kind", kind}, {"label", name}});
  };
  std::lock_guard lock(mutex_);
  for (const auto& speaker : speakers_) add(speaker->DeviceName(), "audiooutput");
  for (const auto& microphone : microphones_) add(microphone->DeviceName(), "audioinput");
  // Written on one line with non-ASCII characters kept. Device names come from the host, and a
  // name that is not valid UTF-8 gets replacement characters where dump would otherwise throw.
  return devices.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// This and the three calls below switch only the selected device. The proxy, the buffer and the
// initialised flags stay as they are, and with no device selected they do nothing and answer 0.
std::int32_t PloxaAudioDeviceModule::StartPlayoutDevice() {
  if (!Initialized()) return -1;
  if (auto speaker = selected_speaker()) speaker->Start();
  return 0;
}

std::int32_t PloxaAudioDeviceModule::StopPlayoutDevice() {
  if (!Initialized()) return -1;
  if (auto speaker = selected_speaker()) speaker->Stop();
  return 0;
}

std::int32_t PloxaAudioDeviceModule::StartRecordingDevice() {
  if (!Initialized()) return -1;
  if (auto microphone = selected_microphone()) microphone->Start();
  return 0;
}

std::int32_t PloxaAudioDeviceModule::StopRecordingDevice() {
  if (!Initialized()) return -1;
  if (auto microphone = selected_microphone()) microphone->Stop();
  return 0;
}

// Asking for the source starts recording when a microphone is selected and idle. The source is
// returned in every case, even when nothing could be started.
ScopedRefPtr<webrtc::PloxaAudioSource> PloxaAudioDeviceModule::RecordingSource() {
  if (Initialized() && !Recording() && selected_microphone()) {
    if (InitRecording() == 0) StartRecording();
  }
  return recorded_;
}

PloxaVirtualSpeakerDevice* PloxaAudioDeviceModule::GetSelectedSpeakerDevice() const {
  return selected_speaker().get();  // the module's list keeps every device alive
}

// Null when no microphone is selected. The pointer carries no ownership and relies on the module's
// list in the same way as the speaker's.
PloxaVirtualMicrophoneDevice* PloxaAudioDeviceModule::GetSelectedMicrophoneDevice() const {
  return selected_microphone().get();
}

// Hands out a counted reference taken under the selection lock, so the caller can go on using the
// speaker after the lock is released, even if another one is selected meanwhile.
ScopedRefPtr<PloxaVirtualSpeakerDevice> PloxaAudioDeviceModule::selected_speaker() const {
  std::lock_guard lock(selection_mutex_);
  return selected_speaker_;
}

ScopedRefPtr<PloxaVirtualMicrophoneDevice> PloxaAudioDeviceModule::selected_microphone() const {
  std::lock_guard lock(selection_mutex_);
  return selected_microphone_;
}

webrtc::Result<ScopedRefPtr<PloxaVirtualSpeakerDevice>> create_virtual_speaker_device(
    PloxaAudioDeviceModule* module, const std::string& name, std::uint32_t sample_rate,
    std::uint8_t channels, bool non_blocking) {
  // A null module becomes an error result here, so callers need no check of their own.
  if (module == nullptr) return no_module();
  return module->CreateSpeakerDevice(name, sample_rate, channels, non_blocking);
}

webrtc::Result<ScopedRefPtr<PloxaVirtualMicrophoneDevice>> create_virtual_microphone_device(
    PloxaAudioDeviceModule* module, const std::string& name, std::uint32_t sample_rate,
    std::uint8_t channels, bool non_blocking) {
  if (module == nullptr) return no_module();
  return module->CreateMicrophoneDevice(name, sample_rate, channels, non_blocking);
}

}  // namespace ploxa::devices
