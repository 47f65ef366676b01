// Dial-out, DTMF and SIP commands, the dial-in, dial-out and DTMF pushes, and remote
// participant control, against a recording SFU emitter.
#include <set>

#include "ploxa/call_manager/common/room_state_update.h"
#include "ploxa/call_manager/participants/eject_remote_participants.h"
#include "ploxa/call_manager/participants/update_permissions.h"
#include "ploxa/call_manager/participants/update_remote_participants.h"
#include "ploxa/call_manager/telephony/call_transfer.h"
#include "ploxa/call_manager/telephony/send_dtmf.h"
#include "ploxa/call_manager/telephony/start_dialout.h"
#include "ploxa/call_manager/telephony/stop_dialout.h"
#include "ploxa/soup/messages/messages.h"
#include "support/command_fixture.h"

namespace ploxa::call_manager::events {
namespace {

using namespace testing;
using core_types::PeerId;

// Drives call manager events against the recording SFU emitter and compares both ends: the
// requests or signals captured on the way out, and the outcome or host event that comes back.
// Where a command needs an SFU answer, the test posts it with a waiter's responder, waits for the
// n-th captured request, feeds a response to that index and only then reads the waiter. The
// emitter never clears its list, so an index counts through a whole test and must advance once for
// each request. Updates pushed by the SFU take the opposite path, from wire JSON to the host's
// event. The tests of remote participants put them straight into the manager's state.
constexpr const char* kSession = "0f6e6b3c-6b0a-4a42-9d9c-2d1c1c5e0b11";
// Passed as the second argument of `join`, this gives the local participant rights over
// participants without making it an owner. The dial-out commands accept it, while a plain `join()`
// is refused; turning on a remote camera still needs real ownership.
const json kAdmin = json::array({"participants"});

// The result is unwrapped unchecked, so the number has to be one that `try_from` accepts.
api_settings::PloxaStartDialoutProperties phone(const char* number) {
  return api_settings::PloxaStartDialoutProperties::try_from(json{{"phoneNumber", number}}).value();
}

class DialoutTest : public CommandFixture {};

// The order of the steps selects the refusal: the same dial-out fails for want of a call before
// `join()`, and for want of rights after it.
TEST_F(DialoutTest, RefusalsSendNothing) {
  EXPECT_EQ(outcome_text(run(CallManagerEventStartDialout{phone("+15550100")})),
            "err: Not in a call");
  join();
  EXPECT_EQ(outcome_text(run(CallManagerEventStartDialout{phone("+15550100")})),
            "err: User must be a room owner");
  EXPECT_EQ(
      outcome_text(run(CallManagerEventSipCallTransfer{{kSession, "sip:a@b", std::nullopt}, true})),
      "err: User must be a room owner");
  // The emitter keeps every request since the start of the test, so this single count covers all
  // three refusals above.
  EXPECT_EQ(sfu->count(), 0u);
}

TEST_F(DialoutTest, StartAnswers) {
  join(json::object(), kAdmin);
  struct Row {
    const char* label;
    SfuResponse response;
    std::string answer;
  };
  // Each answer is only the beginning of the expected text, which lets the unreadable row stop at
  // the colon before the parser's own wording. The conflict row also carries ok and a session id,
  // so it passes only if the conflict is looked at before the id.
  const Row rows[] = {
      {"session id", msg_data({{"ok", true}, {"sessionId", kSession}}),
       std::string("ok ") + kSession},
      {"no session id", msg_data({{"ok", true}}),
       "err: Dialout sessionId was not returned by the server"},
      {"conflict wins", msg_data({{"ok", true}, {"isConflict", true}, {"sessionId", kSession}}),
       "err: Dialout already exists"},
      {"refused with reason", msg_data({{"ok", false}, {"error", "bad number"}}),
       "err: bad number"},
      {"refused", msg_data({{"ok", false}}), "err: Unknown call client error"},
      {"unreadable", msg_data({{"ok", nullptr}}), "err: Failed to deserialize response: "},
  };
  // Runs on across the rows because the emitter keeps old requests: the first row waits for
  // request 0, the second for request 1, and so on.
  std::size_t n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    AnswerWaiter<CallManagerEventStartDialout::Output> waiter;
    // Posted with a separate waiter because the outcome depends on the response that `answer`
    // supplies further down; the test has to play the SFU in between.
    manager->post_inner(waiter.responder(), CallManagerEventStartDialout{phone("+15550100")});
    auto sent = sfu->request(n);
    // After the deadline `request(n)` gives nullopt, so the test must stop here before the
    // dereferences below.
    ASSERT_TRUE(sent);
    // The whole object is compared, so an additional field, even a null one, would fail. `phone()`
    // supplies only the number; apiInitiated has to come from the code under test.
    EXPECT_EQ(sent->request,
              (json{{"msgStr", "start-dialout"},
                    {"msgData", {{"apiInitiated", true}, {"phoneNumber", "+15550100"}}}}));
    // The emitter only stores the timeout and starts no timer, so checking the 20 seconds costs no
    // waiting.
    EXPECT_EQ(sent->timeout,
              std::optional<common_utils::timers::Duration>(std::chrono::seconds(20)));
    // The response goes to the current index before n moves on to the next row's request.
    answer(n++, row.response);
    const std::string text = outcome_text(waiter.get());
    // Compares just the prefix. If the text is shorter than expected, `substr` returns what there
    // is and the comparison fails without throwing; the full text is printed to show the
    // difference.
    EXPECT_EQ(text.substr(0, row.answer.size()), row.answer) << text;
  }
  // Searches for the digits without "+1", so a number logged without its country prefix is caught
  // too. Running after the loop, it covers the log lines of successes and refusals alike.
  for (const auto& line : rt.logs->messages()) {
    EXPECT_EQ(line.find("5550100"), std::string::npos) << line;
  }
}

// Every refused dial-out reached the host as "Dialout(Properties(DialoutProperties))", so a
// host could not tell one refusal from another.
TEST_F(DialoutTest, RefusalsNameTheirCaseToTheHost) {
  join(json::object(), kAdmin);
  struct Row {
    SfuResponse response;
    const char* host_sees;
  };
  // The third row puts quotes inside the reason: the host must see them escaped with backslashes,
  // which the raw string holds literally. The last parenthesis before its closing quote belongs to
  // the raw string's delimiter, not to the expected text.
  const Row rows[] = {
      {msg_data({{"ok", true}}), "Dialout(Properties(NoSessionId))"},
      {msg_data({{"ok", true}, {"isConflict", true}, {"sessionId", kSession}}),
       "Dialout(Properties(DialoutAlreadyExists))"},
      {msg_data({{"ok", false}, {"error", "no \"route\""}}),
       R"(Dialout(Properties(Message("no \"route\""))))"},
      {msg_data({{"ok", false}}), "Dialout(Properties(UnknownCallClientError))"},
  };
  std::size_t n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.host_sees);
    AnswerWaiter<CallManagerEventStartDialout::Output> waiter;
    manager->post_inner(waiter.responder(), CallManagerEventStartDialout{phone("+15550100")});
    // Waits until the request has been recorded, so that the response below has a request to go
    // to.
    ASSERT_TRUE(sfu->request(n));
    answer(n++, row.response);
    EXPECT_EQ(host_diagnostic(waiter.get()), row.host_sees);
  }
  // Joining again without `kAdmin` takes the rights away, so the same command is now refused
  // locally. No SFU response is involved, which is why a plain `run` is enough here.
  join();
  EXPECT_EQ(host_diagnostic(run(CallManagerEventStartDialout{phone("+15550100")})),
            "Dialout(Properties(UserMustBeOwner))");
}

