/*
 * Follows track subscription settings from JSON through overriding, validation and change sets to
 * the media a participant ends up with. Settings are read per participant or per profile, turned
 * into a ChangeSet, and applied to the stored participants together with the known profiles. The
 * result goes into a SubscriptionSettingsStore, whose resolve_settings_for lays a participant's
 * own values over its profile. Many values have three states, unset, reset ("fromDefaults") and
 * given, and much of what is checked here is that these stay distinct. The order of changes
 * matters: those selected by profile run before those for single participants.
 */
#include <gtest/gtest.h>

#include "ploxa/api_settings/subscription/changeset.h"

namespace ploxa::api_settings {
namespace {

using nlohmann::json;
using State = PloxaTrackSubscriptionState;

// Takes the value without asking whether parsing worked, so the text must be a well-formed id.
PeerId peer(const char* text) {
  return PeerId::from_str(text).value();
}
// Both ids are also written out as JSON keys in later tests; change them together.
const PeerId kX = peer("11111111-1111-4111-8111-111111111111");
const PeerId kY = peer("22222222-2222-4222-8222-222222222222");

// T appears only in the result, so callers must name it. A failed read is recorded together with
// its input and the test goes on with T{}, so T needs a default constructor.
template <class T, class Reader>
T read_ok(Reader reader, const char* text) {
  auto r = reader(json::parse(text));
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().message);
  return r.ok() ? std::move(r).value() : T{};
}

SubscriptionMediaSettings media(const char* text) {
  return read_ok<SubscriptionMediaSettings>(read_subscription_media_settings, text);
}

// Gives nullopt both when the camera has no value and when it has one without a state. The state
// is copied out, so passing a temporary is fine.
std::optional<State> camera_state(const SubscriptionMediaSettings& m) {
  if (const auto* c = m.camera.get()) {
    if (const auto* s = c->subscription_state.get()) return *s;
  }
  return std::nullopt;
}

// Track objects refuse unknown keys, and audio receive settings allow no keys at all, hence the
// empty list of allowed keys. The customVideo row has two bad entries; the parsed object keeps its
// keys sorted, so "a" is read first and its error is the one reported, not the one for "nope".
TEST(SubscriptionMediaTest, ReaderErrors) {
  struct Case {
    const char* input;
    const char* message;
  } cases[] = {
      {R"({"camera":"Subscribed"})", "Invalid subscription state: Subscribed"},
      {R"({"camera":5})", "Subscription settings is not an object or a desired subscription state"},
      {R"({"screenVideo":{"receiveSettings":{"maxQuality":"low"},"foo":1}})",
       R"(Object contains unknown keys: ["foo"]. Allowed keys: ["subscriptionState", "receiveSettings"])"},
      {R"({"microphone":{"receiveSettings":{"maxQuality":"low"}}})",
       R"(Object contains unknown keys: ["maxQuality"]. Allowed keys: [])"},
      {R"({"microphone":{"receiveSettings":"low"}})", "Audio receive settings is not an object"},
      {R"({"camera":{"receiveSettings":5}})", "Video receive settings is not an object"},
      {R"({"customVideo":{"b":"nope","a":5}})",
       "Subscription settings is not an object or a desired subscription state"},
      {R"({"customAudio":[]})", "Custom tracks subscription media settings is not an object"},
      {R"({"customVideo":null})", "Custom tracks subscription media settings is not an object"},
      {"5", "Subscription media settings is not an object or a track subscription state shorthand"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = read_subscription_media_settings(json::parse(c.input));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, c.message);
  }
  // Only the start of this message is checked, because the rest comes from the failed state read.
  // A bad state inside an object is worded differently from a bad shorthand.
  auto bad_state =
      read_subscription_media_settings(json::parse(R"({"camera":{"subscriptionState":"x"}})"));
  ASSERT_FALSE(bad_state.ok());
  EXPECT_TRUE(bad_state.error().message.starts_with("Failed to deserialize subscription state: "));
}

// A bare string sets the state of the tracks but adds no custom track entries. At this level an
// unknown key such as "screenvideo" is ignored, unlike inside a track object. The host form writes
// out the defaults, so a reset or missing value appears there as subscribed, with high quality for
// video.
TEST(SubscriptionMediaTest, ShorthandsAndHostForm) {
  auto m = media(R"("unsubscribed")");
  EXPECT_EQ(camera_state(m), State::Unsubscribed);
  EXPECT_TRUE(m.custom_video.empty());
  EXPECT_EQ(camera_state(media(R"({"camera":"subscribed","screenvideo":"unsubscribed"})")),
            State::Subscribed);
  EXPECT_EQ(as_user_facing(
                media(R"({"camera":"staged","microphone":{"receiveSettings":"fromDefaults"}})")),
            json::parse(R"({
      "camera":{"receiveSettings":{"maxQuality":"high"},"subscriptionState":"staged"},
      "microphone":{"receiveSettings":{},"subscriptionState":"subscribed"},
      "screenAudio":{"receiveSettings":{},"subscriptionState":"subscribed"},
      "screenVideo":{"receiveSettings":{"maxQuality":"high"},"subscriptionState":"subscribed"},
      "customAudio":{},"customVideo":{}})"));
}

// Overriding works field by field: an override that gives only maxQuality low leaves the base's
// unsubscribed state in place. A reset override counts as having no value, so staged survives it.
TEST(SubscriptionMediaTest, OverrideKeepsBaseWhereTheOverrideHasNoValue) {
  struct Case {
    const char* name;
    const char* base;
    const char* over;
    const char* camera;  // rendered camera of the result
  } cases[] = {
      {"fields combine", R"({"camera":"unsubscribed"})",
       R"({"camera":{"receiveSettings":{"maxQuality":"low"}}})",
       R"({"receiveSettings":{"maxQuality":"low"},"subscriptionState":"unsubscribed"})"},
      {"reset override keeps base", R"({"camera":"staged"})", R"({"camera":"fromDefaults"})",
       R"({"receiveSettings":{"maxQuality":"high"},"subscriptionState":"staged"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(as_user_facing(media(c.base).maybe_override(media(c.over)))["camera"],
              json::parse(c.camera));
  }
  // A reset in the base is carried over as a reset and not turned into a default.
  auto kept = media(R"({"camera":"fromDefaults"})").maybe_override(media("{}"));
  EXPECT_TRUE(kept.camera.is_reset());
  // Custom tracks are merged by key: "a" keeps its value, and "b" is added although its null holds
  // none. Null is accepted for a single custom track but not for the whole map.
  auto maps = media(R"({"customVideo":{"a":"staged"}})")
                  .maybe_override(media(R"({"customVideo":{"b":null}})"));
  EXPECT_TRUE(maps.custom_video.at("a").has_value());
  EXPECT_TRUE(maps.custom_video.at("b").is_default());
}

// A state shorthand applies to the media and leaves the profile unset. An unset profile and a
// reset one are both shown to the host as "base".
TEST(SubscriptionSettingsTest, ReadersAndHostForms) {
  auto staged = read_ok<SubscriptionSettings>(read_subscription_settings, R"("staged")");
  EXPECT_EQ(as_user_facing(staged)["profile"], "base");
  EXPECT_EQ(as_user_facing(staged)["media"]["screenAudio"]["subscriptionState"], "staged");
  EXPECT_EQ(as_user_facing(read_ok<SubscriptionSettings>(
                read_subscription_settings, R"({"profile":"fromDefaults"})"))["profile"],
            "base");
  struct Case {
    const char* input;
    const char* message;
  } cases[] = {
      {R"({"profile":5})", "Profile name must be a string"},
      {R"({"profile":"vip","foo":1})",
       R"(Object contains unknown keys: ["foo"]. Allowed keys: ["profile", "media"])"},
      {"null", "Subscription configuration is not an object or a subscription state shorthand"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = read_subscription_settings(json::parse(c.input));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, c.message);
  }
  // Keys are visited in sorted order, so "not-an-id" is reported before "zz" is reached.
  auto bad = read_subscription_settings_by_id(json::parse(R"({"zz":1,"not-an-id":2})"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "not-an-id is not a valid participant ID");
}

// The profile set is empty, so "vip" is unknown wherever it is named: as a key in the settings by
// profile, or as the profile inside a participant's entry. The two cases give different errors. A
// reset entry names no profile and passes, which is why removing kX is enough.
TEST(SubscriptionSettingsTest, Validation) {
  SubscriptionProfileSettings profiles;
  auto by_profile = read_ok<SubscriptionSettingsByProfile>(read_subscription_settings_by_profile,
                                                           R"({"vip":"unsubscribed"})");
  ASSERT_FALSE(by_profile.validate(profiles).ok());
  EXPECT_EQ(by_profile.validate(profiles).error().debug_string(),
            R"(UnknownProfilesInProfileSettings([ProfileName("vip")]))");

  SubscriptionSettingsById by_id({{kX, SubscriptionSettings{ProfileName("vip"), {}}},
                                  {kY, SubscriptionSettingsEntry::reset()}});
  ASSERT_FALSE(by_id.validate(profiles).ok());
  EXPECT_EQ(by_id.validate(profiles).error().debug_string(),
            R"(UnknownProfilesInParticipantSettings([ProfileName("vip")]))");
  by_id.remove(kX);
  EXPECT_TRUE(by_id.validate(profiles).ok());
}

// For kX the state comes from vip and the quality from its own entry, giving low and unsubscribed
// together. Had the participant's camera replaced the profile's as a whole, the unsubscribed state
// would be lost.
TEST(SubscriptionSettingsTest, ResolutionLaysParticipantValuesOverItsProfile) {
  SubscriptionSettingsStore store;
  store.profiles = read_ok<SubscriptionProfileSettings>(
      read_subscription_profile_settings, R"({"base":null,"vip":{"camera":"unsubscribed"}})");
  store.participants = read_ok<SubscriptionSettingsById>(read_subscription_settings_by_id,
                                                         R"({"11111111-1111-4111-8111-111111111111":
          {"profile":"vip","media":{"camera":{"receiveSettings":{"maxQuality":"low"}}}}})");
  EXPECT_EQ(as_user_facing(store.resolve_settings_for(kX))["camera"],
            json::parse(
                R"({"receiveSettings":{"maxQuality":"low"},"subscriptionState":"unsubscribed"})"));
  // kY has no entry and the base profile is null, so plain defaults come back. Resolving it stores
  // nothing: the view below still has one participant.
  EXPECT_EQ(store.resolve_settings_for(kY), SubscriptionMediaSettings{});
  auto view = as_user_facing(view_of(store));
  EXPECT_EQ(view.size(), 1u);
  EXPECT_EQ(view[kX.to_string()]["profile"], "vip");
}

// The entry depends on the profile's camera. With high quality, given or by default, it is set to
// subscribed and high, even where the camera itself is staged. With medium quality an existing
// entry is removed, and with an unsubscribed camera the entry stays as it was.
TEST(SubscriptionSettingsTest, AdaptiveHevcEntryFollowsTheProfileCamera) {
  auto profiles = read_ok<SubscriptionProfileSettings>(read_subscription_profile_settings, R"({
      "base":null,
      "medium":{"camera":{"receiveSettings":{"maxQuality":"medium"}},
                "customVideo":{"custom-ploxa-video-adaptive-hevc":"staged"}},
      "off":{"camera":"unsubscribed","customVideo":{"custom-ploxa-video-adaptive-hevc":"staged"}},
      "staged":{"camera":"staged"}})")
                      .with_adaptive_hevc();
  // Returns null when the profile has no such track. The profile must exist, since the lookup is
  // dereferenced.
  auto hevc = [&](const char* name) -> json {
    auto m = as_user_facing(*profiles.get(name))["customVideo"];
    return m.contains(kAdaptiveHevcTrack) ? m[std::string(kAdaptiveHevcTrack)] : json();
  };
  json subscribed =
      json::parse(R"({"receiveSettings":{"maxQuality":"high"},"subscriptionState":"subscribed"})");
  EXPECT_EQ(hevc("base"), subscribed);
  EXPECT_EQ(hevc("staged"), subscribed);
  EXPECT_EQ(hevc("medium"), json());
  EXPECT_EQ(hevc("off")["subscriptionState"], "staged");
}

