/*
 * Reads and writes the JSON forms of the token and URL text wrappers, of a worker nested in a move
 * message, and of a server error tagged by its `msgStr` member. Readers take a Cursor, report
 * through a Status, and assign their output only after their checks have passed. Writers are
 * templates over the JSON type, so one body serves whatever types the writer macro asks for. JSON
 * output carries the text as it is, while the debug strings of the wrappers go through redaction
 * first.
 */
#include "ploxa/core_types/soup_types_json.h"

#include <fmt/format.h>

#include "ploxa/common_utils/log/redact.h"
#include "ploxa/wire_json/error.h"

namespace ploxa::core_types {
namespace {

using namespace wire_json;  // NOLINT

// An envelope used for decoding alone: read_meeting_move_worker fills it and moves the inner
// worker out.
struct MeetingMoveWorker {
  WorkerInfo move_meeting;
};
constexpr auto wire_record(Tag<MeetingMoveWorker>) {
  return record<MeetingMoveWorker>("MeetingMove", RecordOptions{false, false},
                                   field<&MeetingMoveWorker::move_meeting>("moveMeeting"));
}

template <class T>
Status read_text_wrapper(Cursor c, T& out) {
  // Reading into a local string means that a failed read leaves the caller's wrapper unchanged.
  std::string text;
  Status s = read(c, text);
  if (s) out = T(std::move(text));
  return s;
}
template <class T, class J>
void write_text_wrapper(const T& v, J& out) {
  out = v.as_str();
}
template <class J>
void write_auth_token(const AuthToken& v, J& out) {
  write_text_wrapper(v, out);
}
template <class J>
void write_meeting_token(const MeetingToken& v, J& out) {
  write_text_wrapper(v, out);
}
template <class J>
void write_proxy_url(const ProxyUrl& v, J& out) {
  write_text_wrapper(v, out);
}

// A present value is wrapped in Some(...) so that the text "None" can't be mistaken for an absent
// one.
std::string debug_opt(const std::optional<std::string>& v) {
  return v ? "Some(" + debug_quote(*v) + ")" : "None";
}

}  // namespace

std::string WorkerInfo::debug_string() const {
  return fmt::format(
      "WorkerInfo {{ dns_name: {}, worker_id: {}, group: {}, env: {}, wss_uri: {}, "
      "sig_group_ts: {} }}",
      debug_opt(dns_name), debug_quote(worker_id), debug_opt(group), debug_opt(env),
      debug_quote(wss_uri), sig_group_ts ? fmt::format("Some({})", *sig_group_ts) : "None");
}

// Redaction runs before quoting, so the debug text is built from the redacted token and not from
// text_ itself.
std::string AuthToken::debug_string() const {
  return "AuthToken(" + debug_quote(common_utils::log::redact_token(text_)) + ")";
}
std::string MeetingToken::debug_string() const {
  return "MeetingToken(" + debug_quote(common_utils::log::redact_token(text_)) + ")";
}
std::string ProxyUrl::debug_string() const {
  return "ProxyUrl(" + debug_quote(common_utils::log::redact_url_userinfo(text_)) + ")";
}

Status wire_read(Tag<AuthToken>, Cursor c, AuthToken& out) {
  return read_text_wrapper(c, out);
}
PLOXA_CORE_TYPES_WIRE_WRITERS(AuthToken, write_auth_token)
Status wire_read(Tag<MeetingToken>, Cursor c, MeetingToken& out) {
  return read_text_wrapper(c, out);
}
PLOXA_CORE_TYPES_WIRE_WRITERS(MeetingToken, write_meeting_token)
Status wire_read(Tag<ProxyUrl>, Cursor c, ProxyUrl& out) {
  return read_text_wrapper(c, out);
}
PLOXA_CORE_TYPES_WIRE_WRITERS(ProxyUrl, write_proxy_url)

Status read_meeting_move_worker(Cursor c, WorkerInfo& out) {
  // The worker sits one level down, under `moveMeeting`, so the whole envelope must decode before
  // `out` is replaced.
  MeetingMoveWorker move;
  Status s = read(c, move);
  if (s) out = std::move(move.move_meeting);
  return s;
}

}  // namespace ploxa::core_types

namespace ploxa::core_types::signalling {
namespace {

using namespace wire_json;  // NOLINT

Status read_tag(Cursor c) {
  if (!c.node().is_string()) return c.invalid_type("variant identifier");
  if (c.node().as_string() != "error-meeting") {
    return c.custom(
        fmt::format("unknown variant `{}`, expected `error-meeting`", c.node().as_string()));
  }
  return {};
}

// The tag is found and checked before `error` is looked up. So {"msgStr": "x"} is reported as an
// unknown variant, not as a missing `error`. A repeat of either key is refused, and other keys are
// passed over.
Status read_object(Cursor c, ServerError& out) {
  const Node& node = c.node();
  const Node* tag = nullptr;
  for (std::size_t i = 0; i < node.size(); ++i) {
    if (node.keys()[i] != "msgStr") continue;
    if (tag != nullptr) return c.custom("duplicate field `msgStr`");
    tag = &node.items()[i];
  }
  if (tag == nullptr) return c.custom("missing field `msgStr`");
  if (Status s = read_tag(c.child(*tag)); !s) return s;
  const Node* error = nullptr;
  for (std::size_t i = 0; i < node.size(); ++i) {
    if (node.keys()[i] != "error") continue;
    if (error != nullptr) return c.custom("duplicate field `error`");
    error = &node.items()[i];
  }
  if (error == nullptr) return c.custom("missing field `error`");
  // The payload is kept as JSON of whatever kind it has. An explicit null counts as present,
  // because the check above is on the node pointer and not on the value.
  out.error = error->to_json();
  return {};
}

// The positional form is the tag followed by the payload, as in ["error-meeting", 5].
Status read_array(Cursor c, ServerError& out) {
  const Node& node = c.node();
  if (node.size() == 0) return c.custom("missing field `msgStr`");
  if (Status s = read_tag(c.child(node.items()[0])); !s) return s;
  // The reported length leaves out the tag: ["error-meeting"] gives 0 and ["error-meeting", 1, 2]
  // gives 2.
  if (node.size() != 2) {
    return c.invalid_length(node.size() - 1,
                            "struct variant ServerError::ErrorMeeting with 1 element");
  }
  out.error = node.items()[1].to_json();
  return {};
}

// Output is in the object form, so an error that was read from an array is written back as an
// object.
template <class J>
void write_server_error(const ServerError& v, J& out) {
  out = J::object();
  out["msgStr"] = "error-meeting";
  out["error"] = J(v.error);
}

}  // namespace

Status wire_read(Tag<ServerError>, Cursor c, ServerError& out) {
  if (c.node().is_object()) return read_object(c, out);
  if (c.node().is_array()) return read_array(c, out);
  return c.invalid_type("internally tagged enum ServerError");
}
PLOXA_CORE_TYPES_WIRE_WRITERS(ServerError, write_server_error)

}  // namespace ploxa::core_types::signalling
