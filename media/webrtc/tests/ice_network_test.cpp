// What the ICE agent may use: no router search, and loopback when nothing else exists.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <agent.h>
#include <interfaces.h>

#include "peer_connection_impl.h"
#include "peer_pair.h"
#include "ploxa/webrtc/webrtc_context.h"

namespace ploxa::webrtc {
namespace {

using testing::kAwaitDeadline;
using testing::StrictObserver;

class IceNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = WebRtcContext::create({});
    ASSERT_EQ(created.index(), 0U);
    context = std::move(std::get<0>(created));
  }
  std::unique_ptr<WebRtcContext> context;
};

NiceAgent* agent_of(const PeerConnection& pc) {
  GstElement* pipeline = static_cast<PeerConnectionImpl*>(pc.get())->pipeline();
  GstElement* webrtc = gst_bin_get_by_name(GST_BIN(pipeline), "webrtcbin0");
  if (webrtc == nullptr) webrtc = testing::element_made_by(pc, "webrtcbin");
  if (webrtc == nullptr) return nullptr;
  GObject* ice = nullptr;
  g_object_get(webrtc, "ice-agent", &ice, nullptr);
  gst_object_unref(webrtc);
  if (ice == nullptr) return nullptr;
  NiceAgent* agent = nullptr;
  g_object_get(ice, "agent", &agent, nullptr);
  g_object_unref(ice);
  return agent;
}

// Every ICE agent searched for a home router (UPnP M-SEARCH to 239.255.255.250:1900) out of
// the machine's real interface, in tests and calls alike.
TEST_F(IceNetworkTest, TheAgentNeverSearchesForARouter) {
  StrictObserver observer({});
  auto pc = context->factory()->CreatePeerConnection({}, &observer);
  ASSERT_TRUE(pc);
  NiceAgent* agent = agent_of(pc.value());
  ASSERT_NE(agent, nullptr);
  gboolean upnp = TRUE;
  g_object_get(agent, "upnp", &upnp, nullptr);
  g_object_unref(agent);
  EXPECT_FALSE(upnp);
  pc.value()->Close();
}

// Records the candidates gathered and wakes the test when gathering is complete.
class GatheringObserver final : public PeerConnectionObserver {
 public:
  void OnIceGatheringChange(IceGatheringState state) override {
    std::lock_guard lock(mutex_);
    complete_ = complete_ || state == IceGatheringState::kComplete;
    changed_.notify_all();
  }
  void OnIceCandidate(int, const std::string& candidate) override {
    std::lock_guard lock(mutex_);
    candidates_.push_back(candidate);
  }
  // The candidates once gathering is complete; none when it does not complete in time.
  std::optional<std::vector<std::string>> gathered() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kAwaitDeadline, [&] { return complete_; })) return std::nullopt;
    return candidates_;
  }

 private:
  std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  bool complete_ = false;
  std::vector<std::string> candidates_;
};

// The candidates a peer connection with `config` gathers once it has offered audio and taken
// an answer (the agent gathers only then); none when gathering did not complete.
std::optional<std::vector<std::string>> gather(WebRtcContext& context,
                                               const RtcConfiguration& config) {
  GatheringObserver observer;
  GatheringObserver answerer_observer;
  auto pc = context.factory()->CreatePeerConnection(config, &observer);
  auto answerer = context.factory()->CreatePeerConnection({}, &answerer_observer);
  if (!pc || !answerer || !pc.value()->AddTransceiver(MediaKind::kAudio)) return std::nullopt;
  std::optional<std::vector<std::string>> candidates;
  [&] {
    testing::negotiate(pc.value(), answerer.value());
    candidates = observer.gathered();
  }();
  pc.value()->Close();
  answerer.value()->Close();
  return candidates;
}

