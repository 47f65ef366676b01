// End-to-end host: the local room service (lookup, signalling, SFU on loopback) for the whole
// suite, a context per test, and clients driven through the exported functions alone.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host_harness.h"
#include "ploxa/common_utils/environment.h"
#include "ploxa/soup/testing/room_service.h"

namespace ploxa::native::ffi::testing {

using soup::signalling::testing::RoomServiceProcess;

// Client settings at join: no devices to open, or the virtual camera "e2e-cam" (and
// microphone "e2e-mic") a test made.
inline constexpr const char* kNoDevices =
    R"({"inputs":{"camera":{"isEnabled":false},"microphone":{"isEnabled":false}}})";
inline constexpr const char* kCameraOnly =
    R"({"inputs":{"camera":{"isEnabled":true,"settings":{"deviceId":"e2e-cam"}},)"
    R"("microphone":{"isEnabled":false}}})";
inline constexpr const char* kCameraAndMicrophone =
    R"({"inputs":{"camera":{"isEnabled":true,"settings":{"deviceId":"e2e-cam"}},)"
    R"("microphone":{"isEnabled":true,"settings":{"deviceId":"e2e-mic"}}}})";

// One client with its recorded events.
struct HostClient {
  PloxaCallClient* client = nullptr;
  EventRecorder events;

  explicit HostClient(bool with_media = false) : events(with_media) {
    client = ploxa_core_call_client_create();
    ploxa_core_call_client_set_delegate(client, events.delegate());
  }
  ~HostClient() { ploxa_core_call_client_destroy(client); }
  HostClient(const HostClient&) = delete;
  HostClient& operator=(const HostClient&) = delete;

  // The one completion of `id` once it arrived (null after the wait limit).
  nlohmann::json completion(std::uint64_t id) {
    for (std::size_t n = 1; events.completions(id).empty(); ++n) {
      if (!events.wait_for("request-completed", n)) break;
    }
    auto all = events.completions(id);
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? nlohmann::json() : all[0];
  }
  // The events with this action, in order.
  std::vector<nlohmann::json> all(const std::string& action) const {
    std::vector<nlohmann::json> out;
    for (const auto& e : events.events()) {
      if (e["action"] == action) out.push_back(e);
    }
    return out;
  }
};

class RoomServiceTest : public ContextTest {
 protected:
  static void SetUpTestSuite() {
    service_ = new RoomServiceProcess();
    // Read when the TLS contexts are first built, which is after this.
    setenv("SSL_CERT_FILE", service_->ca_file().c_str(), 1);
    ploxa::common_utils::read_process_environment();
    // CTest sets it too; a program started by hand would otherwise ask the public default.
    setenv("PLOXA_DEFAULT_STUN_URL", "stun:127.0.0.1:19302", 0);
    ploxa::common_utils::read_process_environment();
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override {
    ContextTest::SetUp();
    service_->request("roomAnswer", {{"patch", nullptr}});
  }
  void TearDown() override {
    service_->request("roomAnswer", {{"patch", nullptr}});
    ContextTest::TearDown();
  }

  // A room of its own per test.
  static std::string room_name() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (auto& c : name) {
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
    }
    return name;
  }
  // The service's name of the room: "domain/room", the domain being the host's first label.
  static std::string room_key() { return "localhost/" + room_name(); }
  static std::string meeting_url(const std::string& room = room_name()) {
    return service_->origin() + "/" + room + "?bypassRegionDetection=true";
  }

  static inline RoomServiceProcess* service_ = nullptr;
};

}  // namespace ploxa::native::ffi::testing