// An entry with both parts gives the move first and the media second, so the media lands on the
// entry after it has changed profile. A reset of the whole entry is a single Reset, while a reset
// of only the profile is a move to base. Null gives no operation.
TEST(ChangeSetTest, OperationsOfOneEntry) {
  auto ops = [](const char* text) {
    json value = json::parse(text);
    // The reader takes a pointer to the field, so the parsed value needs a named variable.
    auto entry = helpers::read_field<SubscriptionSettings>(&value, read_subscription_settings);
    EXPECT_TRUE(entry.ok());
    std::string out;
    for (const Op& op : op_list(*entry)) {
      out += std::holds_alternative<MoveToProfile>(op)
                 ? "Move(" + std::get<MoveToProfile>(op).name + ") "
             : std::holds_alternative<ApplySettings>(op) ? "Apply "
                                                         : "Reset ";
    }
    return out;
  };
  EXPECT_EQ(ops(R"({"profile":"vip","media":{"camera":"unsubscribed"}})"), "Move(vip) Apply ");
  EXPECT_EQ(ops(R"("fromDefaults")"), "Reset ");
  EXPECT_EQ(ops(R"({"profile":"fromDefaults"})"), "Move(base) ");
  EXPECT_EQ(ops("null"), "");
  EXPECT_TRUE(ChangeSet(SubscriptionSettingsByProfile{}).empty());
}

