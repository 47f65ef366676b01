// A call whose media transport the SFU no longer serves, through the exported interface, the
// local room service (its relay and a refusing mode) and the real SFU: the host hears why and
// the call ends, instead of staying "joined" with nothing on the wire.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media_host.h"

namespace ploxa::native::ffi::testing::media_recovery {

using nlohmann::json;

class MediaRecoveryE2eTest : public RoomServiceTest {
 protected:
  void TearDown() override {
    clients_.clear();
    service_->request("refuse", {{"msgStr", "restart-ice"}, {"count", 0}});
    service_->request("relayTransports", {{"on", false}});
    RoomServiceTest::TearDown();
  }

  MediaClient& new_client() { return *clients_.emplace_back(std::make_unique<MediaClient>()); }

  static std::string join(MediaClient& host) {
    auto answer = host.command([&](PloxaCallClient* c, std::uint64_t id) {
      ploxa_core_call_client_join(c, id, meeting_url().c_str(), nullptr, kNoDevices);
    });
    EXPECT_TRUE(answer.contains("requestSuccess")) << answer.dump();
    if (!answer.contains("requestSuccess")) return "";
    return answer["requestSuccess"]["participants"]["local"]["id"].get<std::string>();
  }

  // The first event of `action` that `accept` takes, waited for up to `limit`; null after.
  template <class P>
  static json await_for(const MediaClient& client, const std::string& action, P accept,
                        std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (std::size_t n = 1;; ++n) {
      for (const auto& e : client.all(action)) {
        if (accept(e)) return e;
      }
      while (!client.events.wait_for(action, n)) {
        if (std::chrono::steady_clock::now() > deadline) return nullptr;
      }
    }
  }

  std::vector<std::unique_ptr<MediaClient>> clients_;
};

// Three ICE restarts refused ("Channel closed", as from an SFU whose worker died) ended the
// reconnection with a log line and nothing else: the call stayed "joined", carrying nothing.
TEST_F(MediaRecoveryE2eTest, ATransportTheSfuNoLongerServesEndsTheCallWithTheReason) {
  service_->request("relayTransports", {{"on", true}});
  auto& b = new_client();
  const std::string b_id = join(b);
  ASSERT_FALSE(b_id.empty());
  service_->request("relayTransports", {{"on", false}});

  service_->request("refuse",
                    {{"msgStr", "restart-ice"}, {"count", 100}, {"error", "Channel closed"}});
  const auto cut = service_->request(
      "breakPeerIce", {{"room", room_key()}, {"peer", b_id}, {"direction", "recv"}});
  ASSERT_EQ(cut["count"], 1) << cut.dump();

  // Noticed within about 10 s, then three refused restarts 5 s apart.
  const auto error = await_for(
      b, "error", [](const json&) { return true; }, std::chrono::seconds(45));
  ASSERT_FALSE(error.is_null()) << json(b.all("network-connection-status-updated")).dump();
  const auto message = error["message"].get<std::string>();
  EXPECT_NE(message.find("receive transport"), std::string::npos) << message;
  EXPECT_NE(message.find("Channel closed"), std::string::npos) << message;
  const auto left = await_for(
      b, "call-state-updated", [](const json& e) { return e["state"] == "left"; },
      std::chrono::seconds(10));
  ASSERT_FALSE(left.is_null());
  EXPECT_EQ(b.all("error").size(), 1u) << json(b.all("error")).dump();
}

}  // namespace ploxa::native::ffi::testing::media_recovery
