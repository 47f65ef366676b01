// Checks the library's logging macros and Logger, then version and start-up, the error types and
// the parsing of scalability modes. MSC_CLASS has to be defined before the headers are included:
// it supplies the class part of the prefix, and the function name follows it, as in
// "Transport::logAll()". Level and handler are static in Logger and shared by all tests, so most
// tests work through a local CaptureLog, and those that set them by hand reset them at the end.
#define MSC_CLASS "Transport"

#include <elf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <string>
#include <thread>
#include <vector>

#include "capture_log.h"
#include "ploxa/mediaclient/mediasoupclient.h"
#include "ploxa/mediaclient/scalability_mode.h"

namespace ploxa::mediaclient {
namespace {

using testing::CaptureLog;
using LogLevel = Logger::LogLevel;

// One line per macro. The function's name is part of the expected texts, and the error line also
// proves that arguments are formatted.
void logAll() {
  MSC_ERROR("e %d", 1);
  MSC_WARN("w");
  MSC_DEBUG("d");
}

// Named so that the logged prefix reads "Transport::GetStats()", which a test below compares
// literally.
void GetStats() {
  MSC_THROW_INVALID_STATE_ERROR("Transport closed");
}

// Each row lists the full output for a level, so an extra line fails as much as a missing one.
// LOG_DEBUG is the row with all three lines, and LOG_TRACE expects the same two as LOG_WARN.
TEST(LoggerTest, LevelsGateLines) {
  const struct {
    LogLevel level;
    std::vector<std::string> lines;
  } rows[] = {
      {LogLevel::LOG_NONE, {}},
      {LogLevel::LOG_ERROR, {"[ERROR] Transport::logAll() | e 1"}},
      {LogLevel::LOG_WARN, {"[ERROR] Transport::logAll() | e 1", "[WARN] Transport::logAll() | w"}},
      {LogLevel::LOG_DEBUG,
       {"[ERROR] Transport::logAll() | e 1", "[WARN] Transport::logAll() | w",
        "[DEBUG] Transport::logAll() | d"}},
      {LogLevel::LOG_TRACE,
       {"[ERROR] Transport::logAll() | e 1", "[WARN] Transport::logAll() | w"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.level));
    CaptureLog log(row.level);
    logAll();
    std::vector<std::string> texts;
    for (const auto& line : log.lines()) texts.push_back(line.text);
    EXPECT_EQ(texts, row.lines);
  }
}

TEST(LoggerTest, WithoutHandlerNothingIsDeliveredButErrorsAreThrown) {
  Logger::SetLogLevel(LogLevel::LOG_DEBUG);
  // The level alone would allow errors, but with no handler installed Enabled still says no.
  // Throwing does not depend on logging, so the exception comes all the same.
  EXPECT_FALSE(Logger::Enabled(LogLevel::LOG_ERROR));
  EXPECT_THROW(GetStats(), MediaSoupClientInvalidStateError);
  Logger::SetLogLevel(LogLevel::LOG_NONE);
}

// The macro logs before it throws, and the line names the exception type. The level is LOG_WARN,
// which lets the error line through.
TEST(LoggerTest, ThrowWritesOneErrorLineFirst) {
  CaptureLog log(LogLevel::LOG_WARN);
  try {
    GetStats();
    FAIL();
  } catch (const MediaSoupClientError& e) {
    EXPECT_STREQ(e.what(), "Transport closed");
  }
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, LogLevel::LOG_ERROR);
  EXPECT_EQ(lines[0].text,
            "[ERROR] Transport::GetStats() | throwing MediaSoupClientInvalidStateError: "
            "Transport closed");
}

TEST(LoggerTest, LongLinesAndMessagesAreCut) {
  CaptureLog log;
  const std::string big(60000, 'x');
  MSC_DEBUG("%s", big.c_str());
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string prefix = "[DEBUG] Transport::TestBody() | ";
  // One place in the buffer goes to the terminating zero. The "len" field keeps the uncut length:
  // 32 characters of prefix plus 60000 make 60032. "TestBody" is the method GoogleTest puts a
  // test's code in.
  EXPECT_EQ(lines[0].text.size(), Logger::bufferSize - 1);
  EXPECT_EQ(lines[0].len, prefix.size() + big.size());

  try {
    MSC_THROW_TYPE_ERROR("%s", big.c_str());
  } catch (const MediaSoupClientTypeError& e) {
    EXPECT_EQ(std::string(e.what()).size(), Logger::throwBufferSize - 1);
  }
}

// Every thread of the process paid some 248 KB of the library's thread-local buffers.
TEST(LoggerTest, ThreadsCarryNoLineBuffers) {
  // The library's own thread-locals, read from the program's symbol table: the engine it now
  // links keeps thread-local generators of its own, which are no line buffers.
  std::ifstream file("/proc/self/exe", std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_GT(image.size(), sizeof(Elf64_Ehdr));
  // The file is read as 64-bit ELF: the header gives the offset of the section table, and each
  // section header gives offset and size of its content.
  const auto* header = reinterpret_cast<const Elf64_Ehdr*>(image.data());
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(image.data() + header->e_shoff);
  std::size_t threadLocalBytes = 0;
  bool sawSymbols = false;
  for (int i = 0; i < header->e_shnum; ++i) {
    if (sections[i].sh_type != SHT_SYMTAB) continue;
    sawSymbols = true;
    // The symbol table's sh_link is the index of the string table that holds its names.
    const char* names = image.data() + sections[sections[i].sh_link].sh_offset;
    const auto* symbols = reinterpret_cast<const Elf64_Sym*>(image.data() + sections[i].sh_offset);
    for (std::size_t k = 0; k < sections[i].sh_size / sizeof(Elf64_Sym); ++k) {
      if (ELF64_ST_TYPE(symbols[k].st_info) != STT_TLS) continue;
      const std::string name = names + symbols[k].st_name;
      // Mangled C++ names contain the namespace as plain text, so a search is enough to pick out
      // the library's symbols.
      if (name.find("mediaclient") != std::string::npos) threadLocalBytes += symbols[k].st_size;
    }
  }
  // A stripped program has no such table. Without this check the sum would be zero and the test
  // would pass having looked at nothing.
  ASSERT_TRUE(sawSymbols);
  EXPECT_LT(threadLocalBytes, Logger::throwBufferSize);
}

// Lines formatted on two threads at once used to share one buffer and mix.
TEST(LoggerTest, ThreadsDoNotMixTheirLines) {
  CaptureLog log;
  auto spam = [](char c) {
    // Each line is one letter repeated, so a single foreign character gives a mixed line away. Two
    // threads with 300 lines each make the 600 expected below.
    const std::string text(2000, c);
    for (int i = 0; i < 300; ++i) MSC_DEBUG("%s", text.c_str());
  };
  std::thread a(spam, 'a');
  std::thread b(spam, 'b');
  a.join();
  b.join();
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 600u);
  for (const auto& line : lines) {
    const std::string body = line.text.substr(line.text.find("| ") + 2);
    ASSERT_EQ(body, std::string(2000, body[0]));
  }
}

// Each installation leaked a new handler (every context creation paid one).
TEST(LoggerTest, SetDefaultHandlerTwiceKeepsOneHandler) {
  Logger::SetDefaultHandler();
  // The pointers are compared, so a second handler is noticed even if it behaves the same.
  auto* first = Logger::handler.load();
  Logger::SetDefaultHandler();
  EXPECT_EQ(Logger::handler.load(), first);
  EXPECT_NE(first, nullptr);
  // Removes the handler again, since it would otherwise stay installed for the tests that follow.
  Logger::SetHandler(nullptr);
}

TEST(FrameTest, VersionAndInitialize) {
  EXPECT_EQ(Version(), "3.4.0");
  CaptureLog log;
  Initialize();
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "[DEBUG] mediasoupclient::Initialize() | mediasoupclient v3.4.0");
  Cleanup();
}

