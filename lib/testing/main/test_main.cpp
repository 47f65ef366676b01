// The main() of every test program: GoogleTest's own, with two changes to what CTest is shown.
//
// The tests of a suite whose SetUpTestSuite failed (the room service not ready, a fixture file
// not made) fail. GoogleTest reports them as skipped, and the skip pattern CTest gets from test
// discovery then counts them as skipped too, so a broken set-up left every entry green while
// nothing ran. Here each of them fails, with the reason, and no skip is reported for it.
//
// A test program started by another test (a row run alone in a child) prints its results in
// its own words. That pattern matches "[  SKIPPED ]" anywhere in an entry's output and wins
// over a failing exit status, so a child's skip line, printed through its parent, made the
// parent's failure a skip.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Set by the first test program for every process it starts.
constexpr char kParentVariable[] = "PLOXA_TEST_PARENT";

class SuiteSetUpFailureFailsItsTests : public ::testing::EmptyTestEventListener {
  // Before the printer's: the end of a test reaches the listeners in the reverse order.
  void OnTestEnd(const ::testing::TestInfo& test) override {
    const auto* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
    if (test.result()->Skipped() && suite != nullptr && suite->ad_hoc_test_result().Failed()) {
      ADD_FAILURE() << "not run: the set-up of " << test.test_suite_name()
                    << " failed (its failure is printed before the test)";
    }
  }
};

// The results of a child, each line starting with "child <pid>:", never in GoogleTest's
// bracketed form.
class ChildResultPrinter : public ::testing::EmptyTestEventListener {
 public:
  ChildResultPrinter() : prefix_("child " + std::to_string(getpid()) + ": ") {}

 private:
  void OnTestStart(const ::testing::TestInfo& test) override { say("run ", test, ""); }

  void OnTestPartResult(const ::testing::TestPartResult& part) override {
    if (part.type() == ::testing::TestPartResult::kSuccess) return;
    std::printf("%s%s:%d: %s\n%s\n", prefix_.c_str(),
                part.file_name() != nullptr ? part.file_name() : "unknown file",
                part.line_number(), part.skipped() ? "skipped" : "failure", part.message());
    std::fflush(stdout);
  }

  void OnTestEnd(const ::testing::TestInfo& test) override {
    const auto* result = test.result();
    const char* outcome = result->Failed() ? "failed " : result->Skipped() ? "skipped " : "ok ";
    say(outcome, test, " (" + std::to_string(result->elapsed_time()) + " ms)");
  }

  void OnTestProgramEnd(const ::testing::UnitTest& run) override {
    std::printf("%s%d passed, %d failed, %d skipped\n", prefix_.c_str(),
                run.successful_test_count(), run.failed_test_count(), run.skipped_test_count());
    std::fflush(stdout);
  }

  void say(const char* what, const ::testing::TestInfo& test, const std::string& after) {
    std::printf("%s%s%s.%s%s\n", prefix_.c_str(), what, test.test_suite_name(), test.name(),
                after.c_str());
    std::fflush(stdout);
  }

  std::string prefix_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
  if (std::getenv(kParentVariable) != nullptr) {
    delete listeners.Release(listeners.default_result_printer());
    listeners.Append(new ChildResultPrinter);
  } else {
    // Before any test starts a thread; every child inherits it.
    setenv(kParentVariable, std::to_string(getpid()).c_str(), 1);
  }
  listeners.Append(new SuiteSetUpFailureFailsItsTests);
  return RUN_ALL_TESTS();
}
