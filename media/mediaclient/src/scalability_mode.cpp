// Reads the spatial and temporal layer counts out of a scalability mode and gives them as JSON,
// with one of each for text that does not match.
#define MSC_CLASS "scalabilityMode"

#include "ploxa/mediaclient/scalability_mode.h"

#include <exception>
#include <string>

#include <re2/re2.h>

#include "ploxa/mediaclient/logger.h"

namespace ploxa::mediaclient {

namespace {

// RE2: the mode comes from the SFU and the application; a long one must not exhaust the stack.
const re2::RE2& scalabilityModeRegex() {
  // Built once on first use and never freed, so no destructor runs at exit. Latin1 matches byte by
  // byte, so input need not be valid UTF-8.
  static const auto& re =
      *new re2::RE2(R"~([LS]([1-9]\d?)T([1-9]\d?)[^\r\n]*)~", re2::RE2::Latin1);
  return re;
}

}  // namespace

nlohmann::json parseScalabilityMode(const std::string& scalabilityMode) {
  nlohmann::json result = {{"spatialLayers", 1}, {"temporalLayers", 1}};
  std::string spatial;
  std::string temporal;
  // FullMatch must cover the whole text, so the pattern needs no anchors.
  if (!re2::RE2::FullMatch(scalabilityMode, scalabilityModeRegex(), &spatial, &temporal)) {
    MSC_WARN("invalid scalabilityMode: %s", scalabilityMode.c_str());
    return result;
  }
  try {
    result["spatialLayers"] = static_cast<unsigned>(std::stoul(spatial));
    result["temporalLayers"] = static_cast<unsigned>(std::stoul(temporal));
  } catch (const std::exception& e) {
    MSC_WARN("invalid scalabilityMode: %s", e.what());
  }
  return result;
}

}  // namespace ploxa::mediaclient
