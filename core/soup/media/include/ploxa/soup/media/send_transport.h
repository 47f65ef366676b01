// The sending half of the media session manager: the send transport and its listeners.
//
// `MediasoupManagerActionCreateSendTransport` (and `create_send_transport`, which the
// track-sending action awaits when there is no transport) asks the SFU for a transport
// ("create-transport"), puts the manager's own ICE servers into its options, has the
// device build it and installs its three listeners before anything else can use it. The
// transport it replaces is closed, which drops that transport's listeners.
//
// The listeners run on the media client library's threads and share one `SendExchange`
// with the producing actions (producers.h):
// - connect (on the producing thread): starts "connect-transport" on the async runtime and
//   returns at once; the outcome is kept for the produce listener.
// - produce (on a thread the binding starts for each produce): waits for the connect
//   outcome, sends "send-track" and blocks until the SFU answers; it answers the producer
//   id, or none when the connect or the track was refused, and tells the action why.
// - connection state: posts the network status and, on "disconnected", a reconnection
//   attempt onto the manager's queue; it never closes its own transport.
// Listeners hold weak references to the transport, its slot and the queue, so a released
// manager takes them along.
#pragma once

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ploxa/common_utils/runtime/runtime.h"
#include "ploxa/mediasoupclient/session_api/events.h"
#include "ploxa/soup/media/manager.h"

namespace ploxa::soup::media {

// What one send transport's listeners and the producing actions share. Any thread.
class SendExchange {
 public:
  SendExchange(std::string transport_id, MediaSignallingPtr signalling,
               common_utils::runtime::Handle runtime)
      : transport_id_(std::move(transport_id)),
        signalling_(std::move(signalling)),
        runtime_(std::move(runtime)) {}

  const std::string& transport_id() const { return transport_id_; }

  // Set by the producing action right before one produce: whether the SFU is to create the
  // producer paused. Clears what an earlier produce left behind.
  void begin_produce(bool paused);
  // Why the last produce's listener answered no id, if it said so.
  std::optional<MediasoupManagerError> take_failure();

  // The connect listener's body: starts "connect-transport" and returns at once.
  void on_connect(std::string dtls_parameters);
  // The produce listener's body: blocks until the SFU answered "send-track". Never call it
  // from a runtime worker.
  std::optional<std::string> on_produce(std::string produce_event);

 private:
  using ConnectOutcome = std::optional<MediasoupManagerError>;  // none: connected

  void fail(MediasoupManagerError error);
  boost::asio::awaitable<std::optional<std::string>> send_track(
      mediasoupclient::api::ProduceEvent event, bool paused);

  const std::string transport_id_;
  const MediaSignallingPtr signalling_;
  const common_utils::runtime::Handle runtime_;

  std::mutex mutex_;  // guards the three below
  std::optional<std::shared_future<ConnectOutcome>> connected_;
  bool paused_ = false;
  std::optional<MediasoupManagerError> failure_;
};

// The longest a produce waits for the SFU's answer to "connect-transport" (whose own
// time-out is 10 s).
inline constexpr std::chrono::seconds kConnectWait{15};

struct MediasoupManagerActionCreateSendTransport {
  using Success = void;
  using Error = MediasoupManagerError;
  static constexpr std::string_view kName = "MediasoupManagerActionCreateSendTransport";
  boost::asio::awaitable<ManagerResult<void>> run(MediasoupManagerState& state,
                                                  ManagerQueuePtr queue) &&;
};

// Creates the send transport and makes it the current one; on failure the slot keeps what
// it held.
boost::asio::awaitable<ManagerResult<void>> create_send_transport(MediasoupManagerState& state,
                                                                  const ManagerQueuePtr& queue);

// Installs the three listeners on a new send transport.
void install_send_listeners(const std::shared_ptr<SendTransport>& transport,
                            const std::shared_ptr<SendExchange>& exchange,
                            const TransportSlotPtr<mc::Send>& slot, const ManagerQueuePtr& queue,
                            MediaSignallingPtr signalling);

}  // namespace ploxa::soup::media
