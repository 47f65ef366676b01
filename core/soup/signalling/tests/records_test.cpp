// The wire forms the client writes and the server records it reads.
#include <gtest/gtest.h>

#include "ploxa/core_types/presence/presence_json.h"
#include "ploxa/soup/signalling/server_message.h"
#include "ploxa/soup/signalling/signal.h"
#include "ploxa/soup/signalling/signalling.h"

namespace ploxa::soup::signalling {
namespace {

using nlohmann::json;

// Has to remain a well-formed id: presence() dereferences the parsed result without checking it.
const std::string kPeer = "0f0e0d0c-0b0a-4908-8706-050403020100";

core_types::presence::PresenceData presence() {
  auto id = *core_types::PeerId::from_str(kPeer);
  return core_types::presence::PresenceData::new_local(id);
}

// Compares the complete text. nlohmann::json keeps object keys sorted, so "msgData" comes before
// "msgStr" whatever order the writer sets them in. 9007199254740993 is 2^53 + 1, which a double
// cannot hold: a timestamp that passed through floating point would come out ending in 992.
TEST(SignalTest, WireForms) {
  const struct {
    const char* label;
    Signal signal;
    std::string text;
  } cases[] = {
      {"disconnect", SigPresence{}, R"({"msgData":"sig-disconnect","msgStr":"sig-presence"})"},
      {"bye", SigBye{}, R"({"msgData":{},"msgStr":"sig-bye"})"},
      {"ack negative", SigAck{-1}, R"({"msgData":{"lTs":-1},"msgStr":"sig-ack"})"},
      {"ack above 2^53", SigAck{9007199254740993},
       R"({"msgData":{"lTs":9007199254740993},"msgStr":"sig-ack"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto written = write_signal(c.signal);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->dump(), c.text);
  }
  // One presence for both sides: a new one is stamped with the current time.
  const auto local = presence();
  auto with_presence = write_signal(SigPresence{local});
  ASSERT_TRUE(with_presence);
  EXPECT_EQ((*with_presence)["msgData"], core_types::presence::write_presence(local));
}

TEST(SignalTest, JoinForSigIsDecoratedInKeyOrderAndTracesWithoutItsToken) {
  JoinForSig join;
  join.presence = presence();
  join.sig_authz = core_types::AuthToken("secret-token");
  join.about_client = json{{"library", "ploxa-python"}, {"version", "0.29.1"}};
  auto written = write_signal(join);
  ASSERT_TRUE(written);
  augment_soup_signal(*written, "", kPeer);
  std::vector<std::string> keys;
  // The object iterates in sorted order, so this list shows exactly which keys exist, not when
  // they were added.
  for (const auto& [key, value] : written->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"from", "msgData", "msgStr", "mtgStr"}));
  EXPECT_EQ((*written)["mtgStr"], "");  // a string, never null
  keys.clear();
  for (const auto& [key, value] : (*written)["msgData"].items()) keys.push_back(key);
  // The list is exact: a field added to or lost from the join's data fails here, even one that is
  // empty.
  EXPECT_EQ(keys, (std::vector<std::string>{"aboutClient", "mtgSession", "presence", "sfuRequired",
                                            "sfuSwitchover", "sigAuthz"}));
  // The message itself must still carry the token, since this is what the server receives. Only
  // the two texts made for logs, checked below, leave it out.
  EXPECT_EQ((*written)["msgData"]["sigAuthz"], "secret-token");
  EXPECT_EQ((*written)["msgData"]["sfuSwitchover"], 4);
  EXPECT_EQ(trace_text(*written).find("secret-token"), std::string::npos);
  EXPECT_EQ(debug_string(Signal(join)).find("secret-token"), std::string::npos);
}

// Regression: a live stream's start was traced with its meeting token and stream key in clear.
TEST(SignalTest, TraceTextHidesTokensAndStreamKeys) {
  struct Row {
    const char* label;
    json message;
    const char* secret;
    const char* kept;  // what the line still shows
  };
  // Each row pairs a text that must vanish with one that must survive, so blanking the whole
  // message would fail too. In the list row "KEY-" matches both URLs, while the kept part belongs
  // to the second, which shows that the later elements are handled and keep their path up to the
  // key.
  const std::vector<Row> rows = {
      {"a live stream's token",
       {{"msgStr", "start-rtmp-streaming"}, {"msgData", {{"joinToken", "tok-1234"}}}},
       "tok-1234",
       "start-rtmp-streaming"},
      {"a stream key in one URL",
       {{"msgData", {{"rtmpUrl", "rtmp://h.test/live/KEY-1"}}}},
       "KEY-1",
       "rtmp://h.test/live/"},
      {"stream keys in a list, nested",
       {{"msgData",
         {{"endpoints", {{"rtmpUrls", {"rtmp://h.test/a/KEY-2", "rtmp://h.test/b/KEY-3"}}}}}}},
       "KEY-",
       "rtmp://h.test/b/"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const auto text = trace_text(row.message);
    EXPECT_EQ(text.find(row.secret), std::string::npos) << text;
    EXPECT_NE(text.find(row.kept), std::string::npos) << text;
  }
  // An absent token stays visible as absent.
  EXPECT_EQ(trace_text(json{{"joinToken", nullptr}}), R"({"joinToken":null})");
}

// A message that already has a "_sendTs" ends with one key holding the new value, and its other
// fields are untouched. It is dumped first because '_' sorts before 'c'.
TEST(SignalTest, RequestKeyIsReplacedInPlace) {
  json message = {{"msgStr", "pause-consumer"},
                  {"msgData", {{"consumerId", "c"}, {"_sendTs", "old"}}}};
  augment_soup_msg(message, "1000.7");
  EXPECT_EQ(message.dump(),
            R"({"msgData":{"_sendTs":"1000.7","consumerId":"c"},"msgStr":"pause-consumer"})");
}

// The time is cut to whole seconds before it is multiplied: 1700000000999 ms gives 1700000000 s,
// then 1700000000000, and the 999 ms are lost. Requests made within one second therefore differ by
// the counter alone.
TEST(RequestKeyTest, SecondsTimesThousandThenCounter) {
  std::atomic<std::uint32_t> counter{0};
  const auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000999));
  EXPECT_EQ(make_request_key(t, counter), "1700000000000.0");
  EXPECT_EQ(make_request_key(t, counter), "1700000000000.1");
  // The largest 32-bit value: it is used as it stands, and the increment after it goes round to 0
  // with no error. The next key then equals the first one made above.
  counter = 4294967295u;
  EXPECT_EQ(make_request_key(t, counter), "1700000000000.4294967295");
  EXPECT_EQ(make_request_key(t, counter), "1700000000000.0");  // wraps
}

