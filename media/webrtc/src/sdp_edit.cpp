/*
 * Queries and edits SDP text by working on it as a list of lines. `split_lines` breaks the text
 * up, `sections` finds the index range of each m-line, and the functions then pick sections by
 * media kind or by mid. Edits put the text together again with `join_lines`, which ends lines with
 * CRLF. The ranges are plain indexes, so edits that insert into or replace parts of the list walk
 * the sections from last to first. No state is kept between calls, and each call parses its input
 * anew.
 */
#include "sdp_edit.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>

#include <fmt/format.h>

namespace ploxa::webrtc::sdp_edit {
namespace {

// Index ranges [begin, end) of the session part and of each m-line section.
struct Sections {
  // Lines before this index apply to the whole session. It equals the line count when there is no
  // m= line.
  std::size_t session_end = 0;
  std::vector<std::pair<std::size_t, std::size_t>> media;
};

Sections sections(const std::vector<std::string>& lines) {
  Sections s;
  s.session_end = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].starts_with("m=")) continue;
    if (s.media.empty())
      s.session_end = i;
    else
      s.media.back().second = i;
    // The end is provisional: the next m= line moves it back, and the last section keeps the end
    // of the text.
    s.media.emplace_back(i, lines.size());
  }
  return s;
}

// Needs a line that starts with "m=". The result is a view into that line, so it must be used
// before the line is changed or moved.
std::string_view media_kind(const std::string& m_line) {
  std::string_view v(m_line);
  v.remove_prefix(2);
  return v.substr(0, v.find(' '));
}

// The first a=mid: value in the range. Callers compare the optional directly with a mid, so a
// section without one matches no mid.
std::optional<std::string> section_mid(const std::vector<std::string>& lines, std::size_t b,
                                       std::size_t e) {
  for (std::size_t i = b; i < e; ++i) {
    if (lines[i].starts_with("a=mid:")) return lines[i].substr(6);
  }
  return std::nullopt;
}

}  // namespace

// Splits at spaces only. Runs of spaces, and those at either end, give no empty words.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    const auto j = std::min(text.find(' ', i), text.size());
    // After trailing spaces i and j both sit at the end, so nothing is added and the loop stops.
    if (j > i) out.emplace_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

// Takes both LF and CRLF line ends and drops empty lines, so a line in the result has at least one
// character.
std::vector<std::string> split_lines(std::string_view sdp) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < sdp.size()) {
    auto end = sdp.find('\n', pos);
    // A last line without a newline still counts.
    if (end == std::string_view::npos) end = sdp.size();
    std::string_view line = sdp.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.emplace_back(line);
    pos = end + 1;
  }
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    out += l;
    out += "\r\n";
  }
  return out;
}

namespace {

// The section's "a=extmap:" lines as (id, uri).
std::vector<std::pair<int, std::string>> section_extmaps(const std::vector<std::string>& lines,
                                                         std::size_t b, std::size_t e) {
  std::vector<std::pair<int, std::string>> out;
  for (std::size_t i = b; i < e; ++i) {
    if (!lines[i].starts_with("a=extmap:")) continue;
    // The 9 is the length of "a=extmap:". For an id such as "3/recvonly", atoi stops at the slash
    // and gives 3.
    const auto w = words(std::string_view(lines[i]).substr(9));
    if (!w.empty()) out.emplace_back(std::atoi(w[0].c_str()), w.size() >= 2 ? w[1] : "");
  }
  return out;
}

// Adds "a=extmap:<id> <uri>" to the section unless it names `uri` already: before its first
// "a=rtpmap:" line, or at its end.
void insert_extmap(std::vector<std::string>& lines, std::size_t b, std::size_t e, int id,
                   std::string_view uri) {
  // This check makes adding an extension repeatable: a second run leaves the section as it is.
  for (const auto& [unused, named] : section_extmaps(lines, b, e)) {
    if (named == uri) return;
  }
  std::size_t insert_at = e;
  for (std::size_t i = b; i < e; ++i) {
    if (lines[i].starts_with("a=rtpmap:")) {
      insert_at = i;
      break;
    }
  }
  lines.insert(lines.begin() + static_cast<long>(insert_at),
               fmt::format("a=extmap:{} {}", id, uri));
}

// Starts at 1 because id 0 is reserved for padding in RTP header extensions. With 1, 2 and 4 used
// the result is 3.
int lowest_free_id(const std::set<int>& used) {
  int id = 1;
  while (used.count(id) != 0) ++id;
  return id;
}

}  // namespace

