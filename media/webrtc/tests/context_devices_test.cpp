// The context's device operations against host callbacks that answer well and badly.
#include <gtest/gtest.h>

#include "ploxa/webrtc/webrtc_context.h"

namespace ploxa::webrtc {
namespace {

using common_utils::errors::DeviceError;
using common_utils::errors::FfiError;

// Alternative 0 of the result holds the context; any other becomes null, so each test asserts the
// pointer before it uses it.
std::unique_ptr<WebRtcContext> make_context(WebRtcContextParams params) {
  auto created = WebRtcContext::create(params);
  if (created.index() != 0) return nullptr;
  return std::move(std::get<0>(created));
}

// Null when the error is not the Ffi kind. Otherwise the pointer reaches into the error passed in,
// so the caller must keep that error alive while it reads the result.
const FfiError* ffi(const DeviceError& error) {
  const auto* wrapped = error.get_if<DeviceError::Ffi>();
  return wrapped == nullptr ? nullptr : &wrapped->error;
}

TEST(ContextDevicesTest, UserMediaHandsTheHostTheConstraintsTextAndTheEngineThreads) {
  std::string seen;
  PeerConnectionFactoryInterface* seen_factory = nullptr;
  Thread* seen_signaling = nullptr;
  MediaStream answer = create_media_stream();
  WebRtcContextParams params;
  // The captures are by reference: the locals they name are declared before the context and so
  // outlive it.
  params.user_media = [&](PeerConnectionFactoryInterface* factory, Thread* signaling, Thread*,
                          Thread*, const std::string& text) {
    seen = text;
    seen_factory = factory;
    seen_signaling = signaling;
    return answer;
  };
  auto context = make_context(params);
  ASSERT_NE(context, nullptr);
  MediaStreamConstraints constraints;
  constraints.video = MediaTrackConstraints{};
  constraints.video->set_device_id(ConstrainDomStringParameters{}.set_exact("cam"));
  auto stream = context->user_media(constraints);
  ASSERT_TRUE(stream);
  // Pointer equality: the caller gets the very stream the host returned, not a wrapper or a copy.
  EXPECT_EQ(stream.value().get(), answer.get());
  // The whole text is compared, so an unset member has to be left out: audio was never set and has
  // no key here, not even a null one.
  EXPECT_EQ(seen, R"({"video":{"deviceId":{"exact":"cam"}}})");
  EXPECT_EQ(seen_factory, context->factory().get());
  EXPECT_EQ(seen_signaling, context->factory()->signaling_thread());
}

TEST(ContextDevicesTest, NoStreamFromTheHostIsAnError) {
  WebRtcContextParams answers_null;
  answers_null.user_media = [](auto*, auto*, auto*, auto*, const std::string&) {
    return MediaStream();
  };
  // A callback that returns a null stream and a callback that was never set must end in the same
  // error.
  for (const auto& params : {answers_null, WebRtcContextParams{}}) {
    auto context = make_context(params);
    ASSERT_NE(context, nullptr);
    auto stream = context->user_media({});
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error(), MediaStreamError::internal("Media stream pointer is null"));
  }
}

TEST(ContextDevicesTest, EnumerationReadsTheHostsListAndNamesWhatIsWrongWithIt) {
  struct Case {
    const char* label;
    std::optional<std::string> text;
    // Compared only when error is null; the 0 in the failing rows is never read.
    std::size_t devices;
    const char* error;  // the error's diagnostic form, starting with
  };
  const Case cases[] = {
      {"two devices, extra members ignored",
       R"([{"deviceId":"m","groupId":"g","kind":"audioinput","label":"Mic","x":1},)"
       R"({"deviceId":"c","groupId":"c","kind":"videoinput","label":"Cam"}])",
       2, nullptr},
      {"an entry without groupId fails the whole list",
       R"([{"deviceId":"m","groupId":"g","kind":"audioinput","label":"Mic"},)"
       R"({"deviceId":"c","kind":"videoinput","label":"Cam"}])",
       0, "Ffi(JsonDeserialization("},
      {"an unknown kind", R"([{"deviceId":"m","groupId":"g","kind":"camera","label":"M"}])", 0,
       "Ffi(JsonDeserialization("},
      {"no answer", std::nullopt, 0, "Ffi(UnexpectedNullPointer)"},
      {"text that is not UTF-8", std::string("[\"\xff\"]"), 0, "Ffi(InvalidString("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WebRtcContextParams params;
    // Captures the loop's row by reference, which holds because the context is gone before the
    // next row begins.
    params.enumerated_devices = [&] { return c.text; };
    auto context = make_context(params);
    ASSERT_NE(context, nullptr);
    auto devices = context->enumerated_devices();
    if (c.error == nullptr) {
      ASSERT_TRUE(devices);
      // Must stop the test on a mismatch, since the lines below index entries 0 and 1. A further
      // row that succeeds therefore needs an audio input first and "Cam" second.
      ASSERT_EQ(devices.value().size(), c.devices);
      EXPECT_EQ(devices.value()[0].kind, MediaDeviceKind::AudioInput);
      EXPECT_EQ(devices.value()[1].label(), "Cam");
    } else {
      ASSERT_FALSE(devices);
      // Searching backwards from position 0 can match only at the start, so this is a prefix test:
      // 0 on a match, npos otherwise. The detail after the open parenthesis stays unchecked.
      EXPECT_EQ(devices.error().diagnostic().rfind(c.error, 0), 0U) << devices.error().diagnostic();
    }
  }
}

TEST(ContextDevicesTest, AudioDeviceIsReadAndSetThroughTheHost) {
  std::optional<std::string> current = "speaker-1";
  std::vector<std::optional<std::string>> set;
  WebRtcContextParams params;
  // Reads the local at call time, so the assignments to it further down change what the next query
  // sees.
  params.audio_device = [&] { return current; };
  params.set_audio_device = [&](const std::optional<std::string>& id) { set.push_back(id); };
  auto context = make_context(params);
  ASSERT_NE(context, nullptr);
  auto device = context->audio_device();
  ASSERT_TRUE(device);
  EXPECT_EQ(device.value(), "speaker-1");
  context->set_audio_device("speaker-2");
  // An empty id must reach the host as an empty optional, not be dropped or turned into an empty
  // string.
  context->set_audio_device(std::nullopt);
  EXPECT_EQ(set, (std::vector<std::optional<std::string>>{"speaker-2", std::nullopt}));
  current = std::nullopt;
  auto none = context->audio_device();
  ASSERT_FALSE(none);
  // Guards the dereference on the next line, as the helper gives null for another kind of error.
  ASSERT_NE(ffi(none.error()), nullptr);
  EXPECT_TRUE(ffi(none.error())->holds<FfiError::UnexpectedNullPointer>());
  // A host text that is not UTF-8 is an error, not the end of the process.
  current = std::string("sp\xc3");
  auto bad = context->audio_device();
  ASSERT_FALSE(bad);
  // The bytes 's' and 'p' are valid, hence 2. 0xC3 opens a two-byte character and the text ends
  // there, so the error has no length: the input is cut short rather than holding a wrong byte.
  EXPECT_EQ(bad.error().diagnostic(),
            "Ffi(InvalidString(Utf8Error { valid_up_to: 2, error_len: None }))");
}

}  // namespace
}  // namespace ploxa::webrtc
