// Codec lines of video m-lines; see sdp_codecs.h.
#include "sdp_codecs.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "sdp_edit.h"
#include "video_codecs.h"

namespace ploxa::webrtc::sdp_codecs {
namespace {

using Lines = std::vector<std::string>;

using sdp_edit::words;

// The lambda takes unsigned char because std::tolower is undefined for negative char values.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// One m-line with its attributes, as the half-open index range [begin, end) into the lines it was
// parsed from. Inserting or erasing lines before it makes the indexes stale.
struct Section {
  std::size_t begin = 0;  // the m= line
  std::size_t end = 0;
  std::string kind;
  std::string mid;
  bool closed = false;  // port 0 without a=bundle-only
  std::vector<int> payload_types;
};

// A section's end starts as the end of the text and is pulled back when the next m= line turns up.
// Lines before the first m= line belong to no section.
std::vector<Section> sections(const Lines& lines) {
  std::vector<Section> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with("m=")) {
      if (!out.empty()) out.back().end = i;
      const auto m = words(std::string_view(lines[i]).substr(2));
      Section s;
      s.begin = i;
      s.end = lines.size();
      s.kind = m.empty() ? "" : m[0];
      s.closed = m.size() > 1 && m[1] == "0";
      // "m=video 9 UDP/TLS/RTP/SAVPF 96 97" splits into kind, port, protocol and then formats, so
      // the payload types start at word 3.
      for (std::size_t k = 3; k < m.size(); ++k) s.payload_types.push_back(std::atoi(m[k].c_str()));
      out.push_back(std::move(s));
    } else if (!out.empty() && lines[i].starts_with("a=mid:")) {
      out.back().mid = lines[i].substr(6);
    } else if (!out.empty() && lines[i] == "a=bundle-only") {
      // Port 0 with a=bundle-only is an open section riding on the bundle's transport.
      out.back().closed = false;
    }
  }
  return out;
}

// What the codec lines of one payload type say. The name stays empty when there is no rtpmap line,
// and callers test for that.
struct Format {
  std::string name;
  std::string clock_rate;
  std::vector<std::pair<std::string, std::string>> parameters;
  std::vector<std::string> feedback;  // what follows the payload type in "a=rtcp-fb:"
};

// A bare prefix with nothing after it does not count as the attribute.
bool is_attribute(const std::string& line, const char* name) {
  return line.starts_with(name) && line.size() > std::string_view(name).size();
}

// The payload type and the rest of an "a=rtpmap:", "a=fmtp:" or "a=rtcp-fb:" line.
std::pair<std::string, std::string> split_attribute(const std::string& line) {
  // "a=fmtp:97 apt=96" gives "97" and "apt=96". Without a space after the colon the second part is
  // empty.
  const auto colon = line.find(':');
  const auto space = line.find(' ', colon);
  if (space == std::string::npos) return {line.substr(colon + 1), ""};
  return {line.substr(colon + 1, space - colon - 1), line.substr(space + 1)};
}

// Gathers the section's codec lines by payload type, whatever order they come in. A payload type
// that the m= line lists but no codec line describes has no entry, so lookups must handle a miss.
std::map<int, Format> formats(const Lines& lines, const Section& s) {
  std::map<int, Format> out;
  for (std::size_t i = s.begin + 1; i < s.end; ++i) {
    const auto& line = lines[i];
    const bool rtpmap = is_attribute(line, "a=rtpmap:");
    const bool fmtp = is_attribute(line, "a=fmtp:");
    const bool feedback = is_attribute(line, "a=rtcp-fb:");
    if (!rtpmap && !fmtp && !feedback) continue;
    const auto [pt_text, rest] = split_attribute(line);
    // The wildcard names no single payload type, so its line is not recorded under any format.
    if (pt_text == "*") continue;
    Format& f = out[std::atoi(pt_text.c_str())];
    if (rtpmap) {
      const auto slash = rest.find('/');
      // "H264/90000" becomes name "H264" and clock rate "90000". With no slash, the whole text is
      // the name.
      f.name = rest.substr(0, slash);
      f.clock_rate = slash == std::string::npos ? "" : rest.substr(slash + 1);
    } else if (feedback) {
      f.feedback.push_back(rest);
    } else {
      std::string text;
      // Joining the words drops the spaces, so "a=1; b=2" parses the same as "a=1;b=2".
      for (const auto& w : words(rest)) text += w;
      std::size_t pos = 0;
      while (pos < text.size()) {
        // The last pair need not end in a semicolon: a failed find is capped at the text's end,
        // and the next pos then stops the loop.
        auto end = std::min(text.find(';', pos), text.size());
        const std::string pair = text.substr(pos, end - pos);
        const auto eq = pair.find('=');
        if (eq != std::string::npos)
          f.parameters.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
        pos = end + 1;
      }
    }
  }
  return out;
}

