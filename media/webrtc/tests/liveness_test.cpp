// The transport's liveness watch: silence while sending reports disconnected, the next
// packet connected again, and the agent's own states take precedence. The handshake watch:
// a DTLS handshake still not done 10 s after ICE connected is overdue, once.
#include <gtest/gtest.h>

#include <vector>

#include "pc_liveness.h"

namespace ploxa::webrtc {
namespace {

using namespace std::chrono_literals;
using S = IceConnectionState;

// One tick of a LivenessWatch and the answer expected from it. The tests write a connection's life
// as a list of steps and run() replays it; received and sent are running totals, so an unchanged
// value means no traffic since the step before. An empty reported means the watch has nothing new
// to say.
struct Step {
  const char* label;
  std::chrono::seconds at;
  double received;
  double sent;
  S agent;
  std::optional<S> reported;
};

// One watch takes all the steps, so each answer depends on the ones before it and the order
// matters. Time is passed in, so a minute of silence needs no waiting.
void run(const std::vector<Step>& steps) {
  LivenessWatch watch;
  const LivenessWatch::TimePoint start{};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.label);
    EXPECT_EQ(watch.tick(start + step.at, step.received, step.sent, step.agent), step.reported);
  }
}

// Received stays at 10 from 0 s, so 7 s is still quiet enough and 8 s is not. When it moves to 11,
// the watch itself reports connected, as the agent stayed completed throughout.
TEST(LivenessWatchTest, SilenceWhileSendingIsADisconnectAndTheNextPacketEndsIt) {
  run({
      {"connected", 0s, 10, 10, S::kCompleted, std::nullopt},
      {"7 s of silence", 7s, 10, 50, S::kCompleted, std::nullopt},
      {"8 s of silence", 8s, 10, 60, S::kCompleted, S::kDisconnected},
      {"reported once", 9s, 10, 70, S::kCompleted, std::nullopt},
      {"a packet in", 10s, 11, 80, S::kCompleted, S::kConnected},
      {"heard again", 11s, 12, 90, S::kCompleted, std::nullopt},
  });
}

// Received never moves here. At 30 s sent has not moved either, so the silence proves nothing; 68
// s is only 7 s after the reconnect at 61 s.
TEST(LivenessWatchTest, QuietBothWaysOrNotConnectedIsNoDisconnect) {
  run({
      {"connected", 0s, 10, 10, S::kConnected, std::nullopt},
      {"nothing sent either", 30s, 10, 10, S::kConnected, std::nullopt},
      {"checking", 31s, 10, 20, S::kChecking, std::nullopt},
      {"checking long after", 60s, 10, 90, S::kChecking, std::nullopt},
      {"connected again: the clock starts anew", 61s, 10, 95, S::kConnected, std::nullopt},
      {"7 s later", 68s, 10, 99, S::kConnected, std::nullopt},
  });
}

// Checking at 9 s clears the disconnect reported at 8 s, so the packets at 10 s bring no connected
// report of the watch's own.
TEST(LivenessWatchTest, TheAgentsOwnStateEndsTheWatchsReport) {
  run({
      {"connected", 0s, 10, 10, S::kCompleted, std::nullopt},
      {"silent", 8s, 10, 20, S::kCompleted, S::kDisconnected},
      {"restarted: checking", 9s, 10, 30, S::kChecking, std::nullopt},
      {"connected after the restart", 10s, 20, 40, S::kConnected, std::nullopt},
  });
}

TEST(HandshakeWatchTest, OverdueAfterTenSecondsOfIceConnectedWithoutDtls) {
  struct Step {
    const char* label;
    std::chrono::seconds at;
    S agent;
    bool dtls_connected;
    bool overdue;
  };
  struct Row {
    const char* label;
    std::vector<Step> steps;
  };
  // The count runs from ICE connecting, not from the first tick: 31 s + 10 s = 41 s in the first
  // row. In the second, the loss at 9 s moves the start to 10 s, so 20 s is overdue.
  const std::vector<Row> rows = {
      {"never connects",
       {{"checking", 0s, S::kChecking, false, false},
        {"checking long", 30s, S::kChecking, false, false},
        {"ICE connected", 31s, S::kConnected, false, false},
        {"9 s later", 40s, S::kCompleted, false, false},
        {"10 s later", 41s, S::kCompleted, false, true},
        {"told once", 42s, S::kCompleted, false, false}}},
      {"a lost path starts the count anew",
       {{"ICE connected", 0s, S::kConnected, false, false},
        {"disconnected", 9s, S::kDisconnected, false, false},
        {"connected again", 10s, S::kConnected, false, false},
        {"9 s after that", 19s, S::kConnected, false, false},
        {"10 s after that", 20s, S::kConnected, false, true}}},
      {"a handshake done is done for good",
       {{"ICE connected", 0s, S::kConnected, false, false},
        {"DTLS connected at 9 s", 9s, S::kConnected, true, false},
        {"ICE lost", 10s, S::kDisconnected, false, false},
        {"ICE back, DTLS not yet seen", 11s, S::kConnected, false, false},
        {"long after", 60s, S::kConnected, false, false}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // A fresh watch for each row, since having told once or seen DTLS connect silences it for
    // later steps.
    HandshakeWatch watch;
    const HandshakeWatch::TimePoint start{};
    for (const auto& step : row.steps) {
      SCOPED_TRACE(step.label);
      EXPECT_EQ(watch.tick(start + step.at, step.agent, step.dtls_connected), step.overdue);
    }
  }
}

}  // namespace
}  // namespace ploxa::webrtc
