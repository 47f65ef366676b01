#include "ploxa/common_utils/environment.h"
#include "ploxa/call_manager/lifecycle/room_lookup.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "ploxa/common_utils/url/about_client.h"
#include "ploxa/testing/http_test_server.h"
#include "ploxa/testing/runtime_test_support.h"

namespace ploxa::call_manager::room {
namespace {

namespace http = common_utils::http;
using namespace std::chrono_literals;
using common_utils::testing::kLimit;
using LookupResult = common_utils::errors::Result<RoomInfo, RoomLookupError>;

// Without a worker the body is still a complete room description, so the lookup can read it and
// yet has to try again. With one, the same body ends the lookup.
std::string room_info(bool with_worker) {
  return std::string(R"({"roomName": "r1", "sigAuthz": "tok", "domainProps": {"api_plan_id": "X"},)"
                     R"( "roomProps": {}, "joinProps": {}, "iceConfig": {"iceServers": []},)"
                     R"( "permissions": {"hasPresence": true})") +
         (with_worker ? R"(, "worker": {"workerId": "w1", "wssUri": "wss://127.0.0.1:1/ws"})"
                      : "") +
         "}";
}

class RoomLookupTest : public ::testing::Test {
 protected:
  // Building TLS contexts is slow: the suite shares one that trusts the test certificate.
  static void SetUpTestSuite() {
    // The certificate has to exist before the TLS context, because SSL_CERT_FILE must name its
    // file when the context is made.
    cert_ = new http::testing::TestCertificate();
    ::setenv("SSL_CERT_FILE", cert_->cert_path.c_str(), 1);
    ploxa::common_utils::read_process_environment();
    tls_ = new std::shared_ptr<boost::asio::ssl::context>(
        http::make_tls_context(http::TlsPurpose::Https));
    ::unsetenv("SSL_CERT_FILE");
    // Read again after the variable is removed, so that the test certificate's path does not
    // linger in what later code sees of the environment.
    ploxa::common_utils::read_process_environment();
    // The header test expects exactly this name and version back as JSON, with the three empty
    // fields left out.
    common_utils::url::install_about_client(
        common_utils::url::AboutClient{"ploxa-python", "0.29.1", {}, {}, {}});
  }
  static void TearDownTestSuite() {
    delete tls_;
    delete cert_;
    common_utils::url::install_about_client(std::nullopt);
  }

  RoomLookupTest() {
    // The thread starts before any server exists. The guard in work_ keeps run() from returning
    // for lack of work in the meantime.
    server_thread_ = std::thread([this] { server_ioc_.run(); });
  }
  ~RoomLookupTest() override {
    // The client goes first, while the server still runs. The thread must be joined before the
    // members are destroyed: a joinable std::thread ends the process in its destructor, and run()
    // uses server_ioc_.
    client_.reset();
    work_.reset();
    server_ioc_.stop();
    server_thread_.join();
  }

  // Serves `replies` in turn, the last one for every later request.
  void serve(std::vector<http::testing::Reply> replies) {
    // The handler keeps its own copy of the replies. The list must not be empty, as the index
    // below would wrap around.
    server_ = std::make_unique<http::testing::TestServer>(
        server_ioc_, *cert_, [this, replies](const http::testing::Request& request) {
          std::lock_guard lock(mutex_);
          seen_.push_back(request);
          // The request is already recorded, so the count is at least 1. With two replies,
          // requests 1, 2 and 3 get indexes 0, 1 and min(3, 2) - 1 = 1.
          return replies[std::min(seen_.size(), replies.size()) - 1];
        });
    settings_.tls = *tls_;
    // The client is built from settings_ here, so a test that wants another deadline sets it
    // before calling serve().
    client_ = std::make_unique<http::HttpClient>(settings_);
  }
  std::vector<http::testing::Request> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  common_utils::url::UrlParameters local_meeting() const {
    // The port is known only once serve() has created the server.
    return {"127.0.0.1", server_->port(), "acme", "standup", true};
  }