// These formats carry repair or redundancy data for other formats, so they are neither given an
// RTX format nor answered as codecs of their own.
bool is_repair_format(const Format& f) {
  const auto name = lower(f.name);
  return name == "rtx" || name == "red" || name == "ulpfec" || name.starts_with("flexfec");
}

// The payload type that an RTX format retransmits, or nullopt for other formats and for RTX
// without an apt parameter.
std::optional<int> apt_of(const Format& f) {
  if (lower(f.name) != "rtx") return std::nullopt;
  for (const auto& [k, v] : f.parameters) {
    if (k == "apt") return std::atoi(v.c_str());
  }
  return std::nullopt;
}

// Puts the pairs parsed by `formats` back into "key=value;key=value" form, in their original
// order.
std::string fmtp_text(const std::vector<std::pair<std::string, std::string>>& parameters) {
  std::string out;
  for (const auto& [k, v] : parameters) out += (out.empty() ? "" : ";") + k + "=" + v;
  return out;
}

// The m= line with `payload_types` as its formats.
std::string m_line(const std::string& line, const std::vector<int>& payload_types) {
  // Keeps kind, port and protocol and replaces whatever formats followed. A line of fewer than
  // three words is kept whole and the formats are appended.
  const auto w = words(line);
  std::string out = w.size() >= 3 ? w[0] + " " + w[1] + " " + w[2] : line;
  for (const int pt : payload_types) out += " " + std::to_string(pt);
  return out;
}

bool is_codec_line(const std::string& line) {
  return is_attribute(line, "a=rtpmap:") || is_attribute(line, "a=fmtp:") ||
         is_attribute(line, "a=rtcp-fb:");
}

// Tries the wanted number if it is in the dynamic range 96-127, then the lowest free one there,
// then 35-63. Returns -1 when all of these are taken.
int free_payload_type(int wanted, const std::set<int>& used) {
  if (wanted >= 96 && wanted <= 127 && used.count(wanted) == 0) return wanted;
  for (int pt = 96; pt <= 127; ++pt) {
    if (used.count(pt) == 0) return pt;
  }
  // Below the range RTCP shares when multiplexed (64-95).
  for (int pt = 35; pt <= 63; ++pt) {
    if (used.count(pt) == 0) return pt;
  }
  return -1;
}

}  // namespace

