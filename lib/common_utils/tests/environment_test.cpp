#include "ploxa/common_utils/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace ploxa::common_utils {
namespace {

const char* const kVar = "PLOXA_GATEWAY_URL";

// The Python module reads the environment holding the GIL and then creates the context without
// it: a context creation that read again would race with the program's other threads.
TEST(ProcessEnvironmentTest, ContextCreationKeepsWhatTheHostRead) {
  ::setenv(kVar, "https://127.0.0.1:1/", 1);
  read_process_environment();
  ::setenv(kVar, "https://127.0.0.1:2/", 1);
  ensure_process_environment();
  EXPECT_EQ(process_environment()->gateway_url, "https://127.0.0.1:1/");
  // After the context's end, the next one reads again.
  forget_process_environment();
  ensure_process_environment();
  EXPECT_EQ(process_environment()->gateway_url, "https://127.0.0.1:2/");
  ::setenv(kVar, "", 1);
  read_process_environment();
  EXPECT_EQ(process_environment()->gateway_url, std::nullopt);
  ::unsetenv(kVar);
  read_process_environment();
}

}  // namespace
}  // namespace ploxa::common_utils
