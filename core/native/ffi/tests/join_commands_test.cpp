// Join, leave, the call-configuration lookup and the connection settings through the
// exported functions: the argument checks with their exact texts, answered at once.
#include "host_harness.h"

namespace ploxa::native::ffi::testing {
namespace {

class JoinCommandsTest : public ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    client_ = ploxa_core_call_client_create();
    ASSERT_NE(client_, nullptr);
    ploxa_core_call_client_set_delegate(client_, host_.delegate());
  }
  void TearDown() override {
    ploxa_core_call_client_destroy(client_);
    ContextTest::TearDown();
  }

  // The one completion of `id`, after its "error" event.
  nlohmann::json failure_of(std::uint64_t id) {
    EXPECT_TRUE(host_.wait_for("error", ++errors_));
    auto completions = host_.completions(id);
    EXPECT_EQ(completions.size(), 1u);
    return completions.empty() ? nlohmann::json() : completions[0];
  }

  PloxaCallClient* client_ = nullptr;
  EventRecorder host_;
  std::size_t errors_ = 0;
};

TEST_F(JoinCommandsTest, BadArgumentsFailAtOnceWithTheirTexts) {
  using Call = std::function<void(PloxaCallClient*, std::uint64_t)>;
  struct Row {
    const char* label;
    Call call;
    const char* request;
    std::string message;  // exact, or a prefix when it ends in "…"
  };
  const std::vector<Row> rows = {
      {"join: a NULL url is reported before bad settings",
       [](auto* c, auto id) { ploxa_core_call_client_join(c, id, nullptr, nullptr, "{"); }, "join",
       "url was null in join()"},
      {"join: settings that are not JSON",
       [](auto* c, auto id) { ploxa_core_call_client_join(c, id, "https://x/r", nullptr, "{"); },
       "join", "Client settings were not valid JSON: …"},
      {"join: settings that are not an object",
       [](auto* c, auto id) { ploxa_core_call_client_join(c, id, "https://x/r", nullptr, "[]"); },
       "join",
       R"(Invalid client settings: JsonApiError { message: "ClientSettings is not an object" })"},
      {"join: JSON null is settings, not their absence",
       [](auto* c, auto id) { ploxa_core_call_client_join(c, id, "https://x/r", nullptr, "null"); },
       "join",
       R"(Invalid client settings: JsonApiError { message: "ClientSettings is not an object" })"},
      {"join: bad settings are reported before a bad url",
       [](auto* c, auto id) { ploxa_core_call_client_join(c, id, "nope", nullptr, R"({"x":1})"); },
       "join", "Invalid client settings: …"},
      {"join: a url without an origin",
       [](auto* c, auto id) { ploxa_core_call_client_join(c, id, "mailto:a@b", nullptr, nullptr); },
       "join", "Failed to parse url: OpaqueOrigin…"},
      {"join: text that is not a url",
       [](auto* c, auto id) { ploxa_core_call_client_join(c, id, "not a url", nullptr, nullptr); },
       "join", "Failed to parse url: …"},
      {"call_config_for: a NULL url",
       [](auto* c, auto id) { ploxa_core_call_client_call_config_for(c, id, nullptr, "t"); },
       "callConfigFor", "url was null"},
      // Regression: an unparsable url was answered as a bare "Request cancelled".
      {"call_config_for: text that is not a url",
       [](auto* c, auto id) {
         ploxa_core_call_client_call_config_for(c, id, "not a url", nullptr);
       },
       "callConfigFor", "Failed to parse url: InvalidUrl…"},
      {"set_proxy_url: a scheme other than http and https",
       [](auto* c, auto id) { ploxa_core_call_client_set_proxy_url(c, id, "socks5://p:1080"); },
       "setProxyUrl", R"(Invalid proxy url: unsupported scheme "socks5")"},
      {"set_proxy_url: not a url",
       [](auto* c, auto id) { ploxa_core_call_client_set_proxy_url(c, id, "proxy here"); },
       "setProxyUrl", "Invalid proxy url: …"},
  };
  std::uint64_t id = 10;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    row.call(client_, ++id);
    auto completion = failure_of(id);
    ASSERT_TRUE(completion.contains("requestError")) << completion.dump();
    const std::string message = completion["requestError"]["msg"];
    if (row.message.ends_with("…")) {
      const std::string prefix = row.message.substr(0, row.message.size() - 3);
      EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
    } else {
      EXPECT_EQ(message, row.message);
    }
    EXPECT_EQ(host_.events().back()["message"],
              std::string("Error handling ") + row.request + ": " + message);
  }
}

TEST_F(JoinCommandsTest, SettersAnswerSuccessOnceTheCallManagerHasThem) {
  ploxa_core_call_client_set_user_name(client_, 1, "Ann");
  ploxa_core_call_client_set_user_name(client_, 2, nullptr);
  ploxa_core_call_client_set_proxy_url(client_, 3, "https://user:secret@proxy.test:8443/");
  ploxa_core_call_client_set_proxy_url(client_, 4, nullptr);
  ASSERT_TRUE(host_.wait_for("request-completed", 4));
  for (std::uint64_t id = 1; id <= 4; ++id) {
    SCOPED_TRACE(id);
    auto completions = host_.completions(id);
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_FALSE(completions[0].contains("requestError"));
  }
  EXPECT_EQ(host_.count("error"), 0u);
}

// set_user_name(NULL) gave the local participant the name "" instead of none.
TEST_F(JoinCommandsTest, ANullUserNameLeavesTheNameAbsent) {
  const auto local_info = [&] {
    char* text = ploxa_core_call_client_participants(client_);
    EXPECT_NE(text, nullptr);
    if (text == nullptr) return nlohmann::json();
    auto participants = nlohmann::json::parse(text);
    std::free(text);
    return participants["local"]["info"];
  };
  ploxa_core_call_client_set_user_name(client_, 1, "Ann");
  ASSERT_TRUE(host_.wait_for("request-completed", 1));
  EXPECT_EQ(local_info()["userName"], "Ann");
  ploxa_core_call_client_set_user_name(client_, 2, nullptr);
  ASSERT_TRUE(host_.wait_for("request-completed", 2));
  const auto info = local_info();
  EXPECT_FALSE(info.contains("userName")) << info.dump();
}

TEST_F(JoinCommandsTest, NetworkStatsBeforeAnyCallAreTheDefaults) {
  char* text = ploxa_core_call_client_get_network_stats(client_);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, R"({"stats":{"latest":{}},"quality":100,"threshold":"good"})");
  std::free(text);
}

}  // namespace
}  // namespace ploxa::native::ffi::testing
