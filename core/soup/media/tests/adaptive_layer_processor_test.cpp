/*
 * Tests the adaptive layer processor with scripted inputs and a simulated clock, comparing each
 * outcome as one line of text. Session feeds messages, bandwidth samples and publishing
 * permissions to the processor and writes the resulting encodings back to its video producer, so
 * that a later input sees the effect of the earlier ones. Other tests call the encoding choice,
 * the bitrate totals and the sample history directly.
 */
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ploxa/soup/media/adaptive_layer_processor.h"

namespace ploxa::soup::media::adaptive_layer {
namespace {

using api_settings::PloxaPublishingSettings;
using soup::messages::AdaptiveLayerSendSettings;

// Writes one "index:state bitrate xscale" group per layer, such as "0:off 90000 x4". An unset
// active flag reads as "on", and an unset bitrate or scale as "-". The scale is printed in the
// shortest form that reads back to the same value, so an expected "x1.3333" matches only a scale
// that is itself rounded to four decimals.
std::string describe(const Encodings& encodings) {
  std::string out;
  for (std::size_t i = 0; i < encodings.size(); ++i) {
    const auto& e = encodings[i];
    out += fmt::format(
        "{}{}:{} {} x{}", i == 0 ? "" : " ", i, e.active.value_or(true) ? "on" : "off",
        e.max_bitrate ? std::to_string(*e.max_bitrate) : "-",
        e.scale_resolution_down_by ? fmt::format("{}", *e.scale_resolution_down_by) : "-");
  }
  return out;
}

// The leading word keeps an apply and a restore with equal encodings apart; a step holding neither
// reads as "none".
std::string describe(const AdaptiveLayerStep& step) {
  if (const auto* apply = std::get_if<AdaptiveLayerApply>(&step)) {
    return "apply " + describe(apply->encodings);
  }
  if (const auto* restore = std::get_if<AdaptiveLayerRestore>(&step)) {
    return "restore " + describe(restore->encodings);
  }
  return "none";
}

// A field left unset stays unset in the settings built from it, which lets a script check that the
// processor falls back on what an earlier message gave. A plain Message{} enables the adaptive
// layer and gives nothing else.
struct Message {
  bool enable = true;
  std::optional<std::vector<std::uint32_t>> layers;
  std::optional<std::uint32_t> max_bitrate;
  std::optional<std::uint32_t> target_bitrate;
  std::optional<std::int64_t> interval_ms;
};
struct Sample {
  double available_outgoing_bitrate;
};
struct AllowLayers {
  bool allow;
};
using Input = std::variant<Message, Sample, AllowLayers>;

// The layers and the maximum belong to the camera track, while the target and the interval are set
// on the message as a whole.
AdaptiveLayerSendSettings to_settings(const Message& m) {
  AdaptiveLayerSendSettings s;
  s.tracks.cam_video.enable_adaptive_layer = m.enable;
  s.tracks.cam_video.layers = m.layers;
  s.tracks.cam_video.max_bitrate = m.max_bitrate;
  s.target_bitrate = m.target_bitrate;
  s.minimum_interval_before_changing_encodings = m.interval_ms;
  return s;
}

// Only the camera is filled in, so the audio producer of a Session still has no publishing
// settings of its own.
PloxaPublishingSettings camera_publishing(api_settings::PloxaVideoSendSettings video) {
  PloxaPublishingSettings publishing;
  api_settings::PloxaCameraPublishingSettings camera;
  camera.send_settings = std::move(video);
  publishing.camera = camera;
  return publishing;
}

Encodings default_camera_encodings() {
  return api_settings::CustomVideoEncodingsSettings{}.to_encodings_vec();
}

// A media session manager stand-in: runs the actions and applies every step it gets back to
// its "cam-video" producer, as the SFU would then see it.
struct Session {
  PloxaPublishingSettings publishing;
  std::string client_library = "ploxa-python";
  // The video producer has to stay first, because run() writes the new encodings to producers[0].
  std::vector<ProducerView> producers{
      {"cam-video", ProducerKind::Video, false, false, true, default_camera_encodings()},
      {"cam-audio", ProducerKind::Audio, false, false, true, std::nullopt}};
  SfuAdaptiveLayerProcessor processor;

