/*
 * Checks what the completion of a consumer pause or resume request writes to the error log for a
 * given signalling result. Each case installs a log recorder, hands one result to a new completion
 * and compares the recorded error messages. Answers without an error, or with a null one, must log
 * nothing. Refusals, signalling failures and unreadable answers must each log one message that
 * names the action.
 */
#include "ploxa/soup/media/sfu_waiters.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ploxa/testing/runtime_test_support.h"

namespace ploxa::soup::media {
namespace {

using common_utils::errors::fail;
using core_types::signalling::SignallingError;
using signalling::SoupResponseResult;

struct Captured {
  std::shared_ptr<common_utils::testing::LogRecorder> logs =
      common_utils::testing::LogRecorder::install();
  // Unsets the global subscriber, so the recorder gets no log lines after its case ends.
  ~Captured() { common_utils::log::set_subscriber(nullptr); }
  // Keeps Error records only, so lines at other levels don't affect the comparison.
  std::vector<std::string> errors() const {
    std::vector<std::string> out;
    for (const auto& record : logs->records()) {
      if (record.level == common_utils::log::Level::Error) out.push_back(record.message);
    }
    return out;
  }
};

TEST(ConsumerRequestCompletionTest, LogsOnlyFailures) {
  const auto timeout = SignallingError::response_receive_timeout();
  struct Case {
    const char* label;
    ConsumerRequest request;
    SoupResponseResult result;
    std::vector<std::string> logged;
  };
  std::vector<Case> cases;
  cases.push_back({"answer without error",
                   ConsumerRequest::Pause,
                   signalling::SoupResponse{nlohmann::json::object()},
                   {}});
  cases.push_back(
      {"null error", ConsumerRequest::Resume, signalling::SoupResponse{{{"error", nullptr}}}, {}});
  // The refusal is logged in the diagnostic JSON form, which shows its kind: the text "gone"
  // prints as String("gone"), and 3 in the next row as Number(3).
  cases.push_back({"refused",
                   ConsumerRequest::Pause,
                   signalling::SoupResponse{{{"error", "gone"}}},
                   {R"(Failed to pause consumer server-side: String("gone"))"}});
  cases.push_back({"refused resume",
                   ConsumerRequest::Resume,
                   signalling::SoupResponse{{{"error", 3}}},
                   {"Failed to resume consumer server-side: Number(3)"}});
  cases.push_back({"signalling failure",
                   ConsumerRequest::Pause,
                   fail(timeout),
                   {"Got signalling error when pausing consumer: " + timeout.debug_string()}});
  // Not const, because each row's result is moved into the completion.
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    Captured captured;
    std::move(*consumer_request_completion(c.request, core_types::PeerId::new_random()))
        .on_result(std::move(c.result));
    EXPECT_EQ(captured.errors(), c.logged);
  }
  Captured captured;
  // An array can't be read as the answer record, so this takes the deserialization path. Only the
  // message's prefix is compared, leaving the error's detail free to vary.
  std::move(*consumer_request_completion(ConsumerRequest::Resume, {}))
      .on_result(signalling::SoupResponse{nlohmann::json::array({1, 2})});
  ASSERT_EQ(captured.errors().size(), 1u);
  EXPECT_TRUE(captured.errors()[0].starts_with(
      "Got response deserialization error when resuming consumer: "))
      << captured.errors()[0];
}

}  // namespace
}  // namespace ploxa::soup::media
