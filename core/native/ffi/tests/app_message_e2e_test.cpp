// App and chat messages between clients of one call, through the exported interface alone:
// what one host sends reaches the others' hosts as "app-message" with its sender's id.
#include <cctype>
#include <map>

#include "call_host.h"

namespace ploxa::native::ffi::testing {
namespace {

using nlohmann::json;

class AppMessageE2eTest : public CallE2eTest {
 protected:
  // Waits until `host` has seen `count` app messages; answers them all.
  static std::vector<json> messages(const HostClient& host, std::size_t count) {
    EXPECT_TRUE(host.events.wait_for("app-message", count)) << "waiting for " << count;
    return host.all("app-message");
  }
  static void expect_sent(HostClient& host, std::uint64_t id) {
    auto answer = host.completion(id);
    EXPECT_FALSE(answer.is_null() || answer.contains("requestError")) << answer.dump();
  }
};

// Regression: app messages between two clients never arrived; the sender's message reached the
// room as members of its own instead of as the relayed message's data.
TEST_F(AppMessageE2eTest, MessagesReachTheOtherHostsWithTheirSender) {
  auto& a = new_client();
  auto& b = new_client();
  auto& c = new_client();
  const std::string a_id = join(a, 1);
  const std::string b_id = join(b, 1);
  const std::string c_id = join(c, 1);
  ASSERT_FALSE(a_id.empty() || b_id.empty() || c_id.empty());
  ASSERT_TRUE(wait_for_participant(a, "participant-joined", c_id));
  ASSERT_TRUE(wait_for_participant(b, "participant-joined", c_id));

  const std::string b_upper = [&] {
    std::string s = "{" + b_id + "}";
    for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
  }();
  struct Row {
    const char* label;
    HostClient* from;
    std::string from_id;
    const char* message;
    const char* to;  // null: everyone
    std::vector<HostClient*> receivers;
    json data;
  };
  const std::vector<Row> rows = {
      {"an object to everyone",
       &a,
       a_id,
       R"({"hello":[1,2]})",
       nullptr,
       {&b, &c},
       {{"hello", {1, 2}}}},
      {"a string to one participant", &b, b_id, R"("only you")", a_id.c_str(), {&a}, "only you"},
      {"a number back, the id in braces and upper case", &a, a_id, "42", b_upper.c_str(), {&b}, 42},
      {"null to everyone", &c, c_id, "null", nullptr, {&a, &b}, nullptr},
  };
  std::uint64_t request = 10;
  std::map<HostClient*, std::size_t> expected;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    ploxa_core_call_client_send_app_message(row.from->client, ++request, row.message, row.to);
    expect_sent(*row.from, request);
    for (auto* host : row.receivers) {
      auto seen = messages(*host, ++expected[host]);
      ASSERT_EQ(seen.size(), expected[host]);
      EXPECT_EQ(seen.back()["msgData"], row.data);
      EXPECT_EQ(seen.back()["from"], row.from_id);
    }
  }
  // Messages to one participant reached nobody else: c saw only what went to everyone.
  EXPECT_EQ(c.all("app-message").size(), 1u);
  EXPECT_EQ(a.all("app-message").size(), 2u);
  EXPECT_EQ(b.all("app-message").size(), 3u);
}

TEST_F(AppMessageE2eTest, AChatMessageReachesEveryoneInTheHostedInterfacesEnvelope) {
  auto& a = new_client();
  auto& b = new_client();
  const std::string a_id = join(a, 1);
  ASSERT_FALSE(a_id.empty());
  ASSERT_FALSE(join(b, 1).empty());
  ASSERT_TRUE(wait_for_participant(b, "participant-joined", a_id));

  ploxa_core_call_client_send_veltrano_chat_message(a.client, 2, "say \"hi\"\nthen {go}", "Ann",
                                                    nullptr);
  expect_sent(a, 2);
  ploxa_core_call_client_send_veltrano_chat_message(a.client, 3, "second", nullptr, "side-room");
  expect_sent(a, 3);
  auto seen = messages(b, 2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["msgData"], json({{"event", "chat-msg"},
                                      {"message", "say \"hi\"\nthen {go}"},
                                      {"name", "Ann"},
                                      {"room", "main-room"}}));
  EXPECT_EQ(seen[1]["msgData"],
            json({{"event", "chat-msg"}, {"message", "second"}, {"room", "side-room"}}));
  EXPECT_EQ(seen[0]["from"], a_id);
  EXPECT_EQ(a.all("app-message").size(), 0u);
}

}  // namespace
}  // namespace ploxa::native::ffi::testing