  AdaptiveLayerStep run(const Input& input, std::int64_t at_ms) {
    // Time is a fixed instant plus at_ms, with no clock read, so the intervals between rows are
    // exact and the same on each run.
    const AdaptiveLayerContext ctx{
        publishing, producers, client_library,
        UtcTime{} + std::chrono::hours(24 * 365 * 50) + std::chrono::milliseconds(at_ms)};
    // Stays as constructed until one of the three handlers answers; the choice follows the
    // alternative held by the input.
    AdaptiveLayerStep step;
    if (const auto* m = std::get_if<Message>(&input)) {
      step = handle_adaptive_layer_send_settings(to_settings(*m), processor, ctx);
    } else if (const auto* s = std::get_if<Sample>(&input)) {
      step = handle_adaptive_layer_new_stats(s->available_outgoing_bitrate, processor, ctx);
    } else {
      step =
          update_adaptive_layer_processor_state(std::get<AllowLayers>(input).allow, processor, ctx);
    }
    // The new encodings are stored and the processor is told of them before the next input, as a
    // real session would do after changing its sender. A "none" step touches neither. Both
    // branches index producers[0], so a session with no producers may only be given inputs that
    // yield no step.
    if (const auto* apply = std::get_if<AdaptiveLayerApply>(&step)) {
      producers[0].encodings = apply->encodings;
      on_encodings_applied(processor, *apply);
    } else if (const auto* restore = std::get_if<AdaptiveLayerRestore>(&step)) {
      producers[0].encodings = restore->encodings;
      on_adaptive_layer_restored(processor);
    }
    return step;
  }
};

struct ScriptRow {
  const char* label;
  std::int64_t at_ms;
  Input input;
  std::string expected;
};

// The rows share one session and depend on their order. A mismatch does not stop the script, so
// after a failure look at the first wrong row: the later ones may differ only because of it.
void run_script(Session& session, const std::vector<ScriptRow>& rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(describe(session.run(row.input, row.at_ms)), row.expected);
  }
}

// The text of default_camera_encodings(), which is what a restore has to bring back whatever
// layers were switched off before.
constexpr const char* kDefaults = "0:on 90000 x4 1:on 200000 x2 2:on 680000 x1";

// The audio producer takes 32000 out of each budget. Samples of 1000000 leave 968000 for the
// camera, a target of 900000 leaves 868000 for three layers, 500000 leaves 468000, and 150000
// leaves 118000, which is less than the 200000 of the middle layer and so keeps just the lowest.
// The rows with an interval of 0 come 1000 ms apart and would otherwise have to wait.
TEST(AdaptiveLayerProcessorTest, ScriptedSession) {
  Session session;
  run_script(
      session,
      {
          {"a sample while disabled is only kept", 0, Sample{1e6}, "none"},
          {"enabling sends only the top default layer, capped at the maximum", 1000, Message{},
           "apply 0:off 90000 x4 1:off 200000 x2 2:on 2000000 x1"},
          {"a sample inside the interval changes nothing", 5000, Sample{1e6}, "none"},
          // Regression: the layer kept the 2 Mbit/s maximum as its cap on a 1 Mbit/s link.
          {"three low samples shrink the resolution and the cap", 12000, Sample{1e6},
           "apply 0:off 90000 x4 1:off 200000 x2 2:on 968000 x1.3333"},
          {"the same encodings again are not applied", 23000, Sample{1e6}, "none"},
          {"three layers with a target above the top layer", 24000,
           Message{.layers = std::vector<std::uint32_t>{0, 1, 2},
                   .target_bitrate = 900000,
                   .interval_ms = 0},
           "apply 0:on 90000 x4 1:on 200000 x2 2:on 868000 x1"},
          {"a target below the top layer moves it to the middle one", 25000,
           Message{.target_bitrate = 500000, .interval_ms = 0},
           "apply 0:on 90000 x4 1:on 468000 x2 2:off 680000 x1"},
          {"a target below the middle layer keeps the lowest", 26000,
           Message{.target_bitrate = 150000, .interval_ms = 0},
           "apply 0:on 90000 x4 1:off 200000 x2 2:off 680000 x1"},
          {"the SFU disables it: configured encodings back", 27000, Message{.enable = false},
           std::string("restore ") + kDefaults},
          {"a sample while disabled changes nothing", 28000, Sample{1e6}, "none"},
          {"publishing allows it again: layers and target were kept", 29000, AllowLayers{true},
           "apply 0:on 90000 x4 1:off 200000 x2 2:off 680000 x1"},
          {"publishing forbids it", 30000, AllowLayers{false}, std::string("restore ") + kDefaults},
      });
  // Being forbidden switches the processor off and empties its samples, but the layers and the
  // target from the earlier messages stay for the next time it is allowed.
  EXPECT_FALSE(session.processor.enabled);
  EXPECT_EQ(session.processor.stats_history.size(), 0u);
  EXPECT_EQ(session.processor.layers, (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(session.processor.target_bitrate, 150000u);
}

// Each row changes one thing in a fresh session and sends a single message at time 0. The two
// disabling rows form a pair: the default encodings are restored even if nothing was ever applied,
// but not when the camera settings forbid adaptive layers.
TEST(AdaptiveLayerProcessorTest, WhenItMayRun) {
  struct Row {
    const char* label;
    std::function<void(Session&)> setup;
    Message message;
    std::string expected;
  };
  // Lets a row name just the one video setting it changes; the rest keep their defaults.
  auto video = [](auto change) {
    api_settings::PloxaVideoSendSettings v;
    change(v);
    return camera_publishing(v);
  };
  // What a plain Message{} gives in a default session, so a "none" row differs from this because
  // of its setup alone.
  const std::string enabled = "apply 0:off 90000 x4 1:off 200000 x2 2:on 2000000 x1";
  const std::vector<Row> rows{
      {"python client with VP8", [](Session&) {}, Message{}, enabled},
      {"H264 camera",
       [&](Session& s) {
         s.publishing = video([](auto& v) { v.preferred_codec = api_settings::CodecName::H264; });
       },
       Message{}, "none"},
      {"unknown client library", [](Session& s) { s.client_library = "ploxa-js"; }, Message{},
       "none"},
      {"disabling while never enabled still restores", [](Session&) {}, Message{.enable = false},
       std::string("restore ") + kDefaults},
      {"disabling while the camera forbids adaptive layers",
       [&](Session& s) { s.publishing = video([](auto& v) { v.allow_adaptive_layers = false; }); },
       Message{.enable = false}, "none"},
      {"camera producer paused", [](Session& s) { s.producers[0].paused = true; }, Message{},
       "none"},
      {"no producers: no send targets", [](Session& s) { s.producers.clear(); }, Message{}, "none"},
  };
  // A new Session per row keeps the processor state of one row out of the next, and the setup has
  // to run before the message is judged.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    Session session;
    row.setup(session);
    EXPECT_EQ(describe(session.run(row.message, 0)), row.expected);
  }
}

// Calls the encoding choice directly, with the target and the available bandwidth given
// separately. A single layer follows the smaller of the two within the camera limits: 700000
// against 3000000 gives 700000, and 100000 is raised to 200000. With several layers, those that do
// not fit are switched off: 300000 is under the 680000 of the top layer, so the middle one becomes
// the highest and takes the 300000.
TEST(AdaptiveLayerProcessorTest, NewEncodings) {
  struct Row {
    const char* label;
    std::vector<std::uint32_t> layers;
    std::uint32_t target;
    double available;
    std::string expected;
  };
  const std::vector<Row> rows{
      {"one layer held by the target",
       {2},
       700000,
       3e6,
       "0:off 90000 x4 1:off 200000 x2 2:on 700000 x2"},
      // Regression: held by the bandwidth, the layer kept the 2 Mbit/s maximum as its cap, and
      // its encoder sent that into a link of 700 kbit/s.
      {"one layer held by the bandwidth",
       {2},
       3000000,
       700000,
       "0:off 90000 x4 1:off 200000 x2 2:on 700000 x2"},
      {"one layer raised to the camera minimum",
       {2},
       100000,
       3e6,
       "0:off 90000 x4 1:off 200000 x2 2:on 200000 x4"},
      {"one layer with no bandwidth",
       {2},
       3000000,
       -5e5,
       "0:off 90000 x4 1:off 200000 x2 2:on 200000 x4"},
      {"one layer with an unknown bandwidth",
       {2},
       3000000,
       std::nan(""),
       "0:off 90000 x4 1:off 200000 x2 2:on 2000000 x4"},
      {"three layers under the top one's bitrate",
       {0, 1, 2},
       300000,
       3e6,
       "0:on 90000 x4 1:on 300000 x2 2:off 680000 x1"},
      {"three layers under the middle one's bitrate",
       {0, 1, 2},
       150000,
       3e6,
       "0:on 90000 x4 1:off 200000 x2 2:off 680000 x1"},
      {"three layers above the top one's bitrate",
       {0, 1, 2},
       1000000,
       3e6,
       "0:on 90000 x4 1:on 200000 x2 2:on 1000000 x1"},
      {"two layers under the top one's bitrate",
       {0, 1},
       150000,
       3e6,
       "0:on 90000 x4 1:off 200000 x2 2:off 680000 x1"},
      {"top layer beyond the encodings", {3}, 1000000, 3e6, "none"},
      {"more layers than encodings", {0, 1, 2, 2}, 1000000, 3e6, "none"},
  };
  // The total and the camera's share are equal here, both for all layers and for the top layer, so
  // no other media takes from the budget and a target of 700000 appears in the result as 700000.
  const BitrateTargets targets{500000, 500000, 400000, 400000, 1.0f};
  // Has no samples and no earlier message, and is const, so the rows cannot influence each other.
  const SfuAdaptiveLayerProcessor processor;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // An empty result means the layers cannot be mapped to the encodings. With three encodings the
    // highest index is 2, so layer 3 has no match, and a list of four layers is too long even
    // though its indices exist.
    auto got = get_new_encodings_for_adaptive_layer({}, row.layers, row.target, targets,
                                                    row.available, processor);
    EXPECT_EQ(got ? describe(*got) : "none", row.expected);
  }
}

// Checks the bitrate totals over a mix of producers, where some must add nothing: the paused one
// would bring another 970000, and the one without encodings has no bitrate to read.
TEST(AdaptiveLayerProcessorTest, SendTargets) {
  Encodings camera = default_camera_encodings();
  // An inactive layer adds nothing to the camera's sum, and neither does an active one without a
  // maximum. Of 90000, 200000 and 680000 only the last is left, so the camera's sum equals its top
  // layer.
  camera[0].active = false;
  camera[1].max_bitrate.reset();
  PloxaPublishingSettings publishing;
  api_settings::PloxaMicrophonePublishingSettings mic;
  // The microphone uses a preset, which counts as 192000, while the "music" track below gives its
  // bitrate as a number.
  mic.send_settings = api_settings::PloxaAudioSendSettings{api_settings::AudioQualityPreset::Music};
  publishing.microphone = mic;
  api_settings::PloxaCustomAudioTrackPublishingSettings custom;
  custom.send_settings = api_settings::PloxaAudioSendSettings{
      api_settings::PloxaAudioSendSettingsConfig{{}, std::uint32_t{64000}}};
  publishing.custom_audio["music"] = custom;
  // Has an entry in the settings but no send settings, unlike "music".
  publishing.custom_audio["plain"] = api_settings::PloxaCustomAudioTrackPublishingSettings{};
  // Producers are matched to their publishing settings by the first field: "cam-video" and
  // "cam-audio" for the camera and microphone, and the map key for custom audio.
  const std::vector<ProducerView> producers{
      {"cam-video", ProducerKind::Video, false, false, true, camera},
      {"screen-video", ProducerKind::Video, false, false, true, default_camera_encodings()},
      {"cam-audio", ProducerKind::Audio, false, false, true, std::nullopt},
      {"music", ProducerKind::Audio, false, false, true, std::nullopt},
      {"plain", ProducerKind::Audio, false, false, true, std::nullopt},
      {"screen-audio", ProducerKind::Audio, false, false, true, std::nullopt},
      {"paused", ProducerKind::Video, false, true, true, default_camera_encodings()},
      {"no sender", ProducerKind::Video, false, false, true, std::nullopt},
  };
  auto targets = get_current_send_bitrate_targets(producers, publishing);
  // The comparison below dereferences the result, so the test has to stop here if there is none.
  ASSERT_TRUE(targets);
  // audio 192000 + 64000 + 32000; camera 0 + 680000; screen 970000, top 680000.
  EXPECT_EQ(*targets, (BitrateTargets{288000 + 680000 + 970000, 680000, 288000 + 680000 + 680000,
                                      680000, 1.0f}));
}

// An empty layer list from the SFU had no top layer to index.
TEST(AdaptiveLayerProcessorTest, EmptyLayerListStops) {
  // The second message shows that an empty list does not leave the processor stuck: a later usable
  // list is applied as normal.
  Session session;
  run_script(session,
             {
                 {"empty layers", 0, Message{.layers = std::vector<std::uint32_t>{}}, "none"},
                 {"layers again", 1000, Message{.layers = std::vector<std::uint32_t>{2}},
                  "apply 0:off 90000 x4 1:off 200000 x2 2:on 2000000 x1"},
             });
  // The same rule one level down: the encoding choice itself answers an empty list with no result,
  // without relying on its caller to filter it.
  EXPECT_EQ(get_new_encodings_for_adaptive_layer({}, {}, 1000000, BitrateTargets{1, 1, 1, 1, 1.0f},
                                                 3e6, session.processor),
            std::nullopt);
}

// An active lower layer without a maximum bitrate left its sum undefined.
TEST(AdaptiveLayerProcessorTest, LowerLayerWithoutMaximumBitrate) {
  // Low has a scale but no maximum bitrate, and Medium has both, which gives two encodings. The
  // target of 400000 less 32000 of audio leaves 368000, under the 500000 of Medium, so Medium goes
  // off and Low stays on with its bitrate still unset. The second message gives no target, and the
  // 368000 shows that the first one is still in use.
  api_settings::CustomVideoEncodings custom;
  custom.by_quality[api_settings::VideoQualitySetting::Low].scale_resolution_down_by = 2.0f;
  custom.by_quality[api_settings::VideoQualitySetting::Medium].max_bitrate = 500000;
  custom.by_quality[api_settings::VideoQualitySetting::Medium].scale_resolution_down_by = 1.0f;
  api_settings::PloxaVideoSendSettings video;
  video.encodings = api_settings::CustomVideoEncodingsSettings{custom};
  Session session;
  session.publishing = camera_publishing(video);
  // The producer must start from the same encodings as the publishing settings, because Session
  // fills it with the default three layers.
  session.producers[0].encodings = video.encodings.make_value().to_encodings_vec();
  run_script(
      session,
      {
          {"two layers", 0,
           Message{.layers = std::vector<std::uint32_t>{0, 1}, .target_bitrate = 400000},
           "apply 0:on - x2 1:off 500000 x1"},
          {"one layer", 1000, Message{.layers = std::vector<std::uint32_t>{1}, .interval_ms = 0},
           "apply 0:off - x2 1:on 368000 x3"},
      });
}

// Budgets were kept in 32 bits: a target near 2^32 wrapped to a negative budget.
TEST(AdaptiveLayerProcessorTest, BudgetsBeyond32Bits) {
  // Three samples of 6000000000 fill the history, so the bandwidth is not what limits the layer.
  // The target of 4294967295 less 32000 of audio is still above the maximum of 4000000000, which
  // therefore becomes the cap. That value fits an unsigned 32-bit number but not a signed one.
  Session session;
  run_script(session, {
                          {"sample", 0, Sample{6e9}, "none"},
                          {"sample", 0, Sample{6e9}, "none"},
                          {"sample", 0, Sample{6e9}, "none"},
                          {"huge target and maximum", 1000,
                           Message{.max_bitrate = 4000000000u,
                                   .target_bitrate = std::numeric_limits<std::uint32_t>::max()},
                           "apply 0:off 90000 x4 1:off 200000 x2 2:on 4000000000 x1"},
                      });
}

TEST(AdaptiveLayerProcessorTest, StatisticsHistoryKeepsThree) {
  SfuAdaptiveLayerProcessor processor;
  // The fourth sample pushes out the oldest, 1.0, and the rest stay in order of arrival.
  for (double b : {1.0, 2.0, 3.0, 4.0}) processor.add_stats(b);
  EXPECT_EQ(processor.stats_history, (std::deque<double>{2.0, 3.0, 4.0}));
  // Builds a report with only the bitrate set, to check that a finite estimate passes through
  // unchanged and that other values become 0.
  const auto sample = [](double bitrate) {
    telemetry::CalculatedReport stats;
    stats.available_outgoing_bitrate = bitrate;
    return stats;
  };
  EXPECT_EQ(available_outgoing_bitrate(sample(5.5)), 5.5);
  // A period without an estimate reports no bitrate.
  EXPECT_EQ(available_outgoing_bitrate(sample(std::numeric_limits<double>::quiet_NaN())), 0.0);
  EXPECT_EQ(available_outgoing_bitrate(sample(std::numeric_limits<double>::infinity())), 0.0);
}

}  // namespace
}  // namespace ploxa::soup::media::adaptive_layer
