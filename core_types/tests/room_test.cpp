/*
 * Checks the reading of a room-lookup answer, the decisions taken on the result and the ICE server
 * lists that come with it. An answer reads either as a RoomInfo or as a RoomRefusal; the helpers
 * build such texts from a valid base and unpack the outcome. From there the tests follow a
 * RoomInfo through validate, which turns it into an error or lets it pass, and through accessors
 * that merge token, room and domain settings into a call configuration. The ICE tests set the
 * lenient reader for server data against the strict one for host entries.
 */
#include <gtest/gtest.h>

#include "ploxa/core_types/call_config.h"
#include "ploxa/core_types/room_json.h"
#include "test_util.h"

namespace ploxa::core_types::room {
namespace {

using testing::error_of;

// A room-lookup answer with the given members replacing or joining the base ones.
std::string answer(const std::string& extra = "", const std::string& join = "{}",
                   const std::string& room = "{}",
                   const std::string& domain = R"({"api_plan_id": "PLAN_PAID"})") {
  // The base is complete enough to read as a RoomInfo, so a test changes just the part it is
  // about. The extra text goes in as raw members after a comma; for example `"worker": null` ends
  // up last in the object.
  return R"({"roomName": "r1", "sigAuthz": "tok", "domainProps": )" + domain +
         R"(, "roomProps": )" + room + R"(, "joinProps": )" + join +
         R"(, "iceConfig": {"iceServers": []}, "permissions": {"hasPresence": true})" +
         (extra.empty() ? "" : ", " + extra) + "}";
}

std::string lookup_error(const std::string& text) {
  return error_of(read_room_lookup_result(text));
}

// Only for answers that read as a full room: std::get throws if the variant holds a RoomRefusal.
RoomInfo info_of(const std::string& text) {
  auto result = read_room_lookup_result(text);
  EXPECT_TRUE(result) << result.error().to_string();
  return std::get<RoomInfo>(*result);
}

// When neither form fits, the reader reports this one text and not the field at fault. Tests that
// expect it cannot tell why an answer was refused, so each text should have a single defect.
constexpr const char* kNoMatch = "data did not match any variant of untagged enum RoomLookupResult";

TEST(RoomLookupTest, AnswerForms) {
  EXPECT_EQ(std::get<RoomRefusal>(*read_room_lookup_result(R"({"error": "exp-room"})")).error,
            "exp-room");
  // A complete room that also has an "error" stays a RoomInfo and carries the error along, instead
  // of becoming a refusal.
  EXPECT_EQ(info_of(answer(R"("error": "nbf-room")")).error, "nbf-room");
  // An incomplete room with an "error" still counts as a refusal, because its other members are
  // ignored there. Null is accepted for "worker" but not for "stun", and a repeated key makes the
  // form fail. Text that is not valid JSON keeps its own syntax error and is not reported as a
  // mismatch.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"roomName": "r"})", kNoMatch},
      {R"({"roomName": "r", "error": "gone"})", "<ok>"},
      {R"({"error": "a", "error": "b"})", kNoMatch},
      {R"(["exp-room"])", kNoMatch},
      {answer(R"("worker": null)"), "<ok>"},
      {answer(R"("stun": null)"), kNoMatch},
      {answer(), "<ok>"},
      {answer("", "{}", R"({"exp": 5, "exp": 5})"), kNoMatch},
      {answer("", "null"), kNoMatch},
      {answer("", "{}", "{}", R"({"api_plan_id": -1})"), kNoMatch},  // not an index
      {answer("", "{}", "{}", R"({"api_plan_id": null})"), kNoMatch},
      {answer("", R"({"o": "1"})"), kNoMatch},
      {answer("", R"({"sro": 5})"), kNoMatch},
      {answer(R"("unknown": {"deep": [1, {"x": null}]})"), "<ok>"},
      {"{\"roomName\": ", "EOF while parsing a value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lookup_error(c.text), c.error);
  }
  const auto syntax = read_room_lookup_result("{\"roomName\": ");
  // to_string adds the position that message leaves out. The text is 13 characters long including
  // the trailing space, so the column is where the input ends.
  EXPECT_EQ(syntax.error().to_string(), "EOF while parsing a value at line 1 column 13");
}

TEST(RoomLookupTest, PropertyReaders) {
  EXPECT_EQ(info_of(answer()).stun, StunList{});
  // The list is split at commas and empty pieces are dropped, but blanks are kept: "a:1,, b:2,"
  // gives "a:1" and " b:2".
  EXPECT_EQ(info_of(answer(R"("stun": "a:1,, b:2,")")).stun, (StunList{"a:1", " b:2"}));
  EXPECT_EQ(info_of(answer(R"("stun": ",")")).stun, StunList{});
  // Only the exact name, alone or as the key of a single-member object, or index 0 gives Paid.
  // Other texts and indexes fall back to Free without failing the lookup.
  const struct {
    const char* domain;
    PloxaPlanId plan;
  } plans[] = {{R"({"api_plan_id": "PLAN_PAID"})", PloxaPlanId::Paid},
               {R"({"api_plan_id": "plan_paid"})", PloxaPlanId::Free},
               {R"({"api_plan_id": ""})", PloxaPlanId::Free},
               {R"({"api_plan_id": {"PLAN_PAID": null}})", PloxaPlanId::Paid},
               // A plan given by its index failed the whole room lookup.
               {R"({"api_plan_id": 0})", PloxaPlanId::Paid},
               {R"({"api_plan_id": 1})", PloxaPlanId::Free},
               {R"({"api_plan_id": 7})", PloxaPlanId::Free}};
  for (const auto& p : plans) {
    SCOPED_TRACE(p.domain);
    EXPECT_EQ(info_of(answer("", "{}", "{}", p.domain)).domain_props.api_plan_id, p.plan);
  }
  // Numbers and switches may arrive as text: "12" is read as 12 and "1" as true.
  const auto domain = info_of(answer("", "{}", "{}",
                                     R"({"api_plan_id": "x", "max_live_streams": "12",
                                        "enable_terse_logging": "1"})"))
                          .domain_props;
  EXPECT_EQ(domain.max_live_streams, 12u);
  EXPECT_EQ(domain.enable_terse_logging, true);
  // A negative count is not quietly dropped; it makes the whole answer unreadable.
  EXPECT_EQ(lookup_error(answer("", "{}", "{}", R"({"api_plan_id": "x", "max_live_streams": -1})")),
            kNoMatch);

  const auto room = info_of(answer("", "{}",
                                   R"({"start_audio_off": true, "eject_after_elapsed": "0",
                                      "enable_recording": "Cloud", "enable_terse_logging": "1"})"))
                        .room_props;
  // The wire says "off" and the field says "enabled", so the value is inverted on reading.
  EXPECT_EQ(room.initial_microphone_enabled, false);
  // Zero, here as the text "0", means no limit was set, so the field stays empty and does not
  // eject at once.
  EXPECT_FALSE(room.eject_after_elapsed.has_value());
  // Recording names are matched by case, and one that is not recognised reads as Off.
  EXPECT_EQ(room.enable_recording, PloxaRecordingType::Off);
  EXPECT_EQ(room.enable_terse_logging, true);

  // The token properties take the same loose values. A number for "u" becomes text, null leaves a
  // setting empty, and an "error" that is not a string does not turn the token into a refused one.
  const auto info = info_of(answer("", R"({"ao": "0", "vo": null, "eje": "30", "u": 7,
                                           "error": 3, "sro": {"b": 1, "a": [true]}})"));
  const auto& token = std::get<JoinProperties>(info.join_props);
  EXPECT_EQ(token.initial_microphone_enabled, true);
  EXPECT_FALSE(token.initial_camera_enabled.has_value());
  EXPECT_EQ(token.eject_after_elapsed, 30);
  EXPECT_EQ(token.initial_user_name, "7");
  // The options are kept as compact JSON text. The keys come out sorted, so "a" precedes "b"
  // although the input had them the other way round.
  EXPECT_EQ(token.start_cloud_recording_options, R"({"a":[true],"b":1})");
  // A string under "error" selects the error form even when ordinary properties stand beside it.
  EXPECT_EQ(std::get<JoinPropertiesError>(
                info_of(answer("", R"({"error": "bad token", "u": 1})")).join_props)
                .error,
            "bad token");
}

TEST(RoomLookupTest, ArrayFormsTakeTheirLengths) {
  // nulls(2) gives "[null, null]", which leaves length as the only thing a case can fail on.
  auto nulls = [](int n) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) out += i == 0 ? "null" : ", null";
    return out + "]";
  };
  // The first element has to be a real plan, since a null plan is refused, so only the remaining n
  // - 1 are null.
  auto domain = [](int n) {
    std::string out = "[\"PLAN_PAID\"";
    for (int i = 1; i < n; ++i) out += ", null";
    return out + "]";
  };
  // Each row varies one array and keeps the other parts valid. Lengths 7 and 8 pass for the room,
  // 1 and 5 for the domain, 11 and 13 for the token; the failing rows lie just outside those.
  const struct {
    const char* label;
    std::string join, room, domain;
    bool ok;
  } cases[] = {
      {"room 7", "{}", nulls(7), domain(1), true},    {"room 8", "{}", nulls(8), domain(5), true},
      {"room 6", "{}", nulls(6), domain(1), false},   {"room 9", "{}", nulls(9), domain(1), false},
      {"domain 0", "{}", "{}", "[]", false},          {"domain 6", "{}", "{}", domain(6), false},
      {"join 11", nulls(11), "{}", domain(1), true},  {"join 13", nulls(13), "{}", domain(1), true},
      {"join 10", nulls(10), "{}", domain(1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(lookup_error(answer("", c.join, c.room, c.domain)), c.ok ? "<ok>" : kNoMatch);
  }
}

TEST(RoomValidateTest, ChecksInOrder) {
  auto make = [](bool token_refused, std::string authz, std::optional<std::string> error) {
    RoomInfo info;
    if (token_refused) info.join_props = JoinPropertiesError{"jwt expired"};
    info.sig_authz = AuthToken(std::move(authz));
    info.error = std::move(error);
    return info;
  };
  // The order shows in rows with several faults: the first has all three and must report the
  // token, the second has two and must report the authorisation. A room error without a known text
  // is passed through unchanged.
  const struct {
    const char* label;
    RoomInfo info;
    std::string text;
  } cases[] = {
      {"refused token first", make(true, "", "nbf-room"), "Not authorized: jwt expired"},
      {"empty authorisation next", make(false, "", "nbf-room"),
       "Not authorized: You are not authorized to join this meeting."},
      {"no error accepted", make(false, "t", std::nullopt), ""},
      {"not yet", make(false, "t", "nbf-room"), "This room is not available yet, please try later"},
      {"expired", make(false, "t", "exp-room"), "This room is no longer available"},
      {"capitals are other text", make(false, "t", "NBF-ROOM"), "NBF-ROOM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto result = RoomInfo::validate(c.info);
    // An empty text in the table stands for a room that passes.
    if (c.text.empty()) {
      EXPECT_TRUE(result.ok());
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().to_string(), c.text);
    }
  }
  EXPECT_EQ(RoomError::plain(RoomError::Kind::NoWorker).to_string(),
            "This room has no worker available");
  EXPECT_EQ(RoomError::plain(RoomError::Kind::UnknownFailure).to_string(),
            "Unknown error while trying to fetch room info");
}

TEST(RoomAccessorsTest, TokenOverRoomOverDomain) {
  // Each setting is given at two levels with different values, so the result shows which one won.
  // The false in the token beats the true of the domain, which means a false counts as set.
  const auto info = info_of(answer("", R"({"eje": 600, "enable_terse_logging": false, "vo": true})",
                                   R"({"eject_after_elapsed": 3600, "start_video_off": false})",
                                   R"({"api_plan_id": "x", "enable_terse_logging": true})"));
  EXPECT_EQ(info.eject_after_elapsed(), 600);
  EXPECT_FALSE(info.enable_terse_logging());
  EXPECT_EQ(info.recording_mode(), PloxaRecordingType::Off);
  // A zero in the token counts as unset, so the room's 3600 applies. Neither token nor room sets
  // terse logging here, so the domain decides.
  const auto room_only = info_of(answer("", R"({"eje": 0})", R"({"eject_after_elapsed": 3600})",
                                        R"({"api_plan_id": "x", "enable_terse_logging": true})"));
  EXPECT_EQ(room_only.eject_after_elapsed(), 3600);
  EXPECT_TRUE(room_only.enable_terse_logging());

  const auto config = call_config::PloxaCallConfig::from(info);
  // Follows from "vo": true in the token, although the room's start_video_off is false. Nothing
  // sets the microphone, and it defaults to enabled.
  EXPECT_FALSE(config.initial_camera_enabled);
  EXPECT_TRUE(config.initial_microphone_enabled);
  const nlohmann::json host = call_config::as_user_facing(config);
  // Values that are not known are left out of the host's object instead of being written as null,
  // while an empty list is still written.
  EXPECT_FALSE(host.contains("initialUserName"));
  EXPECT_FALSE(host.contains("tokenExpiration"));
  EXPECT_EQ(host["defaultStreamingEndpoints"], nlohmann::json::array());
  EXPECT_EQ(host["recordingMode"], "off");
  // Pins the total, so a member added to the host's view has to be noticed here.
  EXPECT_EQ(host.size(), 10u);

  // A refused token never reaches the accessors through validate; if it does, no crash.
  RoomInfo refused;
  // The accessors have to check which form join_props holds and answer with a neutral value for
  // the error form.
  refused.join_props = JoinPropertiesError{"x"};
  EXPECT_FALSE(refused.is_owner());
  EXPECT_FALSE(refused.user_name().has_value());
}

TEST(IceConfigTest, ReaderAndWriter) {
  // The column is where reading stopped: in `{"iceServers": null}` the last letter of null is
  // character 19. In the array form, the third element is the list of URLs.
  const struct {
    const char* text;
    std::string error;
  } cases[] = {
      {R"({"iceServers": []})", "<ok>"},
      {R"({"iceTransportPolicy": "relay"})", "missing field `iceServers` at line 1 column 31"},
      {R"({"iceServers": null})",
       "invalid type: unit value, expected a sequence at line 1 column 19"},
      {R"({"iceServers": [], "iceTransportPolicy": 5})",
       "invalid type: integer `5`, expected a string at line 1 column 42"},
      {R"({"iceServers": [{"urls": "stun:x"}]})",
       "invalid type: string \"stun:x\", expected a sequence at line 1 column 33"},
      {R"({"iceServers": [{"urls": [], "username": "a", "username": "b"}]})",
       "duplicate field `username`"},
      {R"({"iceServers": [[null, null, []]]})", "<ok>"},
      {R"({"iceServers": [[null, null]]})",
       "invalid length 2, expected struct IceServers with 3 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto config = read_ice_config(c.text);
    // Positions are pinned where the case gives one.
    const bool with_position = c.error.find(" at line ") != std::string::npos;
    // Rows that contain " at line " are compared with the positioned text, the others with the
    // bare message.
    EXPECT_EQ(
        config ? "<ok>" : (with_position ? config.error().to_string() : config.error().message()),
        c.error);
  }
  const auto config =
      read_ice_config(R"({"iceServers": [{"urls": ["turn:a"], "credential": "s3cret", "x": 1},
                                        {"urls": [], "username": "u"}]})");
  ASSERT_TRUE(config);
  // Members that were not given are omitted, and the unknown "x" from the input is not written
  // back.
  EXPECT_EQ(write_ice_servers(config->ice_servers).dump(),
            R"([{"credential":"s3cret","urls":["turn:a"]},{"urls":[],"username":"u"}])");
  // TURN secrets stay out of logs.
  EXPECT_EQ(config->debug_string().find("s3cret"), std::string::npos);
  // The redacted form still shows that a credential was present, which helps when reading a log.
  EXPECT_NE(config->debug_string().find("credential: Some(\"<redacted>\")"), std::string::npos);
}

TEST(IceConfigTest, HostEntriesAreReadStrictly) {
  // Unlike the server reader, this one refuses unknown keys and lists them in byte order, so
  // "Zeta" comes before "password". A username of the wrong type is not an error; it is left
  // unset.
  const struct {
    const char* json;
    std::string error;
  } cases[] = {
      {R"({"urls": ["stun:a", "stun:b"], "username": 5})", ""},
      {R"({"urls": "stun:a"})", "IceServers error, urls is not an array"},
      {R"({"urls": [1]})", "IceServers error, url is not a string"},
      {R"({"username": "u"})", "IceServers error, urls key is missing"},
      {R"({"urls": [], "password": "p", "Zeta": 1})",
       R"(Object contains unknown keys: ["Zeta", "password"]. Allowed keys: ["username", "credential", "urls"])"},
      {R"([])", "IceServers is not an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto result = read_ice_servers_from_host(nlohmann::json::parse(c.json));
    if (c.error.empty()) {
      ASSERT_TRUE(result.ok());
      // These checks fit the one row that is expected to succeed, so another such row would need
      // two URLs and no username as well.
      EXPECT_EQ(result->urls.size(), 2u);
      EXPECT_FALSE(result->username.has_value());
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().message, c.error);
    }
  }
}

}  // namespace
}  // namespace ploxa::core_types::room
