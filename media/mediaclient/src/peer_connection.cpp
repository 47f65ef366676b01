// Wraps one WebRTC peer connection and turns the engine's callback operations into calls that
// block until the answer arrives or throw on failure. The constructor gets the connection from a
// supplied maker, a supplied factory or a context of its own. Descriptions and statistics go
// through the await helpers, which pass the result from the engine's thread to the caller's
// through a promise. These calls must therefore not be made on the signalling thread, which would
// be waiting for an answer it has to deliver itself.
#define MSC_CLASS "PeerConnection"

#include "ploxa/mediaclient/peer_connection.h"

#include <future>
#include <memory>

#include "ploxa/mediaclient/mediasoup_client_errors.h"
#include "ploxa/webrtc/webrtc_context.h"

namespace ploxa::mediaclient {

const std::map<PeerConnection::SdpType, const std::string> PeerConnection::sdpType2String = {
    {SdpType::OFFER, "offer"}, {SdpType::PRANSWER, "pranswer"}, {SdpType::ANSWER, "answer"}};
// The listener methods look states up with at(), which throws std::out_of_range for a missing
// entry. A state added to the engine's enum needs a line in the matching map.
const std::map<webrtc::IceConnectionState, const std::string>
    PeerConnection::iceConnectionState2String = {
        {webrtc::IceConnectionState::kNew, "new"},
        {webrtc::IceConnectionState::kChecking, "checking"},
        {webrtc::IceConnectionState::kConnected, "connected"},
        {webrtc::IceConnectionState::kCompleted, "completed"},
        {webrtc::IceConnectionState::kFailed, "failed"},
        {webrtc::IceConnectionState::kDisconnected, "disconnected"},
        {webrtc::IceConnectionState::kClosed, "closed"}};
const std::map<webrtc::IceGatheringState, const std::string>
    PeerConnection::iceGatheringState2String = {
        {webrtc::IceGatheringState::kNew, "new"},
        {webrtc::IceGatheringState::kGathering, "gathering"},
        {webrtc::IceGatheringState::kComplete, "complete"}};
const std::map<webrtc::SignalingState, const std::string> PeerConnection::signalingState2String = {
    {webrtc::SignalingState::kStable, "stable"},
    {webrtc::SignalingState::kHaveLocalOffer, "have-local-offer"},
    {webrtc::SignalingState::kHaveLocalPrAnswer, "have-local-pranswer"},
    {webrtc::SignalingState::kHaveRemoteOffer, "have-remote-offer"},
    {webrtc::SignalingState::kHaveRemotePrAnswer, "have-remote-pranswer"},
    {webrtc::SignalingState::kClosed, "closed"}};

// This and the three handlers below only log; they do not touch the connection.
void PeerConnection::PrivateListener::OnSignalingChange(webrtc::SignalingState newState) {
  MSC_DEBUG("[newState:%s]", signalingState2String.at(newState).c_str());
}
void PeerConnection::PrivateListener::OnIceConnectionChange(webrtc::IceConnectionState newState) {
  MSC_DEBUG("[newState:%s]", iceConnectionState2String.at(newState).c_str());
}
void PeerConnection::PrivateListener::OnIceGatheringChange(webrtc::IceGatheringState newState) {
  MSC_DEBUG("[newState:%s]", iceGatheringState2String.at(newState).c_str());
}
void PeerConnection::PrivateListener::OnIceCandidate(int, const std::string& candidate) {
  MSC_DEBUG("[candidate:%s]", candidate.c_str());
}

namespace {

// The switch has no default, so compilers can warn about a newly added kind. kInternal and values
// outside the list share the final return.
const char* errorTypeName(webrtc::ErrorKind kind) {
  switch (kind) {
    case webrtc::ErrorKind::kInvalidArgument:
      return "INVALID_PARAMETER";
    case webrtc::ErrorKind::kInvalidState:
      return "INVALID_STATE";
    case webrtc::ErrorKind::kInternal:
      break;
  }
  return "INTERNAL_ERROR";
}

// Stores the error in the promise instead of throwing on the engine's thread; future.get()
// rethrows it in the thread that waits.
template <class T>
void Reject(std::promise<T>& promise, const std::string& message) {
  promise.set_exception(std::make_exception_ptr(MediaSoupClientError(message.c_str())));
}

// The engine's answer to a description it was asked to create.
void OnFailure(std::promise<std::string>& promise, const webrtc::RtcError& error) {
  // The promise type selects the overload: text results come here and plain completion goes to the
  // other, so the log tells creating from setting.
  MSC_WARN("webtc::CreateSessionDescriptionObserver failure [%s:%s]", errorTypeName(error.kind),
           error.message.c_str());
  Reject(promise, error.message);
}

// The engine's answer to a description it was asked to set.
void OnFailure(std::promise<void>& promise, const webrtc::RtcError& error) {
  MSC_WARN("webtc::SetSessionDescriptionObserver failure [%s:%s]", errorTypeName(error.kind),
           error.message.c_str());
  Reject(promise, error.message);
}

// Blocks on an engine operation that answers with SDP text.
std::string awaitSdp(const std::function<void(webrtc::SdpCallback)>& start) {
  // The callback shares ownership of the promise, because get() may return and this frame end
  // while set_value is still finishing on the other thread. The engine must call back exactly
  // once: without a call get() keeps waiting, and a second result would make the promise throw.
  auto promise = std::make_shared<std::promise<std::string>>();
  auto future = promise->get_future();
  start([promise](webrtc::Result<std::string> result) {
    if (result.ok()) {
      promise->set_value(std::move(result).value());
    } else {
      OnFailure(*promise, result.error());
    }
  });
  return future.get();
}

// The same hand-over for operations without a result; get() is still needed, as it waits and
// rethrows a failure.
void awaitDone(const std::function<void(webrtc::DoneCallback)>& start) {
  auto promise = std::make_shared<std::promise<void>>();
  auto future = promise->get_future();
  start([promise](webrtc::Status status) {
    if (status.ok()) {
      promise->set_value();
    } else {
      OnFailure(*promise, status.error());
    }
  });
  future.get();
}

// Statistics as JSON; an empty report is an empty array. The text is parsed here, on the
// waiting thread: the answer comes on the engine's one signalling thread, which every call's
// work shares.
nlohmann::json awaitStats(const std::function<void(webrtc::SdpCallback)>& start) {
  auto promise = std::make_shared<std::promise<std::string>>();
  auto future = promise->get_future();
  start([promise](webrtc::Result<std::string> result) {
    if (!result.ok()) {
      // A failure is passed to the waiting caller without the warning that the description
      // operations log.
      Reject(*promise, result.error().message);
      return;
    }
    promise->set_value(std::move(result).value());
  });
  const std::string text = future.get();
  // The empty case is handled apart because parse() throws on empty text. Malformed text throws
  // too, in the caller's thread.
  return text.empty() ? nlohmann::json::array() : nlohmann::json::parse(text);
}

}  // namespace

// A maker takes precedence over a factory, and a factory over a context created here. Null options
// give a default configuration and an own context.
PeerConnection::PeerConnection(PrivateListener* privateListener, const Options* options) {
  webrtc::RtcConfiguration config;
  PeerConnectionMaker maker;
  if (options != nullptr) {
    config = options->config;
    maker = options->maker;
    if (options->factory != nullptr)
      factory = webrtc::PeerConnectionFactory::retain(options->factory);
  }
  // An own context is started only when neither source was supplied, so connections given a
  // factory share its engine.
  if (!maker && !factory) {
    auto created = webrtc::WebRtcContext::create({});
    // Alternative 0 holds the context; another index means that creation failed, and std::get<0>
    // below would throw.
    if (created.index() != 0) MSC_THROW_INVALID_STATE_ERROR("thread start errored");
    // The context is kept in a member because the factory used from here on comes from it.
    ownContext = std::move(std::get<0>(created));
    factory = ownContext->factory();
  }
  // The engine speaks Unified Plan only.
  auto result = maker ? maker(config, privateListener)
                      : factory->CreatePeerConnection(config, privateListener);
  // The engine's message is passed as an argument, so a percent sign in it is not read as a
  // format. When this throws, the destructor does not run, and pc has not been set yet.
  if (!result.ok()) MSC_THROW_ERROR("%s", result.error().message.c_str());
  pc = std::move(result).value();
}

// The owner is the observer and goes with this object: the engine must stop calling it.
PeerConnection::~PeerConnection() {
  // After an explicit Close() this closes the engine's connection a second time.
  if (pc) pc->Close();
}

// pc stays set, so later calls still reach the engine and get its answer for a closed connection.
void PeerConnection::Close() {
  pc->Close();
}

// Capturing by reference works because awaitSdp runs the lambda before it returns. A refusal by
// the engine surfaces as a MediaSoupClientError.
std::string PeerConnection::CreateOffer(const webrtc::OfferAnswerOptions& options) {
  return awaitSdp([&](webrtc::SdpCallback done) { pc->CreateOffer(options, std::move(done)); });
}

std::string PeerConnection::CreateAnswer(const webrtc::OfferAnswerOptions& options) {
  return awaitSdp([&](webrtc::SdpCallback done) { pc->CreateAnswer(options, std::move(done)); });
}

namespace {

// ANSWER leaves the switch and shares the final return, so the function has a result on each path.
webrtc::SdpType engineType(PeerConnection::SdpType type) {
  switch (type) {
    case PeerConnection::SdpType::OFFER:
      return webrtc::SdpType::kOffer;
    case PeerConnection::SdpType::PRANSWER:
      return webrtc::SdpType::kPrAnswer;
    case PeerConnection::SdpType::ANSWER:
      break;
  }
  return webrtc::SdpType::kAnswer;
}

}  // namespace

// Returns once the engine has applied the description, so a following call can build on it. The
// wait also keeps sdp alive for the whole operation.
void PeerConnection::SetLocalDescription(SdpType type, const std::string& sdp) {
  awaitDone([&](webrtc::DoneCallback done) {
    pc->SetLocalDescription(engineType(type), sdp, std::move(done));
  });
}

void PeerConnection::SetRemoteDescription(SdpType type, const std::string& sdp) {
  awaitDone([&](webrtc::DoneCallback done) {
    pc->SetRemoteDescription(engineType(type), sdp, std::move(done));
  });
}

// Throws until a local description exists, so call it after SetLocalDescription.
std::string PeerConnection::GetLocalDescription() {
  auto description = pc->local_description();
  if (!description) MSC_THROW_ERROR("no local description");
  return *description;
}

std::vector<webrtc::ScopedRefPtr<webrtc::RtpTransceiverInterface>> PeerConnection::GetTransceivers()
    const {
  return pc->GetTransceivers();
}

// A failure gives an empty reference and the engine's message is dropped; the caller must test the
// result before using it.
webrtc::ScopedRefPtr<webrtc::RtpTransceiverInterface> PeerConnection::AddTransceiver(
    webrtc::MediaKind kind) {
  auto result = pc->AddTransceiver(kind);
  if (!result.ok()) return {};
  return std::move(result).value();
}

webrtc::ScopedRefPtr<webrtc::RtpTransceiverInterface> PeerConnection::AddTransceiver(
    webrtc::MediaStreamTrack track, webrtc::RtpTransceiverInit init) {
  // init is taken by value, so the stream id goes into a copy and the caller's object is
  // unchanged. It is added after ids already present.
  init.stream_ids.emplace_back("0");
  auto result = pc->AddTransceiver(std::move(track), init);
  if (!result.ok()) return {};
  return std::move(result).value();
}

// Reports failure as false, without the reason, instead of throwing.
bool PeerConnection::RemoveTrack(webrtc::RtpSenderInterface* sender) {
  return pc->RemoveTrackOrError(sender).ok();
}

// Covers the whole connection; the overloads below narrow the report to one sender or receiver.
// All three block and throw when the engine reports an error.
nlohmann::json PeerConnection::GetStats() {
  return awaitStats([&](webrtc::SdpCallback done) { pc->GetStats(std::move(done)); });
}

nlohmann::json PeerConnection::GetStats(webrtc::RtpSenderInterface* sender) {
  return awaitStats([&](webrtc::SdpCallback done) { pc->GetStats(sender, std::move(done)); });
}

nlohmann::json PeerConnection::GetStats(webrtc::RtpReceiverInterface* receiver) {
  return awaitStats([&](webrtc::SdpCallback done) { pc->GetStats(receiver, std::move(done)); });
}

}  // namespace ploxa::mediaclient
