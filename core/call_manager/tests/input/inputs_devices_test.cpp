// The devices side of an input update: the audio device that follows the user's microphone
// settings, the device-change logs, the device list of the media step and the current audio
// device among the default dependencies.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ploxa/call_manager/input/common.h"
#include "ploxa/call_manager/input/handle_update_inputs_response.h"
#include "ploxa/call_manager/input/local_tracks.h"
#include "ploxa/constraints/media_device_info.h"
#include "ploxa/soup/messages/messages.h"
#include "ploxa/testing/runtime_test_support.h"
#include "support/handler_fixture.h"

namespace ploxa::call_manager {
namespace {

using namespace events;
using common_utils::errors::DeviceError;
using nlohmann::json;

// The second field is the same for each device made here, so the devices differ by id, kind and
// label only.
MediaDeviceInfo device(std::string id, webrtc::MediaDeviceKind kind, std::string label) {
  return {std::move(id), "g", kind, std::move(label)};
}

// One error value for two uses: a device listing that fails and a current audio device that cannot
// be read.
DeviceError device_failure() {
  return DeviceError(DeviceError::Stream{common_utils::errors::StreamError(
      common_utils::errors::StreamError::SetLocalCameraStreamFailed{
          common_utils::errors::BoxedError::message("host gone")})});
}

using DeviceList = common_utils::errors::Result<std::vector<MediaDeviceInfo>, DeviceError>;
using AudioDevice = common_utils::errors::Result<std::string, DeviceError>;

// A host without user media whose device answers each test sets; one left unset has no
// device layer.
class FakeHostMedia final : public HostMedia {
 public:
  std::optional<
      common_utils::errors::Result<webrtc::MediaStream, common_utils::errors::InputsError>>
  open_user_media(const api_settings::PloxaInputSettings&) override {
    return std::nullopt;
  }
  std::optional<webrtc::MediaStream> open_display_media() override { return std::nullopt; }
  // An unset function gives an empty optional, meaning that the host has no device layer. A set
  // function that returns an error is a different case, and the tests rely on telling them apart.
  std::optional<AudioDevice> audio_device() override {
    if (!current_audio_device) return std::nullopt;
    return current_audio_device();
  }
  // A call with no id is recorded too, as an empty entry, so that going back to the default can be
  // told from not being called.
  void set_audio_device(const std::optional<std::string>& id) override { selected.push_back(id); }
  std::optional<DeviceList> enumerated_devices() override {
    if (!devices) return std::nullopt;
    return devices();
  }

  std::function<AudioDevice()> current_audio_device;
  std::function<DeviceList()> devices;
  std::vector<std::optional<std::string>> selected;
};

class InputsDevicesTest : public call_manager::testing::HandlerFixture {
 protected:
  InputsDevicesTest() {
    // Saved before any update is applied. The table tests go back to this copy at the start of
    // each row, so no row inherits the device chosen by the one before.
    initial_settings = state.inputs.settings;
    state.host_media = host;
  }
  // Removes the log recorder that the fixture installed, so it does not stay behind as the
  // subscriber after the test.
  ~InputsDevicesTest() override { common_utils::log::set_subscriber(nullptr); }

  // Resolves and applies one host update the way the pipeline does, the media step having
  // listed `devices`; answers whether the settings changed.
  bool apply(const json& update_json, std::vector<MediaDeviceInfo> devices = {}) {
    // The update is resolved on a copy of the settings store, and only the handler below writes to
    // the state. This keeps the order of the real steps: resolve, open the media, then store.
    auto read = api_settings::read_input_settings_update(update_json);
    EXPECT_TRUE(read.ok()) << update_json.dump();
    auto candidate = state.inputs.settings;
    UpdateInputsState inputs_state;
    // Has to be read before the update is applied to the copy; afterwards the old and new settings
    // would be equal and no change could be found between them.
    inputs_state.initial_resolved_settings = candidate.resolved();
    auto resolved = candidate.update(read.value(), {});
    inputs_state.has_changed = resolved.changed();
    inputs_state.resolved_settings = resolved.settings;
    inputs_state.settings_store = std::move(candidate);
    std::optional<Answer<InputsOutcome>> answer;
    // The handler is called directly, without a loop. It receives its own copy of the inputs
    // state, so the change flag can still be returned afterwards.
    CallManagerEventHandleUpdateInputsResponse::on_handle(
        {CallManagerEventResponder<InputsOutcome>::callback(
             [&answer](Answer<InputsOutcome> a) { answer = std::move(a); }),
         MaybeRecreateCameraTrackResponse{std::nullopt, std::move(devices)}, inputs_state},
        state);
    // Checked as soon as the handler returns, so the answer must come during the call. The
    // callback writes to a local variable, which would be gone for a later one.
    EXPECT_TRUE(answer && answer->value().ok());
    return inputs_state.has_changed;
  }
  // Looks only at the recorder currently installed, so putting a new one in place is how a test
  // forgets earlier lines.
  std::vector<std::string> logged(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& m : logs->messages()) {
      if (m.starts_with(prefix)) out.push_back(m);
    }
    return out;
  }