// Two participant entries and one profile entry make three changes. Although the profile change is
// appended last, it must come out first, and append leaves its source empty.
TEST(ChangeSetTest, ProfileChangesApplyFirstWhateverTheAppendOrder) {
  SubscriptionSettingsById three({{kX, SubscriptionSettings{ProfileName("a"), {}}},
                                  {kY, SubscriptionSettings{ProfileName("b"), {}}}});
  SubscriptionSettingsByProfile one({{"vip", SubscriptionSettings{ProfileName("gold"), {}}}});
  ChangeSet peers(three);
  ChangeSet profiles(one);
  peers.append(profiles);
  EXPECT_TRUE(profiles.empty());
  auto changes = peers.changes();
  // Stops here on a wrong count, so that changes[0] is not read from an empty list.
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<WithProfile>(changes[0].selector));
}

// A participant's own profile entry in the same update brought back its earlier camera
// over the profile-wide change: the profile change must apply first, then merge back.
TEST(ChangeSetTest, WorkedScenarioProfileWideThenPerParticipant) {
  SubscriptionProfileSettings profiles = read_ok<SubscriptionProfileSettings>(
      read_subscription_profile_settings, R"({"base":null,"vip":null,"gold":null})");
  SubscriptionSettingsById stored =
      read_ok<SubscriptionSettingsById>(read_subscription_settings_by_id, R"({
        "11111111-1111-4111-8111-111111111111":{"profile":"vip","media":{"camera":"staged"}},
        "22222222-2222-4222-8222-222222222222":{"profile":"vip"}})");
  auto by_profile = read_ok<SubscriptionSettingsByProfile>(
      read_subscription_settings_by_profile, R"({"vip":{"media":{"camera":"unsubscribed"}}})");
  auto by_id = read_ok<SubscriptionSettingsById>(
      read_subscription_settings_by_id,
      R"({"11111111-1111-4111-8111-111111111111":{"profile":"vip"}})");

  // The profile-wide change unsubscribes the camera of both vip participants. The update's own
  // entry for kX then runs and brings its stored "staged" back, while kY has no such entry and
  // stays unsubscribed.
  ChangeSet changes(by_profile);
  ChangeSet own(by_id);
  changes.append(own);
  auto result = stored.apply_changeset(std::move(changes), profiles);
  SubscriptionSettingsStore store{result, profiles};
  EXPECT_EQ(camera_state(store.resolve_settings_for(kX)), State::Staged);
  EXPECT_EQ(camera_state(store.resolve_settings_for(kY)), State::Unsubscribed);

  // The first change set was moved from, so a new one is built. It starts from the same stored
  // settings, which shows that applying returns a new map and leaves the old one as it was.
  // Without its own entry, kX now loses "staged".
  ChangeSet alone(by_profile);
  SubscriptionSettingsStore without{stored.apply_changeset(std::move(alone), profiles), profiles};
  EXPECT_EQ(camera_state(without.resolve_settings_for(kX)), State::Unsubscribed);
}