// Works in three passes: collect the numbers in use and the existing RTX pairs, decide what each
// open video m-line lacks, then write the new lines. Deciding needs the complete `used` set, so it
// cannot be merged with the first pass.
std::string add_rtx_formats(std::string_view offer) {
  Lines lines = sdp_edit::split_lines(offer);
  const auto secs = sections(lines);
  std::set<int> used;
  std::map<int, int> rtx_for;  // format -> its RTX payload type, alike in every m-line
  for (const auto& s : secs) {
    // Audio and other m-lines count too, since bundled m-lines share one payload type space and a
    // new number must not clash with theirs.
    used.insert(s.payload_types.begin(), s.payload_types.end());
    if (s.kind != "video") continue;
    for (const auto& [pt, f] : formats(lines, s)) {
      // emplace keeps the first pairing found when m-lines disagree about a format.
      if (const auto apt = apt_of(f)) rtx_for.emplace(*apt, pt);
    }
  }
  // What each video m-line lacks, decided front to back so the numbering is the same in all.
  std::vector<std::vector<std::pair<int, int>>> added(secs.size());
  for (std::size_t i = 0; i < secs.size(); ++i) {
    const auto& s = secs[i];
    if (s.kind != "video" || s.closed) continue;
    const auto fs = formats(lines, s);
    std::set<int> repaired;
    for (const auto& [pt, f] : fs) {
      if (const auto apt = apt_of(f)) repaired.insert(*apt);
    }
    for (const int pt : s.payload_types) {
      const auto it = fs.find(pt);
      // Skips formats that are undescribed or unnamed, are repair formats themselves, or already
      // have an RTX format in this m-line.
      if (it == fs.end() || it->second.name.empty() || is_repair_format(it->second) ||
          repaired.count(pt) != 0) {
        continue;
      }
      auto known = rtx_for.find(pt);
      // With 96, 97 and 98 in use, format 98 asks for 99 and gets it. If 99 were also taken, the
      // search would restart at 96 and give 100.
      int rtx = known != rtx_for.end() ? known->second : free_payload_type(pt + 1, used);
      // No number is left, or this m-line already uses the number for something else. The format
      // then goes without RTX.
      if (rtx < 0 ||
          std::find(s.payload_types.begin(), s.payload_types.end(), rtx) != s.payload_types.end()) {
        continue;
      }
      // Reserving the number here keeps the next format from taking it, and recording the pair
      // lets later m-lines reuse it.
      used.insert(rtx);
      rtx_for.emplace(pt, rtx);
      added[i].emplace_back(pt, rtx);
    }
  }
  // Back to front, so inserting keeps the earlier indexes.
  for (std::size_t i = secs.size(); i-- > 0;) {
    if (added[i].empty()) continue;
    const auto& s = secs[i];
    // The section's indexes still hold, because only sections behind it have been changed so far.
    const auto fs = formats(lines, s);
    // Puts each new RTX number right behind its format: formats 96 and 98 with the pairs 96-97 and
    // 98-99 become 96 97 98 99.
    std::vector<int> order;
    for (const int pt : s.payload_types) {
      order.push_back(pt);
      for (const auto& [apt, rtx] : added[i]) {
        if (apt == pt) order.push_back(rtx);
      }
    }
    std::size_t insert_at = s.end;
    // Looks for the last codec line from the end of the section, stopping short of the m= line.
    // Without one, the new lines go at the section's end.
    for (std::size_t k = s.end; k-- > s.begin + 1;) {
      if (is_codec_line(lines[k])) {
        insert_at = k + 1;
        break;
      }
    }
    Lines extra;
    for (const auto& [apt, rtx] : added[i]) {
      // `at` cannot throw: a pair was added only for a format found in these same, still unchanged
      // lines.
      const auto& clock = fs.at(apt).clock_rate;
      extra.push_back(fmt::format("a=rtpmap:{} rtx/{}", rtx, clock.empty() ? "90000" : clock));
      extra.push_back(fmt::format("a=fmtp:{} apt={}", rtx, apt));
    }
    lines.insert(lines.begin() + static_cast<long>(insert_at), extra.begin(), extra.end());
    // The insertion point lies behind the m= line, so s.begin still points to it.
    lines[s.begin] = m_line(lines[s.begin], order);
  }
  return sdp_edit::join_lines(lines);
}

