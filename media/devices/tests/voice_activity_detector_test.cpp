/*
 * Scores generated speech, noise and silence with the voice activity detector and checks its
 * handling of channels, chunk lengths and creation arguments. The suite's setup runs outside
 * command-line tools once and leaves one raw file per sound and rate; the fixture's tests read
 * these back as samples and feed them to detectors in 10 ms steps. A detector is created anew for
 * each measured file, so nothing it remembers from one sound can colour the score of the next. The
 * tests outside the fixture use no files, only constant samples or creation calls.
 */
#include "ploxa/devices/voice_activity_detector.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

namespace ploxa::devices {
namespace {

namespace fs = std::filesystem;

// Real sounds made for the test: speech by espeak-ng, white noise and silence by sox, as raw
// 16-bit mono PCM at the rate asked.
class Sounds : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes running at the same time out of each other's files, and
    // lets teardown remove the whole directory.
    dir_ = fs::temp_directory_path() / fmt::format("ploxa_vad_{}", ::getpid());
    fs::create_directories(dir_);
    const auto wav = (dir_ / "speech.wav").string();
    run(
        fmt::format("espeak-ng -w '{}' 'The quick brown fox jumps over the lazy dog. Speech is "
                    "what this detector listens for, clearly and reliably.'",
                    wav));
    // Speech is synthesised once and resampled here, so both rates judge the same utterance. Noise
    // and silence last 3 s, which is 300 chunks at either rate.
    for (int rate : {16000, 48000}) {
      run(fmt::format("sox '{}' -r {} -c 1 -b 16 -e signed '{}'", wav, rate, path("speech", rate)));
      run(fmt::format("sox -n -r {} -c 1 -b 16 -e signed '{}' synth 3 whitenoise vol 0.3", rate,
                      path("noise", rate)));
      run(fmt::format("sox -n -r {} -c 1 -b 16 -e signed '{}' trim 0 3", rate,
                      path("silence", rate)));
    }
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static void run(const std::string& command) {
    // A failed ASSERT leaves only this function, so setup goes on with the next command. The
    // command's own error output is discarded, hence its text in the failure message.
    ASSERT_EQ(std::system((command + " 2>/dev/null").c_str()), 0) << command;
  }
  static std::string path(const char* name, int rate) {
    // The .raw ending makes sox write samples without a header, which load() relies on.
    return (dir_ / fmt::format("{}_{}.raw", name, rate)).string();
  }
  static std::vector<std::int16_t> load(const char* name, int rate) {
    std::ifstream file(path(name, rate), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), {});
    // Halving drops an odd last byte, and the copy below is sized from the result, so it never
    // reads past the bytes. A file that can't be opened gives an empty vector.
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }
  // The mean probability over every 10 ms chunk, in order.
  static double mean_probability(const std::vector<std::int16_t>& samples, int rate) {
    auto vad = PloxaWebrtcVad::Create(1500, static_cast<std::uint32_t>(rate), 1).value();
    // 10 ms is a hundredth of a second: 160 samples at 16000 Hz, 480 at 48000 Hz.
    const std::size_t chunk = static_cast<std::size_t>(rate) / 100;
    double sum = 0;
    std::size_t chunks = 0;
    // A tail shorter than a chunk is left out of the mean.
    for (std::size_t i = 0; i + chunk <= samples.size(); i += chunk, ++chunks) {
      const float p = vad->Analyze(samples.data() + i, chunk);
      EXPECT_GE(p, 0.0F);
      EXPECT_LE(p, 1.0F);
      sum += p;
    }
    return chunks == 0 ? 0.0 : sum / static_cast<double>(chunks);
  }

  static fs::path dir_;
};

fs::path Sounds::dir_;

TEST_F(Sounds, SpeechScoresClearlyAboveNoiseAndSilence) {
  for (int rate : {16000, 48000}) {
    SCOPED_TRACE(rate);
    const double speech = mean_probability(load("speech", rate), rate);
    const double noise = mean_probability(load("noise", rate), rate);
    const double silence = mean_probability(load("silence", rate), rate);
    EXPECT_GT(speech, 0.4);
    EXPECT_LT(noise, 0.1);
    EXPECT_LT(silence, 0.1);
    EXPECT_GT(speech, noise + 0.3);
  }
}

