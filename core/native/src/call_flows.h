// The call-level flows of one call client that run outside its request loop's requests:
// the leave sequence, the room lookup with its delayed ejections, the server-message handler
// the signalling event task and the default-device task.
//
// They work on `CallHandles`, the parts of the engine-side `CallClient` a detached task
// needs. The call manager and the signalling client are held weakly: those tasks end only
// when the signalling client drops its channels, which it does when the client goes, so a
// strong hold would keep both alive for ever. A handle that is gone reads as a call manager
// that no longer answers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "ploxa/call_manager/actor/call_manager.h"
#include "ploxa/common_utils/errors/call_error.h"
#include "ploxa/common_utils/errors/result.h"
#include "ploxa/common_utils/runtime/mpsc.h"
#include "ploxa/common_utils/sync/async_lock.h"
#include "ploxa/common_utils/timers/eject_timers.h"
#include "ploxa/common_utils/url/room_url.h"
#include "ploxa/core_types/id.h"
#include "ploxa/core_types/room.h"
#include "ploxa/native/events.h"
#include "ploxa/soup/signalling/signalling.h"
#include "ploxa/telemetry/collector.h"

namespace ploxa::native {

namespace errors = common_utils::errors;

// Where the client's call stands, shared by the join and every flow that may end the call.
struct CallLife {
  // Held by the join request from before its join until its answer has gone to the host
  // (`CallClient::hold_ejections`), and by an ejection through its leave: an expiry already
  // past ends the call only after the join that armed it has answered, and the next join
  // waits for that leave.
  common_utils::sync::AsyncMutex<int> joining;
  std::atomic<std::uint64_t> joins{0};  // joins started; an ejection belongs to one of them
  std::atomic<bool> live{false};        // the latest join's call has not been ended yet
  // Transports the latest join's call has made anew after one failed for good.
  std::atomic<int> failed_transports_remade{0};
};

// How many transports failed for good (their DTLS at setup) a call makes anew before it ends.
inline constexpr int kFailedTransportRemakes = 2;

struct CallHandles {
  std::weak_ptr<call_manager::CallManager> call_manager;
  std::weak_ptr<soup::signalling::SoupSignalling> signalling;
  telemetry::NativeMetricsCollector::Shared metrics_collector;
  std::string call_id;
  std::shared_ptr<soup::signalling::LoggerCell> logger;
  std::shared_ptr<CallLife> life;
};

// The default-device task: records the platform's first microphone and first camera in the
// local presence (an enumeration failure records nothing).
boost::asio::awaitable<void> set_local_presence_devices(
    std::weak_ptr<call_manager::CallManager> call_manager);

using LeaveResult = errors::Result<void, errors::CallError>;

// Claims the ending of the current call for one leave: false when the latest join's call has
// already been ended (or is being ended), so that a call ends once. Before any join every
// leave may run.
bool claim_call_end(const CallHandles& handles);

// The leave sequence: stops the call's metrics tasks, Leaving, the call manager's on-leave
// clean-up, the signalling disconnect, the uploader's session data reset, Left. It does
// nothing, and succeeds, when the call has already ended (`claim_call_end`).
boost::asio::awaitable<LeaveResult> leave_call(CallHandles handles,
                                               std::optional<std::string> reason);
// The sequence for a caller that has claimed the ending itself.
boost::asio::awaitable<LeaveResult> leave_claimed_call(CallHandles handles,
                                                       std::optional<std::string> reason);

// Ends the call whose transport's recovery was given up (the SFU refused every ICE restart):
// the host hears why, then the call is left, unless it has already ended.
boost::asio::awaitable<void> end_call_without_media(CallHandles handles,
                                                    HostEventSender host_events,
                                                    std::string reason);

// What follows a transport whose ICE restarts the SFU refused every time (`reason`, its last
// refusal): a transport the SFU does not know (a restarted SFU's new session) is made anew,
// as a join makes it, and so is one that failed for good, up to `kFailedTransportRemakes`
// times per join; any other refusal, or a transport that cannot be made, ends the call.
boost::asio::awaitable<void> after_recovery_given_up(CallHandles handles,
                                                     HostEventSender host_events, bool send,
                                                     std::string reason);

// Leaves with the ejection's reason (the timers log and spawn it), once the join that armed
// it has answered, and only the call of that join. Made by the join, after it has counted
// itself in `CallLife::joins`.
class LeaveOnEject final : public common_utils::timers::EjectTarget {
 public:
  explicit LeaveOnEject(CallHandles handles)
      : handles_(std::move(handles)), join_(handles_.life ? handles_.life->joins.load() : 0) {}
  boost::asio::awaitable<void> leave(std::string reason) override;

 private:
  CallHandles handles_;
  std::uint64_t join_;
};

// One room lookup: the request, the reading of its answer and its validation. Without a
// session id no "X-PloxaSessionId" is sent. A meeting token is never sent through a
// plain-HTTP proxy: such a lookup fails before anything is sent.
boost::asio::awaitable<errors::Result<core_types::room::RoomInfo, errors::RoomLookupError>>
lookup_room(const common_utils::url::UrlParameters& url_parameters,
            const std::optional<std::string>& meeting_token,
            const std::optional<core_types::PeerId>& session_id,
            const std::optional<std::string>& proxy_url);

// The proxy URL set now, if any.
boost::asio::awaitable<std::optional<std::string>> current_proxy(soup::signalling::ProxyCell& cell);

// What a room's information asks the ejections for.
common_utils::timers::EjectConditions eject_conditions(const core_types::room::RoomInfo& info);

// The task that turns the SFU's pushes into call-manager events, host events and leaves.
boost::asio::awaitable<void> handle_soup_messages(
    common_utils::runtime::mpsc::UnboundedReceiver<soup::signalling::TopLevelSoupMessage> messages,
    HostEventSender host_events, CallHandles handles);

// The task that follows the signalling client's events: rejoin after a reconnection, leave
// when the room is deleted or the connection is lost for good (reported to the host first).
boost::asio::awaitable<void> handle_signalling_events(
    common_utils::runtime::mpsc::UnboundedReceiver<soup::signalling::SignallingEvent> events,
    HostEventSender host_events, CallHandles handles);

}  // namespace ploxa::native
