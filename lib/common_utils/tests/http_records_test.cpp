#include <gtest/gtest.h>

#include "ploxa/common_utils/environment.h"
#include "ploxa/common_utils/http/available_worker.h"
#include "ploxa/common_utils/http/get.h"
#include "ploxa/common_utils/http/headers.h"
#include "ploxa/common_utils/url/about_client.h"
#include "ploxa/testing/http_test_server.h"

namespace ploxa::common_utils::http {
namespace {

using namespace std::chrono_literals;
using testing::Reply;
using testing::Request;
using testing::TestServer;

// Stands in for the data model's worker record, which builds on this library.
struct Worker {
  std::string worker_id;
  std::string wss_uri;
};

constexpr auto wire_record(wire_json::Tag<Worker>) {
  return wire_json::record<Worker>("WorkerInfo", wire_json::field<&Worker::worker_id>("workerId"),
                                   wire_json::field<&Worker::wss_uri>("wssUri"));
}

struct Room {
  std::string name;
};

constexpr auto wire_record(wire_json::Tag<Room>) {
  return wire_json::record<Room>("Room", wire_json::field<&Room::name>("name"));
}

TEST(AvailableWorkerInfoTest, ReadsBestAndError) {
  using Info = AvailableWorkerInfo<Worker>;
  struct Row {
    const char* body;
    bool ok;
    std::optional<std::string> best_id;
    std::optional<std::string> error;
  };
  const Row rows[] = {
      {R"({"error":"no capacity"})", true, std::nullopt, "no capacity"},
      {R"({})", true, std::nullopt, std::nullopt},
      {R"({"best":null,"other":[1]})", true, std::nullopt, std::nullopt},
      {R"({"best":{"workerId":"w1","wssUri":"wss://w"},"error":null})", true, "w1", std::nullopt},
      {R"([{"workerId":"w2","wssUri":"wss://w"},"oops"])", true, "w2", "oops"},
      {R"([null])", false, std::nullopt, std::nullopt},
      {R"({"error":"a","error":"b"})", false, std::nullopt, std::nullopt},
      {R"("text")", false, std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.body);
    auto info = deserialize_response<Info>(row.body);
    ASSERT_EQ(static_cast<bool>(info), row.ok);
    if (!row.ok) {
      EXPECT_TRUE(info.error().text().starts_with("IO error: Failed to read JSON: "))
          << info.error().text();
      continue;
    }
    EXPECT_EQ(info->best ? std::optional(info->best->worker_id) : std::nullopt, row.best_id);
    EXPECT_EQ(info->error, row.error);
  }
  auto short_array = deserialize_response<Info>("[null]");
  ASSERT_FALSE(short_array);
  EXPECT_NE(short_array.error().text().find("struct AvailableWorkerInfo with 2 elements"),
            std::string::npos)
      << short_array.error().text();
}

TEST(HeadersTest, BuildsTheThreeHeaders) {
  url::install_about_client(url::AboutClient{"ploxa-python", "0.29.1", "macOS", {}, {}});
  EXPECT_EQ(headers::about_client(),
            Header("X-PloxaAboutClient", R"({"library":"ploxa-python","version":"0.29.1"})"));
  url::install_about_client(std::nullopt);
  EXPECT_EQ(headers::session_id("0f8fad5b-d9cb-469f-a165-70867728950e"),
            Header("X-PloxaSessionId", "0f8fad5b-d9cb-469f-a165-70867728950e"));
  EXPECT_EQ(headers::meeting_join_token("abc.def"), Header("X-PloxaJoinToken", "abc.def"));
}

class ProxiedGetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cert_ = new testing::TestCertificate();
    ::setenv("SSL_CERT_FILE", cert_->cert_path.c_str(), 1);
    ploxa::common_utils::read_process_environment();
    tls_ = new std::shared_ptr<boost::asio::ssl::context>(make_tls_context(TlsPurpose::Https));
    ::unsetenv("SSL_CERT_FILE");
    ploxa::common_utils::read_process_environment();
  }
  static void TearDownTestSuite() {
    delete tls_;
    delete cert_;
  }
  void SetUp() override {
    log::set_subscriber(logs_);
    url::install_about_client(url::AboutClient{"ploxa-python", "0.29.1", {}, {}, {}});
  }
  void TearDown() override {
    url::install_about_client(std::nullopt);
    log::set_subscriber(nullptr);
  }
  HttpClient& client() {
    if (!client_) client_ = std::make_unique<HttpClient>(HttpClientSettings{.tls = *tls_});
    return *client_;
  }

  static inline testing::TestCertificate* cert_ = nullptr;
  static inline std::shared_ptr<boost::asio::ssl::context>* tls_ = nullptr;
  boost::asio::io_context ioc_;
  std::shared_ptr<testing::LogCapture> logs_ = std::make_shared<testing::LogCapture>();
  std::unique_ptr<HttpClient> client_;
};

TEST_F(ProxiedGetTest, RoutesThroughTheProxyWithoutLoggingItsPassword) {
  TestServer proxy(ioc_, *cert_, [](const Request& request) -> Reply {
    if (request.target() == "/base/acme.example/rooms/check/acme/r")
      return {200, R"({"name":"r"})"};
    return {404, ""};
  });
  const std::string proxy_url =
      "https://user:secret@127.0.0.1:" + std::to_string(proxy.port()) + "/base";
  auto room = testing::run(ioc_, get_maybe_proxying<Room>("https://acme.example/rooms/check/acme/r",
                                                          {}, proxy_url, client()));
  ASSERT_TRUE(room) << room.error().text();
  EXPECT_EQ(room->name, "r");
  EXPECT_EQ(logs_->count_containing("HTTP GET request starting: https://***@127.0.0.1"), 1);
  EXPECT_EQ(logs_->count_containing("HTTP GET request succeeded: \"https://***@127.0.0.1"), 1);

  auto missing = testing::run(
      ioc_, get_maybe_proxying<Room>("https://acme.example/nothing", {}, proxy_url, client()));
  ASSERT_FALSE(missing);
  EXPECT_EQ(logs_->count_containing("HTTP GET request failed: https://***@127.0.0.1"), 1);
  for (const auto& message : logs_->messages())
    EXPECT_EQ(message.find("secret"), std::string::npos) << message;
}

TEST_F(ProxiedGetTest, LogsTheBodyThatIsNotTheExpectedJson) {
  TestServer server(ioc_, *cert_, [](const Request&) { return Reply{200, ""}; });
  auto room =
      testing::run(ioc_, get_maybe_proxying<Room>(server.url("/"), {}, std::nullopt, client()));
  ASSERT_FALSE(room);
  EXPECT_TRUE(room.error().text().starts_with("IO error: Failed to read JSON: "))
      << room.error().text();
  EXPECT_EQ(logs_->count_containing("Failed to parse JSON value: "), 1);

  auto text =
      testing::run(ioc_, get_string_maybe_proxying(server.url("/"), {}, std::nullopt, client()));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "");
}

TEST_F(ProxiedGetTest, AvailableWorkerLookupNeverFails) {
  TestServer gateway(ioc_, *cert_, [](const Request& request) -> Reply {
    if (request.target() == "/_ks_/x-swsl/good") {
      return {200, R"({"best":{"workerId":"w9","wssUri":"wss://w9"}})"};
    }
    if (request.target() == "/_ks_/x-swsl/refused") {
      return {200, R"({"best":{"workerId":"w9","wssUri":"wss://w9"},"error":"full"})"};
    }
    return {503, ""};
  });
  url::EnvironmentSettings env;
  env.staging_gateway = gateway.url("");
  struct Row {
    const char* tail;
    std::optional<std::string> worker;
    const char* log;
  };
  const Row rows[] = {
      {"good", "w9", nullptr},
      {"refused", std::nullopt, "Failed to get available workers: \"full\""},
      {"down", std::nullopt, "Failed to get available workers: IoError("},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.tail);
    auto worker = testing::run(
        ioc_, get_available_worker<Worker>("localhost", row.tail, std::nullopt, env, client()));
    EXPECT_EQ(worker ? std::optional(worker->worker_id) : std::nullopt, row.worker);
    if (row.log) {
      EXPECT_EQ(logs_->count_containing(row.log), 1);
    }
  }
  ASSERT_EQ(gateway.requests().size(), 3u);
  EXPECT_EQ(gateway.requests()[0]["X-PloxaAboutClient"],
            R"({"library":"ploxa-python","version":"0.29.1"})");
}

}  // namespace
}  // namespace ploxa::common_utils::http