  // Runs the lookup, moving the manual clock over `pauses` retry pauses.
  LookupResult lookup(std::uint64_t attempts, int pauses,
                      std::optional<common_utils::url::UrlParameters> meeting = std::nullopt,
                      std::optional<std::string> proxy = std::nullopt,
                      std::optional<std::string> token = std::nullopt,
                      std::optional<core_types::PeerId> session = std::nullopt,
                      common_utils::url::EnvironmentSettings env = {}) {
    RoomLookupService service{std::move(env), client_.get()};
    // block_on holds its thread until the lookup ends, so it gets one of its own and this thread
    // is free to move the clock. The lambda refers to locals, which stay alive because the result
    // is collected before returning.
    auto done = std::async(std::launch::async, [&] {
      return rt_.handle().block_on(retry_lookup_room(proxy, meeting.value_or(local_meeting()),
                                                     token, attempts, session, service));
    });
    for (int i = 0; i < pauses; ++i) {
      // Advancing before the lookup has begun its pause would be lost on it, and it would then
      // sleep on a clock that nobody moves.
      EXPECT_TRUE(rt_.clock->wait_for_sleepers(1, kLimit)) << "pause " << i;
      rt_.clock->advance(500ms);
    }
    EXPECT_EQ(done.wait_for(kLimit), std::future_status::ready);
    // A sleeper left over would mean that the lookup pauses more often than the test allowed for.
    EXPECT_EQ(rt_.clock->sleepers(), 0u);
    return done.get();
  }

