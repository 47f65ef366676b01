// Test harness of the signalling client: an async runtime, a call manager that answers from
// a local presence and records what it is told, a room lookup over HTTP, and bounded waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ploxa/common_utils/http/get.h"
#include "ploxa/common_utils/http/headers.h"
#include "ploxa/common_utils/runtime/runtime.h"
#include "ploxa/common_utils/timers/task.h"
#include "ploxa/core_types/room_json.h"
#include "ploxa/soup/signalling/signalling.h"
#include "ploxa/testing/runtime_test_support.h"
#include "ploxa/testing/watchdog.h"

namespace ploxa::soup::signalling::testing {

using namespace std::chrono_literals;

inline SoupRequest join_as_new_peer() {
  return messages::request::JoinAsNewPeer{"42e01f", core_types::AuthToken("x")};
}
inline SoupRequest pause_consumer(std::string id = "c") {
  return messages::request::PauseConsumer{std::move(id)};
}
inline SoupRequest resume_consumer(std::string id = "c") {
  return messages::request::ResumeConsumer{std::move(id)};
}

// Everything the call manager was told, and its answers.
class FakeCallManager final : public CallManagerLink {
 public:
  explicit FakeCallManager(core_types::PeerId id = core_types::PeerId::new_random())
      : first_id_(id), presence_(core_types::presence::PresenceData::new_local(id)) {}

  boost::asio::awaitable<std::optional<core_types::PeerId>> get_local_peer_id() override {
    std::lock_guard lock(mutex_);
    if (!answering_) co_return std::nullopt;
    co_return presence_.id;
  }
  boost::asio::awaitable<std::optional<core_types::presence::PresenceData>> get_presence_all_data()
      override {
    std::lock_guard lock(mutex_);
    if (!answering_) co_return std::nullopt;
    co_return presence_;
  }
  void network_status_updated(NetworkEventType event, NetworkConnectionType connection) override {
    record([&] { statuses_.emplace_back(event, connection); });
  }
  void sfu_sig_ack(ServerAck ack, bool) override {
    record([&] {
      presence_.mtg_session = ack.mtg_session;  // as the real handler does
      acks_.push_back(std::move(ack));
    });
  }
  void sfu_sig_presence(ServerPresenceUpdate update) override {
    record([&] { presences_.push_back(std::move(update)); });
  }
  void sfu_participant_count_updated(std::uint32_t full, std::uint32_t, std::uint32_t) override {
    record([&] { counts_.push_back(full); });
  }

  void set_answering(bool on) {
    std::lock_guard lock(mutex_);
    answering_ = on;
  }
  // The id it was made with: the call's.
  core_types::PeerId id() const { return first_id_; }
  // What the call manager's leave does first: the local participant takes the next call's id.
  core_types::PeerId renew_id() {
    std::lock_guard lock(mutex_);
    presence_.id = core_types::PeerId::new_random();
    return presence_.id;
  }

  // Waits until `check` holds over the recorded state; false after `limit`.
  template <class F>
  bool wait_until(F check, std::chrono::milliseconds limit = 3s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return check(*this); });
  }
  std::size_t acks() const { return acks_.size(); }
  std::size_t count_status(NetworkEventType event) const {
    std::size_t n = 0;
    for (const auto& s : statuses_) n += s.first == event;
    return n;
  }
  const std::vector<ServerPresenceUpdate>& presences() const { return presences_; }

 private:
  template <class F>
  void record(F f) {
    std::lock_guard lock(mutex_);
    f();
    changed_.notify_all();
  }

  const core_types::PeerId first_id_;
  std::mutex mutex_;
  std::condition_variable changed_;
  core_types::presence::PresenceData presence_;                               // guarded by mutex_
  bool answering_ = true;                                                     // guarded by mutex_
  std::vector<std::pair<NetworkEventType, NetworkConnectionType>> statuses_;  // guarded
  std::vector<ServerAck> acks_;                                               // guarded
  std::vector<ServerPresenceUpdate> presences_;                               // guarded
  std::vector<std::uint32_t> counts_;                                         // guarded
};

// The room lookup over HTTPS, a few attempts a short pause apart.
class HttpRoomLookup final : public RoomLookup {
 public:
  boost::asio::awaitable<RoomLookupOutcome> retry_lookup_room(
      std::optional<std::string> proxy, common_utils::url::UrlParameters room,
      std::optional<std::string>, std::optional<core_types::PeerId> session_id,
      int attempts) override {
    std::string last = "no attempt";
    for (int i = 0; i < attempts; ++i) {
      if (i > 0) co_await common_utils::timers::sleep(20ms);
      std::vector<common_utils::http::Header> headers;
      headers.push_back(common_utils::http::headers::about_client());
      if (session_id) {
        headers.push_back(common_utils::http::headers::session_id(session_id->to_string()));
      }
      auto answer =
          co_await common_utils::http::get_maybe_proxying<core_types::room::RoomLookupResult>(
              common_utils::url::room_lookup_url(room), std::move(headers), proxy);
      if (!answer) {
        last = answer.error().diagnostic();
        continue;
      }
      if (auto* info = std::get_if<core_types::room::RoomInfo>(&*answer)) co_return *info;
      last = std::get<core_types::room::RoomRefusal>(*answer).error;
    }
    co_return RoomLookupFailure{last};
  }
};

// The process's runtime, current on the test thread for the test body. One per process, as
// in the product: the HTTP client's pooled connections belong to the runtime that made them.
class RuntimeFixture : public ::testing::Test {
 protected:
  RuntimeFixture() : runtime_(shared_runtime()), enter_(runtime_.handle()) {}
  ~RuntimeFixture() override { EXPECT_EQ(common_utils::testing::join_test_threads(), 0u); }

  static common_utils::runtime::Runtime& shared_runtime() {
    static auto* runtime =
        new common_utils::runtime::Runtime(common_utils::runtime::RuntimeOptions{3});
    return *runtime;
  }

  template <class T>
  T run(boost::asio::awaitable<T> task,
        std::chrono::milliseconds limit = ploxa::testing::kWaitLimit) {
    auto bounded = common_utils::timers::platform_independent_timeout(limit, std::move(task));
    auto result = runtime_.handle().block_on(std::move(bounded));
    if (!result) throw std::runtime_error("test step did not complete in time");
    if constexpr (!std::is_void_v<T>) return std::move(*result);
  }
  void run(boost::asio::awaitable<void> task,
           std::chrono::milliseconds limit = ploxa::testing::kWaitLimit) {
    auto result = runtime_.handle().block_on(
        common_utils::timers::platform_independent_timeout(limit, std::move(task)));
    if (!result) throw std::runtime_error("test step did not complete in time");
  }

  template <class T>
  std::optional<T> next(common_utils::runtime::mpsc::UnboundedReceiver<T>& receiver,
                        std::chrono::milliseconds limit = 3s) {
    auto result = runtime_.handle().block_on(
        common_utils::timers::platform_independent_timeout(limit, receiver.recv()));
    if (!result) return std::nullopt;
    return std::move(*result);
  }

  common_utils::runtime::Runtime& runtime_;
  common_utils::runtime::EnterGuard enter_;
};

}  // namespace ploxa::soup::signalling::testing
