// The base of the tests against the local SFU: the service with one router, and our context.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "ploxa/media_testing/sfu_control.h"
#include "ploxa/webrtc/webrtc_context.h"

namespace ploxa::webrtc::testing {

class SfuFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    sfu = std::make_unique<SfuProcess>();
    router = sfu->request("createRouter");
    auto created = WebRtcContext::create({});
    ASSERT_EQ(created.index(), 0U);
    context = std::move(std::get<0>(created));
  }

  // Declared before the fixtures' own members, so they go after every peer connection.
  std::unique_ptr<SfuProcess> sfu;
  nlohmann::json router;
  std::unique_ptr<WebRtcContext> context;
};

}  // namespace ploxa::webrtc::testing
