// Reads the spatial and temporal layer counts out of a scalability mode such as "L1T3".
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace ploxa::mediaclient {

// {"spatialLayers", "temporalLayers"}; an invalid mode logs a warning and gives 1 and 1.
[[nodiscard]] nlohmann::json parseScalabilityMode(const std::string& scalabilityMode);

}  // namespace ploxa::mediaclient
