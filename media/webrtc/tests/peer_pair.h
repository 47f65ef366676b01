// Two of our peer connections negotiating directly (offer, answer, trickled candidates).
// Every wait has a deadline, so a deadlock fails the test instead of hanging it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ploxa/testing/media/strict_observer.h"
#include "ploxa/testing/media/test_media.h"
#include "ploxa/webrtc/peer_connection.h"

namespace ploxa::webrtc::testing {

// Offer from `offerer`, answer from `answerer`, both applied.
inline void negotiate(const PeerConnection& offerer, const PeerConnection& answerer) {
  auto offer = await_sdp([&](SdpCallback cb) { offerer->CreateOffer({}, std::move(cb)); });
  ASSERT_TRUE(offer) << offer.error().message;
  ASSERT_TRUE(await_done([&](DoneCallback cb) {
    offerer->SetLocalDescription(SdpType::kOffer, offer.value(), std::move(cb));
  }));
  ASSERT_TRUE(await_done([&](DoneCallback cb) {
    answerer->SetRemoteDescription(SdpType::kOffer, offer.value(), std::move(cb));
  }));
  auto answer = await_sdp([&](SdpCallback cb) { answerer->CreateAnswer({}, std::move(cb)); });
  ASSERT_TRUE(answer) << answer.error().message;
  ASSERT_TRUE(await_done([&](DoneCallback cb) {
    answerer->SetLocalDescription(SdpType::kAnswer, answer.value(), std::move(cb));
  }));
  ASSERT_TRUE(await_done([&](DoneCallback cb) {
    offerer->SetRemoteDescription(SdpType::kAnswer, answer.value(), std::move(cb));
  }));
}

}  // namespace ploxa::webrtc::testing
