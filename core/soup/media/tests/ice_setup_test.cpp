/*
 * Checks how the ICE servers of a peer connection are put together from the room's list, the
 * answer of a lookup service, the host's override and a default, and how long the result is
 * cached. Assembly, service URL and log text are tested by calling their functions directly. The
 * remaining setup cases go through build(), which runs the whole lookup with FakeService in place
 * of network and clock. The sources and the cache both live in PloxaPCConfig, so the order of
 * updates and builds on one object matters. FakeService records each URL it is asked for, and
 * their number tells whether the cache was used.
 */
#include "ploxa/common_utils/environment.h"
#include "ploxa/soup/media/ice_setup.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace ploxa::soup::media {
namespace {

using namespace std::chrono_literals;

IceServers server(std::string url) {
  return IceServers{std::nullopt, std::nullopt, {url}};
}
// The redaction test searches the log text for these two values, so they must be changed there as
// well.
IceServers turn(std::string url) {
  return IceServers{"alice", "s3cret", {url}};
}

// cdmn and room become the last two path segments of the service URL, in that order: room("d",
// "r") leads to /rooms/ice/d/r.
common_utils::url::UrlParameters room(std::string domain, std::string name) {
  common_utils::url::UrlParameters p;
  p.host = "localhost";
  p.cdmn = std::move(domain);
  p.room = std::move(name);
  return p;
}

// A fake room-lookup service and a manual monotonic clock.
struct FakeService {
  // Without a value the service gives no answer, which is not the same as an answer holding an
  // empty list.
  std::optional<SfuIceConfig> answer;
  std::vector<std::string> urls;
  std::vector<std::optional<std::string>> proxies;
  MonotonicTime now{};

  // The callbacks keep a pointer to this object, so it has to outlive each lookup that uses them.
  // The answer is copied out, so it is given again on the next request.
  IceSetupDeps deps() {
    IceSetupDeps d;
    d.now = [this] { return now; };
    d.fetch = [this](std::string url, std::optional<std::string> proxy)
        -> boost::asio::awaitable<std::optional<SfuIceConfig>> {
      urls.push_back(std::move(url));
      proxies.push_back(std::move(proxy));
      co_return answer;
    };
    return d;
  }
};

// Runs one lookup to its end. The io_context and the deps are new on each call, but the cache
// stays in config, so a second build on the same config can be answered without the service.
IceConfig build(PloxaPCConfig& config, FakeService& service) {
  boost::asio::io_context io;
  std::optional<IceConfig> out;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        out = co_await get_peer_connection_setup(config, service.deps());
      },
      boost::asio::detached);
  // Returns as soon as the lookup is done; the five seconds only bound one that hangs. In that
  // case the expectation fails and an empty config is returned, so the empty optional is not read.
  io.run_for(5s);
  EXPECT_TRUE(out.has_value());
  return out.value_or(IceConfig{});
}

