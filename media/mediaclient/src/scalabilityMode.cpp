// Turns a scalability mode such as "L3T2" into a JSON object with the spatial and temporal layer
// counts, and gives one of each when the text does not match.
#define MSC_CLASS "scalabilityMode"

#include "ploxa/mediaclient/scalabilityMode.h"

#include <exception>
#include <regex>

#include "ploxa/mediaclient/Logger.h"

namespace ploxa::mediaclient {

namespace {

// Both counts run from 1 to 99 without a leading zero: "L10T2_KEY" gives 10 and 2, "L0T1" does not
// match.
const std::regex ScalabilityModeRegex(R"~(^[LS]([1-9]\d{0,1})T([1-9]\d{0,1}).*)~");

}  // namespace

nlohmann::json parseScalabilityMode(const std::string& scalabilityMode) {
  nlohmann::json result = {{"spatialLayers", 1}, {"temporalLayers", 1}};
  std::smatch match;
  if (!std::regex_match(scalabilityMode, match, ScalabilityModeRegex)) {
    MSC_WARN("invalid scalabilityMode: %s", scalabilityMode.c_str());
    return result;
  }
  try {
    result["spatialLayers"] = static_cast<unsigned>(std::stoul(match[1].str()));
    result["temporalLayers"] = static_cast<unsigned>(std::stoul(match[2].str()));
  } catch (const std::exception& e) {
    MSC_WARN("invalid scalabilityMode: %s", e.what());
  }
  return result;
}

}  // namespace ploxa::mediaclient
