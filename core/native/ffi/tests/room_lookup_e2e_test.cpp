// The room lookup through the exported interface, against the local room service: the
// call-configuration lookup's answers and refusals, its headers, and the proxy rules.
#include "room_service_host.h"

namespace ploxa::native::ffi::testing {
namespace {

using nlohmann::json;

// Runs room lookups through the exported functions against the local room service and checks both
// sides: the completion the host receives and the HTTP log the service keeps. A test may first
// tell the service how to answer, then issues a command under its own id, waits for that
// completion and only then reads the log. The client is created after the base SetUp, which clears
// any patched answer, and destroyed before the base TearDown, so it lives inside the context.
class RoomLookupE2eTest : public RoomServiceTest {
 protected:
  void SetUp() override {
    RoomServiceTest::SetUp();
    host_ = std::make_unique<HostClient>();
  }
  void TearDown() override {
    host_.reset();
    RoomServiceTest::TearDown();
  }
  json completion(std::uint64_t id) { return host_->completion(id); }
  PloxaCallClient* client() { return host_->client; }
  // The newest log entry, or JSON null when the log is empty. Read it after the request's
  // completion, or it may still show an earlier request.
  json last_lookup() const {
    auto log = service_->request("httpLog");
    return log.empty() ? json() : log.back();
  }

