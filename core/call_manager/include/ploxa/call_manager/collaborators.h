// Stand-ins for the records of neighbours that are not built yet.
//
// The signalling client and the SFU message model (signals, SFU requests and answers, the
// server's pushes), the media session manager (its error and metrics snapshot) and the
// telemetry engine own these types. Until they land, the call manager names them here, and
// only here, so that joining the real types is a change of this one header. Each stand-in
// keeps the JSON the real record is read from or written as.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "ploxa/common_utils/errors/result.h"
#include "ploxa/common_utils/timers/clock.h"
#include "ploxa/core_types/signalling.h"

namespace ploxa::call_manager {

using core_types::signalling::SignallingError;

// A signal of the signalling client: its "msgStr" and "msgData".
struct Signal {
  std::string msg_str;
  nlohmann::json msg_data;
  std::string debug_string() const { return "Signal(" + msg_str + ")"; }
};

// An SFU request: its name and "msgData" object.
struct SoupRequest {
  std::string msg_str;
  nlohmann::json msg_data = nlohmann::json::object();
  std::string debug_string() const { return "SoupRequest(" + msg_str + ")"; }
};

// The answer of an SFU request: its "msgData", or the signalling failure.
using SfuResponse = common_utils::errors::Result<nlohmann::json, SignallingError>;

// The media session manager's error.
struct MediasoupManagerError {
  std::string message;
  std::string text() const { return message; }
  std::string diagnostic() const { return "MediasoupManagerError(" + message + ")"; }
  friend bool operator==(const MediasoupManagerError&, const MediasoupManagerError&) = default;
};

// Records carried through the call manager as their JSON until their owners land: server
// pushes and answers (SFU message model, signalling), statistics (telemetry) and snapshots
// (media session manager).
struct JsonRecord {
  nlohmann::json value;
  std::string debug_string() const { return value.dump(); }
  friend bool operator==(const JsonRecord&, const JsonRecord&) = default;
};

}  // namespace ploxa::call_manager
