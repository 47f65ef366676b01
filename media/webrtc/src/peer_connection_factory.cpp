#include "ploxa/webrtc/peer_connection_factory.h"

#include "dtls_certificate.h"
#include "gst_util.h"
#include "peer_connection_impl.h"

namespace ploxa::webrtc {
namespace {

// Runs on the worker, which outlives its tasks.
void preload_from(Thread* worker, std::size_t step) {
  worker->PostTask([worker, step] {
    if (gst::preload_call_element(step)) preload_from(worker, step + 1);
  });
}

}  // namespace

PeerConnectionFactoryInterface::PeerConnectionFactoryInterface(std::unique_ptr<Thread> network,
                                                               std::unique_ptr<Thread> worker,
                                                               std::unique_ptr<Thread> signaling,
                                                               std::vector<std::string> ignore_list)
    : network_(std::move(network)),
      worker_(std::move(worker)),
      signaling_(std::move(signaling)),
      ignore_list_(std::move(ignore_list)) {
  gst::ensure_initialized();
  // What every call needs once per process (the DTLS certificates, the call's plugins and
  // their libraries) is made on the network and worker threads while the host goes on: a
  // program that joins at start waited longer for context creation and its first join together
  // when creation waited for these first (the worker serves a join's tasks between elements).
  network_->PostTask(&gst::prepare_dtls);
  preload_from(worker_.get(), 0);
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