TEST(FrameTest, ErrorTypesShareTheBase) {
  EXPECT_THROW(throw MediaSoupClientUnsupportedError("x"), MediaSoupClientError);
  EXPECT_THROW(throw MediaSoupClientTypeError("x"), std::runtime_error);
}

// The regex engine recursed once per character: a mode of some 26 KB overflowed the stack.
TEST(ScalabilityModeTest, LongModeIsReadWithoutRecursion) {
  // The counts are read from the front and the million characters after them are accepted as a
  // tail, so the result is that of plain "L1T3".
  EXPECT_EQ(parseScalabilityMode("L1T3" + std::string(1'000'000, '_')),
            (nlohmann::json{{"spatialLayers", 1}, {"temporalLayers", 3}}));
}

// A count is one or two digits and does not start with 0. "L1T100" gives 10, with the last 0 taken
// as tail, while "L100T1" fails because a T must follow the second digit. A line break in the tail
// is refused too. A mode that does not match yields 1 and 1 with a warning.
TEST(ScalabilityModeTest, LayerCounts) {
  const struct {
    std::string mode;
    int spatial;
    int temporal;
    bool warns;
  } rows[] = {
      {"L1T3", 1, 3, false},     {"S3T3", 3, 3, false},  {"L99T99", 99, 99, false},
      {"L3T3_KEY", 3, 3, false}, {"S2T3h", 2, 3, false}, {"L10T2", 10, 2, false},
      {"L1T100", 1, 10, false},  {"L0T1", 1, 1, true},   {"L100T1", 1, 1, true},
      {"L123T1", 1, 1, true},    {"LT1", 1, 1, true},    {"L1", 1, 1, true},
      {"l1t1", 1, 1, true},      {"", 1, 1, true},       {"L1T3\n", 1, 1, true},
      {"L1T3\r", 1, 1, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mode);
    CaptureLog log(LogLevel::LOG_WARN);
    const auto result = parseScalabilityMode(row.mode);
    EXPECT_EQ(result,
              (nlohmann::json{{"spatialLayers", row.spatial}, {"temporalLayers", row.temporal}}));
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), row.warns ? 1u : 0u);
    if (row.warns) {
      EXPECT_EQ(
          lines[0].text,
          "[WARN] scalabilityMode::parseScalabilityMode() | invalid scalabilityMode: " + row.mode);
    }
  }
}

}  // namespace
}  // namespace ploxa::mediaclient
