/*
 * Checks how transport options and ICE parameters are read from JSON, and how options are copied
 * and rendered for logs. The table tests pass a JSON text through read_value and compare the
 * result of outcome(), "ok" or the exact error; the others look at the members of a value that was
 * read, often from the shared kOptions. Tests share nothing but that constant, so their order does
 * not matter. Error texts and the rendering are compared whole, so rewording either one breaks
 * rows here.
 */
#include "ploxa/rtp/transport_options.h"

#include <string>

#include <gtest/gtest.h>

#include "ploxa/testing/json_reads.h"

namespace ploxa::mediasoupclient {
namespace {

using wire_json::testing::outcome;
using wire_json::testing::read_value;

// Leaves out iceServers and appData, which the tests of defaults rely on. "ice-secret" is the text
// the rendering test searches for, and sctpParameters is a member that reading passes over.
constexpr const char* kOptions = R"({
  "id": "t1",
  "iceParameters": {"usernameFragment": "uf", "password": "ice-secret", "iceLite": true},
  "iceCandidates": [{"foundation": "udpcandidate", "ip": "10.0.0.1", "port": 40000}],
  "dtlsParameters": {"role": "auto", "fingerprints": []},
  "sctpParameters": {"port": 5000}
})";

// Only id is checked for its type here: a string for iceParameters, null for iceCandidates and 5
// for dtlsParameters all read. The array form needs all six places, including those of iceServers
// and appData, which an object may leave out.
TEST(TransportOptionsTest, ReadsMembersOrFailsWithItsText) {
  struct Row {
    const char* json;
    std::string expected;
  };
  const Row rows[] = {
      {kOptions, "ok"},
      {R"({"id":"t","iceParameters":"x","iceCandidates":null,"dtlsParameters":5})", "ok"},
      {R"({"id":"t","iceParameters":{},"iceCandidates":[]})", "missing field `dtlsParameters`"},
      {R"({"iceParameters":{},"dtlsParameters":{}})", "missing field `id`"},
      {R"({"id":7,"iceParameters":{},"iceCandidates":[],"dtlsParameters":{}})",
       "invalid type: integer `7`, expected a string"},
      {R"(["t", {}, [], [], {}, null])", "ok"},
      {R"(["t", {}, [], [], {}])",
       "invalid length 5, expected struct TransportOptions with 6 elements"},
      {R"(null)", "invalid type: unit value, expected struct TransportOptions"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    EXPECT_EQ(outcome(read_value<TransportOptions>(row.json)), row.expected);
  }
}

// A repeat fails even when both values are equal, and before the missing members are reported. The
// column is that of the second key's closing quote.
TEST(TransportOptionsTest, RepeatedMembersFailFromText) {
  EXPECT_EQ(outcome(wire_json::from_text<TransportOptions>(R"({"id":"a","id":"a"})")),
            "duplicate field `id` at line 1 column 14");
  EXPECT_EQ(outcome(wire_json::from_text<IceParameters>(R"({"iceLite":true,"iceLite":true})")),
            "duplicate field `iceLite` at line 1 column 25");
}

TEST(TransportOptionsTest, DefaultsAndNulls) {
  auto read = read_value<TransportOptions>(kOptions);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->ice_servers.dump(), "[]");
  EXPECT_EQ(read->app_data, std::nullopt);

  auto nulls = read_value<TransportOptions>(
      R"({"id":"t","iceParameters":null,"iceCandidates":null,"dtlsParameters":null,)"
      R"("iceServers":null,"appData":null})");
  ASSERT_TRUE(nulls);
  // Null is kept as it was given; the default [] applies only when the member is absent.
  EXPECT_TRUE(nulls->ice_servers.is_null());
  EXPECT_TRUE(nulls->ice_parameters.is_null());
  // For appData null and absence give the same result, while the empty object below counts as a
  // value.
  EXPECT_EQ(nulls->app_data, std::nullopt);

  auto with_app_data = read_value<TransportOptions>(
      R"({"id":"t","iceParameters":{},"iceCandidates":[],"dtlsParameters":{},"appData":{}})");
  ASSERT_TRUE(with_app_data);
  EXPECT_EQ(with_app_data->app_data, nlohmann::json::object());
}