TEST_F(DialoutTest, StopDtmfAndTransfer) {
  join(json::object(), kAdmin);
  // Stopping takes a parsed `PeerId`, while the DTMF and transfer events take the session as text,
  // so `kSession` must stay a well-formed id.
  const auto session = PeerId::from_str(kSession).value();
  struct Row {
    const char* label;
    std::function<std::optional<std::string>()> post_and_wait;  // answers after request n
    json request;
    SfuResponse response;
  };
  std::optional<AnswerWaiter<Outcome<Unit, common_utils::errors::DialoutError>>> dialout;
  std::optional<AnswerWaiter<Outcome<Unit, common_utils::errors::SipError>>> sip;
  struct Case {
    const char* label;
    json request;
    SfuResponse response;
    const char* answer;
  };
  // The position of a case decides which command the loop posts: 0 stops, 1 sends DTMF, 2
  // transfers. Reordering or inserting cases means changing the branches on n as well. The last
  // case gives the reason "busy" but expects the general error: a transfer does not pass the SFU's
  // reason on, whereas starting a dial-out does.
  const Case cases[] = {
      {"stop",
       {{"msgStr", "stop-dialout"}, {"msgData", {{"sessionId", kSession}}}},
       msg_data({{"ok", true}}),
       "ok"},
      {"dtmf refused",
       {{"msgStr", "send-dtmf"},
        {"msgData",
         {{"sessionId", kSession},
          {"tones", "12#"},
          {"method", nullptr},
          {"digitDurationMs", nullptr}}}},
       msg_data({{"ok", false}}),
       "err: Unknown call client error"},
      {"refer refused with reason",
       {{"msgStr", "sip-call-transfer"},
        {"msgData",
         {{"sessionId", kSession},
          {"toEndPoint", "sip:desk@example.com"},
          {"callerId", nullptr},
          {"useSipRefer", true}}}},
       msg_data({{"ok", false}, {"error", "busy"}}),
       "err: Unknown call client error"},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string text;
    // The transfer answers with a `SipError` and the other two commands with a `DialoutError`, so
    // it needs a waiter of another type and cannot share their branch.
    if (n == 2) {
      AnswerWaiter<Outcome<Unit, common_utils::errors::SipError>> w;
      // The final `true` stands outside the transfer's own properties and is expected on the wire
      // as useSipRefer.
      manager->post_inner(
          w.responder(),
          CallManagerEventSipCallTransfer{{kSession, "sip:desk@example.com", std::nullopt}, true});
      auto sent = sfu->request(n);
      ASSERT_TRUE(sent);
      EXPECT_EQ(sent->request["msgStr"], c.request["msgStr"]);
      // Goes through the expected keys only, so further fields in the request are accepted. On a
      // missing key `operator[]` yields null, so an expected null holds whether the field was sent
      // as null or left out.
      for (const auto& [k, v] : c.request["msgData"].items())
        EXPECT_EQ(sent->request["msgData"][k], v) << k;
      answer(n++, c.response);
      text = outcome_text(w.get());
    } else {
      AnswerWaiter<Outcome<Unit, common_utils::errors::DialoutError>> w;
      if (n == 0) {
        manager->post_inner(w.responder(), CallManagerEventStopDialout{session});
      } else {
        manager->post_inner(w.responder(), CallManagerEventDialoutSendDtmf{
                                               {kSession, "12#", std::nullopt, std::nullopt}});
      }
      auto sent = sfu->request(n);
      ASSERT_TRUE(sent);
      EXPECT_EQ(sent->request["msgStr"], c.request["msgStr"]);
      for (const auto& [k, v] : c.request["msgData"].items())
        EXPECT_EQ(sent->request["msgData"][k], v) << k;
      answer(n++, c.response);
      text = outcome_text(w.get());
    }
    EXPECT_EQ(text, c.answer);
  }
  // Looks for the address without its "sip:" scheme, so the transfer target is found in whichever
  // form it might be logged.
  for (const auto& line : rt.logs->messages()) {
    EXPECT_EQ(line.find("desk@example.com"), std::string::npos) << line;
  }
}

