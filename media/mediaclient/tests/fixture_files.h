// Reading fixtures and comparing with golden JSON files. Set PLOXA_UPDATE_GOLDEN=1 to
// rewrite a golden file from the current result (then review the diff).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace ploxa::mediaclient::testing {

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::string sdpFixture(const std::string& name) {
  return readFile(std::filesystem::path(PLOXA_SDP_FIXTURES) / name);
}

inline nlohmann::json jsonFixture(const std::string& name) {
  return nlohmann::json::parse(readFile(std::filesystem::path(PLOXA_MEDIACLIENT_FIXTURES) / name));
}

inline void expectGolden(const nlohmann::json& actual, const std::string& name) {
  const auto path = std::filesystem::path(PLOXA_MEDIACLIENT_FIXTURES) / name;
  if (std::getenv("PLOXA_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(path, std::ios::binary) << actual.dump(2) << "\n";
  }
  const std::string text = readFile(path);
  ASSERT_FALSE(text.empty()) << "missing golden file " << name;
  EXPECT_EQ(actual, nlohmann::json::parse(text)) << actual.dump(2);
}

}  // namespace ploxa::mediaclient::testing