TEST(TransportOptionsTest, CopyIsDeep) {
  auto source = read_value<TransportOptions>(kOptions);
  ASSERT_TRUE(source);
  TransportOptions copy = *source;
  EXPECT_EQ(copy, *source);
  // Would reach the source as well if the copy shared its JSON with it.
  copy.ice_servers = nlohmann::json::parse(R"([{"urls": ["turn:127.0.0.1:3478"]}])");
  EXPECT_EQ(source->ice_servers.dump(), "[]");
}

// The rendering goes to log lines: ICE passwords and TURN credentials stay out of them.
TEST(TransportOptionsTest, DebugRenderingRedactsSecrets) {
  auto options = read_value<TransportOptions>(kOptions);
  ASSERT_TRUE(options);
  // kOptions has no ICE servers, so one with a credential is put in by hand.
  options->ice_servers = nlohmann::json::parse(
      R"([{"urls": ["turn:127.0.0.1:3478"], "username": "u", "credential": "turn-secret"}])");
  std::string rendered = debug_string(*options);
  // These two searches state the rule by themselves, so it still holds if the full text below is
  // updated carelessly.
  EXPECT_EQ(rendered.find("ice-secret"), std::string::npos);
  EXPECT_EQ(rendered.find("turn-secret"), std::string::npos);
  // Secrets are replaced by value while their keys stay visible. The username of an ICE server is
  // hidden too, but the usernameFragment of the ICE parameters is not.
  EXPECT_EQ(
      rendered,
      R"(TransportOptions { id: "t1", ice_parameters: Object {"iceLite": Bool(true), )"
      R"("password": String("<redacted>"), "usernameFragment": String("uf")}, )"
      R"(ice_candidates: Array [Object {"foundation": String("udpcandidate"), )"
      R"("ip": String("10.0.0.1"), "port": Number(40000)}], ice_servers: Array [Object )"
      R"({"credential": String("<redacted>"), "urls": Array [String("turn:127.0.0.1:3478")], )"
      R"("username": String("<redacted>")}], dtls_parameters: Object {"fingerprints": Array [], )"
      R"("role": String("auto")}, app_data: None })");
}

// In an object iceLite may be absent or null, but an array must hold its place: ["u", "p"] fails
// where ["u", "p", null] reads. With both strings missing the error names usernameFragment.
TEST(IceParametersTest, ReadsMembersOrFailsWithItsText) {
  struct Row {
    const char* json;
    std::string expected;
  };
  const Row rows[] = {
      {R"({"usernameFragment":"u","password":"p"})", "ok"},
      {R"({"usernameFragment":"u","password":"p","iceLite":null})", "ok"},
      {R"({"usernameFragment":"u","password":"p","iceLite":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"usernameFragment":"u"})", "missing field `password`"},
      {R"({})", "missing field `usernameFragment`"},
      {R"(["u", "p", null])", "ok"},
      {R"(["u", "p"])", "invalid length 2, expected struct IceParameters with 3 elements"},
      {R"(["u", "p", true, 1])", "invalid length 4, expected fewer elements in array"},
      {R"(1)", "invalid type: integer `1`, expected struct IceParameters"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    EXPECT_EQ(outcome(read_value<IceParameters>(row.json)), row.expected);
  }
  auto read = read_value<IceParameters>(R"({"password":"p","usernameFragment":"u"})");
  ASSERT_TRUE(read);
  // The input had the password first; writing follows a fixed order and shows the unset iceLite as
  // null.
  EXPECT_EQ(wire_json::to_text(*read), R"({"usernameFragment":"u","password":"p","iceLite":null})");
}

}  // namespace
}  // namespace ploxa::mediasoupclient