namespace {

// The answer's codec lines for one m-line; empty when `accept` takes none of the offer's.
struct AnsweredFormats {
  std::vector<int> payload_types;
  Lines lines;
};

// Builds the codec lines from the offer, using the answer only for its direction and feedback. The
// caller swaps the result in and leaves the m-line alone when it is empty.
AnsweredFormats answered_formats(const Lines& answer, const Section& answered, const Lines& offer,
                                 const Section& offered, const AcceptFormat& accept) {
  // An m-line without a direction attribute is sendrecv by default, so both start true. The
  // directions are those of the answering side.
  bool send = true;
  bool receive = true;
  for (std::size_t i = answered.begin + 1; i < answered.end; ++i) {
    if (answer[i] == "a=sendonly") receive = false;
    if (answer[i] == "a=recvonly") send = false;
    if (answer[i] == "a=inactive") send = receive = false;
  }
  AnsweredFormats out;
  if (!send && !receive) return out;
  const auto ours = formats(answer, answered);
  std::set<std::string> feedback;  // what webrtcbin agreed to for its one format
  for (const auto& [pt, f] : ours) feedback.insert(f.feedback.begin(), f.feedback.end());
  const auto theirs = formats(offer, offered);
  // Walking the offer's m= line rather than the map, which is sorted by number, keeps the
  // offerer's order of preference.
  for (const int pt : offered.payload_types) {
    const auto it = theirs.find(pt);
    if (it == theirs.end() || it->second.name.empty() || is_repair_format(it->second)) continue;
    const Format& f = it->second;
    SdpVideoFormat format{f.name, f.parameters, {}};
    if (!accept(format, send, receive)) continue;
    auto parameters = f.parameters;
    if (lower(f.name) == "h264") {
      auto answered_parameters = h264_answer_parameters(format);
      // A format that `accept` took is still dropped when no H.264 answer parameters can be made
      // for it.
      if (!answered_parameters) continue;
      parameters = std::move(*answered_parameters);
    }
    out.payload_types.push_back(pt);
    out.lines.push_back(fmt::format("a=rtpmap:{} {}/{}", pt, f.name, f.clock_rate));
    if (!parameters.empty())
      out.lines.push_back(fmt::format("a=fmtp:{} {}", pt, fmtp_text(parameters)));
    for (const auto& fb : f.feedback) {
      // Keeps only feedback that both sides name: if the offer lists nack and goog-remb and the
      // answer had only nack, only nack is written.
      if (feedback.count(fb) != 0) out.lines.push_back(fmt::format("a=rtcp-fb:{} {}", pt, fb));
    }
    for (const int rtx : offered.payload_types) {
      const auto r = theirs.find(rtx);
      // An optional without a value compares unequal to pt, so formats that are not RTX are passed
      // over here. The break below keeps one RTX format for each codec.
      if (r == theirs.end() || apt_of(r->second) != pt) continue;
      out.payload_types.push_back(rtx);
      out.lines.push_back(fmt::format("a=rtpmap:{} rtx/{}", rtx, r->second.clock_rate));
      out.lines.push_back(fmt::format("a=fmtp:{} apt={}", rtx, pt));
      break;
    }
  }
  return out;
}

}  // namespace

std::string answer_video_formats(std::string_view answer, std::string_view offer,
                                 const AcceptFormat& accept) {
  Lines lines = sdp_edit::split_lines(answer);
  const Lines offer_lines = sdp_edit::split_lines(offer);
  const auto offered = sections(offer_lines);
  const auto answered = sections(lines);
  // Back to front, because a replaced section can change length and would shift the indexes of
  // those behind it.
  for (auto s = answered.rbegin(); s != answered.rend(); ++s) {
    // The mid is what pairs an answered section with the offered one, so a section without it
    // cannot be matched.
    if (s->kind != "video" || s->closed || s->mid.empty()) continue;
    const auto o = std::find_if(offered.begin(), offered.end(),
                                [&](const Section& x) { return x.mid == s->mid; });
    if (o == offered.end()) continue;
    auto formats = answered_formats(lines, *s, offer_lines, *o, accept);
    if (formats.payload_types.empty()) continue;
    // Edits a copy, so the indexes into `lines` stay usable until the finished section is spliced
    // back.
    Lines section(lines.begin() + static_cast<long>(s->begin),
                  lines.begin() + static_cast<long>(s->end));
    section[0] = m_line(section[0], formats.payload_types);
    const auto first = std::find_if(section.begin() + 1, section.end(), is_codec_line);
    // Kept as an index because the erase below invalidates iterators. Only lines from this
    // position on are erased, so the new block lands where the old one began, or at the end if
    // there was none.
    const auto at = first - section.begin();
    section.erase(std::remove_if(section.begin() + 1, section.end(), is_codec_line), section.end());
    const auto insert_at =
        std::min<std::ptrdiff_t>(at, static_cast<std::ptrdiff_t>(section.size()));
    section.insert(section.begin() + insert_at, formats.lines.begin(), formats.lines.end());
    lines.erase(lines.begin() + static_cast<long>(s->begin),
                lines.begin() + static_cast<long>(s->end));
    lines.insert(lines.begin() + static_cast<long>(s->begin), section.begin(), section.end());
  }
  return sdp_edit::join_lines(lines);
}

}  // namespace ploxa::webrtc::sdp_codecs
