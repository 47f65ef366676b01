/*
 * Follows input settings from JSON to use. The reader turns host JSON into an update, merge_with
 * lays a later update over a stored one, and resolve_settings fills what is left open from the
 * call state, the room and the known devices. The resolved settings are rendered for the host or
 * turned into WebRTC constraints, and InputSettingsStore reports whether an update changed the
 * resolved result. The last test has copies of ConnectionSettings share one proxy URL.
 */
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "ploxa/api_settings/input/connection_settings.h"
#include "ploxa/api_settings/input/inputs.h"

namespace ploxa::api_settings {
namespace {

using core_types::CallState;
using core_types::room::RoomProperties;
using nlohmann::json;

InputSettingsDefaultDependencies joined(KnownDeviceIds known = {}) {
  return {CallState::joined(), RoomProperties{}, std::move(known)};
}

PloxaInputSettingsUpdate read_input(const char* text) {
  auto r = read_input_settings_update(json::parse(text));
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().message);
  return r.ok() ? std::move(r).value() : PloxaInputSettingsUpdate{};
}

std::string read_input_error(const char* text) {
  auto r = read_input_settings_update(json::parse(text));
  return r.ok() ? "ok" : r.error().message;
}

// std::get throws if the camera holds a custom track. The reference points into the argument, so a
// caller that passes a temporary has to copy the result in the same expression, as `auto s =
// camera_of(...)` does.
const PloxaCameraInputSettings& camera_of(const PloxaInputSettings& s) {
  return std::get<PloxaCameraInputSettings>(s.camera.settings.value);
}

// The messages fix the order of checks within one input: unknown keys, then isEnabled, then
// settings. So "isEnabled":"yes" beside "IsEnabled" reports the key, and beside "settings":5 it
// reports isEnabled. Errors from inside settings are wrapped in debug form, which is why their
// quotes are escaped. A customTrack of 5 is not taken as a custom track and falls to the camera's
// key check.
TEST(InputSettingsTest, ReaderErrors) {
  struct Case {
    const char* input;
    const char* message;
  } cases[] = {
      {"5", "Input settings was not an object or the string 'fromDefaults'"},
      {"null", "Input settings was not an object or the string 'fromDefaults'"},
      {R"({"camera":5})", "Input settings is not an object or a boolean shorthand"},
      {R"({"camera":true,"microphone":5})",
       "Input settings is not an object or a boolean shorthand"},
      {R"({"camera":{"isEnabled":"yes","settings":5}})", "isEnabled is not a boolean"},
      {R"({"camera":{"settings":null}})",
       R"(Invalid settings object JsonApiError { message: "Input `settings` field is not an object" })"},
      {R"({"camera":{"settings":{"customTrack":5}}})",
       R"(Invalid settings object JsonApiError { message: "Object contains unknown keys: [\"customTrack\"]. Allowed keys: [\"deviceId\", \"width\", \"height\", \"frameRate\", \"facingMode\", \"customConstraints\", \"torch\", \"zoom\", \"processor\"]" })"},
      {R"({"screenVideo":{"settings":{"x":1}}})",
       R"(Invalid settings object JsonApiError { message: "Object contains unknown keys: [\"x\"]. Allowed keys: []" })"},
      {R"({"camera":{"settings":{"width":640.0}}})",
       R"(Invalid settings object JsonApiError { message: "`width` is not a number" })"},
      {R"({"camera":{"settings":{"facingMode":"User"}}})",
       R"(Invalid settings object JsonApiError { message: "Invalid value for `facingMode`: VariantNotFound" })"},
      {R"({"camera":{"settings":{"processor":{"processor":"blur"}}}})",
       R"(Invalid settings object JsonApiError { message: "unknown variant `blur`, expected one of `none`, `background-image`, `background-blur`" })"},
      {R"({"camera":{"settings":{"processor":"none"}}})",
       R"(Invalid settings object JsonApiError { message: "invalid type: string \"none\", expected internally tagged enum VideoProcessor" })"},
      {R"({"microphone":{"settings":{"deviceId":5}}})",
       R"(Invalid settings object JsonApiError { message: "`deviceId` is not a string" })"},
      {R"({"camera":{"isEnabled":true,"foo":1,"Bar":2}})",
       R"(Object contains unknown keys: ["Bar", "foo"]. Allowed keys: ["isEnabled", "settings"])"},
      {R"({"camera":{"isEnabled":"yes","IsEnabled":true}})",
       R"(Object contains unknown keys: ["IsEnabled"]. Allowed keys: ["isEnabled", "settings"])"},
      // Inputs are read in their declared order, not in the object's key order.
      {R"({"screenVideo":{"isEnabled":1},"screenAudio":5})", "isEnabled is not a boolean"},
  };
  // In the last row the JSON object itself holds screenAudio before screenVideo, since
  // nlohmann::json sorts its keys. A reader that walked the keys would report the bad shorthand of
  // screenAudio first.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(read_input_error(c.input), c.message);
  }
  // A null camera counts as absent, and a bad custom entry does not fail the whole read, though
  // read_custom_input refuses the same `{}` below.
  EXPECT_EQ(read_input_error(R"({"customVideo":{"x":{}}, "camera": null})"), "ok");

  // Custom entries are read directly here because the full read does not pass their errors on. The
  // last row gives the track as an array of its fields in place of an object.
  struct Custom {
    const char* input;
    const char* message;
  } custom[] = {
      {"{}", "`customTrack` field is required for custom track inputs"},
      {"[]", "Custom input field is not an object"},
      {R"({"customTrack":{"id":"t"},"x":1})",
       R"(Object contains unknown keys: ["x"]. Allowed keys: ["customTrack"])"},
      {R"({"customTrack":["t"]})", "ok"},
  };
  for (const auto& c : custom) {
    SCOPED_TRACE(c.input);
    auto r = read_custom_input(json::parse(c.input));
    EXPECT_EQ(r.ok() ? "ok" : r.error().message, c.message);
  }
}

