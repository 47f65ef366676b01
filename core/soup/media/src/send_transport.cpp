/*
 * Creates the send transport and answers the library's connect and produce callbacks for it. Each
 * transport gets its own SendExchange, which links the two callbacks: the connect side spawns a
 * request and publishes a future for its outcome, and the produce side waits on that future before
 * it sends the track and returns the producer id. The callback can return only an id or nothing,
 * so the reason for a failure is kept in the exchange under its mutex. Hence the order around a
 * produce: begin_produce first, take_failure afterwards.
 */
#include "ploxa/soup/media/send_transport.h"

#include <utility>
#include <vector>

#include "ploxa/api_settings/helpers/json_api_error.h"
#include "ploxa/common_utils/fatal.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/common_utils/runtime/spawn.h"
#include "ploxa/core_types/room_json.h"
#include "ploxa/core_types/soup_types_json.h"
#include "ploxa/mediasoupclient/session_api/events.h"
#include "ploxa/soup/media/emitter.h"
#include "ploxa/soup/media/producers.h"
#include "ploxa/soup/media/reconnection.h"
#include "ploxa/soup/messages/soup_response.h"
#include "ploxa/wire_json/wire_json.h"
#include "send_log.h"

namespace ploxa::soup::media {
namespace {

using common_utils::errors::fail;
using common_utils::log::Level;
using core_types::signalling::SignallingError;
using E = MediasoupManagerError;

// A refusal is an "error" member that is present and not null.
const nlohmann::json* refusal_of(const nlohmann::json& msg_data) {
  // A null pointer means no refusal: {"error": null, "id": "a"} gives null, while {"error":
  // "full"} gives a pointer to "full". The pointer leads into msg_data, so it is valid only as
  // long as the answer is.
  if (!msg_data.is_object()) return nullptr;
  auto it = msg_data.find("error");
  return it == msg_data.end() || it->is_null() ? nullptr : &*it;
}

std::string_view kind_debug(mediasoupclient::MediaKind kind) {
  return kind == mediasoupclient::MediaKind::Audio ? "Audio" : "Video";
}

// The connection-state listener: posts onto the manager's queue, never closes the transport.
void on_send_state(const std::weak_ptr<SendTransport>& weak_transport,
                   const TransportSlotPtr<mc::Send>& slot, const ManagerQueueWeak& weak_queue,
                   const MediaSignallingPtr& signalling, const std::string& state,
                   std::optional<NetworkEventType>& last) {
  // The check comes before the logging, so once the manager is gone a state change leaves no trace
  // here.
  auto queue = weak_queue.lock();
  if (!queue) return;
  if (state == "failed") {
    PLOXA_ERROR(kManagerLogTarget, "send transport changed to {}", state);
  } else if (state != "disconnected") {
    PLOXA_LOG_WITH(Level::Info, kManagerLogTarget, send_log(), "send transport changed to {}",
                   state);
  }
  // `last` belongs to the listener's closure, so what is stored in it is there at the next state
  // change.
  if (auto status = network_status_of(state, last)) {
    queue->post(MediasoupManagerActionSendNetworkConnectionStatusEvent{
        *status, NetworkConnectionType::SendTransport});
  }
  if (!starts_reconnection(state)) return;
  // The posted action owns the transport from here on. If the transport has already been released,
  // no reconnection is asked for.
  if (auto transport = weak_transport.lock()) {
    queue->post(MediasoupManagerActionTryToReconnectDisconnectedTransport<mc::Send>{
        std::move(transport), signalling, slot});
  }
}

}  // namespace

// Must come before the library's produce call, because on_produce reads the paused flag set here.
// Clearing the old failure keeps an earlier track's error from being taken for this one's.
void SendExchange::begin_produce(bool paused) {
  std::lock_guard lock(mutex_);
  paused_ = paused;
  failure_.reset();
}

// Hands a failure out once; a second call gets nothing until another one is recorded.
std::optional<MediasoupManagerError> SendExchange::take_failure() {
  std::lock_guard lock(mutex_);
  return std::exchange(failure_, std::nullopt);
}

// Takes the mutex itself, so callers must not hold it. A later failure overwrites one that has not
// been collected.
void SendExchange::fail(MediasoupManagerError error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

// Returns without waiting for the SFU; the outcome reaches on_produce through connected_.
void SendExchange::on_connect(std::string dtls_parameters) {
  PLOXA_LOG_WITH(Level::Debug, kManagerLogTarget, send_log(), "send transport connect event");
  auto parsed = nlohmann::json::parse(dtls_parameters, nullptr, false);
  if (parsed.is_discarded()) common_utils::fatal("onconnect_cb: Failed to parse dtls_parameters");
  PLOXA_DEBUG(kManagerLogTarget, "CONNECT SEND TRANSPORT: {}",
              api_settings::helpers::debug_json(parsed));
  // Once this function returns, the spawned task holds the promise alone. If the task is destroyed
  // before it sets a value, the promise breaks and the waiting side gets a future_error instead of
  // hanging until its timeout.
  auto outcome = std::make_shared<std::promise<ConnectOutcome>>();
  {
    std::lock_guard lock(mutex_);
    // Shared because each produce on this transport calls get, which a plain future allows only
    // once. It is stored before the task is spawned, so a produce that follows finds it.
    connected_ = outcome->get_future().share();
  }
  // The lambda captures nothing on purpose: captures would live in the closure, which is gone when
  // on_connect returns, while parameters are kept in the coroutine's own frame. They also spare
  // the task any need for the exchange to stay alive.
  auto task =
      [](MediaSignallingPtr signalling, std::string transport_id, nlohmann::json dtls,
         std::shared_ptr<std::promise<ConnectOutcome>> result) -> boost::asio::awaitable<void> {
    // Requests are named before the co_await: GCC 12 destroys temporaries there twice.
    SoupRequest request =
        messages::request::ConnectTransport{std::move(transport_id), std::move(dtls)};
    auto answer = co_await signalling->send_with_response(std::move(request), std::nullopt);
    if (!answer) {
      PLOXA_ERROR(kManagerLogTarget, "Failed to send Send transport connect signal to SFU: {}",
                  answer.error().debug_string());
      result->set_value(E::ConnectRequestFailed{std::move(answer).error()});
    } else if (const auto* refusal = refusal_of(answer->msg_data)) {
      // The SFU refused the DTLS parameters: nothing sent on this transport can arrive.
      E error = E::ConnectFailed{*refusal};
      PLOXA_ERROR(kManagerLogTarget, "Send transport connect refused: {}", error.text());
      result->set_value(std::move(error));
    } else {
      // An empty outcome means that the SFU accepted the connect request.
      result->set_value(std::nullopt);
    }
  };
  common_utils::runtime::spawn(runtime_,
                               task(signalling_, transport_id_, std::move(parsed), outcome),
                               common_utils::log::current_span());
}

// Blocks the calling thread, first on the connect outcome and then on the track request, so it
// must not be called on a thread that the runtime needs to finish either of them.
std::optional<std::string> SendExchange::on_produce(std::string produce_event) {
  auto event = mediasoupclient::api::read_event(produce_event);
  if (!event) common_utils::fatal("onproduce_cb: Failed to parse event");
  auto* produce = std::get_if<mediasoupclient::api::ProduceEvent>(&*event);
  if (produce == nullptr) {
    common_utils::fatal("Expected a Produce event, got " +
                        mediasoupclient::api::debug_string(*event));
  }
  std::optional<std::shared_future<ConnectOutcome>> connected;
  bool paused = false;
  {
    // Both values are copied under the lock, which is released before the wait. Holding it longer
    // would block fail, which takes the same mutex.
    std::lock_guard lock(mutex_);
    connected = connected_;
    paused = paused_;
  }
  // Without an earlier connect event there is nothing to wait for. For a second track on a
  // connected transport the future is already set, and the wait ends at once.
  if (connected) {
    if (connected->wait_for(kConnectWait) != std::future_status::ready) {
      // Only this produce gives up; the connect task keeps running, and a later produce can still
      // find its outcome.
      fail(E::ConnectRequestFailed{SignallingError::response_receive_timeout()});
      return std::nullopt;
    }
    try {
      // get on a shared future returns a reference, and `refused` is a copy of it. Moving from the
      // copy leaves the stored outcome whole, so each later produce meets the same refusal.
      if (auto refused = connected->get()) {
        fail(std::move(*refused));
        return std::nullopt;
      }
    } catch (const std::future_error&) {  // the runtime ended the connect task
      fail(
          E::ConnectRequestFailed{SignallingError::plain(SignallingError::Kind::ResponseCanceled)});
      return std::nullopt;
    }
  }
  try {
    return runtime_.block_on(send_track(std::move(*produce), paused));
  } catch (const common_utils::runtime::RuntimeShutDown&) {
    // No failure is recorded on this path; the missing id is the only sign.
    return std::nullopt;
  }
}

// Runs inside on_produce's block_on, which keeps the exchange in use until it ends. `paused` is
// the value copied at the start, so a new begin_produce does not alter a request under way.
boost::asio::awaitable<std::optional<std::string>> SendExchange::send_track(
    mediasoupclient::api::ProduceEvent event, bool paused) {
  PLOXA_INFO(kManagerLogTarget, "Sending track: {}", kind_debug(event.kind));
  SoupRequest request =
      messages::request::SendTrack{transport_id_, event.kind, std::move(event.rtp_parameters),
                                   paused, std::move(event.app_data)};
  auto answer = co_await signalling_->send_with_response(std::move(request), std::nullopt);
  if (!answer) {
    PLOXA_ERROR(kManagerLogTarget, "Failed to send track: {}", answer.error().debug_string());
    fail(E::SendTrackRequestFailed{std::move(answer).error()});
    co_return std::nullopt;
  }
  // Checked before the typed read, so a refusal that lacks the usual fields is reported as a
  // refusal and not as an unreadable answer.
  if (const auto* refusal = refusal_of(answer->msg_data)) {
    // An answer with a producer id and an error is still a refusal.
    E error = E::SendTrackFailed{*refusal};
    PLOXA_ERROR(kManagerLogTarget, "{}", error.text());
    fail(std::move(error));
    co_return std::nullopt;
  }
  auto response = wire_json::from_value<messages::SendTrackResponse>(answer->msg_data);
  if (!response) {
    PLOXA_ERROR(kManagerLogTarget, "Failed to read the answer to send-track: {}",
                response.error().to_string());
    fail(E::ResponseDeserializationFailed{std::move(response).error()});
    co_return std::nullopt;
  }
  // An answer without producer_info yields no id and records no failure, so take_failure can come
  // back empty after such a produce.
  if (!response->producer_info) co_return std::nullopt;
  co_return std::move(response->producer_info->id);
}

void install_send_listeners(const std::shared_ptr<SendTransport>& transport,
                            const std::shared_ptr<SendExchange>& exchange,
                            const TransportSlotPtr<mc::Send>& slot, const ManagerQueuePtr& queue,
                            MediaSignallingPtr signalling) {
  // The transport holds its listeners, so they hold the exchange but only weak references
  // to the transport and the queue.
  transport->on_connect([exchange](std::string dtls_parameters) {
    exchange->on_connect(std::move(dtls_parameters));
  });
  transport->on_produce([exchange](std::string produce_event) {
    // The returned id, or its absence, is the library's answer to its produce event.
    return exchange->on_produce(std::move(produce_event));
  });
  // The binding runs one state handler call at a time, so `last` needs no lock.
  transport->on_connection_state_change(
      [weak_transport = std::weak_ptr<SendTransport>(transport), slot,
       weak_queue = ManagerQueueWeak(queue), signalling = std::move(signalling),
       last = std::optional<NetworkEventType>()](std::string state) mutable {
        on_send_state(weak_transport, slot, weak_queue, signalling, state, last);
      });
}

// Every failure returns before the swap, so the old transport, its exchange and its producers then
// stay as they were. The old producers are dropped only once a replacement is in the slot.
boost::asio::awaitable<ManagerResult<void>> create_send_transport(MediasoupManagerState& state,
                                                                  const ManagerQueuePtr& queue) {
  PLOXA_LOG_WITH(Level::Debug, kManagerLogTarget, send_log(), "create send transport");
  const IceConfig ice = co_await get_peer_connection_setup(state.pc_config, state.deps.ice);
  SoupRequest request = messages::request::CreateTransport{messages::SoupDirection::Send};
  auto answer = co_await state.signalling->send_with_response(std::move(request), std::nullopt);
  if (!answer) co_return fail(E::CreateSendTransportFailed{std::move(answer).error()});
  auto response = wire_json::from_value<messages::CreateTransportResponse>(answer->msg_data);
  if (!response) {
    co_return fail(E::CreateSendTransportFailed{SignallingError::response_deserialization_failed(
        core_types::signalling::json_error(response.error()))});
  }
  // An explicit null counts as no error, so "error": null goes on to build the transport.
  if (response->error && !response->error->is_null()) {
    co_return fail(E::ServerSideSendTransportCreationFailed{*response->error});
  }
  auto options = response->transport_options;
  options.ice_servers = core_types::room::write_ice_servers(ice.ice_servers);
  // A "relay" policy keeps the machine's own addresses out of the transport's candidates.
  options.ice_transport_policy = ice.ice_transport_policy;
  auto created = state.device->create_send_transport(std::move(options));
  if (!created) co_return fail(E::MediaSoupClientError{std::move(created).error()});
  auto transport = std::make_shared<SendTransport>(std::move(created).value());
  // The exchange needs a runtime for spawning the connect task and for blocking on the track
  // request, so creation cannot go on without one.
  auto runtime = common_utils::runtime::current();
  if (!runtime) common_utils::fatal("create_send_transport runs outside the async runtime");
  // The exchange is given the transport's id, not the transport. As the transport's listeners own
  // the exchange, a strong reference back would keep both alive for good.
  auto exchange = std::make_shared<SendExchange>(transport->id(), state.signalling, *runtime);
  // Done before the transport is published in the slot, and before both pointers are moved away
  // below.
  install_send_listeners(transport, exchange, state.send_transport, queue, state.signalling);

  // Outlives the guard, so the write lock is free again before the wait on forget_producers and
  // the close.
  std::optional<std::shared_ptr<SendTransport>> previous;
  {
    auto cell = co_await state.send_transport->cell.write();
    previous = std::exchange(*cell, std::move(transport));
  }
  // Follows the slot, so that begin_produce and take_failure act on the exchange whose listeners
  // sit on the new transport.
  state.send_exchange = std::move(exchange);
  if (previous && *previous) {
    // The old transport's producers go with it, here and at the SFU.
    co_await forget_producers(state);
    (*previous)->close();
  }
  co_return ManagerResult<void>();
}

boost::asio::awaitable<ManagerResult<void>> MediasoupManagerActionCreateSendTransport::run(
    MediasoupManagerState& state, ManagerQueuePtr queue) && {
  // The callee takes the queue by reference; this coroutine's by-value parameter keeps it alive
  // across the waits.
  co_return co_await create_send_transport(state, queue);
}

// Only sends the action, with `then` as its responder; the transport is made when the action runs.
void MediasoupEmitter::create_send_transport(ManagerContinuation<void> then) {
  send_with_responder(MediasoupManagerActionCreateSendTransport{}, std::move(then));
}

}  // namespace ploxa::soup::media
