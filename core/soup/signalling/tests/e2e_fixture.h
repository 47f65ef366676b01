// A signalling client joined to a room of the local room service, with short time limits.
#pragma once

#include <cstdlib>
#include <memory>

#include "ploxa/common_utils/environment.h"
#include "ploxa/common_utils/url/about_client.h"
#include "ploxa/soup/testing/harness.h"
#include "ploxa/soup/testing/room_service.h"

namespace ploxa::soup::signalling::testing {

namespace mpsc = common_utils::runtime::mpsc;

// Runs each test against a room service process shared by its suite, with a client, call manager
// and room of its own. The room is named after the test, so requests keyed by room concern that
// test alone. `join` looks the worker up and opens the connection; `control` then makes the
// service misbehave or report, while `pushes_` and `events_` collect what the client posts.
class SignallingE2eTest : public RuntimeFixture {
 protected:
  static void SetUpTestSuite() {
    service_ = new RoomServiceProcess();
    // Read when the TLS contexts are first built, which is after this.
    setenv("SSL_CERT_FILE", service_->ca_file().c_str(), 1);
    // Comes after `setenv`, so that the environment it reads already holds the certificate path.
    ploxa::common_utils::read_process_environment();
    // What the execution context installs; the lookups send it as a header.
    common_utils::url::install_about_client(
        common_utils::url::AboutClient{"ploxa-python", "0.29.1", {}, {}, {}});
  }
  static void TearDownTestSuite() {
    delete service_;
    // A later suite that inherits this fixture starts a process of its own.
    service_ = nullptr;
  }

  SignallingE2eTest() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    room_name_ = std::string(info->name());
    for (auto& c : room_name_) {
      // Keeps the name usable in a URL path: a test called `A_b` would get the room `A-b`. The
      // cast is needed because `isalnum` is undefined for negative `char` values.
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
    }
    room_key_ = "localhost/" + room_name_;
    create_signalling({});
  }

  // (Re)creates the client, with `adjust` applied to the tests' options.
  void create_signalling(const std::function<void(SignallingOptions&)>& adjust) {
    SignallingOptions options;
    options.timings.stale_after = 600ms;
    options.timings.retry_pause = 100ms;
    options.timings.first_ack_timeout = 500ms;
    options.timings.sig_ack_period = 150ms;
    options.timings.presence_period = 300ms;
    // The time-out test depends on this value: it delays an answer by 900 ms and expects to wait
    // at least 450 ms.
    options.timings.request_timeout = 500ms;
    options.timings.move_lookup_attempts = 5;
    options.environment.staging_gateway = service_->origin();
    options.room_lookup = lookup_;
    options.about_client = {"ploxa-python", "0.29.1", std::nullopt, std::nullopt, std::nullopt};
    // Applied last, so a derived fixture can override any option set above.
    if (adjust) adjust(options);
    // Replaces the earlier client without disconnecting it, and the destructor leaves only through
    // the latest one, so a joined call must be left before this is called again.
    signalling_.emplace(SoupSignalling::create(nullptr, nullptr, std::move(options)));
    auto [push_sender, pushes] = mpsc::unbounded_channel<TopLevelSoupMessage>();
    auto [event_sender, events] = mpsc::unbounded_channel<SignallingEvent>();
    pushes_.emplace(std::move(pushes));
    events_.emplace(std::move(events));
    signalling().task_queue()->post(
        SoupActionSetTopLevelSoupMessageHandler{{}, std::move(push_sender)});
    signalling().task_queue()->post(
        SoupActionAddSignallingEventSubscriber{{}, std::move(event_sender)});
  }

  ~SignallingE2eTest() override {
    // Runs after a derived fixture's own members are destroyed, and again for tests that have
    // already left, so `disconnect` must cope with both.
    if (signalling_) run(signalling().disconnect());
  }

  SoupSignalling& signalling() { return *signalling_; }

  common_utils::url::UrlParameters room() {
    auto params = common_utils::url::process_url(service_->origin() + "/" + room_name_ +
                                                 "?bypassRegionDetection=true");
    return *params;
  }

  core_types::room::RoomInfo lookup_room() {
    auto outcome =
        run(lookup_->retry_lookup_room(std::nullopt, room(), std::nullopt, call_manager_->id(), 3));
    EXPECT_TRUE(outcome.ok()) << outcome.error().diagnostic;
    // `EXPECT_TRUE` does not stop the test, so a failed lookup goes on with an empty `RoomInfo`.
    return outcome.ok() ? std::move(outcome).value() : core_types::room::RoomInfo{};
  }

  SendResult join() {
    // Uses `lookup_` directly, so a lookup set through `options.room_lookup` plays no part in this
    // first join.
    auto info = lookup_room();
    return run(signalling().open(OpenParameters{info.worker, room(), std::nullopt, call_manager_},
                                 MeetingString{"localhost", room_name_}, info.sig_authz),
               10s);
  }

  nlohmann::json control(const std::string& method,
                         nlohmann::json params = nlohmann::json::object()) {
    return service_->request(method, std::move(params));
  }
  // The frames the service received in this room, as {"binary", "message"} objects.
  std::vector<nlohmann::json> frames() {
    auto all = control("frames", {{"room", room_key_}});
    return {all.begin(), all.end()};
  }
  std::vector<nlohmann::json> frames_named(const std::string& msg_str) {
    std::vector<nlohmann::json> out;
    for (auto& f : frames()) {
      // A message without `msgStr` counts as having an empty one. The service's order is kept, so
      // `back()` is the last match.
      if (f["message"].value("msgStr", "") == msg_str) out.push_back(f);
    }
    return out;
  }

  std::optional<SignallingEvent> next_event(std::chrono::milliseconds limit = 5s) {
    // Takes one event off the queue; `nullopt` means none came within the limit, which tests use
    // to show that the client stayed silent.
    return next(*events_, limit);
  }

  static inline RoomServiceProcess* service_ = nullptr;
  std::string room_name_;
  std::string room_key_;
  std::shared_ptr<FakeCallManager> call_manager_ = std::make_shared<FakeCallManager>();
  std::shared_ptr<HttpRoomLookup> lookup_ = std::make_shared<HttpRoomLookup>();
  // Declared after the call manager and the lookup, so it is destroyed before them.
  std::optional<SoupSignalling> signalling_;
  std::optional<mpsc::UnboundedReceiver<TopLevelSoupMessage>> pushes_;
  std::optional<mpsc::UnboundedReceiver<SignallingEvent>> events_;
};

}  // namespace ploxa::soup::signalling::testing