// An explicit deviceId wins. Otherwise the known device for the facing mode is used when the
// camera is unset, reset or has a settings object, with the front one as the default. A camera
// given without settings gets "default", as does a facing mode with no known device. Width and
// height count only as a pair: 640 alone leaves 1280x720, 640 with 480 is taken.
TEST(InputSettingsTest, CameraResolution) {
  KnownDeviceIds known{.user_facing_camera = "front", .environment_facing_camera = "back"};
  struct Case {
    const char* input;
    KnownDeviceIds known;
    const char* device;
    int width;
    int height;
  } cases[] = {
      {"{}", known, "front", 1280, 720},
      {R"({"camera":"fromDefaults"})", known, "front", 1280, 720},
      {R"({"camera":{"settings":{}}})", known, "front", 1280, 720},
      {R"({"camera":true})", known, "default", 1280, 720},
      {R"({"camera":{}})", known, "default", 1280, 720},
      {R"({"camera":{"settings":{"facingMode":"environment"}}})", known, "back", 1280, 720},
      {R"({"camera":{"settings":{"facingMode":"environment"}}})",
       {.user_facing_camera = "front"},
       "default",
       1280,
       720},
      {R"({"camera":{"settings":{"width":640}}})", known, "front", 1280, 720},
      {R"({"camera":{"settings":{"width":640,"height":480,"deviceId":"d"}}})", known, "d", 640,
       480},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto s = camera_of(resolve_settings(read_input(c.input), joined(c.known)));
    EXPECT_EQ(s.device_id, c.device);
    EXPECT_EQ(s.width, c.width);
    EXPECT_EQ(s.height, c.height);
  }
}

