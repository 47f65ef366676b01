// The media sections of the remote SDP: each builds and keeps one media object (an element of
// the SDP object's "media") of the description the library writes for the remote side.
// `AnswerMediaSection` answers an m-line of our offer (sending side); `OfferMediaSection`
// offers a consumer's stream (receiving side). Owned by RemoteSdp; used by its one thread.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace ploxa::mediaclient::Sdp {

class MediaSection {
 public:
  virtual ~MediaSection() = default;

  void SetIceParameters(const nlohmann::json& iceParameters);
  virtual void SetDtlsRole(const std::string& role) = 0;
  std::string GetMid() const;
  // "audio", "video" or "application".
  std::string GetKind() const;
  // True once the port is 0.
  bool IsClosed() const;
  nlohmann::json GetObject() const { return mediaObject; }
  // Inactive, without extensions, SSRCs and simulcast; still in the BUNDLE group.
  void Disable();
  // Inactive and port 0: its slot may be reused.
  void Close();
  // A copy, so a refused negotiation can bring the description back.
  virtual std::unique_ptr<MediaSection> Clone() const = 0;

 protected:
  MediaSection(const nlohmann::json& iceParameters, const nlohmann::json& iceCandidates);
  MediaSection() = default;
  MediaSection(const MediaSection&) = default;

  nlohmann::json mediaObject = nlohmann::json::object();
};

class AnswerMediaSection : public MediaSection {
 public:
  AnswerMediaSection(const nlohmann::json& iceParameters, const nlohmann::json& iceCandidates,
                     const nlohmann::json& dtlsParameters, const nlohmann::json& sctpParameters,
                     const nlohmann::json& offerMediaObject, nlohmann::json& offerRtpParameters,
                     nlohmann::json& answerRtpParameters, const nlohmann::json* codecOptions);

  void SetDtlsRole(const std::string& role) override;
  std::unique_ptr<MediaSection> Clone() const override;

 private:
  AnswerMediaSection() = default;
};

class OfferMediaSection : public MediaSection {
 public:
  OfferMediaSection(const nlohmann::json& iceParameters, const nlohmann::json& iceCandidates,
                    const nlohmann::json& dtlsParameters, const nlohmann::json& sctpParameters,
                    const std::string& mid, const std::string& kind,
                    const nlohmann::json& offerRtpParameters, const std::string& streamId,
                    const std::string& trackId);

  // "setup" stays "actpass" whatever the role.
  void SetDtlsRole(const std::string& role) override;
  std::unique_ptr<MediaSection> Clone() const override;

 private:
  OfferMediaSection() = default;
};

}  // namespace ploxa::mediaclient::Sdp
