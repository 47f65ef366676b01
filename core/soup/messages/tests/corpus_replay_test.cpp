// The seed corpus of the SFU message readers, replayed: every input reads or fails with a text,
// and a room-state update that reads from text reads the same from the parsed value.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "read_every_record.h"

namespace ploxa::soup::messages::testing {
namespace {

TEST(SoupMessagesCorpus, EverySeedReadsOrFailsCleanly) {
  std::size_t seeds = 0;
  int accepted = 0;
  for (const auto& file : std::filesystem::directory_iterator(PLOXA_SOUP_MESSAGES_CORPUS)) {
    SCOPED_TRACE(file.path().filename().string());
    std::ifstream in(file.path(), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    int n = read_every_record(buffer.str());
    EXPECT_GE(n, 0);
    accepted += n;
    ++seeds;
  }
  EXPECT_GE(seeds, 12U);
  // The seeds are real messages: most of them read as something.
  EXPECT_GE(accepted, 12);
}

}  // namespace
}  // namespace ploxa::soup::messages::testing