// By default camera and microphone follow the room's properties while joining or joined, and are
// off before that or while the room is unknown. Screen audio stays off even when its entry is
// present but empty.
TEST(InputSettingsTest, EnablementFollowsTheRoomOnlyInACall) {
  InputSettingsDefaultDependencies before{CallState::initialized(), RoomProperties{}, {}};
  RoomProperties camera_off;
  camera_off.initial_camera_enabled = false;
  InputSettingsDefaultDependencies room_off{CallState::joining(), camera_off, {}};
  InputSettingsDefaultDependencies no_room{CallState::joined(), std::nullopt, {}};
  struct Case {
    const char* name;
    // joined() returns a temporary, and this reference keeps it alive as long as the array because
    // braces initialize an aggregate. With a constructor added to Case it would dangle.
    const InputSettingsDefaultDependencies& deps;
    bool camera, microphone;
  } cases[] = {{"joined", joined(), true, true},
               {"before joining", before, false, false},
               {"room turns camera off", room_off, false, true},
               {"room unknown", no_room, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = resolve_settings(read_input(R"({"screenAudio":{}})"), c.deps);
    EXPECT_EQ(s.camera.is_enabled, c.camera);
    EXPECT_EQ(s.microphone.is_enabled, c.microphone);
    EXPECT_FALSE(s.screen_audio.is_enabled);
  }
}

TEST(InputSettingsTest, MicrophoneResolutionAndConstraints) {
  KnownDeviceIds known{.microphone = "mic"};
  auto mic = [&](const char* text) {
    auto s = resolve_settings(read_input(text), joined(known)).microphone;
    return std::get<PloxaMicrophoneInputSettings>(s.settings.value);
  };
  // Leaving deviceId out lets the known microphone in, while "fromDefaults" asks for "default"
  // outright. A microphone given without settings also gets "default".
  EXPECT_EQ(mic(R"({"microphone":{"settings":{}}})").device_id, "mic");
  EXPECT_EQ(mic(R"({"microphone":{"settings":{"deviceId":"fromDefaults"}}})").device_id, "default");
  EXPECT_EQ(mic(R"({"microphone":false})").device_id, "default");

  // A custom echoCancellation replaces the default constraint whole, so no `ideal` is left beside
  // `exact`. sampleRate is not taken over, and the device "default" yields no deviceId constraint.
  auto constraints = to_constraints(mic(R"({"microphone":{"settings":{"deviceId":"fromDefaults",
             "customConstraints":{"echoCancellation":{"exact":true},"sampleRate":{"ideal":1}}}}})"));
  EXPECT_EQ(webrtc::as_user_facing(constraints), json::parse(R"({
      "autoGainControl":{"exact":false,"ideal":false},
      "echoCancellation":{"exact":true},
      "noiseSuppression":{"exact":false,"ideal":false}})"));
}

// The custom width replaces the resolved one, but the custom torch loses to the torch setting and
// volume is dropped. The aspect ratio still matches the resolved size, 1280/720 = 1.777..., and
// not the custom width of 1920.
TEST(InputSettingsTest, CameraConstraintsTakeOnlySomeCustomMembers) {
  auto settings = camera_of(resolve_settings(read_input(R"({"camera":{"settings":{
      "deviceId":"cam","torch":true,"zoom":2,
      "customConstraints":{"width":{"exact":1920},"torch":{"exact":false},"volume":{"ideal":1}}}}})"),
                                             joined()));
  EXPECT_EQ(webrtc::as_user_facing(to_constraints(settings)), json::parse(R"({
      "aspectRatio":{"min":1.7777777777777777},
      "deviceId":{"exact":"cam"},
      "facingMode":{"ideal":"user"},
      "frameRate":{"ideal":30.0,"max":30.0},
      "height":{"ideal":720,"max":720},
      "torch":{"ideal":true},
      "width":{"exact":1920},
      "zoomRatio":{"ideal":2.0}})"));
}

// Two updates with built-in settings merge field by field, so deviceId and zoom outlive an update
// that has only a width. A custom track and built-in settings are different variants, and there
// the update takes the whole place.
TEST(InputSettingsTest, MergeKeepsStoredSettingsAndReplacesVariants) {
  auto merged =
      read_input(R"({"camera":{"settings":{"deviceId":"a","zoom":2}}})")
          .merge_with(read_input(R"({"camera":{"settings":{"width":800},"isEnabled":false}})"));
  const auto& cam =
      std::get<PloxaCameraInputSettingsUpdate>(merged.camera.get()->settings.get()->value);
  EXPECT_EQ(*cam.device_id.get(), "a");
  EXPECT_EQ(*cam.zoom.get(), 2.0);
  EXPECT_EQ(*cam.width.get(), 800);

  auto custom = read_input(R"({"camera":{"settings":{"customTrack":{"id":"t1"}}}})")
                    .merge_with(read_input(R"({"camera":{"settings":{"zoom":3}}})"));
  EXPECT_TRUE(custom.camera.get()->settings.get()->is_builtin());
}

