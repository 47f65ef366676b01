// The signals the call manager sends through the SFU emitter (emitters.h), apart from
// collaborators.h: only the handlers that send one parse the signalling client's records.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "ploxa/soup/signalling/signal.h"

namespace ploxa::call_manager {

// A signal the call manager sends: one of the signalling client's signal records, which that
// client writes in its wire form. "join-for-sig" is not among them: it carries the call's
// authorisation, and only the signalling client's own join writes it. A "sig-ks-row" carries
// its metrics row as free-form JSON.
struct Signal {
  std::variant<soup::signalling::SigAck, soup::signalling::SigPresence, soup::signalling::SigBye,
               soup::signalling::SigUpdatePermissions, soup::signalling::SigKsRow,
               soup::signalling::SigLogs>
      value;

  // Its "msgStr".
  std::string_view name() const;
  std::string debug_string() const { return "Signal(" + std::string(name()) + ")"; }
  soup::signalling::Signal to_signalling() &&;
};

}  // namespace ploxa::call_manager
