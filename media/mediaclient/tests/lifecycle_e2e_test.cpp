// Producers and consumers that come and go, pause and resume, and ICE restarts, against the
// local SFU; and the failures the library must survive without a live sender or a stale
// remote description.
#include <gtest/gtest.h>

#include "library_fixture.h"
#include "ploxa/mediaclient/mediasoup_client_errors.h"

namespace ploxa::mediaclient::testing {
namespace {

using webrtc::testing::wait_until;

// No sender of the peer connection carries a track.
bool noLiveSender(RefusingPeerConnection& pc) {
  for (const auto& transceiver : pc.GetTransceivers()) {
    auto sender = transceiver->sender();
    if (sender && sender->track()) return false;
  }
  return true;
}

TEST_F(LibraryTest, ProduceCloseProduceReusesTheClosedMLine) {
  auto* audio = produce(audioTrack.get());
  auto* video = produce(videoTrack.get());
  const auto videoMid = video->GetLocalId();
  ASSERT_TRUE(packetsGrow(video->GetId(), 20));
  EXPECT_EQ(mLines(*sendPc), 2U);

  sfu->request("closeProducer", {{"producerId", video->GetId()}});
  video->Close();
  auto* again = produce(videoTrack.get());
  EXPECT_EQ(again->GetLocalId(), videoMid) << "the closed slot is taken again";
  EXPECT_EQ(mLines(*sendPc), 2U);
  EXPECT_TRUE(packetsGrow(again->GetId(), 20));

  // The first section is never reused (it carries the transport): a new m-line instead.
  sfu->request("closeProducer", {{"producerId", audio->GetId()}});
  audio->Close();
  auto* audioAgain = produce(audioTrack.get());
  EXPECT_NE(audioAgain->GetLocalId(), audio->GetLocalId());
  EXPECT_EQ(mLines(*sendPc), 3U);
  EXPECT_TRUE(packetsGrow(audioAgain->GetId(), 20));
  EXPECT_TRUE(packetsGrow(again->GetId(), 20));
}

TEST_F(LibraryTest, ConsumeCloseConsumeReusesTheClosedMLine) {
  auto* audio = produce(audioTrack.get());
  auto* video = produce(videoTrack.get());
  consume(*audio);
  auto* first = consume(*video);
  auto& firstFrames = watch(*first);
  ASSERT_TRUE(wait_until([&] { return firstFrames.frames() >= 5; }, 10s));
  const auto lines = mLines(*recvPc);  // audio, video and the probation receiver

  sfu->request("closeConsumer", {{"consumerId", first->GetId()}});
  first->Close();
  auto* second = consume(*video);
  EXPECT_NE(second->GetLocalId(), first->GetLocalId());
  auto& secondFrames = watch(*second);
  EXPECT_TRUE(wait_until([&] { return secondFrames.frames() >= 5; }, 10s))
      << "no frames on the consumer that took the closed slot";
  EXPECT_EQ(mLines(*recvPc), lines);
}

TEST_F(LibraryTest, PauseAndResumeFollowTheirFlags) {
  struct Row {
    const char* label;
    bool zeroRtpOnPause;
    bool disableTrackOnPause;
  };
  for (const auto& row : {Row{"neither", false, false}, Row{"zero RTP", true, false},
                          Row{"disable track", false, true}, Row{"both", true, true}}) {
    SCOPED_TRACE(row.label);
    auto* producer =
        produce(audioTrack.get(), nullptr, row.zeroRtpOnPause, row.disableTrackOnPause);
    ASSERT_TRUE(packetsGrow(producer->GetId(), 20));

    producer->Pause();
    EXPECT_TRUE(producer->IsPaused());
    EXPECT_EQ(audioTrack->enabled(), !row.disableTrackOnPause);
    if (row.zeroRtpOnPause) {
      EXPECT_FALSE(producer->GetRtpSender()->track());
      EXPECT_TRUE(!packetsGrow(producer->GetId(), 5, 1500ms)) << "RTP flowed while paused";
    } else {
      EXPECT_TRUE(packetsGrow(producer->GetId(), 20));
    }

    producer->Resume();
    EXPECT_FALSE(producer->IsPaused());
    EXPECT_TRUE(audioTrack->enabled());
    EXPECT_TRUE(packetsGrow(producer->GetId(), 20)) << "RTP did not come back";
    sfu->request("closeProducer", {{"producerId", producer->GetId()}});
    producer->Close();
  }
}

TEST_F(LibraryTest, IceRestartKeepsMediaFlowing) {
  auto* video = produce(videoTrack.get());
  auto* consumer = consume(*video);
  auto& frames = watch(*consumer);
  ASSERT_TRUE(wait_until([&] { return frames.frames() >= 5; }, 10s));

  std::string recvUfrag;
  for (Transport* transport :
       {static_cast<Transport*>(&send()), static_cast<Transport*>(&recv())}) {
    auto fresh = sfu->request("restartIce", {{"transportId", transport->GetId()}});
    transport->RestartIce(fresh["iceParameters"]);
    recvUfrag = fresh["iceParameters"]["usernameFragment"].get<std::string>();
  }
  EXPECT_NE(recvPc->remoteDescriptions.back().find("a=ice-ufrag:" + recvUfrag), std::string::npos);
  EXPECT_TRUE(packetsGrow(video->GetId(), 50)) << "the SFU stopped receiving after the restart";
  const auto seen = frames.frames();
  EXPECT_TRUE(wait_until([&] { return frames.frames() >= seen + 30; }, 10s))
      << "frames stopped after the restart";
}

// A track replaced while paused with zeroRtpOnPause used to go to the sender at once, so a
// paused producer sent media again.
TEST_F(LibraryTest, ReplaceTrackWhilePausedWithZeroRtpSendsNothing) {
  auto* producer = produce(videoTrack.get(), nullptr, true, false);
  ASSERT_TRUE(packetsGrow(producer->GetId(), 20));
  producer->Pause();
  // What the old track's encoder had made before the pause may still be on its way.
  ASSERT_TRUE(packetsSettle(producer->GetId())) << "the paused track kept being sent";
  auto other = context->factory()->CreateVideoTrack(videoSource);
  producer->ReplaceTrack(other.get());
  EXPECT_EQ(producer->GetTrack(), other.get());
  EXPECT_FALSE(producer->GetRtpSender()->track());
  EXPECT_TRUE(!packetsGrow(producer->GetId(), 5, 1500ms)) << "the replaced track was sent";

  producer->Resume();
  auto sent = producer->GetRtpSender()->track();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->get(), other.get());
  EXPECT_TRUE(packetsGrow(producer->GetId(), 20));
}

// A produce refused with an error that is not the library's used to leave its sender live.
TEST_F(LibraryTest, RefusedProduceLeavesNoLiveSender) {
  struct Row {
    const char* label;
    std::function<std::exception_ptr()> error;
  };
  const std::vector<Row> rows = {
      {"library error",
       [] { return std::make_exception_ptr(MediaSoupClientError("the SFU said no")); }},
      {"standard error", [] { return std::make_exception_ptr(std::logic_error("broken")); }},
      {"anything", [] { return std::make_exception_ptr(42); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    send().SetListenerTimeout(5s);
    sendListener->produceHook = [&] {
      std::promise<std::string> refused;
      refused.set_exception(row.error());
      return refused.get_future();
    };
    bool threw = false;
    try {
      (void)send().Produce(&closes, videoTrack.get(), nullptr, nullptr, nullptr, false, false,
                           false, json::object());
    } catch (...) {
      threw = true;
    }
    EXPECT_TRUE(threw);
    EXPECT_TRUE(noLiveSender(*sendPc));
  }
  sendListener->produceHook = nullptr;
  auto* video = produce(videoTrack.get());
  EXPECT_TRUE(packetsGrow(video->GetId(), 20)) << "a produce after the refusals sends";
}

// A remote offer the engine refused stayed in the description and came back with the next.
TEST_F(LibraryTest, RefusedNegotiationRollsTheRemoteDescriptionBack) {
  auto* video = produce(videoTrack.get());
  (void)recv();
  recvPc->refuseRemote = true;
  const auto refusedSsrc = consumeRefused(*video);
  recvPc->refuseRemote = false;

  auto* consumer = consume(*video);
  const auto& offer = recvPc->remoteDescriptions.back();
  EXPECT_EQ(offer.find("a=ssrc:" + refusedSsrc + " "), std::string::npos)
      << "the refused consumer is still offered";
  auto& frames = watch(*consumer);
  EXPECT_TRUE(wait_until([&] { return frames.frames() >= 5; }, 10s));

  // On the sending side the refused answer leaves no live sender, and the next produce works.
  sendPc->refuseRemote = true;
  EXPECT_THROW((void)send().Produce(&closes, audioTrack.get(), nullptr, nullptr, nullptr, false,
                                    false, false, json::object()),
               MediaSoupClientError);
  sendPc->refuseRemote = false;
  auto* audio = produce(audioTrack.get());
  EXPECT_TRUE(packetsGrow(audio->GetId(), 20));
  EXPECT_TRUE(packetsGrow(video->GetId(), 20));
}

// An answer the engine refused left its consumer's section in the remote description, so every
// later offer of the transport, an ICE restart's included, was refused the same way.
TEST_F(LibraryTest, RefusedAnswerRollsTheRemoteDescriptionBackAndIceStillRestarts) {
  auto* video = produce(videoTrack.get());
  auto* first = consume(*video);
  recvPc->refuseLocal = true;
  const auto refusedSsrc = consumeRefused(*video);

  auto fresh = sfu->request("restartIce", {{"transportId", recv().GetId()}});
  EXPECT_NO_THROW(recv().RestartIce(fresh["iceParameters"]));
  auto* second = consume(*video);
  EXPECT_EQ(recvPc->remoteDescriptions.back().find("a=ssrc:" + refusedSsrc + " "),
            std::string::npos)
      << "the refused consumer is still offered";
  for (auto* consumer : {first, second}) {
    auto& frames = watch(*consumer);
    EXPECT_TRUE(wait_until([&] { return frames.frames() >= 5; }, 10s));
  }
}

// The library waited for ever on a listener that never answered connect or produce.
TEST_F(LibraryTest, ConnectAndProduceWaitsTimeOut) {
  std::promise<void> neverConnected;
  std::promise<std::string> neverProduced;
  send().SetListenerTimeout(300ms);
  sendListener->connectHook = [&] { return neverConnected.get_future(); };
  try {
    (void)send().Produce(&closes, audioTrack.get(), nullptr, nullptr, nullptr, false, false, false,
                         json::object());
    ADD_FAILURE() << "connect did not time out";
  } catch (const MediaSoupClientError& error) {
    EXPECT_STREQ(error.what(), "connect timed out");
  }
  EXPECT_TRUE(noLiveSender(*sendPc));

  sendListener->connectHook = nullptr;
  sendListener->produceHook = [&] { return neverProduced.get_future(); };
  try {
    (void)send().Produce(&closes, audioTrack.get(), nullptr, nullptr, nullptr, false, false, false,
                         json::object());
    ADD_FAILURE() << "produce did not time out";
  } catch (const MediaSoupClientError& error) {
    EXPECT_STREQ(error.what(), "produce timed out");
  }
  EXPECT_TRUE(noLiveSender(*sendPc));
}

}  // namespace
}  // namespace ploxa::mediaclient::testing
