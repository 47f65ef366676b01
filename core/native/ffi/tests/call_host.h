// The whole-call fixture of the end-to-end tests: clients that join the test's own room of the
// local room service, and waits on what their hosts see.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "room_service_host.h"

namespace ploxa::native::ffi::testing {

class CallE2eTest : public RoomServiceTest {
 protected:
  void TearDown() override {
    clients_.clear();
    RoomServiceTest::TearDown();
  }
  HostClient& new_client() { return *clients_.emplace_back(std::make_unique<HostClient>()); }

  // Joins and answers the local participant's id ("" when the join failed).
  std::string join(HostClient& host, std::uint64_t id, const char* token = nullptr,
                   const char* settings = kNoDevices) {
    ploxa_core_call_client_join(host.client, id, meeting_url().c_str(), token, settings);
    auto answer = host.completion(id);
    EXPECT_TRUE(answer.contains("requestSuccess")) << answer.dump();
    if (!answer.contains("requestSuccess")) return "";
    const auto& joined = answer["requestSuccess"];
    EXPECT_TRUE(joined.contains("callConfig"));
    EXPECT_TRUE(joined.contains("meetingSession"));
    return joined["participants"]["local"]["id"].get<std::string>();
  }
  void leave(HostClient& host, std::uint64_t id) {
    ploxa_core_call_client_leave(host.client, id);
    auto answer = host.completion(id);
    EXPECT_FALSE(answer.contains("requestError")) << answer.dump();
  }
  // The states of every "call-state-updated", with their error texts when they carry one.
  static std::vector<std::string> states(const HostClient& host) {
    std::vector<std::string> out;
    for (const auto& e : host.all("call-state-updated")) {
      std::string state = e["state"].get<std::string>();
      if (e.contains("error")) state += ":" + e["error"]["message"].get<std::string>();
      out.push_back(state);
    }
    return out;
  }
  // The states once `count` of them have arrived. The call manager's events reach the host
  // through a forwarding task of their own, so a request's completion can overtake them.
  static std::vector<std::string> states(const HostClient& host, std::size_t count) {
    (void)host.events.wait_for("call-state-updated", count);
    return states(host);
  }
  // Waits until `count` events of `action` name `id` as their participant.
  static bool wait_for_participant(const HostClient& host, const std::string& action,
                                   const std::string& id, std::size_t count = 1) {
    for (std::size_t n = 1;; ++n) {
      std::size_t seen = 0;
      for (const auto& e : host.all(action)) seen += e["participant"]["id"] == id;
      if (seen >= count) return true;
      if (!host.events.wait_for(action, n)) return false;
    }
  }

  std::vector<std::unique_ptr<HostClient>> clients_;
};

}  // namespace ploxa::native::ffi::testing
