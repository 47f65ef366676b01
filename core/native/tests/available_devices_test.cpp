/*
 * Checks how a flat device list is grouped for the host, how a default device is picked from it,
 * and how the device options are read from JSON text. The grouping is compared as one complete
 * JSON text, while the other two tests walk tables of rows, each with a label that a failure
 * message shows. The tests use made-up devices and need no hardware.
 */
#include "ploxa/native/available_devices.h"

#include <gtest/gtest.h>

namespace ploxa::native {
namespace {

// The label is built before the id is moved away. device("m1", ...) has the id "m1", the group "g"
// and the label "label m1".
MediaDeviceInfo device(std::string id, MediaDeviceKind kind) {
  std::string label = "label " + id;
  return MediaDeviceInfo{std::move(id), "g", kind, std::move(label)};
}

TEST(AvailableDevicesTest, GroupsByKindInOrderAndAudioCopiesMicrophones) {
  // The camera stands between the two microphones, so the test shows that m1 and m2 keep their
  // order when the list is split by kind.
  auto devices = AvailableDevices::from_list({device("m1", MediaDeviceKind::AudioInput),
                                              device("c1", MediaDeviceKind::VideoInput),
                                              device("m2", MediaDeviceKind::AudioInput)});
  auto json = as_user_facing(devices);
  // Comparing the dumped text also pins the order of the keys, and that a kind without devices
  // appears as an empty array instead of being left out.
  EXPECT_EQ(
      json.dump(),
      R"({"audio":[{"deviceId":"m1","groupId":"g","kind":"audioinput","label":"label m1"},)"
      R"({"deviceId":"m2","groupId":"g","kind":"audioinput","label":"label m2"}],)"
      R"("camera":[{"deviceId":"c1","groupId":"g","kind":"videoinput","label":"label c1"}],)"
      R"("microphone":[{"deviceId":"m1","groupId":"g","kind":"audioinput","label":"label m1"},)"
      R"({"deviceId":"m2","groupId":"g","kind":"audioinput","label":"label m2"}],)"
      R"("speaker":[]})");
}

TEST(AvailableDevicesTest, DefaultDevice) {
  const std::string front(kBuiltInFrontCamera);
  const std::string back(kBuiltInBackCamera);
  // The order matters: "usb" comes before both built-in cameras and the back camera before the
  // front one, so a choice by position alone would fail the facing-mode rows.
  const std::vector<MediaDeviceInfo> list = {
      device("mic", MediaDeviceKind::AudioInput), device("usb", MediaDeviceKind::VideoInput),
      device(back, MediaDeviceKind::VideoInput), device(front, MediaDeviceKind::VideoInput)};
  struct Row {
    const char* label;
    std::vector<MediaDeviceInfo> devices;
    MediaDeviceKind kind;
    std::optional<std::string_view> facing;
    // Empty when no device should be chosen, as for the speaker, of which the list has none.
    std::optional<std::string> expected;
  };
  const std::vector<Row> rows = {
      {"first camera without facing mode", list, MediaDeviceKind::VideoInput, std::nullopt, "usb"},
      {"user picks the front camera", list, MediaDeviceKind::VideoInput, "user", front},
      {"environment picks the back camera", list, MediaDeviceKind::VideoInput, "environment", back},
      {"missing built-in falls back",
       {device("usb", MediaDeviceKind::VideoInput)},
       MediaDeviceKind::VideoInput,
       "user",
       "usb"},
      {"first microphone", list, MediaDeviceKind::AudioInput, std::nullopt, "mic"},
      {"no speaker", list, MediaDeviceKind::AudioOutput, std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    auto chosen = get_default_device(row.devices, row.kind, row.facing);
    if (!row.expected) {
      EXPECT_FALSE(chosen);
    } else {
      ASSERT_TRUE(chosen);
      EXPECT_EQ(chosen->device_id_, *row.expected);
    }
  }
}

TEST(AvailableDevicesTest, ReadsDeviceOptions) {
  struct Row {
    const char* label;
    const char* text;
    bool ok;
    std::optional<bool> camera;
    std::optional<bool> microphone;
    // Tells missing or null permissions from an object whose flags are unset: {"camera":null} has
    // permissions, yet both flags are empty.
    bool has_permissions;
  };
  // Strictness depends on the level: the unknown key "foo" is ignored at the top, but "speaker"
  // inside the permissions is refused. The array form is read by position, its first element being
  // the permissions.
  const std::vector<Row> rows = {
      {"empty object", "{}", true, std::nullopt, std::nullopt, false},
      {"null permissions", R"({"requestPermissions":null})", true, std::nullopt, std::nullopt,
       false},
      {"extra top-level key ignored", R"({"foo":1})", true, std::nullopt, std::nullopt, false},
      {"both asked", R"({"requestPermissions":{"camera":true,"microphone":false}})", true, true,
       false, true},
      {"null flag", R"({"requestPermissions":{"camera":null}})", true, std::nullopt, std::nullopt,
       true},
      {"array form", R"([{"camera":true}])", true, true, std::nullopt, true},
      {"unknown permission", R"({"requestPermissions":{"speaker":true}})", false, {}, {}, false},
      {"repeated key",
       R"({"requestPermissions":{"camera":true,"camera":false}})",
       false,
       {},
       {},
       false},
      {"not a boolean", R"({"requestPermissions":{"camera":1}})", false, {}, {}, false},
      {"not JSON", "{", false, {}, {}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    auto options = read_device_options(row.text);
    ASSERT_EQ(static_cast<bool>(options), row.ok);
    // A refused text has no options to look into.
    if (!row.ok) continue;
    ASSERT_EQ(options->request_permissions.has_value(), row.has_permissions);
    if (row.has_permissions) {
      EXPECT_EQ(options->request_permissions->camera, row.camera);
      EXPECT_EQ(options->request_permissions->microphone, row.microphone);
    }
  }
}

}  // namespace
}  // namespace ploxa::native
