// Small, pure edits and reads of SDP text that webrtcbin leaves to us.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ploxa::webrtc::sdp_edit {

// The lines of a description, without their line ends.
std::vector<std::string> split_lines(std::string_view sdp);
std::string join_lines(const std::vector<std::string>& lines);
// The words of a line, split at runs of spaces.
std::vector<std::string> words(std::string_view text);

// Adds "a=extmap:<id> <uri>" to every m-line of the kind ("audio", "video") that lacks the
// URI, with the lowest id the m-line does not use yet.
std::string add_extmap(std::string_view sdp, std::string_view kind, std::string_view uri);

// Adds "a=extmap:<id> <uri>" to every audio and video m-line that lacks the URI, with one id
// for all of them (an extension read where the bundle's packets merge): the id some m-line
// already gives the URI, else the lowest id no m-line uses.
std::string add_bundle_extmap(std::string_view sdp, std::string_view uri);

// Adds "a=extmap:<id> <uri>" to every m-line of `answer` whose m-line of the same mid in
// `offer` maps the URI, with the offer's id: the answer takes the extension.
std::string answer_extmap(std::string_view answer, std::string_view offer, std::string_view uri);

// The id an m-line (by mid) maps the URI to.
std::optional<int> extmap_id(std::string_view sdp, std::string_view mid, std::string_view uri);

// Adds "a=rtcp-fb:<pt> <type>" for each format of the m-lines of `kind` that asks for NACK
// (the media formats, not their repairs), after that line.
std::string add_feedback(std::string_view sdp, std::string_view kind, std::string_view type);

// Whether an "a=rtcp-fb:" line of the m-line of `mid` names the feedback `type` ("goog-remb").
bool has_feedback(std::string_view sdp, std::string_view mid, std::string_view type);

// The formats of the m-line of `mid`, in the order its "m=" line names them: payload type,
// encoding name of its rtpmap ("VP8") and its fmtp parameters in their order.
struct RtpFormat {
  int payload_type = -1;
  std::string name;
  std::vector<std::pair<std::string, std::string>> parameters;
};
std::vector<RtpFormat> rtp_formats(std::string_view sdp, std::string_view mid);

// Connection addresses of every "a=candidate:" line.
std::vector<std::string> candidate_addresses(std::string_view sdp);
bool is_loopback_address(std::string_view address);
// 169.254.0.0/16 or fe80::/10 (any scope suffix).
bool is_link_local_address(std::string_view address);

// Every "a=candidate:" line of the first m-line (BUNDLE carries one transport), unchanged.
std::vector<std::string> candidate_lines(std::string_view sdp);

// The sha-256 fingerprint of the session or its first m-line, upper-case with colons.
std::optional<std::string> sha256_fingerprint(std::string_view sdp);

// The first fingerprint of the session or its first m-line whose hash function we know
// (sha-1, sha-224, sha-256, sha-384, sha-512): the peer chooses which one it sends.
struct Fingerprint {
  std::string algorithm;  // lower-case, "sha-512"
  std::string value;      // upper-case with colons
};
std::optional<Fingerprint> remote_fingerprint(std::string_view sdp);

// One m-line's SSRC announcement, replacing what webrtcbin wrote for it.
struct SsrcAnnouncement {
  std::string mid;
  std::string cname;
  std::string msid;  // "<stream id> <track id>"
  std::vector<std::uint32_t> ssrcs;
  std::vector<std::uint32_t> rtx_ssrcs;  // paired with ssrcs by index; may be empty
  std::vector<std::string> rids;         // simulcast layers; empty without simulcast
};
std::string announce_ssrcs(std::string_view sdp, const SsrcAnnouncement& announcement);

// The stream id the m-line of `mid` names in its msid ("a=msid:<stream> <track>", or the
// same in an "a=ssrc:<ssrc> msid:" line); nothing when it names none.
std::optional<std::string> msid_stream(std::string_view sdp, std::string_view mid);

// The mid of the m-line each "a=ssrc:" line announces its SSRC in.
std::map<std::uint32_t, std::string> ssrc_mids(std::string_view sdp);

// Closed (port 0) and inactive m-lines kept open in the given direction ("sendonly" for the
// SFU's offers, "recvonly" for its answers), port 9 and back in the BUNDLE group: webrtcbin
// cannot bring an inactive m-line back, and the next section may reuse the slot. Nothing flows
// in such a section: it announces no SSRCs.
std::string keep_sections_open(std::string_view sdp, std::string_view direction);

// Announces simulcast layers in the m-line of `mid`: "a=rid:<rid> send" per layer and
// "a=simulcast:send <rid>;<rid>...", replacing any rid and simulcast lines it had.
std::string add_rids(std::string_view sdp, std::string_view mid,
                     const std::vector<std::string>& rids);

// Replaces the ice-ufrag and ice-pwd lines everywhere.
std::string replace_ice_credentials(std::string_view sdp, std::string_view ufrag,
                                    std::string_view pwd);

}  // namespace ploxa::webrtc::sdp_edit