// Chooses the id for each matching section by itself, so two sections may name the same extension
// under different ids. `add_bundle_extmap` is the variant that uses one id throughout.
std::string add_extmap(std::string_view sdp, std::string_view kind, std::string_view uri) {
  auto lines = split_lines(sdp);
  auto secs = sections(lines);
  // Walk backwards so inserting keeps earlier indexes valid.
  for (auto it = secs.media.rbegin(); it != secs.media.rend(); ++it) {
    auto [b, e] = *it;
    if (media_kind(lines[b]) != kind) continue;
    std::set<int> used;
    for (const auto& [id, unused] : section_extmaps(lines, b, e)) used.insert(id);
    insert_extmap(lines, b, e, lowest_free_id(used), uri);
  }
  return join_lines(lines);
}

// Bundled sections share one transport, where an id must mean the same extension everywhere. So a
// first pass reads the ids of all sections, and only then is one id chosen for the second pass to
// insert.
std::string add_bundle_extmap(std::string_view sdp, std::string_view uri) {
  auto lines = split_lines(sdp);
  auto secs = sections(lines);
  std::set<int> used;
  std::optional<int> given;
  for (auto [b, e] : secs.media) {
    for (const auto& [id, named] : section_extmaps(lines, b, e)) {
      used.insert(id);
      // If some section names the extension already, its id is reused, and the first one found
      // wins.
      if (named == uri && !given) given = id;
    }
  }
  // With ids 1 and 2 in audio and 1 and 3 in video, both sections get 4.
  const int id = given ? *given : lowest_free_id(used);
  for (auto it = secs.media.rbegin(); it != secs.media.rend(); ++it) {
    auto [b, e] = *it;
    const auto kind = media_kind(lines[b]);
    // Header extensions belong to RTP, so sections of other kinds, such as a data channel's, get
    // no line.
    if (kind != "audio" && kind != "video") continue;
    insert_extmap(lines, b, e, id, uri);
  }
  return join_lines(lines);
}

// An answer has to use the offer's id for an extension, so the id is looked up in the offer by mid
// rather than chosen here. Sections without a mid, or whose offered counterpart lacks the
// extension, stay unchanged.
std::string answer_extmap(std::string_view answer, std::string_view offer, std::string_view uri) {
  auto lines = split_lines(answer);
  auto secs = sections(lines);
  for (auto it = secs.media.rbegin(); it != secs.media.rend(); ++it) {
    auto [b, e] = *it;
    const auto mid = section_mid(lines, b, e);
    if (!mid) continue;
    if (const auto id = extmap_id(offer, *mid, uri)) insert_extmap(lines, b, e, *id, uri);
  }
  return join_lines(lines);
}

// The id under which the section with this mid names the extension, or nullopt when the section or
// the extension is not there.
std::optional<int> extmap_id(std::string_view sdp, std::string_view mid, std::string_view uri) {
  auto lines = split_lines(sdp);
  for (auto [b, e] : sections(lines).media) {
    if (section_mid(lines, b, e) != mid) continue;
    for (std::size_t i = b; i < e; ++i) {
      if (!lines[i].starts_with("a=extmap:")) continue;
      const auto w = words(std::string_view(lines[i]).substr(9));
      // "1/sendonly" carries a direction after the id.
      if (w.size() >= 2 && w[1] == uri) return std::atoi(w[0].c_str());
    }
  }
  return std::nullopt;
}

