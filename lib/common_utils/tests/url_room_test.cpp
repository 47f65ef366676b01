#include "ploxa/common_utils/url/room_url.h"

#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ploxa/common_utils/url/about_client.h"
#include "ploxa/common_utils/url/merge_json.h"
#include "ploxa/common_utils/url/parse.h"

namespace ploxa::common_utils::url {
namespace {

TEST(ProcessUrlTest, ReadsTheMeetingParameters) {
  struct Row {
    const char* url;
    UrlParameters expected;
  };
  const Row rows[] = {
      {"https://acme.ploxa.example/standup?bypassRegionDetection=true",
       {"acme.ploxa.example", 443, "acme", "standup", true}},
      {"https://acme.ploxa.example/standup?domain=other",
       {"acme.ploxa.example", 443, "other", "standup", false}},
      {"https://acme.ploxa.example/standup?domain=",
       {"acme.ploxa.example", 443, "", "standup", false}},
      {"https://acme.ploxa.example/standup?domain=a&domain=b+c%21",
       {"acme.ploxa.example", 443, "b c!", "standup", false}},
      {"https://localhost:8443/r1/extra/parts", {"localhost", 8443, "localhost", "r1", false}},
      {"https://acme.ploxa.example/", {"acme.ploxa.example", 443, "acme", "", false}},
      {"https://acme.ploxa.example", {"acme.ploxa.example", 443, "acme", "", false}},
      {"https://acme.ploxa.example/stand%20up",
       {"acme.ploxa.example", 443, "acme", "stand%20up", false}},
      {"https://acme.ploxa.example/stand up",
       {"acme.ploxa.example", 443, "acme", "stand%20up", false}},
      {"https://acme.ploxa.example/r?bypassRegionDetection=True",
       {"acme.ploxa.example", 443, "acme", "r", false}},
      {"  HTTPS://ACME.Ploxa.Example:443/Room\t\n  ",
       {"acme.ploxa.example", 443, "acme", "Room", false}},
      {"https://[::1]:9000/r", {"[::1]", 9000, "[::1]", "r", false}},
      {"http://10.0.0.1/r", {"10.0.0.1", 80, "10", "r", false}},
      {"wss://acme.ploxa.example/./a/../r", {"acme.ploxa.example", 443, "acme", "r", false}},
      {"https:\\\\acme.ploxa.example\\r", {"acme.ploxa.example", 443, "acme", "r", false}},
      // Hosts are percent-decoded first, as browsers do: both name a valid host.
      {"https://ex%41mple.com/r", {"example.com", 443, "example", "r", false}},
      {"https://ex%C3%BCample.com/r", {"xn--example-o2a.com", 443, "xn--example-o2a", "r", false}},
      {"https://%31%32%37.0.0.1:9000/r", {"127.0.0.1", 9000, "127", "r", false}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    auto params = process_url(row.url);
    ASSERT_TRUE(params) << params.error().text();
    EXPECT_EQ(*params, row.expected) << to_debug_string(*params);
  }
}

TEST(ProcessUrlTest, RefusesUrlsWithTheirTexts) {
  struct Row {
    const char* url;
    const char* text;
  };
  const Row rows[] = {
      {"abc", "Invalid URL abc - RelativeUrlWithoutBase"},
      {"https://", "Invalid URL https:// - EmptyHost"},
      {"https://acme.example:99999/r", "Invalid URL https://acme.example:99999/r - InvalidPort"},
      {"https://acme.example:12a/r", "Invalid URL https://acme.example:12a/r - InvalidPort"},
      {"https://[::zz]/r", "Invalid URL https://[::zz]/r - InvalidIpv6Address"},
      {"https://1.2.3.999/r", "Invalid URL https://1.2.3.999/r - InvalidIpv4Address"},
      {"https://ac me.example/r", "Invalid URL https://ac me.example/r - InvalidDomainCharacter"},
      {"file:///tmp/r", "Expected a tuple origin, got an opaque origin: Opaque(OpaqueOrigin)"},
      {"data:text/plain,hi", "Expected a tuple origin, got an opaque origin: Opaque(OpaqueOrigin)"},
      {"blob:https://acme.example/r", "Room name missing"},
      // An FTP address was taken as a meeting and looked up over HTTPS.
      {"ftp://acme.example/r", "Unsupported protocol: ftp"},
      // What decoding gives is checked as any host: a '%' left, a control, a space.
      {"https://ex%2541mple.com/r",
       "Invalid URL https://ex%2541mple.com/r - InvalidDomainCharacter"},
      {"https://ex%00ample.com/r", "Invalid URL https://ex%00ample.com/r - InvalidDomainCharacter"},
      {"https://ex%20ample.com/r", "Invalid URL https://ex%20ample.com/r - InvalidDomainCharacter"},
      {"https://ex%FFample.com/r", "Invalid URL https://ex%FFample.com/r - IdnaError"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    auto params = process_url(row.url);
    ASSERT_FALSE(params);
    EXPECT_EQ(params.error().text(), row.text);
  }
}

TEST(ProcessUrlTest, DebugFormListsFieldsInOrder) {
  EXPECT_EQ(to_debug_string(UrlParameters{"a.b", 443, "a", "r", true}),
            "UrlParameters { host: \"a.b\", port: 443, cdmn: \"a\", room: \"r\", "
            "bypass_region_detection: true }");
}

EnvironmentSettings test_env() {
  EnvironmentSettings env;
  env.production_gateway = "https://prod.gw";
  env.release_gateway = "https://release.gw";
  env.staging_gateway = "https://staging.gw";
  env.production_suffixes = {".ploxa.co", ".ploxa.io"};
  env.staging_suffixes = {".staging.ploxa.co", ".staging.ploxa.io"};
  env.release_suffix = ".release.ploxa.co";
  env.staging_meeting_host = "meet.staging.ploxa.co";
  env.developer_host = "localhost";
  return env;
}

TEST(EnvironmentTest, ChoosesTheGateway) {
  struct Row {
    const char* url;
    bool production;
    const char* lookup;
    const char* ice;
  };
  const Row rows[] = {
      {"https://acme.ploxa.co/r", true, "https://prod.gw/rooms/check/acme/r",
       "https://prod.gw/rooms/ice/acme/r"},
      {"https://acme.ploxa.io/r?bypassRegionDetection=true", true,
       "https://prod.gw/rooms/check/acme/r", "https://prod.gw/rooms/ice/acme/r"},
      {"https://acme.release.ploxa.co/r", false, "https://release.gw/rooms/check/acme/r",
       "https://release.gw/rooms/ice/acme/r"},
      {"https://acme.release.ploxa.co/r?bypassRegionDetection=true", false,
       "https://acme.release.ploxa.co:443/rooms/check/acme/r",
       "https://release.gw/rooms/ice/acme/r"},
      {"https://acme.staging.ploxa.io/r", false, "https://staging.gw/rooms/check/acme/r",
       "https://staging.gw/rooms/ice/acme/r"},
      {"https://meet.staging.ploxa.co/r", false, "https://staging.gw/rooms/check/meet/r",
       "https://staging.gw/rooms/ice/meet/r"},
      {"https://localhost.ploxa.co/r", false, "https://staging.gw/rooms/check/localhost/r",
       "https://staging.gw/rooms/ice/localhost/r"},
      {"https://localhost:9000/r?bypassRegionDetection=true", false,
       "https://localhost:9000/rooms/check/localhost/r",
       "https://staging.gw/rooms/ice/localhost/r"},
      {"https://ploxa.co/r", false, "https://staging.gw/rooms/check/ploxa/r",
       "https://staging.gw/rooms/ice/ploxa/r"},
  };
  const auto env = test_env();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    auto params = process_url(row.url);
    ASSERT_TRUE(params);
    EXPECT_EQ(is_production(params->host, env), row.production);
    EXPECT_EQ(room_lookup_url(*params, env), row.lookup);
    EXPECT_EQ(ice_config_url(*params, env), row.ice);
  }
  EXPECT_EQ(available_workers_url("acme.release.ploxa.co", "abc", env),
            "https://release.gw/_ks_/x-swsl/abc");
}

// Tests against the local room service looked up the ICE configuration at the maker's staging
// gateway, sending a DNS query off the machine.
TEST(EnvironmentTest, AGatewayOfOnesOwnTakesEveryRequest) {
  ::setenv("PLOXA_GATEWAY_URL", "https://127.0.0.1:4443/", 1);
  ploxa::common_utils::read_process_environment();
  const auto env = test_env();
  for (const char* url : {"https://acme.ploxa.co/r", "https://localhost:9000/r",
                          "https://localhost:9000/r?bypassRegionDetection=true"}) {
    SCOPED_TRACE(url);
    auto params = process_url(url);
    ASSERT_TRUE(params);
    if (!params->bypass_region_detection) {
      EXPECT_TRUE(room_lookup_url(*params, env).starts_with("https://127.0.0.1:4443/rooms/check/"));
    }
    EXPECT_TRUE(ice_config_url(*params, env).starts_with("https://127.0.0.1:4443/rooms/ice/"));
  }
  ::unsetenv("PLOXA_GATEWAY_URL");
  ploxa::common_utils::read_process_environment();
  auto params = process_url("https://acme.ploxa.co/r");
  ASSERT_TRUE(params);
  EXPECT_EQ(ice_config_url(*params, env), "https://prod.gw/rooms/ice/acme/r");
}

// With a gateway of one's own set, a meeting URL naming the wrong host still joined: the
// region-bypassed lookup went to that gateway instead of the meeting's host.
TEST(EnvironmentTest, ARegionBypassedLookupGoesToTheMeetingHostDespiteAGatewayOfOnesOwn) {
  ::setenv("PLOXA_GATEWAY_URL", "https://127.0.0.1:4443/", 1);
  ploxa::common_utils::read_process_environment();
  const auto env = test_env();
  struct Row {
    const char* url;
    const char* lookup;
  };
  for (const Row& row : {
           Row{"https://localhost:9000/r?bypassRegionDetection=true",
               "https://localhost:9000/rooms/check/localhost/r"},
           Row{"https://wrong.example:4443/r?bypassRegionDetection=true",
               "https://wrong.example:4443/rooms/check/wrong/r"},
           // A production host never bypasses: the gateway stands in for the maker's.
           Row{"https://acme.ploxa.co/r?bypassRegionDetection=true",
               "https://127.0.0.1:4443/rooms/check/acme/r"},
       }) {
    SCOPED_TRACE(row.url);
    auto params = process_url(row.url);
    ASSERT_TRUE(params);
    EXPECT_EQ(room_lookup_url(*params, env), row.lookup);
  }
  ::unsetenv("PLOXA_GATEWAY_URL");
  ploxa::common_utils::read_process_environment();
}

// A domain or room taken from the meeting URL must not be able to reshape the request path.
TEST(EnvironmentTest, EncodesDomainAndRoomAsPathSegments) {
  struct Row {
    const char* url;
    const char* lookup;
  };
  const Row rows[] = {
      {"https://a.ploxa.co/r?domain=../../admin%3Fx%23y",
       "https://prod.gw/rooms/check/..%2F..%2Fadmin%3Fx%23y/r"},
      {"https://a.ploxa.co/r?domain=..", "https://prod.gw/rooms/check/%2E%2E/r"},
      {"https://a.ploxa.co/r?domain=a%0D%0AX:%20y",
       "https://prod.gw/rooms/check/a%0D%0AX%3A%20y/r"},
      {"https://a.ploxa.co/r?domain=100%25", "https://prod.gw/rooms/check/100%25/r"},
      {"https://a.ploxa.co/stand%20up", "https://prod.gw/rooms/check/a/stand%20up"},
      {"https://a.ploxa.co/r%2F..%2Fx", "https://prod.gw/rooms/check/a/r%2F..%2Fx"},
      {"https://a.ploxa.co/{x}", "https://prod.gw/rooms/check/a/%7Bx%7D"},
  };
  const auto env = test_env();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    auto params = process_url(row.url);
    ASSERT_TRUE(params);
    EXPECT_EQ(room_lookup_url(*params, env), row.lookup);
  }
}

TEST(ProxyTest, RewritesHttpsAndWssUrls) {
  struct Row {
    const char* name;
    std::optional<std::string> proxy;
    const char* https_in;
    const char* https_out;
    const char* wss_in;
    const char* wss_out;
  };
  const Row rows[] = {
      {"no proxy", std::nullopt, "https://a.b/c", "https://a.b/c", "wss://w.b/ws", "wss://w.b/ws"},
      {"https proxy with path", "https://proxy.example/base", "https://a.b/rooms/check/x/y",
       "https://proxy.example/base/a.b/rooms/check/x/y", "wss://w.b:8443/ws?x=1",
       "wss://proxy.example/w.b:8443/ws%3Fx=1"},
      {"trailing slash kept once", "https://proxy.example/", "https://a.b/c",
       "https://proxy.example/a.b/c", "wss://w.b/ws", "wss://proxy.example/w.b/ws"},
      {"http proxy maps to ws", "http://proxy.example:8080/p?k=v", "https://a.b/c",
       "http://proxy.example:8080/p?k=v/a.b/c", "wss://w.b/ws#f",
       "ws://proxy.example:8080/w.b/ws%23f?k=v"},
      {"empty proxy text", "", "https://a.b/c", "/a.b/c", "wss://w.b/ws", "wss://w.b/ws"},
      {"proxy not a URL", "not a url", "https://a.b/c", "not a url/a.b/c", "wss://w.b/ws",
       "wss://w.b/ws"},
      {"non-special scheme keeps it", "socks5://proxy.example:1080", "https://a.b/c",
       "socks5://proxy.example:1080/a.b/c", "wss://w.b/ws", "socks5://proxy.example:1080/w.b/ws"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(maybe_proxy_https_url(row.https_in, row.proxy), row.https_out);
    EXPECT_EQ(maybe_proxy_wss_url(row.wss_in, row.proxy), row.wss_out);
  }
}

TEST(ProxyTest, RedactsCredentialsForLogs) {
  EXPECT_EQ(redact_credentials("https://user:secret@proxy.example/a.b/c"),
            "https://***@proxy.example/a.b/c");
  EXPECT_EQ(redact_credentials("https://proxy.example/a@b/c"), "https://proxy.example/a@b/c");
  EXPECT_EQ(redact_credentials("no scheme user:pw@x"), "no scheme user:pw@x");
}

TEST(MergeJsonTest, MergesObjectsAndReplacesEverythingElse) {
  using nlohmann::json;
  struct Row {
    const char* name;
    json target;
    json source;
    json expected;
  };
  const Row rows[] = {
      {"nested objects", json::parse(R"({"a":{"b":1,"c":2}})"),
       json::parse(R"({"a":{"c":3,"d":[1]}})"), json::parse(R"({"a":{"b":1,"c":3,"d":[1]}})")},
      {"scalar replaces object", json::parse(R"({"a":1})"), 5, 5},
      {"arrays replaced", json::parse(R"({"a":[1,2]})"), json::parse(R"({"a":[3]})"),
       json::parse(R"({"a":[3]})")},
      {"null replaces member", json::parse(R"({"a":{"b":1}})"), json::parse(R"({"a":null})"),
       json::parse(R"({"a":null})")},
      {"object into null", nullptr, json::parse(R"({"x":{"y":true}})"),
       json::parse(R"({"x":{"y":true}})")},
  };
  for (auto row : rows) {
    SCOPED_TRACE(row.name);
    merge_json(row.target, row.source);
    EXPECT_EQ(row.target, row.expected);
  }
}

TEST(AboutClientTest, WritesLibraryAndVersionOnly) {
  AboutClient about{"ploxa-python", "0.29.1", "macOS", "14", std::nullopt};
  EXPECT_EQ(to_json(about).dump(), R"({"library":"ploxa-python","version":"0.29.1"})");
  EXPECT_EQ(to_debug_string(about),
            "AboutClient { library: \"ploxa-python\", version: \"0.29.1\", operating_system: "
            "Some(\"macOS\"), operating_system_version: Some(\"14\"), app_package_name: None }");
  install_about_client(about);
  EXPECT_EQ(about_client(), about);
  install_about_client(std::nullopt);
  EXPECT_DEATH((void)about_client(), "Execution context is not initialized");
}

}  // namespace
}  // namespace ploxa::common_utils::url
