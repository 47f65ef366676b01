// Values out of the engine's ranges refused at the C call that gives them, with the command's
// own refusal (its completion's error and the "error" event), where the engine used to take
// them and then drop, cut or refuse them later; values at the ends of the ranges pass.
#include <algorithm>

#include <fmt/format.h>

#include "host_harness.h"

namespace ploxa::native::ffi::testing {
namespace {

constexpr const char* kValuesPeer = "7c9a6c8e-3f5e-4c1b-9a4e-2d7b5f1e0a12";

enum class Given { AudioRenderer, Inputs, Publishing, JoinSettings };

struct ValueRow {
  Given given;
  std::string argument;  // the sample rate, or the JSON text
  const char* refusal;   // what the check says; null when the value is in range
};

// A publishing setting of the camera's low layer, or of a track's send settings.
std::string low_layer(const char* key, const char* value) {
  return fmt::format(R"({{"camera":{{"sendSettings":{{"encodings":{{"low":{{"{}":{}}}}}}}}}}})",
                     key, value);
}
std::string audio_bitrate(const char* track, const char* value) {
  return fmt::format(R"({{{}:{{"sendSettings":{{"bitrate":{}}}}}}})", track, value);
}
std::string camera_setting(const char* key, const char* value) {
  return fmt::format(R"({{"camera":{{"settings":{{"{}":{}}}}}}})", key, value);
}

const std::vector<ValueRow>& value_rows() {
  static const std::vector<ValueRow> rows = {
      {Given::AudioRenderer, "0", "invalid sample rate 0"},
      {Given::AudioRenderer, "7", "invalid sample rate 7"},
      {Given::AudioRenderer, "44150", "invalid sample rate 44150"},
      {Given::AudioRenderer, "2147483647", "invalid sample rate 2147483647"},
      {Given::AudioRenderer, "8000", nullptr},
      {Given::AudioRenderer, "192000", nullptr},
      {Given::Inputs, camera_setting("width", "0"),
       "camera.settings.width must be an integer from 1 to 65535, got 0"},
      {Given::Inputs, camera_setting("height", "65536"),
       "camera.settings.height must be an integer from 1 to 65535, got 65536"},
      {Given::Inputs, camera_setting("frameRate", "0"),
       "camera.settings.frameRate must be an integer from 1 to 255, got 0"},
      {Given::Inputs, camera_setting("zoom", "-1"),
       "camera.settings.zoom must be a finite number from 0 to 100 (above 0), got -1"},
      {Given::Inputs, camera_setting("zoom", "2147483648"),
       "camera.settings.zoom must be a finite number from 0 to 100 (above 0), got 2147483648"},
      // Whole pixels only: these passed on, to be refused as "`videoWidth` is not a number".
      {Given::Inputs, camera_setting("width", "0.5"),
       "camera.settings.width must be an integer from 1 to 65535, got 0.5"},
      {Given::Inputs, camera_setting("width", "-5.0"),
       "camera.settings.width must be an integer from 1 to 65535, got -5.0"},
      {Given::Inputs, camera_setting("height", "70000.0"),
       "camera.settings.height must be an integer from 1 to 65535, got 70000.0"},
      {Given::Inputs, camera_setting("width", "65535"), nullptr},
      {Given::Inputs, camera_setting("zoom", "100"), nullptr},
      {Given::Publishing, low_layer("scaleResolutionDownBy", "0"),
       "camera.sendSettings.encodings.low.scaleResolutionDownBy must be a finite number of at "
       "least 1 that a 32-bit float holds, got 0"},
      {Given::Publishing, low_layer("scaleResolutionDownBy", "1e308"),
       "camera.sendSettings.encodings.low.scaleResolutionDownBy must be a finite number of at "
       "least 1 that a 32-bit float holds, got 1e+308"},
      {Given::Publishing, low_layer("maxFramerate", "-5"),
       "camera.sendSettings.encodings.low.maxFramerate must be a finite number of at least 0 "
       "that a 32-bit float holds, got -5"},
      {Given::Publishing, low_layer("maxBitrate", "-1"),
       "camera.sendSettings.encodings.low.maxBitrate must be an integer from 0 to 4294967295, "
       "got -1"},
      {Given::Publishing, audio_bitrate(R"("microphone")", "0"),
       "microphone.sendSettings.bitrate must be an integer from 6000 to 510000, got 0"},
      {Given::Publishing, R"({"customAudio":)" + audio_bitrate(R"("tone")", "510001") + "}",
       "customAudio.tone.sendSettings.bitrate must be an integer from 6000 to 510000, got "
       "510001"},
      {Given::Publishing, low_layer("scaleResolutionDownBy", "1"), nullptr},
      {Given::Publishing, low_layer("maxFramerate", "0"), nullptr},
      {Given::Publishing, audio_bitrate(R"("microphone")", "6000"), nullptr},
      {Given::JoinSettings, R"({"inputs":)" + camera_setting("width", "0") + "}",
       "inputs.camera.settings.width must be an integer from 1 to 65535, got 0"},
      {Given::JoinSettings, R"({"publishing":)" + audio_bitrate(R"("microphone")", "0") + "}",
       "publishing.microphone.sendSettings.bitrate must be an integer from 6000 to 510000, got "
       "0"},
  };
  return rows;
}

// The command's refusal of a value, as the exports word it.
std::string refusal_text(Given given, const std::string& refusal) {
  const std::string api = fmt::format(R"(JsonApiError {{ message: "{}" }})", refusal);
  switch (given) {
    case Given::AudioRenderer:
      return refusal + ": a multiple of 100 Hz from 8000 to 192000 is needed";
    case Given::Inputs:
      return "Input settings were not valid: " + api;
    case Given::Publishing:
      return "Publishing settings were not valid " + api;
    case Given::JoinSettings:
      break;
  }
  return "Invalid client settings: " + api;
}

const char* request_name(Given given) {
  switch (given) {
    case Given::AudioRenderer:
      return "setParticipantAudioRenderer";
    case Given::Inputs:
      return "updateInputs";
    case Given::Publishing:
      return "updatePublishing";
    case Given::JoinSettings:
      break;
  }
  return "join";
}

void give(PloxaCallClient* client, std::uint64_t id, const ValueRow& row) {
  const char* text = row.argument.c_str();
  switch (row.given) {
    case Given::AudioRenderer:
      return ploxa_core_call_client_set_participant_audio_renderer(
          client, id, 1, kValuesPeer, "microphone", std::stoul(row.argument));
    case Given::Inputs:
      return ploxa_core_call_client_update_inputs(client, id, text);
    case Given::Publishing:
      return ploxa_core_call_client_update_publishing(client, id, text);
    case Given::JoinSettings:
      // Nothing listens there: a join that got past the checks fails on its lookup.
      return ploxa_core_call_client_join(client, id, "https://127.0.0.1:9/room", nullptr, text);
  }
}

using HostValuesTest = ContextTest;

TEST_F(HostValuesTest, ValuesOutOfTheEnginesRangesAreRefusedAtTheCall) {
  EventRecorder host;
  PloxaCallClient* client = ploxa_core_call_client_create();
  ploxa_core_call_client_set_delegate(client, host.delegate());
  std::uint64_t id = 0;
  std::size_t completions = 0;
  std::size_t errors = 0;
  for (const auto& row : value_rows()) {
    SCOPED_TRACE(row.argument);
    give(client, ++id, row);
    ASSERT_TRUE(host.wait_for("request-completed", ++completions));
    const auto done = host.completions(id);
    ASSERT_EQ(done.size(), 1u);
    const bool failed = done[0].contains("requestError");
    const std::string message = failed ? done[0]["requestError"]["msg"].get<std::string>() : "";
    // A failed command's "error" event follows its completion.
    if (failed) {
      ASSERT_TRUE(host.wait_for("error", ++errors));
    }
    if (row.refusal == nullptr) {
      EXPECT_EQ(message.find("must be"), std::string::npos) << message;
      EXPECT_EQ(message.find("invalid sample rate"), std::string::npos) << message;
      continue;
    }
    EXPECT_EQ(message, refusal_text(row.given, row.refusal));
    const auto events = host.events();
    const auto at = std::find(events.begin(), events.end(), done[0]);
    ASSERT_TRUE(at != events.end());
    // Events of the call itself may come between the two.
    const auto error = std::find_if(at + 1, events.end(),
                                    [](const nlohmann::json& e) { return e["action"] == "error"; });
    ASSERT_TRUE(error != events.end());
    EXPECT_EQ(error->value("message", ""),
              fmt::format("Error handling {}: {}", request_name(row.given), message));
  }
  ploxa_core_call_client_destroy(client);
}

// ploxa_core_context_create_with_threads(2**32) aborted on an allocation failure deep in the
// runtime, and 10**4 was taken (init took 18 s): the count is refused before anything is built.
TEST(HostValuesDeathTest, WorkerThreadsOutOfRangeStopTheProcessWithTheirText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const std::size_t threads : {std::size_t{0}, std::size_t{257}, std::size_t{1} << 32}) {
    SCOPED_TRACE(threads);
    EXPECT_DEATH(ploxa_core_context_create_with_threads(nullptr, threads, context_params()),
                 fmt::format("Failed to create a new Execution Context: worker_threads must be "
                             "from 1 to 256, got {}",
                             threads));
  }
}

}  // namespace
}  // namespace ploxa::native::ffi::testing
