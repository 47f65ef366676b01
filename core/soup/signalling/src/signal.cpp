/*
 * Builds the JSON for outgoing signals and the text that logs show for them. write_signal wraps a
 * signal's content in an envelope of msgStr and msgData; the sending code may then add a key
 * inside msgData with augment_soup_msg, or the sender and meeting at the top level with
 * augment_soup_signal. trace_text and debug_string give text for logs, and trace_text first hides
 * tokens and stream keys in a copy.
 */
#include "ploxa/soup/signalling/signal.h"

#include <fmt/format.h>

#include "ploxa/common_utils/errors/diagnostic.h"
#include "ploxa/common_utils/fatal.h"
#include "ploxa/common_utils/log/log_signal_json.h"
#include "ploxa/common_utils/log/redact.h"
#include "ploxa/core_types/id_json.h"
#include "ploxa/core_types/participant_permissions_json.h"
#include "ploxa/core_types/presence/presence_json.h"
#include "ploxa/wire_json/wire_json.h"

namespace ploxa::soup::signalling {

using nlohmann::json;

namespace {

// Inherits the call operator of each lambda passed in, so std::visit picks the one whose parameter
// matches the alternative held. An alternative that no lambda accepts does not compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

json content(const Signal& signal) {
  return std::visit(Overloaded{
                        [](const JoinForSig& s) {
                          return json{
                              {"sfuSwitchover", s.sfu_switchover},
                              {"sfuRequired", s.sfu_required},
                              {"presence", core_types::presence::write_presence(s.presence)},
                              {"sigAuthz", s.sig_authz.as_str()},
                              {"mtgSession", wire_json::to_value(s.mtg_session)},
                              {"aboutClient", s.about_client}};
                        },
                        [](const SigAck& s) {
                          return json{{"lTs", s.l_ts}};
                        },
                        [](const SigPresence& s) {
                          // With no presence, msgData becomes a plain string and not an object, so
                          // such a signal must not go through augment_soup_msg, which ends in
                          // fatal for it.
                          return s.presence ? core_types::presence::write_presence(*s.presence)
                                            : json("sig-disconnect");
                        },
                        [](const SigBye&) { return json::object(); },
                        [](const SigUpdatePermissions& s) {
                          // Starts as an object so that an empty set of updates is written as {}
                          // and not as null.
                          json out = json::object();
                          for (const auto& [peer, update] : s.updates) {
                            out[peer.to_string()] = wire_json::to_value(update);
                          }
                          return out;
                        },
                        [](const SigKsRow& s) { return s.row; },
                        [](const SigLogs& s) { return wire_json::to_value(s.logs); },
                    },
                    signal);
}

// A streaming URL's stream key; anything else is left for the walk below.
void redact_stream_urls(json& value) {
  if (value.is_string()) {
    value = common_utils::log::redact_stream_url(value.get_ref<const std::string&>());
  } else if (value.is_array()) {
    for (auto& element : value) redact_stream_urls(element);
  }
}

// Hides every token ("sigAuthz", the meeting token a recording or live stream carries as
// "joinToken") and the stream keys of RTMP URLs, at any depth.
void redact(json& value) {
  if (value.is_object()) {
    for (auto& [key, member] : value.items()) {
      // The value is replaced whole, whatever its type, and is not walked further. A null stays
      // null, so the log still shows that no token was there.
      if (key == "sigAuthz" || key == "joinToken") {
        if (!member.is_null()) member = "<redacted>";
      } else if (key == "rtmpUrl" || key == "rtmpUrls") {
        redact_stream_urls(member);
      } else {
        redact(member);
      }
    }
  } else if (value.is_array()) {
    for (auto& element : value) redact(element);
  }
}

}  // namespace

std::string_view signal_tag(const Signal& signal) {
  // Picked by the variant's index(), so the order here must be that of the alternatives in Signal.
  // A new alternative needs its tag at the same position, or signals go out under the wrong name.
  static constexpr std::string_view kTags[] = {
      "join-for-sig",           "sig-ack",    "sig-presence", "sig-bye",
      "sig-update-permissions", "sig-ks-row", "sig-logs"};
  return kTags[signal.index()];
}

SignallingResult<json> write_signal(const Signal& signal) {
  try {
    return json{{"msgStr", signal_tag(signal)}, {"msgData", content(signal)}};
  } catch (const json::exception& e) {
    return common_utils::errors::fail(SignallingError::message_serialization_failed(
        core_types::signalling::JsonError{e.what(), e.what()}));
  }
}

std::string debug_string(const Signal& signal) {
  return std::visit(
      Overloaded{
          [](const JoinForSig& s) {
            return common_utils::errors::DebugStruct("JoinForSig")
                .field("sfu_switchover", std::to_string(s.sfu_switchover))
                .bool_field("sfu_required", s.sfu_required)
                .field("presence", core_types::presence::debug_string(s.presence))
                .field("sig_authz", s.sig_authz.debug_string())
                .field("mtg_session", s.mtg_session.id.to_string())
                .field("about_client", s.about_client.dump())
                .finish();
          },
          [](const SigAck& s) { return fmt::format("SigAck {{ l_ts: {} }}", s.l_ts); },
          [](const SigPresence& s) {
            return fmt::format("SigPresence({})",
                               s.presence
                                   ? "Some(" + core_types::presence::debug_string(*s.presence) + ")"
                                   : std::string("None"));
          },
          [](const SigBye&) { return std::string("SigBye"); },
          [](const SigUpdatePermissions& s) {
            // Wraps the update in a Signal again so that content() can build the same JSON that is
            // sent.
            return fmt::format("SigUpdatePermissions({})", content(Signal(s)).dump());
          },
          [](const SigKsRow& s) { return fmt::format("SigKsRow({})", s.row.dump()); },
          [](const SigLogs& s) { return fmt::format("SigLogs({} lines)", s.logs.logs.size()); },
      },
      signal);
}

void augment_soup_msg(json& message, const std::string& key) {
  // contains comes before operator[], which would add a null msgData to the message if the key
  // were missing.
  if (!message.is_object() || !message.contains("msgData") || !message["msgData"].is_object()) {
    common_utils::fatal("augment_soup_msg: \"msgData\" is not an object");
  }
  message["msgData"]["_sendTs"] = key;
}

// These go at the top level, beside msgStr, unlike _sendTs, which goes inside msgData.
void augment_soup_signal(json& message, const std::string& mtg, const std::string& from) {
  message["from"] = from;
  message["mtgStr"] = mtg;
}

std::string trace_text(const json& message) {
  // Redacts a copy, since the caller goes on to send the message with its real tokens.
  json shown = message;
  redact(shown);
  return shown.dump();
}

}  // namespace ploxa::soup::signalling