// Odd attempts use the address unchanged. Even ones turn the first dot of the host into a hyphen,
// so "node7.wss.ploxa.example" becomes "node7-wss.ploxa.example", one level shallower. A host
// without a sub-domain, such as localhost with its port, stays the same on an even attempt too.
TEST(AttemptAddressTest, EvenAttemptsLeaveTheSubDomain) {
  const std::string uri = "wss://node7.wss.ploxa.example/sig";
  EXPECT_EQ(attempt_address(uri, std::nullopt, 5), uri);
  EXPECT_EQ(attempt_address(uri, std::nullopt, 4), "wss://node7-wss.ploxa.example/sig");
  EXPECT_EQ(attempt_address("wss://localhost:4443/x", std::nullopt, 2), "wss://localhost:4443/x");
}

// A JSON object, not a quoted string: the rows below splice it in as a value and add the brace
// that closes the record.
const std::string kSession = R"({"id":"11111111-2222-4333-8444-555555555555"})";

// The expected kinds are positions in the ServerMessage variant, so reordering its alternatives
// means renumbering these rows. The acknowledgement rows mark the limits of its counts: the full
// count is required and must fit 32 unsigned bits (4294967296 is one too many), while a null
// active count is accepted. Tags match by exact case, and "sig-bye", which the client itself
// writes, is not read as a server message.
TEST(ServerMessageTest, ReadsByTag) {
  const std::string from = "\"" + kPeer + "\"";
  const struct {
    const char* label;
    std::string text;
    int kind;  // index into ServerMessage, -1: not a server message
  } cases[] = {
      {"room deleted", R"({"msgStr":"room-deleted","x":1})", 4},
      {"minimal ack",
       R"({"msgStr":"sig-ack","fullParticipantsCount":1,"mtgSession":)" + kSession + "}", 0},
      {"ack without session", R"({"msgStr":"sig-ack","fullParticipantsCount":1})", -1},
      {"ack null active",
       R"({"msgStr":"sig-ack","fullParticipantsCount":1,"activeCount":null,"mtgSession":)" +
           kSession + "}",
       0},
      {"ack null full",
       R"({"msgStr":"sig-ack","fullParticipantsCount":null,"mtgSession":)" + kSession + "}", -1},
      {"ack negative full",
       R"({"msgStr":"sig-ack","fullParticipantsCount":-1,"mtgSession":)" + kSession + "}", -1},
      {"ack full too big",
       R"({"msgStr":"sig-ack","fullParticipantsCount":4294967296,"mtgSession":)" + kSession + "}",
       -1},
      {"left", R"({"msgStr":"sig-presence","from":)" + from + "}", 1},
      {"batch",
       R"({"msgStr":"sig-batch","msgs":[],"fullParticipantsCount":1,"activeCount":1,"passiveCount":0})",
       3},
      {"batch without passive",
       R"({"msgStr":"sig-batch","msgs":[],"fullParticipantsCount":1,"activeCount":1})", -1},
      {"case differs",
       R"({"msgStr":"Sig-Ack","fullParticipantsCount":1,"mtgSession":)" + kSession + "}", -1},
      {"own tag", R"({"msgStr":"sig-bye"})", -1},
      {"no tag", R"({"msgData":{}})", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto read = read_server_message(json::parse(c.text));
    // A refused message has no index, so it is mapped to -1 to be compared in the same way as the
    // others.
    EXPECT_EQ(read ? static_cast<int>(read->index()) : -1, c.kind) << (read ? "" : read.error());
  }
}

TEST(ServerMessageTest, PresenceFormsAndReasons) {
  const std::string from = R"("from":")" + kPeer + "\"";
  const std::string data = core_types::presence::write_presence(presence()).dump();
  auto read = [](const std::string& text) {
    auto message = read_server_message(json::parse(text));
    EXPECT_TRUE(message) << (message ? "" : message.error());
    return std::get<ServerPresenceUpdate>(*message);
  };
  // With neither data nor a reason, the sender counts as having left the call.
  auto left = read(R"({"msgStr":"sig-presence",)" + from + "}");
  EXPECT_EQ(std::get<LeftUpdate>(left).left_reason, core_types::presence::LeftReason::LeftCall);
  left = read(R"({"msgStr":"sig-presence","leftReason":"hidden",)" + from + "}");
  EXPECT_EQ(std::get<LeftUpdate>(left).left_reason, core_types::presence::LeftReason::Hidden);
  // Readable presence data wins over a reason sent along with it: the participant is present, not
  // hidden.
  EXPECT_TRUE(std::holds_alternative<PresentUpdate>(read(
      R"({"msgStr":"sig-presence","leftReason":"hidden","msgData":)" + data + "," + from + "}")));
  // Data that is no presence does not fail the message; it is read as a departure. An unknown
  // reason, below, does fail it.
  EXPECT_TRUE(std::holds_alternative<LeftUpdate>(
      read(R"({"msgStr":"sig-presence","msgData":5,)" + from + "}")));
  EXPECT_FALSE(read_server_message(
      json::parse(R"({"msgStr":"sig-presence","leftReason":"gone",)" + from + "}")));
}