// The base list is the service's if it has servers, else the room's, else the default server. The
// policy comes from the service alone: the room's "all" differs from "relay", so borrowing it
// would show. The override's servers go before or behind the base list in their own order, which
// is why some rows give two.
TEST(IceSetupTest, AssemblyOfSourcesAndPlacements) {
  const SfuIceConfig service{{{server("stun:svc")}, "relay"}};
  const SfuIceConfig empty_service{};
  const IceConfig room_ice{{server("stun:room")}, "all"};
  struct Case {
    const char* label;
    std::optional<SfuIceConfig> answer;
    IceConfig room;
    std::optional<UserOverrideIceConfig> user;
    IceConfig expected;
  };
  const std::vector<Case> cases = {
      {"service list and policy", service, room_ice, std::nullopt, {{server("stun:svc")}, "relay"}},
      {"empty service answer: room list, no policy",
       empty_service,
       room_ice,
       std::nullopt,
       {{server("stun:room")}, std::nullopt}},
      {"no answer: room list",
       std::nullopt,
       room_ice,
       std::nullopt,
       {{server("stun:room")}, std::nullopt}},
      {"nothing at all: the default server",
       std::nullopt,
       {},
       std::nullopt,
       {{default_ice_server()}, std::nullopt}},
      {"front",
       std::nullopt,
       room_ice,
       UserOverrideIceConfig{IceConfigPlacement::Front, {server("a"), server("b")}},
       {{server("a"), server("b"), server("stun:room")}, std::nullopt}},
      {"no placement is front",
       std::nullopt,
       room_ice,
       UserOverrideIceConfig{std::nullopt, {server("a"), server("b")}},
       {{server("a"), server("b"), server("stun:room")}, std::nullopt}},
      {"back",
       std::nullopt,
       room_ice,
       UserOverrideIceConfig{IceConfigPlacement::Back, {server("a"), server("b")}},
       {{server("stun:room"), server("a"), server("b")}, std::nullopt}},
      {"the host's servers keep the service's policy",
       service,
       room_ice,
       UserOverrideIceConfig{IceConfigPlacement::Front, {server("a")}},
       {{server("a"), server("stun:svc")}, "relay"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PloxaPCConfig config;
    config.update_room(room("d", "r"), {}, c.room);
    config.update_user_override(c.user);
    EXPECT_EQ(assemble_ice_config(config, c.answer), c.expected);
  }
  // These lines expect the built-in address, so PLOXA_DEFAULT_STUN_URL must not name another
  // server when they run.
  ASSERT_EQ(default_ice_server().urls.size(), 1u);
  EXPECT_TRUE(default_ice_server().urls[0].starts_with("stun:"));
  EXPECT_TRUE(default_ice_server().urls[0].ends_with(":19302"));
}

// The fall-back server is a setting: tests and closed networks must not reach a public host.
TEST(IceSetupTest, FallbackServerFollowsItsSetting) {
  const char* before = std::getenv("PLOXA_DEFAULT_STUN_URL");
  // Copied at once, because a later setenv may invalidate the pointer that getenv returned.
  const std::string kept = before != nullptr ? before : "";
  ::setenv("PLOXA_DEFAULT_STUN_URL", "stun:127.0.0.1:3478", 1);
  // Has the changed variable read anew; each change in this test, the restoring one included, is
  // followed by this call.
  ploxa::common_utils::read_process_environment();
  EXPECT_EQ(default_ice_server().urls, std::vector<std::string>{"stun:127.0.0.1:3478"});
  ::setenv("PLOXA_DEFAULT_STUN_URL", "", 1);
  ploxa::common_utils::read_process_environment();
  // An empty value counts as no setting and brings back the built-in server.
  EXPECT_EQ(default_ice_server().urls, std::vector<std::string>{"stun:stun.l.google.com:19302"});
  // The old pointer is only compared with null here, to tell a variable that was unset from one
  // that was empty; the text comes from the copy.
  if (before != nullptr) {
    ::setenv("PLOXA_DEFAULT_STUN_URL", kept.c_str(), 1);
    ploxa::common_utils::read_process_environment();
  } else {
    ::unsetenv("PLOXA_DEFAULT_STUN_URL");
    ploxa::common_utils::read_process_environment();
  }
}

TEST(IceSetupTest, AsksTheServiceOnlyWithRoomParametersAndNotOnReplace) {
  FakeService service;
  service.answer = SfuIceConfig{{{server("stun:svc")}, "relay"}};
  PloxaPCConfig config;
  // Without room parameters there is nothing to look up, so the waiting answer is not fetched and
  // the default server is used.
  EXPECT_EQ(build(config, service).ice_servers, std::vector{default_ice_server()});
  EXPECT_TRUE(service.urls.empty());

  PloxaPCConfig replaced;
  replaced.update_room(room("d", "r"), {}, {});
  replaced.update_user_override(UserOverrideIceConfig{IceConfigPlacement::Replace, {}});
  // Replace with an empty list means no servers at all: neither the room nor the default steps in.
  EXPECT_EQ(build(replaced, service), IceConfig{});
  EXPECT_TRUE(service.urls.empty());

  PloxaPCConfig joined;
  joined.update_room(room("d", "r"), {}, {});
  joined.update_proxy_url("https://proxy.local/");
  EXPECT_EQ(build(joined, service), (IceConfig{{server("stun:svc")}, "relay"}));
  ASSERT_EQ(service.urls.size(), 1u);
  EXPECT_TRUE(service.urls[0].ends_with("/rooms/ice/d/r")) << service.urls[0];
  // The proxy set on the config is handed to the fetch unchanged.
  EXPECT_EQ(service.proxies[0], "https://proxy.local/");
}

// The service is not asked when the host replaces the servers, so no policy comes with them:
// the room's own policy is not borrowed for servers it did not give.
TEST(IceSetupTest, ReplacingOverrideCarriesNoTransportPolicy) {
  FakeService service;
  service.answer = SfuIceConfig{{{server("stun:svc")}, "relay"}};
  PloxaPCConfig config;
  config.update_room(room("d", "r"), {}, {{server("stun:room")}, "all"});
  config.update_user_override(
      UserOverrideIceConfig{IceConfigPlacement::Replace, {turn("turn:127.0.0.1:3478")}});
  // The service offers "relay" and the room "all", so a policy taken from either would be seen
  // here.
  EXPECT_EQ(build(config, service), (IceConfig{{turn("turn:127.0.0.1:3478")}, std::nullopt}));
  EXPECT_TRUE(service.urls.empty());
}

TEST(IceSetupTest, DomainAndRoomAreEncodedAsPathSegments) {
  struct Case {
    const char* label;
    std::string domain, name, tail;
  };
  // A slash inside a name becomes %2F and so cannot start a new segment, which also makes the dots
  // in a/../b harmless to the path. A name that is only dots would be resolved away as a path
  // step, so there the dots themselves are encoded.
  const std::vector<Case> cases = {
      {"plain", "acme", "standup", "/rooms/ice/acme/standup"},
      {"slashes cannot add segments", "a/../b", "x/y", "/rooms/ice/a%2F..%2Fb/x%2Fy"},
      {"query and fragment stay in the path", "acme", "r?q=1#f", "/rooms/ice/acme/r%3Fq=1%23f"},
      {"dot segments", "acme", "..", "/rooms/ice/acme/%2E%2E"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string url = ice_service_url(room(c.domain, c.name));
    EXPECT_TRUE(url.starts_with("https://")) << url;
    EXPECT_TRUE(url.ends_with(c.tail)) << url;
  }
}

TEST(IceSetupTest, CacheLastsAnHourOfMonotonicTime) {
  FakeService service;
  service.answer = SfuIceConfig{{{server("stun:one")}, std::nullopt}};
  PloxaPCConfig config;
  config.update_room(room("d", "r"), {}, {});
  build(config, service);
  // The service now answers differently, so the server list tells a cached result from a new one.
  service.answer = SfuIceConfig{{{server("stun:two")}, std::nullopt}};

  // One second short of the 3600 counted from the first build, so the cache still holds.
  service.now += 3599s;
  EXPECT_EQ(build(config, service).ice_servers, std::vector{server("stun:one")});
  EXPECT_EQ(service.urls.size(), 1u);

  service.now += 1s;  // exactly one hour after the build: stale
  EXPECT_EQ(build(config, service).ice_servers, std::vector{server("stun:two")});
  EXPECT_EQ(service.urls.size(), 2u);
}

TEST(IceSetupTest, CacheIsDroppedWhenItsSourcesChange) {
  // A cache built for one room or proxy was handed out for an hour after they had changed.
  struct Case {
    const char* label;
    void (*change)(PloxaPCConfig&);
    bool dropped;
  };
  // What counts is a changed value, not the call: giving the same room again, even with another
  // second argument, or clearing a proxy that was never set keeps the cache.
  const std::vector<Case> cases = {
      {"override set",
       [](PloxaPCConfig& c) {
         c.update_user_override(UserOverrideIceConfig{{}, {server("a")}});
       },
       true},
      {"proxy set", [](PloxaPCConfig& c) { c.update_proxy_url("https://p.local/"); }, true},
      {"other room", [](PloxaPCConfig& c) { c.update_room(room("d", "other"), {}, {}); }, true},
      {"room ice changed",
       [](PloxaPCConfig& c) {
         c.update_room(room("d", "r"), {}, {{server("stun:x")}, {}});
       },
       true},
      {"same room again", [](PloxaPCConfig& c) { c.update_room(room("d", "r"), {"s"}, {}); },
       false},
      {"proxy cleared while unset", [](PloxaPCConfig& c) { c.update_proxy_url(std::nullopt); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeService service;
    service.answer = SfuIceConfig{{{server("stun:svc")}, std::nullopt}};
    PloxaPCConfig config;
    config.update_room(room("d", "r"), {}, {});
    build(config, service);
    c.change(config);
    // Checked before the next build, which would fill the cache again.
    EXPECT_EQ(config.has_cache(), !c.dropped);
    build(config, service);
    // The first build asks once, and a dropped cache makes it two. The override row has no
    // placement and so does not replace the servers; with Replace the service would not be asked
    // again.
    EXPECT_EQ(service.urls.size(), c.dropped ? 2u : 1u);
  }
}

TEST(IceSetupTest, LogFormsRedactCredentialsAndTurnUserNames) {
  // The three servers differ in what must be hidden: a TURN user name and credential, a STUN user
  // name that may be shown, and a TURN user name behind an upper-case scheme, which has to be
  // recognised regardless of letter case.
  const IceConfig config{
      {turn("turn:127.0.0.1:3478?transport=udp"), IceServers{"bob", std::nullopt, {"stun:x"}},
       IceServers{"carol", std::nullopt, {"TURNS:127.0.0.1:5349"}}},
      "relay"};
  const std::string shown = redacted_diagnostic(config);
  for (const char* secret : {"alice", "s3cret", "carol"}) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(shown.find(secret), std::string::npos) << shown;
  }
  EXPECT_NE(shown.find("bob"), std::string::npos) << "a STUN user name is not a secret";
  EXPECT_NE(shown.find("turn:127.0.0.1:3478"), std::string::npos);
  EXPECT_NE(shown.find("<redacted>"), std::string::npos);

  // The override and the service's answer have log forms of their own, so each is checked for
  // leaks apart from the plain config.
  const std::optional<UserOverrideIceConfig> user =
      UserOverrideIceConfig{IceConfigPlacement::Back, {turn("turn:h")}};
  const std::string user_shown = redacted_diagnostic(user);
  EXPECT_EQ(user_shown.find("s3cret"), std::string::npos) << user_shown;
  EXPECT_NE(user_shown.find("placement: Some(Back)"), std::string::npos) << user_shown;
  EXPECT_EQ(redacted_diagnostic(SfuIceConfig{config}).find("alice"), std::string::npos);
}

}  // namespace
}  // namespace ploxa::soup::media
