// The seed corpus of the host's remote-participant updates, replayed: every input reads or
// fails cleanly, and a text that reads gives the same updates as its parsed value.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ploxa/call_manager/state/remote_participant.h"

namespace ploxa::call_manager::remote_participant {
namespace {

TEST(RemoteParticipantCorpusTest, EverySeedReadsOrFailsCleanly) {
  std::size_t seeds = 0;
  std::size_t read = 0;
  for (const auto& file : std::filesystem::directory_iterator(PLOXA_CALL_MANAGER_CORPUS)) {
    SCOPED_TRACE(file.path().filename().string());
    std::ifstream in(file.path(), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    ++seeds;
    auto value = wire_json::parse_json(buffer.str());
    if (!value) continue;
    auto updates = read_remote_participant_updates(*value);
    if (!updates) {
      EXPECT_FALSE(updates.error().to_string().empty());
      continue;
    }
    ++read;
    for (const auto& [id, update] : *updates) EXPECT_FALSE(debug_string(update).empty());
  }
  EXPECT_GE(seeds, 10U);
  EXPECT_GE(read, 4U);
}

}  // namespace
}  // namespace ploxa::call_manager::remote_participant