// Adds the feedback type behind each plain nack line of the matching sections, for the same
// payload type. Formats without plain nack get nothing.
std::string add_feedback(std::string_view sdp, std::string_view kind, std::string_view type) {
  const auto lines = split_lines(sdp);
  const auto secs = sections(lines);
  // The loop below copies only m-line sections, so the session lines must be put in first.
  // Building a new list also lets the sections be walked forwards.
  std::vector<std::string> out(lines.begin(), lines.begin() + static_cast<long>(secs.session_end));
  for (auto [b, e] : secs.media) {
    const bool ours = media_kind(lines[b]) == kind;
    for (std::size_t i = b; i < e; ++i) {
      out.push_back(lines[i]);
      if (!ours || !lines[i].starts_with("a=rtcp-fb:")) continue;
      const auto w = words(std::string_view(lines[i]).substr(10));
      // "96 nack" has two words and matches, while "96 nack pli" has three and does not. For type
      // "transport-cc" the added line is "a=rtcp-fb:96 transport-cc".
      if (w.size() == 2 && w[1] == "nack") out.push_back(fmt::format("a=rtcp-fb:{} {}", w[0], type));
    }
  }
  return join_lines(out);
}

bool has_feedback(std::string_view sdp, std::string_view mid, std::string_view type) {
  auto lines = split_lines(sdp);
  for (auto [b, e] : sections(lines).media) {
    if (section_mid(lines, b, e) != mid) continue;
    for (std::size_t i = b; i < e; ++i) {
      if (!lines[i].starts_with("a=rtcp-fb:")) continue;
      const auto w = words(std::string_view(lines[i]).substr(10));
      // Compares only the first word of the feedback, so "nack" is also found in a "nack pli"
      // line.
      if (w.size() >= 2 && w[1] == type) return true;
    }
  }
  return false;
}

// Lists the formats in the order of the m= line, then fills in names and parameters from the
// attribute lines. A format without an rtpmap line stays in the list with an empty name, and an
// unknown mid gives an empty list.
std::vector<RtpFormat> rtp_formats(std::string_view sdp, std::string_view mid) {
  auto lines = split_lines(sdp);
  std::vector<RtpFormat> out;
  for (auto [b, e] : sections(lines).media) {
    if (section_mid(lines, b, e) != mid) continue;
    const auto m = words(lines[b]);
    // Words 0 to 2 are kind, port and protocol.
    for (std::size_t i = 3; i < m.size(); ++i) out.push_back({std::atoi(m[i].c_str()), {}, {}});
    // Returns a pointer into `out`, which is valid because the list no longer grows once the m=
    // line has been read.
    auto find = [&](int pt) -> RtpFormat* {
      for (auto& f : out) {
        if (f.payload_type == pt) return &f;
      }
      return nullptr;
    };
    for (std::size_t i = b; i < e; ++i) {
      const std::string_view line = lines[i];
      const bool rtpmap = line.starts_with("a=rtpmap:");
      if (!rtpmap && !line.starts_with("a=fmtp:")) continue;
      const auto w = words(line.substr(rtpmap ? 9 : 7));
      RtpFormat* f = w.size() >= 2 ? find(std::atoi(w[0].c_str())) : nullptr;
      // Lines for payload types the m= line does not list are ignored, as are lines with nothing
      // after the number.
      if (f == nullptr) continue;
      if (rtpmap) {
        f->name = w[1].substr(0, w[1].find('/'));
        continue;
      }
      // "key=value;key=value", spaces allowed after the semicolons.
      std::string text;
      // Joins the parameter words again without their spaces, starting behind the payload type.
      for (std::size_t k = 1; k < w.size(); ++k) text += w[k];
      std::size_t pos = 0;
      while (pos < text.size()) {
        auto end = text.find(';', pos);
        if (end == std::string::npos) end = text.size();
        const std::string pair = text.substr(pos, end - pos);
        const auto eq = pair.find('=');
        // A piece without "=" is dropped, and only the first "=" splits, so values may contain
        // more of them.
        if (eq != std::string::npos) f->parameters.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
        pos = end + 1;
      }
    }
    break;
  }
  return out;
}

// Reads only the first m-line section, or the whole text when there is none.
std::vector<std::string> candidate_lines(std::string_view sdp) {
  auto lines = split_lines(sdp);
  auto secs = sections(lines);
  std::vector<std::string> out;
  std::size_t b = 0;
  std::size_t e = lines.size();
  if (!secs.media.empty()) std::tie(b, e) = secs.media.front();
  for (std::size_t i = b; i < e; ++i) {
    if (lines[i].starts_with("a=candidate:")) out.push_back(lines[i]);
  }
  return out;
}

