/*
 * Plays a media client without moving any media: a loaded device makes transports, transports make
 * producers and consumers, and counters in `Fake` follow these from creation to deletion. Produce
 * and Consume run their checks, wait for the listener's answers and only then allocate, so a
 * failed call leaves no half-made object. Closing and deleting are separate steps: closing sets a
 * flag that later calls test, while the destructors lower the live counters. Maps hold plain
 * pointers, so close a producer or consumer before deleting it while its transport is still open.
 */
#include "media_library.h"

namespace ploxa::mediaclient {

std::atomic<int> Fake::live_transports{0};
std::atomic<int> Fake::live_producers{0};
std::atomic<int> Fake::live_consumers{0};
std::atomic<int> Fake::initialized{0};
json Fake::stats = json::array();
std::function<void()> Fake::on_stats;
bool Fake::throw_unknown = false;
std::atomic<SendTransport*> Fake::last_send_transport{nullptr};
std::atomic<RecvTransport*> Fake::last_recv_transport{nullptr};
bool Fake::load_disabled_link_local = false;
std::atomic<Logger::LogLevel> Logger::logLevel{Logger::LogLevel::LOG_NONE};

void Initialize() {
  ++Fake::initialized;
}
void Cleanup() {
  --Fake::initialized;
}
void Logger::SetDefaultHandler() {}
void Logger::SetLogLevel(LogLevel level) {
  logLevel = level;
}

namespace {
[[noreturn]] void invalid_state(const char* what) {
  throw MediaSoupClientInvalidStateError(what);
}
[[noreturn]] void type_error(const char* what) {
  throw MediaSoupClientTypeError(what);
}
}  // namespace

const json& Device::GetRtpCapabilities() const {
  // The flag is cleared before the throw, so one setting makes one call fail. The int that is
  // thrown does not match a handler for std::exception.
  if (Fake::throw_unknown) {
    Fake::throw_unknown = false;
    throw 42;
  }
  if (!loaded_) invalid_state("not loaded");
  return capabilities_;
}

void Device::Load(json routerRtpCapabilities, const PeerConnection::Options* options) {
  // The options are noted ahead of the checks, so a Load that throws has still updated both
  // records. Null options are accepted and count as link-local networks not disabled.
  last_options = options;
  Fake::load_disabled_link_local =
      options != nullptr && options->config.disable_link_local_networks;
  if (loaded_) invalid_state("already loaded");
  // A refusal here leaves the device unloaded, so Load can be called again. The value of `codecs`
  // is not looked at: an empty list passes.
  if (!routerRtpCapabilities.is_object() || !routerRtpCapabilities.contains("codecs")) {
    type_error("missing routerRtpCapabilities.codecs");
  }
  capabilities_ = std::move(routerRtpCapabilities);
  loaded_ = true;
}

// Both create functions call this before they allocate, so a refused call changes no counter and
// no `Fake` pointer. An empty object is accepted as appData, JSON null is not.
void Device::CheckTransport(const json& appData) const {
  if (!loaded_) invalid_state("not loaded");
  if (!appData.is_object()) type_error("appData must be a JSON object");
}

// The caller owns the result and deletes it. Unlike in Load, `options` must not be null, since its
// factory and ICE policy are read without a check. The unnamed JSON arguments are ignored.
SendTransport* Device::CreateSendTransport(SendTransport::Listener* listener, const std::string& id,
                                           const json&, const json&, const json&,
                                           const json& iceServers,
                                           const PeerConnection::Options* options,
                                           const json& appData) {
  CheckTransport(appData);
  auto* transport = new SendTransport(listener, id);
  transport->app_data = appData;
  transport->ice_servers = iceServers;
  transport->factory = options->factory;
  transport->ice_transport_policy = options->config.ice_transport_policy;
  Fake::last_send_transport = transport;
  return transport;
}

// Follows the same steps and rules as CreateSendTransport but records the result in the receiving
// side's own `Fake` pointer.
RecvTransport* Device::CreateRecvTransport(RecvTransport::Listener* listener, const std::string& id,
                                           const json&, const json&, const json&,
                                           const json& iceServers,
                                           const PeerConnection::Options* options,
                                           const json& appData) {
  CheckTransport(appData);
  auto* transport = new RecvTransport(listener, id);
  transport->app_data = appData;
  transport->ice_servers = iceServers;
  transport->factory = options->factory;
  transport->ice_transport_policy = options->config.ice_transport_policy;
  Fake::last_recv_transport = transport;
  return transport;
}

// Counts both directions in one place; the matching decrement sits in each of the two derived
// destructors.
Transport::Transport(Listener* listener, std::string id) : listener_(listener), id_(std::move(id)) {
  ++Fake::live_transports;
}

Transport::~Transport() = default;

json Transport::GetStats() const {
  if (closed_) invalid_state("Transport closed");
  // The hook runs before `Fake::stats` is read, so it can still change the answer of this very
  // call.
  if (Fake::on_stats) Fake::on_stats();
  return Fake::stats;
}

void Transport::RestartIce(const json& iceParameters) {
  if (closed_) invalid_state("Transport closed");
  last_ice_parameters = iceParameters;
}

// The state is stored first, so a listener that asks GetConnectionState during the call sees the
// new value. The listener runs on the thread that calls this.
void Transport::EmitState(const std::string& state) {
  state_ = state;
  listener_->OnConnectionStateChange(this, state);
}

void Transport::ConnectOnce() {
  if (connected_) return;
  // Set before the wait, so a failed handshake is not tried again by the next produce or consume.
  // The failure itself is rethrown by `get()` into the current one.
  connected_ = true;
  listener_->OnConnect(this, json{{"role", "client"}, {"fingerprints", json::array()}}).get();
}

SendTransport::~SendTransport() {
  // On a mismatch the exchange overwrites its first argument, hence a local copy of `this`. With A
  // made before B, deleting A leaves the pointer at B, and deleting B sets it to null.
  SendTransport* self = this;
  Fake::last_send_transport.compare_exchange_strong(self, nullptr);
  --Fake::live_transports;
}
RecvTransport::~RecvTransport() {
  RecvTransport* self = this;
  Fake::last_recv_transport.compare_exchange_strong(self, nullptr);
  --Fake::live_transports;
}

Producer* SendTransport::Produce(Producer::Listener*, webrtc::MediaStreamTrackInterface* track,
                                 const std::vector<webrtc::RtpEncodingParameters>* encodings,
                                 const json* codecOptions, const json* codec, bool stopTracks,
                                 bool zeroRtpOnPause, bool disableTrackOnPause,
                                 const json& appData) {
  if (closed_) invalid_state("SendTransport closed");
  if (track == nullptr) type_error("missing track");
  if (track->ready_state() == webrtc::TrackState::kEnded) invalid_state("track ended");
  // Recorded before the handshakes, so these values stand even if one of them fails. Null and
  // empty encodings both leave an empty list, and `had_encodings` tells them apart; an absent
  // codec or codec options become JSON null.
  had_encodings = encodings != nullptr;
  last_encodings = encodings != nullptr ? *encodings : std::vector<webrtc::RtpEncodingParameters>{};
  last_codec_options = codecOptions != nullptr ? *codecOptions : json();
  last_codec = codec != nullptr ? *codec : json();
  ConnectOnce();
  json rtp = {{"mid", "0"},
              {"codecs", json::array()},
              {"headerExtensions", json::array()},
              {"encodings", json::array()},
              {"rtcp", json::object()}};
  // Blocks until the listener answers. A failed future throws here, before a producer is allocated
  // or counted.
  std::string id = send_listener()->OnProduce(this, track->kind(), rtp, appData).get();
  auto* producer = new Producer();
  ++Fake::live_producers;
  producer->transport_ = this;
  producer->id_ = id;
  producer->track_ = webrtc::MediaStreamTrack::retain(track);
  producer->app_data_ = appData;
  producer->stop_tracks = stopTracks;
  producer->zero_rtp_on_pause = zeroRtpOnPause;
  producer->disable_track_on_pause = disableTrackOnPause;
  producer->video = track->kind() == "video";
  // Ids must differ within a transport: a second producer with the same id would take over the
  // entry, and Close would no longer reach the first.
  producers[id] = producer;
  return producer;
}

void SendTransport::Close() {
  if (closed_) return;
  closed_ = true;
  // TransportClosed sets a flag and leaves the map alone, which keeps this loop valid;
  // Producer::Close would erase the entry being visited.
  for (auto& [id, producer] : producers) producer->TransportClosed();
}

Producer::~Producer() {
  --Fake::live_producers;
}

json Producer::GetStats() const {
  if (closed_) invalid_state("Producer closed");
  if (Fake::on_stats) Fake::on_stats();
  return Fake::stats;
}

// Once the transport has closed, the flag is already set and this returns without touching
// `transport_`, which may be deleted by then.
void Producer::Close() {
  if (closed_) return;
  closed_ = true;
  transport_->producers.erase(id_);
}

void Producer::ReplaceTrack(webrtc::MediaStreamTrackInterface* track) {
  if (closed_) invalid_state("Producer closed");
  // Null is allowed and drops the current track; an ended track is refused and the old one stays.
  if (track != nullptr && track->ready_state() == webrtc::TrackState::kEnded) {
    invalid_state("track ended");
  }
  track_ = track != nullptr ? webrtc::MediaStreamTrack::retain(track) : webrtc::MediaStreamTrack();
}

void Producer::SetMaxSpatialLayer(std::uint8_t layer) {
  // The state is tested before the kind, so a closed audio producer reports the state error. The
  // layer is stored without a range check.
  if (closed_) invalid_state("Producer closed");
  if (!video) type_error("not a video Producer");
  max_spatial_layer = layer;
}

void Producer::SetRtpEncodingParameters(std::vector<webrtc::RtpEncodingParameters> encodings) {
  if (closed_) invalid_state("Producer close");
  if (!video) type_error("not a video Producer");
  // Fills the producer's own list; the transport's field of the same name keeps what Produce was
  // given.
  last_encodings = std::move(encodings);
}

Consumer* RecvTransport::Consume(Consumer::Listener*, const std::string& id,
                                 const std::string& producerId, const std::string& kind,
                                 json* rtpParameters, const json& appData) {
  // All checks come before ConnectOnce, so a bad argument never starts the handshake. The RTP
  // parameters need only be an object; their contents are not read.
  if (closed_) invalid_state("RecvTransport closed");
  if (id.empty()) type_error("missing id");
  if (producerId.empty()) type_error("missing producerId");
  if (kind != "audio" && kind != "video") type_error("invalid kind");
  if (rtpParameters == nullptr) type_error("missing rtpParameters");
  if (!appData.is_object()) type_error("appData must be a JSON object");
  if (!rtpParameters->is_object()) type_error("params is not an object");
  ConnectOnce();
  auto* consumer = new Consumer();
  ++Fake::live_consumers;
  consumer->transport_ = this;
  consumer->id_ = id;
  consumer->producer_id_ = producerId;
  // The track id is derived from the consumer id: "c1" gives "remote-c1". The kind was checked
  // above, so whatever is not audio here is video.
  consumer->track_ = webrtc::make_ref_counted<webrtc::MediaStreamTrackInterface>(
      "remote-" + id, kind == "audio" ? webrtc::MediaKind::kAudio : webrtc::MediaKind::kVideo);
  consumer->app_data_ = appData;
  consumers[id] = consumer;
  return consumer;
}

void RecvTransport::Close() {
  if (closed_) return;
  closed_ = true;
  // As on the sending side, consumers are flagged but stay in the map, so the loop's iterator
  // remains valid.
  for (auto& [id, consumer] : consumers) consumer->TransportClosed();
}

Consumer::~Consumer() {
  --Fake::live_consumers;
}

void Consumer::Close() {
  if (closed_) return;
  closed_ = true;
  transport_->consumers.erase(id_);
}

json Consumer::GetStats() const {
  if (closed_) invalid_state("Consumer closed");
  if (Fake::on_stats) Fake::on_stats();
  return Fake::stats;
}

}  // namespace ploxa::mediaclient
