/*
 * Keeps one session description in two forms, section objects and a JSON tree, and turns the tree
 * into SDP text on request. A new section enters through Send or Receive, which build it and
 * either append it or put it in a closed slot. The section list, the mid map and the tree's media
 * array share one index, so the methods that change a section copy its JSON back into the tree.
 * Changes to the set of open sections also rebuild the BUNDLE mids. GetSdp then raises the session
 * version and writes the text.
 */
#include "remote_sdp.h"

#include <cstdint>
#include <stdexcept>

#include "ploxa/sdp/sdp.h"

namespace ploxa::mediaclient::Sdp {

using json = nlohmann::json;

RemoteSdp::RemoteSdp(const json& iceParameters, const json& iceCandidates,
                     const json& dtlsParameters, const json& sctpParameters)
    : iceParameters(iceParameters),
      iceCandidates(iceCandidates),
      dtlsParameters(dtlsParameters),
      sctpParameters(sctpParameters) {
  sdpObject = {
      {"version", 0},
      {"origin",
       {{"username", "quorvantel"},
        {"sessionId", 10000},
        {"sessionVersion", 0},
        {"netType", "IN"},
        {"ipVer", 4},
        {"address", "0.0.0.0"}}},
      {"name", "-"},
      {"timing", {{"start", 0}, {"stop", 0}}},
      {"media", json::array()},
  };
  if (iceParameters.contains("iceLite")) sdpObject["icelite"] = "ice-lite";
  sdpObject["msidSemantic"] = {{"semantic", "WMS"}, {"token", "*"}};
  // The last fingerprint is the one written, so the array must hold at least one entry.
  const auto& fingerprint = dtlsParameters.at("fingerprints").back();
  sdpObject["fingerprint"] = {{"type", fingerprint.at("algorithm")},
                              {"hash", fingerprint.at("value")}};
  // RegenerateBundleMids writes into this single group by index, so it has to exist from the
  // start.
  sdpObject["groups"] = json::array({{{"type", "BUNDLE"}, {"mids", ""}}});
}

void RemoteSdp::UpdateIceParameters(const json& newIceParameters) {
  iceParameters = newIceParameters;
  if (newIceParameters.contains("iceLite")) sdpObject["icelite"] = "ice-lite";
  // The tree holds copies of the sections' JSON, so each changed section is copied back or GetSdp
  // would still write the old ICE values.
  for (std::size_t idx = 0; idx < mediaSections.size(); ++idx) {
    mediaSections[idx]->SetIceParameters(newIceParameters);
    sdpObject["media"][idx] = mediaSections[idx]->GetObject();
  }
}

void RemoteSdp::UpdateDtlsRole(const std::string& role) {
  // Stored as well as pushed to the present sections, because sections built later take their role
  // from here.
  dtlsParameters["role"] = role;
  if (iceParameters.contains("iceLite")) sdpObject["icelite"] = "ice-lite";
  for (std::size_t idx = 0; idx < mediaSections.size(); ++idx) {
    mediaSections[idx]->SetDtlsRole(role);
    sdpObject["media"][idx] = mediaSections[idx]->GetObject();
  }
}

// Picks the lowest closed slot. With three sections and the second closed it gives index 1 and
// that section's mid; with none closed it gives 3 and an empty mid, which Send takes as "append".
RemoteSdp::MediaSectionIdx RemoteSdp::GetNextMediaSectionIdx() const {
  for (std::size_t idx = 0; idx < mediaSections.size(); ++idx) {
    if (mediaSections[idx]->IsClosed()) return {idx, mediaSections[idx]->GetMid()};
  }
  return {mediaSections.size(), ""};
}

void RemoteSdp::Send(const json& offerMediaObject, const std::string& reuseMid,
                     json& offerRtpParameters, json& answerRtpParameters,
                     const json* codecOptions) {
  auto section = std::make_unique<AnswerMediaSection>(
      iceParameters, iceCandidates, dtlsParameters, sctpParameters, offerMediaObject,
      offerRtpParameters, answerRtpParameters, codecOptions);
  if (!reuseMid.empty()) {
    // The slot is found by the mid of the section that leaves it; the new section may bring
    // another mid.
    ReplaceMediaSection(std::move(section), reuseMid);
  } else {
    AddMediaSection(std::move(section));
  }
}

void RemoteSdp::Receive(const std::string& mid, const std::string& kind,
                        const json& offerRtpParameters, const std::string& streamId,
                        const std::string& trackId) {
  auto section =
      std::make_unique<OfferMediaSection>(iceParameters, iceCandidates, dtlsParameters, nullptr,
                                          mid, kind, offerRtpParameters, streamId, trackId);
  // Only a slot of the same kind: the media engine refuses an m-line whose kind changes.
  for (const auto& existing : mediaSections) {
    if (existing->IsClosed() && existing->GetKind() == kind) {
      // Returns at once, since the section has been moved away and the slot is filled.
      ReplaceMediaSection(std::move(section), existing->GetMid());
      return;
    }
  }
  AddMediaSection(std::move(section));
}

void RemoteSdp::ReplaceMediaSection(std::unique_ptr<MediaSection> newMediaSection,
                                    const std::string& reuseMid) {
  const auto found = midToIndex.find(reuseMid);
  // Only a mid of this description may name a slot.
  if (found == midToIndex.end()) throw std::out_of_range("no media section with mid " + reuseMid);
  const auto idx = found->second;
  // The old section is kept alive until its mid has been removed from the map.
  auto oldMediaSection = std::move(mediaSections[idx]);
  mediaSections[idx] = std::move(newMediaSection);
  // Erase comes before insert: when both sections have the same mid, the other order would drop
  // the new entry.
  midToIndex.erase(oldMediaSection->GetMid());
  midToIndex[mediaSections[idx]->GetMid()] = idx;
  sdpObject["media"][idx] = mediaSections[idx]->GetObject();
  RegenerateBundleMids();
}

void RemoteSdp::AddMediaSection(std::unique_ptr<MediaSection> newMediaSection) {
  // Set by the first section added and then kept; CloseMediaSection compares against it.
  if (firstMid.empty()) firstMid = newMediaSection->GetMid();
  mediaSections.push_back(std::move(newMediaSection));
  midToIndex[mediaSections.back()->GetMid()] = mediaSections.size() - 1;
  sdpObject["media"].push_back(mediaSections.back()->GetObject());
  RegenerateBundleMids();
}

bool RemoteSdp::CloseMediaSection(const std::string& mid) {
  const auto found = midToIndex.find(mid);
  if (found == midToIndex.end()) throw std::out_of_range("no media section with mid " + mid);
  // The map entry stays after closing, so ReplaceMediaSection can still find the slot by the old
  // mid.
  const auto idx = found->second;
  auto& section = mediaSections[idx];
  // The first section stays in the BUNDLE group: it carries the transport.
  if (mid == firstMid) {
    section->Disable();
  } else {
    section->Close();
  }
  sdpObject["media"][idx] = section->GetObject();
  RegenerateBundleMids();
  return section->IsClosed();
}

// Joins the mids of the open sections in m-line order: with 0, 1 and 2, where 1 is closed, the
// result is "0 2".
void RemoteSdp::RegenerateBundleMids() {
  std::string mids;
  for (const auto& section : mediaSections) {
    if (section->IsClosed()) continue;
    if (!mids.empty()) mids += ' ';
    mids += section->GetMid();
  }
  sdpObject["groups"][0]["mids"] = mids;
}

// Not a plain getter: each call raises the version, so the first text carries 1 and an answer the
// engine refuses still uses up a number.
std::string RemoteSdp::GetSdp() {
  auto& version = sdpObject["origin"]["sessionVersion"];
  version = static_cast<std::uint32_t>(version.get<std::uint32_t>() + 1U);
  return ploxa::sdp::write(sdpObject);
}

RemoteSdp::Saved RemoteSdp::Save() const {
  Saved saved{iceParameters, dtlsParameters, {}, midToIndex, firstMid, sdpObject};
  // Sections are cloned because the live ones go on changing. The ICE candidates and SCTP
  // parameters are not saved, as nothing alters them after construction.
  for (const auto& section : mediaSections) saved.mediaSections.push_back(section->Clone());
  return saved;
}

void RemoteSdp::Restore(Saved saved) {
  // Read before the tree is overwritten. If the version was 4 at Save and one GetSdp made it 5, it
  // stays 5 here and the next text carries 6.
  const auto version = sdpObject["origin"]["sessionVersion"];
  iceParameters = std::move(saved.iceParameters);
  dtlsParameters = std::move(saved.dtlsParameters);
  mediaSections = std::move(saved.mediaSections);
  midToIndex = std::move(saved.midToIndex);
  firstMid = std::move(saved.firstMid);
  sdpObject = std::move(saved.sdpObject);
  sdpObject["origin"]["sessionVersion"] = version;
}

}  // namespace ploxa::mediaclient::Sdp
