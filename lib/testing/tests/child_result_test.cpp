// Run only by scripts.child_skip_is_not_the_parents: a parent test that lets its child's output
// through to its own and then fails, and the child, which skips. CTest must count the parent
// failed, whatever the child printed.

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

extern char** environ;

namespace ploxa::testing {
namespace {

TEST(ChildResultChild, Skips) { GTEST_SKIP() << "the child's own skip"; }

TEST(ChildResultParent, FailsAfterItsChildSkipped) {
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=ChildResultChild.Skips";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid = -1;
  // The child writes to this program's own output, as a test's child often does.
  ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ), 0);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ADD_FAILURE() << "the parent's own failure, after its child skipped";
}

}  // namespace
}  // namespace ploxa::testing