TEST(ChangeSetTest, SelectorsAndResets) {
  SubscriptionProfileSettings profiles = read_ok<SubscriptionProfileSettings>(
      read_subscription_profile_settings, R"({"base":null,"vip":null,"gold":null})");
  // The only participant is in vip, so the base change below matches nobody and must not create an
  // entry.
  SubscriptionSettingsById stored({{kX, SubscriptionSettings{ProfileName("vip"), {}}}});

  // A profile-wide change never adds a participant; a per-participant one does.
  ChangeSet move(
      SubscriptionSettingsByProfile({{"vip", SubscriptionSettings{ProfileName("gold"), {}}},
                                     {"base", SubscriptionSettings{{}, media(R"("staged")")}}}));
  auto moved = stored.apply_changeset(std::move(move), profiles);
  EXPECT_EQ(moved.entries().size(), 1u);
  EXPECT_EQ(profile_name_of(*moved.get(kX)), "gold");
  ChangeSet add(SubscriptionSettingsById({{kY, SubscriptionSettings{{}, media(R"("staged")")}}}));
  EXPECT_NE(stored.apply_changeset(std::move(add), profiles).get(kY), nullptr);

  // A reset towards a Default profile makes the media Reset; the entry still holds a value.
  SubscriptionSettingsById in_base({{kY, SubscriptionSettings{{}, media(R"("staged")")}}});
  ChangeSet reset(SubscriptionSettingsById({{kY, SubscriptionSettingsEntry::reset()}}));
  auto after = in_base.apply_changeset(std::move(reset), profiles);
  // This drops unset and reset entries, as the last case here shows, so kY still being present
  // proves that the entry holds a value.
  after.keep_only_changes();
  ASSERT_NE(after.get(kY), nullptr);
  EXPECT_TRUE(after.get(kY)->get()->media.is_reset());

  SubscriptionSettingsById mixed(
      {{kX, SubscriptionSettingsEntry()}, {kY, SubscriptionSettingsEntry::reset()}});
  mixed.keep_only_changes();
  EXPECT_TRUE(mixed.entries().empty());
}

}  // namespace
}  // namespace ploxa::api_settings