// A relay-only configuration still let the agent offer the machine's own addresses: the
// policy never reached webrtcbin. With no TURN server, relay-only gathers nothing at all.
TEST_F(IceNetworkTest, RelayOnlyPolicyGathersNoHostCandidates) {
  struct Row {
    const char* label;
    IceTransportPolicy policy;
    bool relay_forced;
    bool host_candidates;
  };
  const Row rows[] = {
      {"all", IceTransportPolicy::kAll, false, true},
      {"relay", IceTransportPolicy::kRelay, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    RtcConfiguration config;
    config.ice_transport_policy = row.policy;
    GatheringObserver observer;
    auto pc = context->factory()->CreatePeerConnection(config, &observer);
    ASSERT_TRUE(pc);
    NiceAgent* agent = agent_of(pc.value());
    ASSERT_NE(agent, nullptr);
    gboolean forced = FALSE;
    g_object_get(agent, "force-relay", &forced, nullptr);
    g_object_unref(agent);
    EXPECT_EQ(forced != FALSE, row.relay_forced);

    pc.value()->Close();
    auto candidates = gather(*context, config);
    ASSERT_TRUE(candidates) << "gathering did not complete";
    const bool any_host = std::any_of(candidates->begin(), candidates->end(), [](const auto& c) {
      return c.find(" typ host") != std::string::npos;
    });
    EXPECT_EQ(any_host, row.host_candidates);
    if (row.policy == IceTransportPolicy::kRelay) {
      EXPECT_TRUE(candidates->empty());
    }
  }
}

bool has_local_ip(const std::string& wanted) {
  GList* ips = nice_interfaces_get_local_ips(FALSE);
  bool found = false;
  for (GList* l = ips; l != nullptr; l = l->next) {
    found = found || wanted == static_cast<const char*>(l->data);
  }
  g_list_free_full(ips, g_free);
  return found;
}

// Link-local addresses reached the candidates although loading the device asks to keep them
// out. Run in a network namespace with 169.254.7.7 and 10.77.0.1 on one interface (the
// link-local CTest entry); skipped elsewhere.
TEST_F(IceNetworkTest, LinkLocalAddressesAreGatheredOnlyWhenAllowed) {
  if (!has_local_ip("169.254.7.7")) GTEST_SKIP() << "no link-local test address here";
  struct Row {
    const char* label;
    bool disable_link_local;
    bool link_local_offered;
  };
  const Row rows[] = {
      {"allowed", false, true},
      {"kept out", true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    RtcConfiguration config;
    config.disable_link_local_networks = row.disable_link_local;
    auto candidates = gather(*context, config);
    ASSERT_TRUE(candidates) << "gathering did not complete";
    auto offered = [&](const char* address) {
      return std::any_of(candidates->begin(), candidates->end(), [&](const auto& c) {
        return c.find(std::string(" ") + address) != std::string::npos;
      });
    };
    EXPECT_EQ(offered("169.254."), row.link_local_offered);
    if (!row.link_local_offered) {
      EXPECT_FALSE(offered("fe80:") || offered("FE80:"));
    }
    EXPECT_TRUE(offered("10.77.0.1 "));
  }
}

// With loopback as the only interface two of our peer connections could not connect: the
// agent was given loopback only when the remote description already named a loopback
// candidate. Run in a network namespace with only loopback up (the loopback-only CTest entry).
TEST_F(IceNetworkTest, LoopbackOnlyMachineConnectsTwoPeerConnections) {
  GList* ips = nice_interfaces_get_local_ips(FALSE);
  const bool other_interfaces = ips != nullptr;
  g_list_free_full(ips, g_free);
  if (other_interfaces) GTEST_SKIP() << "this machine has interfaces besides loopback";
  StrictObserver observer_a(testing::all_callbacks());
  StrictObserver observer_b(testing::all_callbacks());
  auto a = context->factory()->CreatePeerConnection({}, &observer_a);
  auto b = context->factory()->CreatePeerConnection({}, &observer_b);
  ASSERT_TRUE(a && b);
  PeerConnection sender = a.value();
  PeerConnection receiver = b.value();
  observer_a.forward_candidates_to(&receiver);
  observer_b.forward_candidates_to(&sender);
  RtpTransceiverInit init;
  init.direction = RtpTransceiverDirection::kSendOnly;
  ASSERT_TRUE(sender->AddTransceiver(
      context->factory()->CreateAudioTrack(make_ref_counted<PloxaAudioSource>()), init));
  ASSERT_NO_FATAL_FAILURE(testing::negotiate(sender, receiver));
  EXPECT_TRUE(observer_a.wait_for(PeerConnectionState::kConnected));
  EXPECT_TRUE(observer_b.wait_for(PeerConnectionState::kConnected));
  sender->Close();
  receiver->Close();
}

}  // namespace
}  // namespace ploxa::webrtc