// Unlike `candidate_lines`, this covers the whole text, so an address repeated in several sections
// is returned several times.
std::vector<std::string> candidate_addresses(std::string_view sdp) {
  std::vector<std::string> out;
  for (const auto& line : split_lines(sdp)) {
    if (!line.starts_with("a=candidate:")) continue;
    const auto w = words(std::string_view(line).substr(12));
    // The words after the prefix are foundation, component, transport, priority and then address,
    // which makes the address word 4.
    if (w.size() >= 5) out.push_back(w[4]);
  }
  return out;
}

// Compares text and resolves nothing. The "127." prefix covers the whole IPv4 loopback block.
bool is_loopback_address(std::string_view address) {
  return address.starts_with("127.") || address == "::1" || address == "localhost";
}

bool is_link_local_address(std::string_view address) {
  if (address.starts_with("169.254.")) return true;
  // fe80::/10: the first group is fe8x, fe9x, feax or febx.
  const auto group = address.substr(0, address.find(':'));
  // Equal sizes mean there was no colon, which keeps a four-letter host name from being taken for
  // an IPv6 group.
  if (group.size() != 4 || group.size() == address.size()) return false;
  std::string lower(group);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  // The /10 prefix fixes the top two bits of the third hex digit, leaving 8, 9, a and b. Lowering
  // the case first lets one range test cover capitals too.
  return lower.starts_with("fe") && lower[2] >= '8' && lower[2] <= 'b';
}

