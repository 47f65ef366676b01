// The SFU emitter of the call manager's tests: it keeps the call-manager slot, every signal in
// the signalling client's wire form and every request in its wire JSON with the way to answer
// it, or to report it sent, for the test to run when it chooses. Any thread; `request(n)` waits
// for the n-th request with a deadline.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ploxa/call_manager/actor/call_manager.h"
#include "ploxa/call_manager/state/state.h"
#include "ploxa/testing/runtime_test_support.h"

namespace ploxa::call_manager::testing {

class RecordingSfuEmitter final : public ExternalSfuEmitter {
 public:
  using SentResult = common_utils::errors::Result<void, SignallingError>;
  struct Sent {
    nlohmann::json request;  // {"msgData": ..., "msgStr": ...}
    std::optional<common_utils::timers::Duration> timeout;
    std::shared_ptr<UniqueFunction<void(SfuResponse)>> answer;  // null: nobody waits
    std::shared_ptr<UniqueFunction<void(SentResult)>> on_sent;  // set when only sending is heard
    std::string failure_label;  // what a failure of an unanswered request is logged as
  };

  void set_call_manager(std::weak_ptr<CallManager> call_manager) override {
    std::lock_guard lock(mutex_);
    slot_ = std::move(call_manager);
  }
  // Kept in the signalling client's wire form, with the description beside it.
  void send_signal(Signal signal, std::string description, core_types::PeerId) override {
    auto written = soup::signalling::write_signal(std::move(signal).to_signalling());
    ASSERT_TRUE(written);
    nlohmann::json sent = std::move(written).value();
    sent["description"] = std::move(description);
    std::lock_guard lock(mutex_);
    signals_.push_back(std::move(sent));
  }
  void send_and_log_failure(std::string label, SoupRequest request) override {
    add({soup::messages::to_json(request), {}, nullptr, nullptr, std::move(label)});
  }
  void send_with_response(SoupRequest request,
                          std::optional<common_utils::timers::Duration> timeout,
                          UniqueFunction<void(SfuResponse)> on_answer) override {
    add({soup::messages::to_json(request), timeout,
         std::make_shared<UniqueFunction<void(SfuResponse)>>(std::move(on_answer)), nullptr, ""});
  }
  void send_and_wait_sent(SoupRequest request, UniqueFunction<void(SentResult)> on_sent) override {
    add({soup::messages::to_json(request),
         {},
         nullptr,
         std::make_shared<UniqueFunction<void(SentResult)>>(std::move(on_sent)),
         ""});
  }

  // Waits for the n-th request (0-based); nullopt after the limit.
  std::optional<Sent> request(std::size_t n) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, common_utils::testing::kLimit, [&] { return sent_.size() > n; })) {
      return std::nullopt;
    }
    return sent_[n];
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return sent_.size();
  }
  // The wire JSON of every request so far, and their "msgStr" names.
  std::vector<nlohmann::json> requests() {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::json> out;
    for (const auto& s : sent_) out.push_back(s.request);
    return out;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& r : requests()) out.push_back(r.at("msgStr").get<std::string>());
    return out;
  }
  std::vector<nlohmann::json> signals() {
    std::lock_guard lock(mutex_);
    return signals_;
  }
  std::shared_ptr<CallManager> call_manager() {
    std::lock_guard lock(mutex_);
    return slot_.lock();
  }

 private:
  void add(Sent sent) {
    std::lock_guard lock(mutex_);
    sent_.push_back(std::move(sent));
    changed_.notify_all();
  }

  std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  std::weak_ptr<CallManager> slot_;
  std::vector<Sent> sent_;
  std::vector<nlohmann::json> signals_;
};

}  // namespace ploxa::call_manager::testing
