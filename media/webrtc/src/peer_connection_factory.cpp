#include "ploxa/webrtc/peer_connection_factory.h"

#include "gst_util.h"
#include "peer_connection_impl.h"

namespace ploxa::webrtc {

std::vector<SdpVideoFormat> supported_video_encoder_formats() {
  std::vector<SdpVideoFormat> out;
  if (gst::has_element("x264enc") && gst::has_element("rtph264pay")) {
    out.push_back({"H264",
                   {{"level-asymmetry-allowed", "1"},
                    {"packetization-mode", "1"},
                    {"profile-level-id", "42e01f"}},
                   {"L1T1"}});
  }
  if (gst::has_element("vp8enc") && gst::has_element("rtpvp8pay"))
    out.push_back({"VP8", {}, {"L1T1"}});
  return out;
}

std::vector<SdpVideoFormat> supported_video_decoder_formats() {
  std::vector<SdpVideoFormat> out;
  if ((gst::has_element("avdec_h264") || gst::has_element("openh264dec")) &&
      gst::has_element("rtph264depay")) {
    out.push_back({"H264",
                   {{"level-asymmetry-allowed", "1"},
                    {"packetization-mode", "1"},
                    {"profile-level-id", "42e01f"}},
                   {}});
  }
  if (gst::has_element("vp8dec") && gst::has_element("rtpvp8depay")) out.push_back({"VP8", {}, {}});
  return out;
}

PeerConnectionFactoryInterface::PeerConnectionFactoryInterface(std::unique_ptr<Thread> network,
                                                               std::unique_ptr<Thread> worker,
                                                               std::unique_ptr<Thread> signaling,
                                                               std::vector<std::string> ignore_list)
    : network_(std::move(network)),
      worker_(std::move(worker)),
      signaling_(std::move(signaling)),
      ignore_list_(std::move(ignore_list)) {
  gst::ensure_initialized();
}

PeerConnectionFactoryInterface::~PeerConnectionFactoryInterface() {
  // Signalling first: no callback may start while the worker's timers stop.
  signaling_->Stop();
  worker_->Stop();
  network_->Stop();
}

Result<PeerConnection> PeerConnectionFactoryInterface::CreatePeerConnection(
    const RtcConfiguration& config, PeerConnectionObserver* observer) {
  auto pc =
      make_ref_counted<PeerConnectionImpl>(config, observer, signaling_, worker_, received_audio_);
  if (auto status = pc->init(); !status) {
    pc->Close();
    return status.error();
  }
  return PeerConnection(pc);
}

MediaStreamTrack PeerConnectionFactoryInterface::CreateAudioTrack(
    ScopedRefPtr<PloxaAudioSource> source) {
  return make_ref_counted<AudioTrack>(create_random_uuid(), std::move(source));
}

MediaStreamTrack PeerConnectionFactoryInterface::CreateVideoTrack(
    ScopedRefPtr<PloxaVideoSource> source) {
  return make_ref_counted<VideoTrack>(create_random_uuid(), std::move(source));
}

MediaStream PeerConnectionFactoryInterface::CreateLocalMediaStream(const std::string& id) {
  return make_ref_counted<MediaStreamInterface>(id);
}

}  // namespace ploxa::webrtc