TEST_F(Sounds, StereoIsJudgedOnTheAverageOfItsChannels) {
  const auto speech = load("speech", 16000);
  // The second channel stays zero, so each pair averages to half the speech sample: 1001 and 0
  // give 500, and the division truncates towards zero, so -1001 gives -500.
  std::vector<std::int16_t> stereo(speech.size() * 2, 0);
  std::vector<std::int16_t> half(speech.size());
  for (std::size_t i = 0; i < speech.size(); ++i) {
    stereo[2 * i] = speech[i];
    half[i] = static_cast<std::int16_t>(speech[i] / 2);
  }
  auto stereo_vad = PloxaWebrtcVad::Create(1500, 16000, 2).value();
  auto mono_vad = PloxaWebrtcVad::Create(1500, 16000, 1).value();
  for (std::size_t i = 0; i + 160 <= half.size(); i += 160) {
    // Length counts samples per channel: 160 covers 320 interleaved values in stereo, hence the
    // offset of 2 * i. Both detectors get their chunks in step from the first one, so the scores
    // can be compared exactly.
    ASSERT_EQ(stereo_vad->Analyze(stereo.data() + 2 * i, 160), mono_vad->Analyze(&half[i], 160))
        << "chunk " << i / 160;
  }
}

TEST(VoiceActivityDetector, AnalysesOnlyWholeChunks) {
  auto vad = PloxaWebrtcVad::Create(1500, 16000, 1).value();
  std::vector<std::int16_t> samples(320, 1000);
  // One sample short of a chunk at 16000 Hz scores exactly zero, while the 320 below are two whole
  // chunks in one call.
  EXPECT_EQ(vad->Analyze(samples.data(), 159), 0.0F);
  const float p = vad->Analyze(samples.data(), 320);
  EXPECT_GE(p, 0.0F);
  EXPECT_LE(p, 1.0F);
  EXPECT_EQ(webrtc_ploxa_vad_analyze(nullptr, samples.data(), 320), 0.0F);
}

// The detector stopped the process for these instead of refusing them.
TEST(VoiceActivityDetector, RefusesPeriodsAndRatesItCannotServe) {
  struct Case {
    const char* label;
    std::uint32_t period;
    std::uint32_t rate;
    std::uint8_t channels;
    // Null marks a combination that must be accepted.
    const char* error;
  };
  // Each refused row breaks one rule: 1505 leaves 5 over, 0 is a multiple of 10 but not positive,
  // 44110 leaves 10 over, and 96000 divides evenly but exceeds the upper limit. The accepted row
  // takes the shortest period and a rate whose chunk is 441 samples.
  const Case cases[] = {
      {"period not a multiple of 10 ms", 1505, 16000, 1,
       "reset period of 1505 ms is not a positive multiple of 10 ms"},
      {"zero period", 0, 16000, 1, "reset period of 0 ms is not a positive multiple of 10 ms"},
      {"rate not a multiple of 100 Hz", 1500, 44110, 1,
       "sample rate 44110 Hz is not a multiple of 100 Hz from 8000 to 48000"},
      {"rate above 48 kHz", 1500, 96000, 1,
       "sample rate 96000 Hz is not a multiple of 100 Hz from 8000 to 48000"},
      {"three channels", 1500, 16000, 3, "3 channels: only 1 or 2 are supported"},
      {"44.1 kHz stereo", 10, 44100, 2, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto vad = PloxaWebrtcVad::Create(c.period, c.rate, c.channels);
    if (c.error == nullptr) {
      EXPECT_TRUE(vad.ok());
    } else {
      ASSERT_FALSE(vad.ok());
      EXPECT_EQ(vad.error().message, c.error);
    }
  }
}

}  // namespace
}  // namespace ploxa::devices