  static inline http::testing::TestCertificate* cert_ = nullptr;
  static inline std::shared_ptr<boost::asio::ssl::context>* tls_ = nullptr;
  common_utils::testing::ManualRuntime rt_;
  boost::asio::io_context server_ioc_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{
      server_ioc_.get_executor()};
  std::thread server_thread_;
  std::unique_ptr<http::testing::TestServer> server_;
  http::HttpClientSettings settings_;
  std::unique_ptr<http::HttpClient> client_;
  std::mutex mutex_;
  std::vector<http::testing::Request> seen_;  // guarded by mutex_
};

TEST_F(RoomLookupTest, ARoomThatIsNotOpenYetFailsAfterEveryAttempt) {
  serve({{200, R"({"error": "nbf-room"})"}});
  // Three failing attempts have two pauses between them; none follows the last.
  auto result = lookup(3, 2);
  ASSERT_FALSE(result.ok());
  ASSERT_NE(room_error(result.error()), nullptr);
  EXPECT_EQ(result.error().text(), "This room is not available yet, please try later");
  EXPECT_EQ(seen().size(), 3u);
  EXPECT_EQ(rt_.logs->count("Trying to lookup room info, attempt: 3"), 1u);
}

TEST_F(RoomLookupTest, AWorkerNamedOnALaterAttemptEndsTheLookup) {
  serve({{200, room_info(false)}, {200, room_info(true)}});
  // The first reply is a valid room without a worker, which costs one pause. The third attempt is
  // never used.
  auto result = lookup(3, 1);
  ASSERT_TRUE(result.ok()) << result.error().diagnostic();
  ASSERT_TRUE(result->worker.has_value());
  EXPECT_EQ(result->worker->worker_id, "w1");
  EXPECT_EQ(seen().size(), 2u);
}

TEST_F(RoomLookupTest, LastAttemptOutcomes) {
  struct Row {
    const char* label;
    std::vector<http::testing::Reply> replies;
    // Only the start of the error text, since a fetch failure goes on with details.
    std::string text;
  } rows[] = {
      {"never a worker", {{200, room_info(false)}}, "This room has no worker available"},
      {"expired room", {{200, R"({"error": "exp-room"})"}}, "This room is no longer available"},
      {"the service's own refusal", {{200, R"({"error": "room is full"})"}}, "room is full"},
      {"HTTP failure then refusal",
       {{500, "oops"}, {200, R"({"error": "exp-room"})"}},
       "This room is no longer available"},
      {"refusal then HTTP failure",
       {{200, R"({"error": "exp-room"})"}, {503, "busy"}},
       "Failed to fetch room information: "},
      {"neither form", {{200, R"({"roomName": "r"})"}}, "Failed to fetch room information: "},
      {"trailing garbage",
       {{200, R"({"error": "exp-room"} x)"}},
       "Failed to fetch room information: "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    {
      std::lock_guard lock(mutex_);
      // serve() picks replies by the length of this list. With the two requests of the previous
      // row left in it, a row with two replies would begin at its second.
      seen_.clear();
    }
    serve(row.replies);
    auto result = lookup(2, 1);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text().substr(0, row.text.size()), row.text) << result.error().text();
    // Both attempts are used in each row, even for an expired room, and the last one decides the
    // error.
    EXPECT_EQ(seen().size(), 2u);
  }
}

TEST_F(RoomLookupTest, AnUnansweredRequestTimesOutAndIsRetried) {
  // Real time, the HTTP client's own deadline; it also bounds the answered retry, which a
  // sanitizer build on a busy machine did not always finish in 150 ms.
  settings_.response_head = 1s;
  serve({{200, "", {}, /*hang=*/true}, {200, room_info(true)}});
  // The one pause starts only after the hanging request has timed out, so the wait for a sleeper
  // lasts about a real second and kLimit has to be longer.
  auto result = lookup(2, 1);
  ASSERT_TRUE(result.ok()) << result.error().diagnostic();
  EXPECT_EQ(seen().size(), 2u);
}

TEST_F(RoomLookupTest, ZeroAttemptsMakeNoRequest) {
  serve({{200, room_info(true)}});
  auto result = lookup(0, 0);
  ASSERT_FALSE(result.ok());
  // With no attempt there is no failure to report, so a general text is returned, although the
  // server would have named a worker.
  EXPECT_EQ(result.error().text(), "Unknown error while trying to fetch room info");
  EXPECT_TRUE(seen().empty());
}

TEST_F(RoomLookupTest, RequestCarriesPathAndHeadersInOrder) {
  serve({{200, room_info(true)}});
  const auto session = core_types::PeerId::new_random();
  ASSERT_TRUE(lookup(1, 0, std::nullopt, std::nullopt, "meeting-token", session).ok());
  const auto first = seen();
  ASSERT_EQ(first.size(), 1u);
  const auto& request = first[0];
  EXPECT_EQ(std::string(request.target()), "/rooms/check/acme/standup");
  EXPECT_EQ(request["X-PloxaAboutClient"], R"({"library":"ploxa-python","version":"0.29.1"})");
  EXPECT_EQ(request["X-PloxaSessionId"], session.to_string());
  EXPECT_EQ(request["X-PloxaJoinToken"], "meeting-token");

  // Same server, but no token or session: the headers must be absent, not empty. The list still
  // holds the first request, so this one is at index 1.
  ASSERT_TRUE(lookup(1, 0).ok());
  const auto second = seen();
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[1].count("X-PloxaSessionId"), 0u);
  EXPECT_EQ(second[1].count("X-PloxaJoinToken"), 0u);
}

TEST_F(RoomLookupTest, TheServiceIsChosenFromTheMeetingHost) {
  serve({{200, room_info(true)}});
  const std::string local = "https://127.0.0.1:" + std::to_string(server_->port());
  common_utils::url::EnvironmentSettings env;
  env.release_gateway = local + "/release";
  // The .invalid domain never resolves, so the second row can succeed only if the request really
  // goes to the proxy.
  env.staging_gateway = "https://staging.invalid";
  struct Row {
    const char* label;
    common_utils::url::UrlParameters meeting;
    std::optional<std::string> proxy;
    std::string target;
  } rows[] = {
      {"release host",
       {"meet.release.ploxa.example", 443, "acme", "r", false},
       std::nullopt,
       "/release/rooms/check/acme/r"},
      {"through the proxy",
       {"meet.example", 443, "acme", "r", false},
       local + "/proxy",
       "/proxy/staging.invalid/rooms/check/acme/r"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    auto result = lookup(1, 0, row.meeting, row.proxy, std::nullopt, std::nullopt, env);
    ASSERT_TRUE(result.ok()) << result.error().diagnostic();
    // Requests pile up over the rows, so the last is this row's. In the second row its path holds
    // the proxy's own path, then the gateway's host, then the room path.
    const auto requests = seen();
    EXPECT_EQ(std::string(requests.back().target()), row.target);
  }
}

}  // namespace
}  // namespace ploxa::call_manager::room