// Returns the first SHA-256 fingerprint at session or m-line level, or nullopt. The value is put
// in upper case so that fingerprints can be compared as text.
std::optional<std::string> sha256_fingerprint(std::string_view sdp) {
  for (const auto& line : split_lines(sdp)) {
    if (!line.starts_with("a=fingerprint:")) continue;
    const auto w = words(std::string_view(line).substr(14));
    // The line must be exactly a hash name and a value. Malformed lines are skipped and the search
    // goes on.
    if (w.size() != 2) continue;
    std::string algo = w[0];
    std::transform(algo.begin(), algo.end(), algo.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (algo != "sha-256") continue;
    std::string value = w[1];
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    return value;
  }
  return std::nullopt;
}

// Works like `sha256_fingerprint` but takes any hash in `known`. The first usable line in the text
// wins, whatever its hash strength, and the name is returned in lower case with the value.
std::optional<Fingerprint> remote_fingerprint(std::string_view sdp) {
  static constexpr std::string_view known[] = {"sha-1", "sha-224", "sha-256", "sha-384", "sha-512"};
  for (const auto& line : split_lines(sdp)) {
    if (!line.starts_with("a=fingerprint:")) continue;
    const auto w = words(std::string_view(line).substr(14));
    if (w.size() != 2) continue;
    std::string algo = w[0];
    std::transform(algo.begin(), algo.end(), algo.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (std::find(std::begin(known), std::end(known), algo) == std::end(known)) continue;
    std::string value = w[1];
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    return Fingerprint{algo, value};
  }
  return std::nullopt;
}

// Rewrites the stream identity of the section with this mid: old lines are removed, then msid,
// rids, simulcast, SSRC groups and SSRCs are written at its end. Other sections keep their lines.
std::string announce_ssrcs(std::string_view sdp, const SsrcAnnouncement& a) {
  auto lines = split_lines(sdp);
  auto secs = sections(lines);
  for (auto it = secs.media.rbegin(); it != secs.media.rend(); ++it) {
    auto [b, e] = *it;
    if (section_mid(lines, b, e) != a.mid) continue;
    std::vector<std::string> kept(lines.begin() + static_cast<long>(b),
                                  lines.begin() + static_cast<long>(e));
    // Old lines must go first, or the section would announce two sets of streams. The m= line
    // matches none of these prefixes and so stays in front.
    std::erase_if(kept, [](const std::string& l) {
      return l.starts_with("a=ssrc:") || l.starts_with("a=ssrc-group:") ||
             l.starts_with("a=rid:") || l.starts_with("a=simulcast:") || l.starts_with("a=msid:");
    });
    std::vector<std::string> added;
    added.push_back("a=msid:" + a.msid);
    for (const auto& rid : a.rids) added.push_back("a=rid:" + rid + " send");
    if (!a.rids.empty()) {
      std::string list;
      // Rids "h" and "l" give "a=simulcast:send h;l".
      for (const auto& rid : a.rids) list += (list.empty() ? "" : ";") + rid;
      added.push_back("a=simulcast:send " + list);
    }
    for (std::size_t i = 0; i < a.ssrcs.size(); ++i) {
      // The two lists pair up by index, and `rtx_ssrcs` may be the shorter one. An SSRC without a
      // partner gets no FID group.
      if (i < a.rtx_ssrcs.size()) {
        added.push_back(fmt::format("a=ssrc-group:FID {} {}", a.ssrcs[i], a.rtx_ssrcs[i]));
      }
    }
    for (std::size_t i = 0; i < a.ssrcs.size(); ++i) {
      // Visits the media SSRC and then its RTX partner, if any. With ssrcs 10, 20 and rtx_ssrcs
      // 11, lines are written for 10, 11 and 20.
      for (auto ssrc :
           {std::optional<std::uint32_t>(a.ssrcs[i]),
            i < a.rtx_ssrcs.size() ? std::optional<std::uint32_t>(a.rtx_ssrcs[i]) : std::nullopt}) {
        if (!ssrc) continue;
        added.push_back(fmt::format("a=ssrc:{} cname:{}", *ssrc, a.cname));
        added.push_back(fmt::format("a=ssrc:{} msid:{}", *ssrc, a.msid));
      }
    }
    kept.insert(kept.end(), added.begin(), added.end());
    lines.erase(lines.begin() + static_cast<long>(b), lines.begin() + static_cast<long>(e));
    lines.insert(lines.begin() + static_cast<long>(b), kept.begin(), kept.end());
  }
  return join_lines(lines);
}

// The stream id of the section with this mid, taken from the first a=msid: line or a=ssrc: line
// with an msid that has a usable one.
std::optional<std::string> msid_stream(std::string_view sdp, std::string_view mid) {
  auto lines = split_lines(sdp);
  auto secs = sections(lines);
  for (auto [b, e] : secs.media) {
    if (section_mid(lines, b, e) != mid) continue;
    for (std::size_t i = b; i < e; ++i) {
      std::string_view l = lines[i];
      std::size_t at = std::string_view::npos;
      if (l.starts_with("a=msid:")) {
        at = 7;
      } else if (l.starts_with("a=ssrc:") && l.find(" msid:") != std::string_view::npos) {
        at = l.find(" msid:") + 6;
      }
      if (at == std::string_view::npos) continue;
      // When no space follows, the count becomes huge and substr cuts it at the end of the line,
      // so an id without a track part works.
      const auto stream = l.substr(at, l.find(' ', at) - at);
      // "-" stands for no stream, so the search moves on to later lines.
      if (!stream.empty() && stream != "-") return std::string(stream);
    }
  }
  return std::nullopt;
}

// Maps each announced SSRC to the mid of its section. Sections without a mid are left out, and an
// SSRC listed more than once keeps its first mid.
std::map<std::uint32_t, std::string> ssrc_mids(std::string_view sdp) {
  std::map<std::uint32_t, std::string> out;
  auto lines = split_lines(sdp);
  for (auto [b, e] : sections(lines).media) {
    const auto mid = section_mid(lines, b, e);
    if (!mid) continue;
    for (std::size_t i = b; i < e; ++i) {
      std::string_view l = lines[i];
      if (!l.starts_with("a=ssrc:")) continue;
      l.remove_prefix(7);
      std::uint32_t ssrc = 0;
      const auto [end, error] = std::from_chars(l.data(), l.data() + l.size(), ssrc);
      // The number must fit in 32 bits and end at a space or the line's end, so "123abc" is
      // skipped rather than read as 123.
      if (error == std::errc() && end != l.data() && (end == l.data() + l.size() || *end == ' '))
        out.emplace(ssrc, *mid);
    }
  }
  return out;
}

// Reopens sections that were closed with port 0 or set inactive, then makes sure the BUNDLE group
// lists them. Lines are changed in place and none are added or removed, so the ranges stay valid
// in forward order.
std::string keep_sections_open(std::string_view sdp, std::string_view direction) {
  auto lines = split_lines(sdp);
  const auto secs = sections(lines);
  std::vector<std::string> reopened;
  for (auto [b, e] : secs.media) {
    auto w = words(lines[b]);
    const bool closed = w.size() > 1 && w[1] == "0";
    const bool inactive =
        std::find(lines.begin() + static_cast<long>(b), lines.begin() + static_cast<long>(e),
                  "a=inactive") != lines.begin() + static_cast<long>(e);
    // "m=<kind> 0 ..." with a=bundle-only is an open bundled section, not a closed one.
    const bool bundle_only =
        std::find(lines.begin() + static_cast<long>(b), lines.begin() + static_cast<long>(e),
                  "a=bundle-only") != lines.begin() + static_cast<long>(e);
    if (!(closed && !bundle_only) && !inactive) continue;
    if (closed && !bundle_only) {
      // Port 9 is the usual placeholder when ICE supplies the real address. `closed` already
      // proves that w[1] exists.
      w[1] = "9";
      std::string m;
      for (const auto& word : w) m += (m.empty() ? "" : " ") + word;
      lines[b] = m;
    }
    for (std::size_t i = b; i < e; ++i) {
      // Only a=inactive is replaced. A closed section with another direction keeps it.
      if (lines[i] == "a=inactive") lines[i] = "a=" + std::string(direction);
    }
    if (auto mid = section_mid(lines, b, e)) reopened.push_back(*mid);
  }
  // A rejected section is normally left out of the BUNDLE group, so its mid has to be added back.
  // Mids already listed are not repeated.
  for (auto& l : lines) {
    if (!l.starts_with("a=group:BUNDLE")) continue;
    const auto listed = words(l.substr(std::string_view("a=group:BUNDLE").size()));
    for (const auto& mid : reopened) {
      if (std::find(listed.begin(), listed.end(), mid) == listed.end()) l += " " + mid;
    }
  }
  return join_lines(lines);
}

// Replaces the rid and simulcast lines of the section with this mid but leaves its msid and SSRC
// lines, unlike `announce_ssrcs`. An empty list just removes the old lines.
std::string add_rids(std::string_view sdp, std::string_view mid,
                     const std::vector<std::string>& rids) {
  auto lines = split_lines(sdp);
  auto secs = sections(lines);
  for (auto it = secs.media.rbegin(); it != secs.media.rend(); ++it) {
    auto [b, e] = *it;
    if (section_mid(lines, b, e) != mid) continue;
    std::vector<std::string> kept(lines.begin() + static_cast<long>(b),
                                  lines.begin() + static_cast<long>(e));
    std::erase_if(kept, [](const std::string& l) {
      return l.starts_with("a=rid:") || l.starts_with("a=simulcast:");
    });
    std::string list;
    for (const auto& rid : rids) {
      kept.push_back("a=rid:" + rid + " send");
      list += (list.empty() ? "" : ";") + rid;
    }
    if (!rids.empty()) kept.push_back("a=simulcast:send " + list);
    lines.erase(lines.begin() + static_cast<long>(b), lines.begin() + static_cast<long>(e));
    lines.insert(lines.begin() + static_cast<long>(b), kept.begin(), kept.end());
  }
  return join_lines(lines);
}

// Overwrites the credentials wherever they stand, at session level and in each section, so all end
// up with the same pair. Nothing is added where a line is absent.
std::string replace_ice_credentials(std::string_view sdp, std::string_view ufrag,
                                    std::string_view pwd) {
  auto lines = split_lines(sdp);
  for (auto& l : lines) {
    if (l.starts_with("a=ice-ufrag:"))
      l = "a=ice-ufrag:" + std::string(ufrag);
    else if (l.starts_with("a=ice-pwd:"))
      l = "a=ice-pwd:" + std::string(pwd);
  }
  return join_lines(lines);
}

}  // namespace ploxa::webrtc::sdp_edit
