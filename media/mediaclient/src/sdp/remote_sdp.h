// The remote side's session description of one transport, written by the library from the
// ICE, DTLS and SCTP parameters the server sent: the top level, the media sections in m-line
// order, the BUNDLE group, and which closed slot a new section takes.
//
// Owned by one transport handler and used by its thread only. Raises none of the library's
// errors and logs nothing; JSON errors of the sections pass through with the description
// unchanged. `Save` and `Restore` let the handler bring the description back when the
// engine refuses a negotiation.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "media_section.h"

namespace ploxa::mediaclient::Sdp {

class RemoteSdp {
 public:
  struct MediaSectionIdx {
    std::size_t idx;
    std::string reuseMid;
  };

  // What `Restore` brings back: everything but the session version, which only grows.
  struct Saved {
    nlohmann::json iceParameters;
    nlohmann::json dtlsParameters;
    std::vector<std::unique_ptr<MediaSection>> mediaSections;
    std::map<std::string, std::size_t> midToIndex;
    std::string firstMid;
    nlohmann::json sdpObject;
  };

  RemoteSdp(const nlohmann::json& iceParameters, const nlohmann::json& iceCandidates,
            const nlohmann::json& dtlsParameters, const nlohmann::json& sctpParameters);

  void UpdateIceParameters(const nlohmann::json& iceParameters);
  void UpdateDtlsRole(const std::string& role);
  MediaSectionIdx GetNextMediaSectionIdx() const;
  std::size_t GetMediaSectionCount() const { return mediaSections.size(); }
  std::string GetMid(std::size_t idx) const { return mediaSections.at(idx)->GetMid(); }
  void Send(const nlohmann::json& offerMediaObject, const std::string& reuseMid,
            nlohmann::json& offerRtpParameters, nlohmann::json& answerRtpParameters,
            const nlohmann::json* codecOptions);
  void Receive(const std::string& mid, const std::string& kind,
               const nlohmann::json& offerRtpParameters, const std::string& streamId,
               const std::string& trackId);
  void ReplaceMediaSection(std::unique_ptr<MediaSection> newMediaSection,
                           const std::string& reuseMid);
  void AddMediaSection(std::unique_ptr<MediaSection> newMediaSection);
  // False when the section was only disabled (the first one): its slot is never reused.
  bool CloseMediaSection(const std::string& mid);
  void RegenerateBundleMids();
  std::string GetSdp();

  Saved Save() const;
  void Restore(Saved saved);

 private:
  nlohmann::json iceParameters;
  nlohmann::json iceCandidates;
  nlohmann::json dtlsParameters;
  nlohmann::json sctpParameters;
  std::vector<std::unique_ptr<MediaSection>> mediaSections;
  std::map<std::string, std::size_t> midToIndex;
  std::string firstMid;
  nlohmann::json sdpObject;
};

}  // namespace ploxa::mediaclient::Sdp
