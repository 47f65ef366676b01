// The main() of every test program: GoogleTest's own, but for the tests of a suite whose
// SetUpTestSuite failed (the room service not ready, a fixture file not made). GoogleTest
// reports those as skipped, and the skip pattern CTest gets from test discovery then counts
// them as skipped too, so a broken set-up left every entry green while nothing ran. Here each
// of them fails, with the reason, and no skip is reported for it.

#include <gtest/gtest.h>

namespace {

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

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new SuiteSetUpFailureFailsItsTests);
  return RUN_ALL_TESTS();
}
