// Publishing updates whose camera settings the engine refuses on the live producer, through
// the exported interface, the local room service and the real SFU.
#include <cstdlib>
#include <string>

#include "media_host.h"

namespace ploxa::native::ffi::testing {
namespace {

using nlohmann::json;

class RefusedPublishingE2eTest : public DeviceCallTest {
 protected:
  static json update_camera_encodings(MediaClient& host, const std::string& low) {
    const std::string settings = R"({"camera":{"sendSettings":{"encodings":{"low":)" + low + "}}}}";
    return host.command([&](PloxaCallClient* c, std::uint64_t id) {
      ploxa_core_call_client_update_publishing(c, id, settings.c_str());
    });
  }
  static json low_encoding(MediaClient& host) {
    char* text = ploxa_core_call_client_publishing(host.get());
    if (text == nullptr) return nullptr;
    auto publishing = json::parse(text, nullptr, false);
    std::free(text);
    return publishing.value(json::json_pointer("/camera/sendSettings/encodings/low"), json());
  }
};

// Settings the engine refused on the camera's producer completed with success and were stored
// as if applied; only an error event told.
TEST_F(RefusedPublishingE2eTest, ARefusedEncodingFailsItsUpdateAndKeepsTheSettingsBefore) {
  auto& a = new_client();
  const std::string a_id = join(a, kCameraAndMicrophone);
  ASSERT_FALSE(a_id.empty());
  service_->request("waitForTrack", {{"room", room_key()},
                                     {"peer", a_id},
                                     {"mediaTag", "cam-video"},
                                     {"state", json::array({"active"})}});
  const json good = json::parse(R"({"maxBitrate":200000,"scaleResolutionDownBy":2})");
  const auto applied = update_camera_encodings(a, good.dump());
  ASSERT_TRUE(applied.is_object() && !applied.contains("requestError")) << applied.dump();
  EXPECT_EQ(low_encoding(a), good);

  struct Row {
    const char* name;
    const char* low;
  };
  for (const auto& row : {Row{"scale below one", R"({"scaleResolutionDownBy":0.5})"},
                          Row{"negative frame rate", R"({"maxFramerate":-5})"}}) {
    SCOPED_TRACE(row.name);
    const auto refused = update_camera_encodings(a, row.low);
    ASSERT_TRUE(refused.is_object()) << "no completion";
    EXPECT_TRUE(refused.contains("requestError")) << refused.dump();
    EXPECT_EQ(low_encoding(a), good);
  }
  // A good update after the refused ones still applies.
  const json next = json::parse(R"({"maxBitrate":300000,"scaleResolutionDownBy":4})");
  const auto later = update_camera_encodings(a, next.dump());
  EXPECT_TRUE(later.is_object() && !later.contains("requestError")) << later.dump();
  EXPECT_EQ(low_encoding(a), next);
  EXPECT_TRUE(a.command([](PloxaCallClient* c, std::uint64_t id) {
                 ploxa_core_call_client_leave(c, id);
               }).is_object());
}

}  // namespace
}  // namespace ploxa::native::ffi::testing