// Every dial-in, dial-out and DTMF update, from its wire form to the host's event.
TEST_F(DialoutTest, PushesReachTheHostUnchanged) {
  struct Row {
    const char* label;
    json update;
    json host_event;
  };
  // An object, an array and a null nested in one header show that header values pass through as
  // arbitrary JSON, not just as strings.
  const json headers = {{"X-A", {{"nested", json::array({1, nullptr})}}}};
  // Most rows expect the update back as it was, but two are renamed on the way: errorMsg becomes
  // message, and the action sip-dtmf-event becomes dtmf-event. Events are compared whole, so an
  // optional field absent from the update must be absent from the event too; the stopped row would
  // fail on a null message.
  const Row rows[] = {
      {"connected",
       {{"action", "dialout-connected"}, {"sessionId", kSession}, {"actionTraceId", "t"}},
       {{"action", "dialout-connected"}, {"sessionId", kSession}, {"actionTraceId", "t"}}},
      {"answered",
       {{"action", "dialout-answered"}, {"sessionId", kSession}},
       {{"action", "dialout-answered"}, {"sessionId", kSession}}},
      {"stopped without message",
       {{"action", "dialout-stopped"}, {"sessionId", kSession}},
       {{"action", "dialout-stopped"}, {"sessionId", kSession}}},
      {"error under errorMsg",
       {{"action", "dialout-error"}, {"sessionId", kSession}, {"errorMsg", "no"}},
       {{"action", "dialout-error"}, {"sessionId", kSession}, {"message", "no"}}},
      {"warning",
       {{"action", "dialout-warning"}, {"sessionId", kSession}, {"message", "w"}},
       {{"action", "dialout-warning"}, {"sessionId", kSession}, {"message", "w"}}},
      {"dial-in connected",
       {{"action", "dialin-connected"},
        {"sessionId", kSession},
        {"sipFrom", "sip:c@d"},
        {"displayName", "Caller"},
        {"sipHeaders", headers}},
       {{"action", "dialin-connected"},
        {"sessionId", kSession},
        {"sipFrom", "sip:c@d"},
        {"displayName", "Caller"},
        {"sipHeaders", headers}}},
      {"dial-in ready",
       {{"action", "dialin-ready"}, {"sipEndpoint", "sip:room@x"}},
       {{"action", "dialin-ready"}, {"sipEndpoint", "sip:room@x"}}},
      {"dial-in stopped",
       {{"action", "dialin-stopped"}, {"sessionId", kSession}},
       {{"action", "dialin-stopped"}, {"sessionId", kSession}}},
      {"dial-in error",
       {{"action", "dialin-error"}, {"sessionId", kSession}, {"message", "e"}},
       {{"action", "dialin-error"}, {"sessionId", kSession}, {"message", "e"}}},
      {"dial-in warning",
       {{"action", "dialin-warning"}, {"sessionId", kSession}, {"message", "w"}},
       {{"action", "dialin-warning"}, {"sessionId", kSession}, {"message", "w"}}},
      {"dtmf",
       {{"action", "sip-dtmf-event"},
        {"sessionId", kSession},
        {"tone", "5"},
        {"volume", 7},
        {"method", "telephone-event"}},
       {{"action", "dtmf-event"},
        {"sessionId", kSession},
        {"tone", "5"},
        {"volume", 7},
        {"method", "telephone-event"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    auto update = wire_json::from_value<soup::messages::RoomStateUpdateMsg>(row.update);
    // Stops the test on an unreadable update, because the next line moves the value out of the
    // result.
    ASSERT_TRUE(update.ok()) << update.error().to_string();
    from_sfu::post_room_state_update(*manager, std::move(*update));
    mutate([](CallManagerState&) {});  // the update has been handled once this answers
    // Expects a list holding just this row's event, so an update that raised two events, or none,
    // fails here.
    EXPECT_EQ(host_events(), std::vector<json>{row.host_event});
  }
  // The host event carries these SIP addresses in full, but the log must not. The check follows
  // the loop so that the dial-in rows have already been handled.
  for (const auto& line : rt.logs->messages()) {
    EXPECT_EQ(line.find("sip:c@d"), std::string::npos) << line;
    EXPECT_EQ(line.find("sip:room@x"), std::string::npos) << line;
  }
}

// Adds remote participants by editing the manager's state, so no presence messages are needed, and
// reduces captured requests to short strings that are easy to compare.
class RemoteControlTest : public CommandFixture {
 protected:
  // A remote participant with these permissions (none: unknown to the server's presence).
  PeerId remote(std::optional<json> can_admin, bool owner = false) {
    const auto id = PeerId::new_random();
    core_types::participant::Participant p;
    p.id = id;
    p.info.is_owner = owner;
    // An empty array is not the same as nullopt: the array gives permissions that are known and
    // grant no admin rights, while nullopt leaves the field as constructed.
    if (can_admin) {
      p.info.permissions =
          wire_json::from_value<core_types::participant_permissions::ParticipantPermissions>(
              json{{"hasPresence", true}, {"canSend", true}, {"canAdmin", *can_admin}})
              .value();
    }
    // The change is made through `mutate`, which returns after the manager has run it, so the
    // participant is in place before a test uses its id. The ids are random, so `emplace` does not
    // meet an existing entry.
    mutate([p](CallManagerState& state) { state.participants.participants.emplace(p.id, p); });
    return id;
  }
  remote_participant::RemoteParticipantUpdates updates(json value) {
    return remote_participant::read_remote_participant_updates(value).value();
  }
  // Gives each request as its tag, a space and the addressee, such as "eject-please" followed by
  // the peer id, in the order of sending.
  std::vector<std::string> sent_requests() {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < sfu->count(); ++i) {
      // The index is below `count()` and the emitter's list only grows, so this returns at once
      // and always holds a value.
      auto sent = sfu->request(i);
      out.push_back(sent->request["msgData"]["tag"].get<std::string>() + " " +
                    sent->request["msgData"]["envelopeTo"].get<std::string>());
    }
    return out;
  }
  // The labels of the unanswered requests sent so far, once each.
  std::set<std::string> failure_labels() {
    std::set<std::string> out;
    for (std::size_t i = 0; i < sfu->count(); ++i) out.insert(sfu->request(i)->failure_label);
    return out;
  }
};

// Before joining, empty events are enough, since being in a call is required whatever they
// contain. After it, the target has no admin rights and is no owner, so the refusal can only come
// from what the local participant lacks.
TEST_F(RemoteControlTest, Refusals) {
  auto plain = [&](auto event) { return run(std::move(event)); };
  EXPECT_EQ(outcome_text(plain(CallManagerEventUpdateRemoteParticipants{})), "err: Not in a call");
  EXPECT_EQ(outcome_text(plain(CallManagerEventEjectRemoteParticipants{})), "err: Not in a call");
  EXPECT_EQ(outcome_text(plain(CallManagerEventUpdatePermissions{})), "err: Not in a call");
  join();
  const auto other = remote(json::array());
  EXPECT_EQ(outcome_text(plain(CallManagerEventUpdateRemoteParticipants{
                updates({{other.to_string(), {{"inputsEnabled", {{"microphone", false}}}}}})})),
            "err: You might not have the necessary permissions");
  EXPECT_EQ(outcome_text(plain(CallManagerEventEjectRemoteParticipants{{other}})),
            "err: You might not have the necessary permissions");
  EXPECT_EQ(sfu->count(), 0u);
}

// Of the five input settings in the first update only two become requests. The local participant's
// own entry sends nothing, turning on a camera needs an owner, and enabling a screen share is
// unsupported. Skipped settings do not fail the command, which still answers ok.
TEST_F(RemoteControlTest, InputRequestsFollowTheLocalRights) {
  join(json::object(), kAdmin);
  const auto a = remote(json::array());
  const auto b = remote(std::nullopt);
  const auto answer = run(CallManagerEventUpdateRemoteParticipants{updates({
      {local_id.to_string(), {{"inputsEnabled", {{"microphone", false}}}}},
      {a.to_string(), {{"inputsEnabled", {{"camera", true}, {"microphone", false}}}}},
      {b.to_string(), {{"inputsEnabled", {{"camera", false}, {"screenShare", true}}}}},
  })});
  EXPECT_EQ(outcome_text(answer), "ok");
  // Not an owner: the camera cannot be turned on; a screen share never.
  std::vector<std::string> expected = {"mute-audio-please " + a.to_string(),
                                       "mute-video-please " + b.to_string()};
  // The updates are keyed by random ids, so the order between participants is not fixed; sorting
  // both lists takes it out of the comparison.
  auto sent = sent_requests();
  std::sort(sent.begin(), sent.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sent, expected);
  // A failed send was logged under the request's name instead of what was being sent.
  EXPECT_EQ(failure_labels(), std::set<std::string>{"send remote inputs enabled messages"});
  // A skipped setting shows neither in the outcome nor in the requests, so the log line is the
  // only evidence of it.
  EXPECT_TRUE(rt.logs->wait_for("not allowed to unmute remote participant's camera; skipping"));
  EXPECT_TRUE(
      rt.logs->wait_for("enabling remote participant's screen share is unsupported; skipping"));

  // Ownership is switched on in the state without joining again, so the earlier requests stay in
  // the emitter and only this right differs.
  mutate([](CallManagerState& state) { state.presence.local.owner = true; });
  run(CallManagerEventUpdateRemoteParticipants{updates(
      {{a.to_string(),
        {{"inputsEnabled", {{"camera", true}, {"microphone", true}, {"screenShare", false}}}}}})});
  auto after = sent_requests();
  // Skips the two requests from the first half. With a single target the list is left unsorted, so
  // the order camera, microphone, screen share is checked as well.
  EXPECT_EQ(std::vector<std::string>(after.begin() + 2, after.end()),
            (std::vector<std::string>{"unmute-video-please " + a.to_string(),
                                      "unmute-audio-please " + a.to_string(),
                                      "stop-screenshare-please " + a.to_string()}));
}

TEST_F(RemoteControlTest, PermissionUpdatesAndEjections) {
  join(json::object(), kAdmin);
  const auto editable = remote(json::array());
  const auto owner = remote(json::array({"participants"}), true);
  // This id is never added to the state. It is still expected to be updated and ejected, because
  // only participants known to be owners are left out.
  const auto unknown = PeerId::new_random();
  const json update = {{"permissions", {{"canAdmin", json::array()}}}};
  EXPECT_EQ(outcome_text(run(CallManagerEventUpdateRemoteParticipants{
                updates({{editable.to_string(), update},
                         {owner.to_string(), update},
                         {unknown.to_string(), update}})})),
            "ok");
  auto signals = sfu->signals();
  // Both permission updates must travel in one signal, with msgData keyed by peer id. The test
  // stops on any other count, since the lines below index the first entry.
  ASSERT_EQ(signals.size(), 1u);
  EXPECT_EQ(signals[0]["msgStr"], "sig-update-permissions");
  EXPECT_EQ(signals[0]["description"], "participant permissions updates");
  EXPECT_TRUE(signals[0]["msgData"].contains(editable.to_string()));
  EXPECT_TRUE(signals[0]["msgData"].contains(unknown.to_string()));
  EXPECT_FALSE(signals[0]["msgData"].contains(owner.to_string()));

  // The local participant and the owner are in the list but must be passed over without an error.
  // The remaining two are expected in the order given, unknown before editable.
  EXPECT_EQ(outcome_text(
                run(CallManagerEventEjectRemoteParticipants{{local_id, owner, unknown, editable}})),
            "ok");
  // Permission updates went out as signals, which the emitter keeps apart from requests, so this
  // list holds the ejections alone.
  EXPECT_EQ(sent_requests(), (std::vector<std::string>{"eject-please " + unknown.to_string(),
                                                       "eject-please " + editable.to_string()}));
  EXPECT_EQ(failure_labels(), std::set<std::string>{"send remote ejection messages"});

  // Its own permissions: a participants admin that is not an owner may change them.
  EXPECT_EQ(outcome_text(run(CallManagerEventUpdatePermissions{
                core_types::participant_permissions::ParticipantPermissionsUpdate{}})),
            "ok");
  // `signals()` returns a copy, so it has to be fetched again to see the new entry. Even an empty
  // permissions update is expected to send one.
  signals = sfu->signals();
  ASSERT_EQ(signals.size(), 2u);
  EXPECT_EQ(signals[1]["description"], "update permissions");
  EXPECT_TRUE(signals[1]["msgData"].contains(local_id.to_string()));
}

}  // namespace
}  // namespace ploxa::call_manager::events