// For the string form, what counts is whether "lu" is there and not null, not whether it is true:
// false and {} both read as true, and only null or a missing key gives false.
TEST(MeetingMoveTest, Forms) {
  const struct {
    const char* label;
    std::string text;
    std::optional<bool> lookup_form_lu;  // none: the worker form
    bool reads;
  } cases[] = {
      {"shutdown", R"({"moveMeeting":"a~b"})", false, true},
      {"null lu is shutdown", R"({"moveMeeting":"a~b","lu":null})", false, true},
      {"false lu forces a lookup", R"({"moveMeeting":"a~b","lu":false})", true, true},
      {"empty object lu", R"({"moveMeeting":"a~b","lu":{}})", true, true},
      {"worker", R"({"moveMeeting":{"workerId":"w","wssUri":"wss://h/x"}})", std::nullopt, true},
      {"worker without uri", R"({"moveMeeting":{"workerId":"w"}})", std::nullopt, false},
      {"number", R"({"moveMeeting":5})", std::nullopt, false},
      {"absent", R"({"lu":true})", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto move = read_meeting_move(json::parse(c.text));
    // Stops the test on a mismatch, because the code below dereferences the result or its error
    // according to the row.
    ASSERT_EQ(static_cast<bool>(move), c.reads);
    if (!c.reads) {
      // Every refusal has this same text, whether a field is missing or the type is wrong, so it
      // cannot tell which form was meant.
      EXPECT_EQ(move.error(), "data did not match any variant of untagged enum MeetingMove");
      continue;
    }
    // Tests whether the row has a value, not whether that value is true: the shutdown rows hold
    // false and still belong in this branch.
    if (c.lookup_form_lu) {
      EXPECT_EQ(std::get<OldMoveMeeting>(*move).lu, *c.lookup_form_lu);
    } else {
      EXPECT_EQ(std::get<NewMoveMeeting>(*move).move_meeting.wss_uri, "wss://h/x");
    }
  }
}

}  // namespace
}  // namespace ploxa::soup::signalling