  std::optional<api_settings::InputSettingsStore> initial_settings;
  std::shared_ptr<FakeHostMedia> host = std::make_shared<FakeHostMedia>();
  // Refers into the host object created just above, so the host has to be declared first and must
  // not be replaced during a test.
  std::vector<std::optional<std::string>>& selected = host->selected;
  std::shared_ptr<common_utils::testing::LogRecorder> logs =
      common_utils::testing::LogRecorder::install();
};

TEST_F(InputsDevicesTest, TheAudioDeviceFollowsTheAccumulatedMicrophoneSettings) {
  struct Row {
    const char* label;
    // Applied one after another to the same store, so a later update sees the microphone chosen by
    // an earlier one. That is why updating only the camera after mic-2 selects mic-2 a second
    // time.
    std::vector<const char*> updates;
    std::vector<std::optional<std::string>> selected;
    std::vector<std::string> logs;  // the info lines about the audio device, in order
    // Counts updates that found microphone settings to apply, whether or not a device was
    // selected. Constraints without a device id give one line here and no selection.
    std::size_t settings_lines;     // "User microphone_input_settings ..." lines
  };
  const std::string kNoChange = "User has NOT changed the microphone default settings.";
  const std::string kRestore = "Restoring the audio device to default.";
  const char* kMic2 = R"({"microphone":{"settings":{"deviceId":"mic-2"}}})";
  const std::vector<Row> rows = {
      {"a device id selects it", {kMic2}, {"mic-2"}, {}, 1},
      {"a later update of the camera selects the stored microphone again",
       {kMic2, R"({"camera":{"isEnabled":true}})"},
       {"mic-2", "mic-2"},
       {},
       2},
      {"a reset to the default clears it",
       {kMic2, R"({"microphone":{"settings":{"deviceId":"fromDefaults"}}})"},
       {"mic-2", std::nullopt},
       {kRestore},
       2},
      {"settings without a device id leave it",
       {R"({"microphone":{"settings":{"customConstraints":{"echoCancellation":{"exact":true}}}}})"},
       {},
       {kNoChange},
       1},
      {"only the camera: nothing to do", {R"({"camera":{"isEnabled":true}})"}, {}, {}, 0},
      {"a custom microphone track is no device",
       {R"({"microphone":{"settings":{"customTrack":{"id":"t-1"}}}})"},
       {},
       {},
       0},
      {"an update that changes nothing touches no device", {kMic2, kMic2}, {"mic-2"}, {}, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    state.inputs.settings = *initial_settings;
    selected.clear();
    // A fresh recorder per row makes the line counts start at zero.
    logs = common_utils::testing::LogRecorder::install();
    // The returned flag is ignored on purpose, as the last row repeats the same update: the second
    // one changes nothing, so there is still one selection and one settings line.
    for (const auto* update : row.updates) apply(json::parse(update));
    EXPECT_EQ(selected, row.selected);
    // Keeps just the two messages under test, in the order they were logged, and leaves out the
    // rest of the log.
    std::vector<std::string> lines;
    for (const auto& m : logs->messages()) {
      if (m == kNoChange || m == kRestore) lines.push_back(m);
    }
    EXPECT_EQ(lines, row.logs);
    // Each applied microphone setting is logged with what it holds.
    EXPECT_EQ(logged("User microphone_input_settings ").size(), row.settings_lines);
  }
}

TEST_F(InputsDevicesTest, DeviceChangesAreLoggedByLabel) {
  // The first and third cameras share the label Front. Moving between them changes the device id
  // but not the label, which is the case that must not be logged.
  const std::vector<MediaDeviceInfo> devices = {
      device("cam-1", webrtc::MediaDeviceKind::VideoInput, "Front"),
      device("cam-2", webrtc::MediaDeviceKind::VideoInput, "Back"),
      device("cam-3", webrtc::MediaDeviceKind::VideoInput, "Front"),
      device("mic-1", webrtc::MediaDeviceKind::AudioInput, "Desk mic"),
      device("mic-2", webrtc::MediaDeviceKind::AudioInput, "Headset")};
  struct Row {
    const char* label;
    const char* input;  // "camera" or "microphone"
    const char* from;
    // Null stands for a change to a custom track instead of a device.
    const char* to;
    std::optional<std::string> logged;
  };
  const std::vector<Row> rows = {
      {"listed to listed", "camera", "cam-1", "cam-2", R"(Camera Device Updated: "Back")"},
      {"same label", "camera", "cam-1", "cam-3", std::nullopt},
      {"listed to unlisted", "camera", "cam-1", "gone", R"(Camera Device Updated: None ("gone"))"},
      {"unlisted to listed", "camera", "gone", "cam-2", R"(Camera Device Updated: "Back")"},
      {"unlisted to unlisted", "camera", "gone", "lost", std::nullopt},
      {"microphone", "microphone", "mic-1", "mic-2", R"(Microphone Device Updated: "Headset")"},
      {"to a custom track", "camera", "cam-1", nullptr, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    state.inputs.settings = *initial_settings;
    // Puts the starting device in place. The recorder is renewed right after it, so the line this
    // first step may log does not count for the row.
    apply({{row.input, {{"settings", {{"deviceId", row.from}}}}}}, devices);
    logs = common_utils::testing::LogRecorder::install();
    const json to = row.to ? json{{"deviceId", row.to}} : json{{"customTrack", {{"id", "t-1"}}}};
    // The settings must really have changed; otherwise a row that expects no line would pass
    // simply because the update was skipped.
    ASSERT_TRUE(apply({{row.input, {{"settings", to}}}}, devices));
    std::vector<std::string> expected;
    if (row.logged) expected.push_back(*row.logged);
    // The input is a C string, so one side is made a std::string to compare characters and not
    // pointers. Both prefixes are checked, so a camera change logged as a microphone change fails
    // too.
    EXPECT_EQ(logged("Camera Device Updated"),
              row.input == std::string("camera") ? expected : std::vector<std::string>{});
    EXPECT_EQ(logged("Microphone Device Updated"),
              row.input == std::string("microphone") ? expected : std::vector<std::string>{});
  }
}

TEST_F(InputsDevicesTest, TheMediaStepListsTheDevicesAndSurvivesAFailedListing) {
  const std::vector<MediaDeviceInfo> devices = {
      device("cam-1", webrtc::MediaDeviceKind::VideoInput, "Front")};
  // The list is held by reference and copied anew at each call, so the local vector has to outlive
  // the calls that open the media.
  host->devices = [&] { return DeviceList(devices); };
  auto listed = input::open_input_media(*host, state.track_repository,
                                        state.inputs.settings.resolved(), false);
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed.value().enumerated_devices, devices);
  // The fake host offers no user media, so there is no stream; the device list is filled in all
  // the same and does not depend on one.
  EXPECT_FALSE(listed.value().camera_stream.has_value());

  // Now the host does have a device layer but fails to list. The step still succeeds with an empty
  // list, and the failure shows only as one log line.
  host->devices = [] { return DeviceList(device_failure()); };
  auto unlisted = input::open_input_media(*host, state.track_repository,
                                          state.inputs.settings.resolved(), false);
  ASSERT_TRUE(unlisted.ok());
  EXPECT_TRUE(unlisted.value().enumerated_devices.empty());
  EXPECT_EQ(logged("Failed to enumerate devices: ").size(), 1u);
}

TEST_F(InputsDevicesTest, TheDefaultMicrophoneIsTheAudioDeviceInUse) {
  struct Row {
    const char* label;
    bool camera_stream;
    // An empty value makes the host return an error, unlike a host without a device layer, which
    // would give no answer.
    std::optional<std::string> current;  // none: reading it fails
    std::optional<std::string> known;
  };
  const std::vector<Row> rows = {
      {"the device in use", true, "mic-7", "mic-7"},
      {"no local stream yet", false, "mic-7", std::nullopt},
      {"the host cannot tell", true, std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // Set again for each row because the lambda reads the row of this iteration by reference.
    host->current_audio_device = [&] {
      return row.current ? AudioDevice(*row.current) : AudioDevice(device_failure());
    };
    state.inputs.cam_stream.reset();
    // A stream without tracks will do: what counts is that one exists. Without it the device is
    // left unknown even though the host could name mic-7.
    if (row.camera_stream) state.inputs.cam_stream = webrtc::create_media_stream();
    const auto deps = input::current_input_settings_default_dependencies(state);
    EXPECT_EQ(deps.known_device_ids.microphone, row.known);
  }
}

}  // namespace
}  // namespace ploxa::call_manager
