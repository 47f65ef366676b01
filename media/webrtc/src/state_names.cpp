/*
 * Turns the connection's states and directions into the strings the WebRTC API uses for them, with
 * one overload of to_string for each enum. The switches have no default branch, which lets a
 * compiler that warns about unhandled enumerators point out one added later. The return after each
 * switch serves a value that matches no case, such as one made by a cast. The results are string
 * literals: they stay valid for the whole run and are not to be freed.
 */
#include "ploxa/webrtc/peer_connection.h"

namespace ploxa::webrtc {

const char* to_string(SignalingState state) {
  switch (state) {
    case SignalingState::kStable:
      return "stable";
    case SignalingState::kHaveLocalOffer:
      return "have-local-offer";
    case SignalingState::kHaveLocalPrAnswer:
      return "have-local-pranswer";
    case SignalingState::kHaveRemoteOffer:
      return "have-remote-offer";
    case SignalingState::kHaveRemotePrAnswer:
      return "have-remote-pranswer";
    case SignalingState::kClosed:
      return "closed";
  }
  // An unmatched value reads as the terminal state.
  return "closed";
}

const char* to_string(IceConnectionState state) {
  switch (state) {
    case IceConnectionState::kNew:
      return "new";
    case IceConnectionState::kChecking:
      return "checking";
    case IceConnectionState::kConnected:
      return "connected";
    case IceConnectionState::kCompleted:
      return "completed";
    case IceConnectionState::kFailed:
      return "failed";
    case IceConnectionState::kDisconnected:
      return "disconnected";
    case IceConnectionState::kClosed:
      return "closed";
  }
  return "closed";
}

const char* to_string(PeerConnectionState state) {
  switch (state) {
    case PeerConnectionState::kNew:
      return "new";
    case PeerConnectionState::kConnecting:
      return "connecting";
    case PeerConnectionState::kConnected:
      return "connected";
    case PeerConnectionState::kDisconnected:
      return "disconnected";
    case PeerConnectionState::kFailed:
      return "failed";
    case PeerConnectionState::kClosed:
      return "closed";
  }
  return "closed";
}

const char* to_string(IceGatheringState state) {
  switch (state) {
    case IceGatheringState::kNew:
      return "new";
    case IceGatheringState::kGathering:
      return "gathering";
    case IceGatheringState::kComplete:
      return "complete";
  }
  // Gathering has no closed state, so its last state stands in.
  return "complete";
}

const char* to_string(RtpTransceiverDirection direction) {
  switch (direction) {
    case RtpTransceiverDirection::kSendRecv:
      return "sendrecv";
    case RtpTransceiverDirection::kSendOnly:
      return "sendonly";
    case RtpTransceiverDirection::kRecvOnly:
      return "recvonly";
    case RtpTransceiverDirection::kInactive:
      return "inactive";
    case RtpTransceiverDirection::kStopped:
      return "stopped";
  }
  // Falls back to a direction that claims no media either way.
  return "inactive";
}

}  // namespace ploxa::webrtc