TEST(InputSettingsTest, RenderingOfAllOffAndCustomTracks) {
  EXPECT_EQ(as_user_facing(PloxaInputSettings::new_all_off()), json::parse(R"({
      "camera":{"isEnabled":false,"settings":{"customConstraints":{},"facingMode":"user",
                "frameRate":30,"height":720,"processor":{"processor":"none"},"torch":false,
                "width":1280,"zoom":1.0}},
      "microphone":{"isEnabled":false,"settings":{"customConstraints":{}}},
      "screenVideo":{"isEnabled":false,"settings":{}},
      "screenAudio":{"isEnabled":false,"settings":{}},
      "customVideo":{},"customAudio":{}})"));

  PloxaInputSettingsUpdate update =
      read_input(R"({"screenVideo":{"settings":{"customTrack":{"id":"t"}}}})");
  // "custom-ploxa" and the longer name that begins with it are kept from the host. "custom-plox",
  // one letter short, is an ordinary track and shows that the prefix is compared in full. The
  // removal under "b" resolves to no track.
  update.custom_video = {
      {"a", MediaCustomInputSettingsUpdate::create_or_update({"ta"})},
      {"b", MediaCustomInputSettingsUpdate::remove()},
      {"custom-ploxa-video-adaptive-hevc", MediaCustomInputSettingsUpdate::create_or_update({"h"})},
      {"custom-ploxa", MediaCustomInputSettingsUpdate::create_or_update({"i"})},
      {"custom-plox", MediaCustomInputSettingsUpdate::create_or_update({"s"})}};
  auto s = resolve_settings(update, joined());
  EXPECT_EQ(as_user_facing(s)["customVideo"], json::parse(R"({
      "a":{"isEnabled":true,"settings":{"customTrack":{"id":"ta"}}},
      "custom-plox":{"isEnabled":true,"settings":{"customTrack":{"id":"s"}}}})"));
  EXPECT_EQ(as_user_facing(s)["screenVideo"],
            json::parse(R"({"isEnabled":false,"settings":{"customTrack":{"id":"t"}}})"));

  // Merging a removal leaves a marker under the key in place of erasing it; the entry disappears
  // when the tracks are resolved.
  auto removed =
      merge_custom_tracks(update.custom_video, {{"a", MediaCustomInputSettingsUpdate::remove()}});
  EXPECT_TRUE(removed.at("a").is_remove());
  EXPECT_FALSE(resolve_custom_tracks(removed).contains("a"));
}

TEST(InputSettingsStoreTest, AnswersChangedOnlyWhenTheEffectiveInputsChange) {
  InputSettingsDefaultDependencies before{CallState::initialized(), std::nullopt, {}};
  InputSettingsStore store(before);
  // The camera is off by default before joining, so asking for it is a change, and asking again is
  // not.
  EXPECT_TRUE(store.update(read_input(R"({"camera":{"isEnabled":true}})"), before).changed());
  EXPECT_FALSE(store.update(read_input(R"({"camera":{"isEnabled":true}})"), before).changed());
  // Joining changes the microphone's default enablement.
  EXPECT_TRUE(store.update(read_input("{}"), joined()).changed());
  // "fromDefaults" brings the camera back to the call's default: enabled in a joined call.
  auto reset = store.update(read_input(R"("fromDefaults")"), joined());
  // Both forms resolve alike: the camera was on by request and is now on by default, and with no
  // known devices its device is "default" either way. The stored update still records the reset.
  EXPECT_FALSE(reset.changed());
  EXPECT_TRUE(store.user_settings().camera.is_reset());
}

}  // namespace
}  // namespace ploxa::api_settings

namespace ploxa::api_settings {
namespace {

TEST(ConnectionSettingsTest, CopiesShareTheProxyUrl) {
  boost::asio::io_context io;
  ConnectionSettings settings;
  ConnectionSettings copy = settings;
  // Starts with a value, so a coroutine that never ran cannot pass the nullopt check below.
  std::optional<std::string> before = "unset";
  std::optional<std::string> after;
  // co_spawn only queues the work; it runs inside run_for, while the captured locals are still
  // alive. `detached` drops an exception, so the final comparisons have to notice a failed
  // coroutine.
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        before = co_await copy.get_proxy_url();
        co_await settings.set_proxy_url("http://proxy:3128");
        after = co_await copy.get_proxy_url();
      },
      boost::asio::detached);
  io.run_for(std::chrono::seconds(5));  // a lock that never hands over fails, not hangs
  EXPECT_EQ(before, std::nullopt);
  EXPECT_EQ(after, "http://proxy:3128");
}

}  // namespace
}  // namespace ploxa::api_settings