  std::unique_ptr<HostClient> host_;
};

TEST_F(RoomLookupE2eTest, CallConfigForAnswersTheRoomsConfigurationWithoutTouchingTheCall) {
  ploxa_core_call_client_call_config_for(client(), 1, meeting_url("lookup").c_str(), nullptr);
  auto answer = completion(1);
  ASSERT_TRUE(answer.contains("requestSuccess")) << answer.dump();
  EXPECT_TRUE(answer["requestSuccess"].is_object());
  auto lookup = last_lookup();
  EXPECT_EQ(lookup["path"], "/rooms/check/localhost/lookup");
  // Without a token argument the log shows null for it; the second lookup below shows a given
  // token arriving unchanged.
  EXPECT_TRUE(lookup["sessionId"].is_null());
  EXPECT_TRUE(lookup["token"].is_null());
  EXPECT_FALSE(lookup["about"].is_null());
  EXPECT_EQ(host_->events.count("call-state-updated"), 0u);

  ploxa_core_call_client_call_config_for(client(), 2, meeting_url("lookup").c_str(), "tok.en-1");
  EXPECT_TRUE(completion(2).contains("requestSuccess"));
  EXPECT_EQ(last_lookup()["token"], "tok.en-1");
}

TEST_F(RoomLookupE2eTest, RefusedRoomsFailWithTheRoomErrorsText) {
  struct Row {
    const char* label;
    json patch;
    const char* text;  // inside the answer's debug rendering
  };
  // The two known codes are matched exactly: "Exp-room ", with its capital and trailing space, is
  // not taken for "exp-room" and is passed on as it stands. An error also wins over room
  // information in the same answer, and an empty "sigAuthz" is a refusal even with no error given.
  const std::vector<Row> rows = {
      {"not yet available", {{"error", "nbf-room"}}, "NotYetAvailable"},
      {"no longer available", {{"error", "exp-room"}}, "NoLongerAvailable"},
      {"another reason is kept as it is", {{"error", "Exp-room "}}, "Exp-room "},
      {"room information with an error text",
       {{"error", "exp-room"}, {"roomName", "x"}},
       "NoLongerAvailable"},
      {"empty signalling authorization",
       {{"sigAuthz", ""}},
       "You are not authorized to join this meeting."},
  };
  std::uint64_t id = 100;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    service_->request("roomAnswer", {{"patch", row.patch}});
    ploxa_core_call_client_call_config_for(client(), ++id, meeting_url("lookup").c_str(), nullptr);
    auto answer = completion(id);
    ASSERT_TRUE(answer.contains("requestError")) << answer.dump();
    const std::string message = answer["requestError"]["msg"];
    // The message has to begin with the error's kind, while the row's text may stand anywhere
    // after it.
    EXPECT_EQ(message.rfind("CallConfig(", 0), 0u) << message;
    EXPECT_NE(message.find(row.text), std::string::npos) << message;
  }
}

TEST_F(RoomLookupE2eTest, AFailedFetchIsReportedWithTheHttpError) {
  service_->request("lookup", {{"fail", 1}});
  ploxa_core_call_client_call_config_for(client(), 1, meeting_url("lookup").c_str(), nullptr);
  auto answer = completion(1);
  const std::string message = answer["requestError"]["msg"];
  EXPECT_NE(message.find("RoomInfoFetchFailed"), std::string::npos) << message;
  // The HTTP status has to stay visible in the text, beside the name of the failure.
  EXPECT_NE(message.find("503"), std::string::npos) << message;
}

TEST_F(RoomLookupE2eTest, AMeetingTokenIsNeverSentThroughAPlainHttpProxy) {
  const auto before = service_->request("httpLog").size();
  ploxa_core_call_client_set_proxy_url(client(), 1, "http://127.0.0.1:9/");
  ploxa_core_call_client_call_config_for(client(), 2, meeting_url("lookup").c_str(),
                                         "secret-token");
  auto answer = completion(2);
  const std::string message = answer["requestError"]["msg"];
  EXPECT_NE(message.find("plain-HTTP proxy"), std::string::npos) << message;
  // An unchanged log also rules out a fallback that goes round the proxy straight to the service.
  EXPECT_EQ(service_->request("httpLog").size(), before);
  // The refusal must not repeat the token, since hosts may show or log error texts.
  EXPECT_EQ(message.find("secret-token"), std::string::npos);
}

// A join with a meeting token of 100 KB or more never answered (the HTTP library threw on a
// header that large, and the join waited for its cancellation): a token too large to send is
// refused before anything is sent, with the limit in the text, at the join and the lookup.
TEST_F(RoomLookupE2eTest, AMeetingTokenTooLargeToSendIsRefusedBeforeItIsSent) {
  struct Row {
    const char* label;
    std::size_t size;
    bool join;
    const char* text;  // inside the completion's error
    bool sent;
  };
  // The limit is inclusive: 16385 bytes are refused by the client, while 16384 go out and draw the
  // service's own 431. Join and lookup share the same limit and wording.
  const Row rows[] = {
      {"join, 100 KB", 100000, true,
       "the meeting token is 100000 bytes long; at most 16384 bytes are sent", false},
      {"join, 1 MB", 1000000, true,
       "the meeting token is 1000000 bytes long; at most 16384 bytes are sent", false},
      {"configuration lookup, 100 KB", 100000, false,
       "the meeting token is 100000 bytes long; at most 16384 bytes are sent", false},
      {"join, 16385 bytes", 16385, true,
       "the meeting token is 16385 bytes long; at most 16384 bytes are sent", false},
      // Sent: the service answers for itself.
      {"join, 16384 bytes", 16384, true, "HTTP error: 431 Request Header Fields Too Large", true},
  };
  std::uint64_t id = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string token(row.size, 't');
    const auto before = service_->request("httpLog").size();
    const auto start = std::chrono::steady_clock::now();
    if (row.join) {
      // No devices are opened, so the token alone decides how the join ends.
      ploxa_core_call_client_join(client(), ++id, meeting_url().c_str(), token.c_str(), kNoDevices);
    } else {
      ploxa_core_call_client_call_config_for(client(), ++id, meeting_url().c_str(), token.c_str());
    }
    const auto answer = completion(id);
    // Cut to 300 characters so that a failure does not print a token of up to a megabyte.
    ASSERT_TRUE(answer.contains("requestError")) << answer.dump().substr(0, 300);
    const std::string message = answer["requestError"]["msg"];
    EXPECT_NE(message.find(row.text), std::string::npos) << message.substr(0, 300);
    // The time limit is part of the test: a refusal has to come promptly, not at the end of some
    // longer wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Nothing reached the service (its log holds every request it parsed).
    if (!row.sent) {
      EXPECT_EQ(service_->request("httpLog").size(), before);
    }
  }
}

TEST_F(RoomLookupE2eTest, AProxyClearedWithNullIsNoLongerUsed) {
  ploxa_core_call_client_set_proxy_url(client(), 1, "https://127.0.0.1:9/");
  // The order of the calls matters: the lookup can succeed only if null has removed the proxy set
  // just before, as nothing listens on that port.
  ploxa_core_call_client_set_proxy_url(client(), 2, nullptr);
  ploxa_core_call_client_call_config_for(client(), 3, meeting_url("lookup").c_str(), nullptr);
  EXPECT_TRUE(completion(3).contains("requestSuccess"));
}

}  // namespace
}  // namespace ploxa::native::ffi::testing
