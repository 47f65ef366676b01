// The small values the signalling client passes around: what it broadcasts to subscribers
// (`SignallingEvent`), what it asks of its recovery loop (`SignallingAction`, with the
// server's `MeetingMove`), the meeting's identity (`MeetingString`), the SFU answer envelope
// (`SoupResponse`) and the two waiter interfaces through which callers learn the outcome of
// a request (`SoupResponseWaiter`) or of a send (`SoupSendWaiter`).
//
// Plain values and one-shot interfaces; any thread. A waiter is called at most once and is
// consumed by the call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "ploxa/common_utils/errors/result.h"
#include "ploxa/core_types/signalling.h"
#include "ploxa/core_types/soup_types.h"
#include "ploxa/soup/messages/soup_response.h"

namespace ploxa::soup::signalling {

using core_types::signalling::ServerError;
using core_types::signalling::SignalChannelError;
using core_types::signalling::SignallingError;

template <class T>
using SignallingResult = common_utils::errors::Result<T, SignallingError>;

enum class SignallingEvent : std::uint8_t {
  Reconnected,
  RoomDeleted,
  ReconnectFailed,
  Disconnected
};

// The meeting's identity: domain name and room name; "{domain}/{room}" is the "mtgStr".
struct MeetingString {
  std::string domain_name;
  std::string room_name;
  std::string text() const { return domain_name + "/" + room_name; }
  friend bool operator==(const MeetingString&, const MeetingString&) = default;
};

// The server moves the meeting. The lookup form ("moveMeeting" text, optional "lu") asks for
// an available worker (no "lu": the worker shuts down) or a new room lookup ("lu"); the
// worker form names the new worker itself.
struct OldMoveMeeting {
  std::string move_meeting;
  bool lu = false;  // "lu" present and not null: forced lookup
  friend bool operator==(const OldMoveMeeting&, const OldMoveMeeting&) = default;
};
struct NewMoveMeeting {
  core_types::WorkerInfo move_meeting;
  friend bool operator==(const NewMoveMeeting&, const NewMoveMeeting&) = default;
};
using MeetingMove = std::variant<OldMoveMeeting, NewMoveMeeting>;
std::string debug_string(const MeetingMove& move);

// Each names the connection it came from (its opening attempt's number): an alarm from a
// connection that is no longer current is dropped.
struct StaleWebsocket {
  std::uint64_t connection = 0;
};
struct BrokenWebsocket {
  std::uint64_t connection = 0;
};
using SignallingAction = std::variant<MeetingMove, StaleWebsocket, BrokenWebsocket>;
std::string debug_string(const SignallingAction& action);

// An SFU answer: the whole "msgData" of the incoming message, "_kTs" included.
using SoupResponse = messages::SoupResponse;
using SoupResponseResult = SignallingResult<SoupResponse>;
using SendResult = SignallingResult<void>;

class SoupResponseWaiter {
 public:
  virtual ~SoupResponseWaiter() = default;
  virtual void on_result(SoupResponseResult result) && = 0;
};
using SoupResponseWaiterPtr = std::unique_ptr<SoupResponseWaiter>;

class SoupSendWaiter {
 public:
  virtual ~SoupSendWaiter() = default;
  virtual void on_result(SendResult result) && = 0;
};
using SoupSendWaiterPtr = std::unique_ptr<SoupSendWaiter>;

// Any callable is a waiter.
template <class Result, class Base>
class FunctionWaiter final : public Base {
 public:
  explicit FunctionWaiter(std::function<void(Result)> f) : f_(std::move(f)) {}
  void on_result(Result result) && override { f_(std::move(result)); }

 private:
  std::function<void(Result)> f_;
};
inline SoupResponseWaiterPtr response_waiter(std::function<void(SoupResponseResult)> f) {
  return std::make_unique<FunctionWaiter<SoupResponseResult, SoupResponseWaiter>>(std::move(f));
}
inline SoupSendWaiterPtr send_waiter(std::function<void(SendResult)> f) {
  return std::make_unique<FunctionWaiter<SendResult, SoupSendWaiter>>(std::move(f));
}

}  // namespace ploxa::soup::signalling
