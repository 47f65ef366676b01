/*
 * Runs the receive half of a media session: it makes the receive transport and looks after the
 * consumers on it. The create action closes the consumers it finds, asks the SFU for transport
 * options, builds a local transport with listeners and swaps it into the slot in the manager
 * state. The consume action reads that slot, so a transport must have been created first, and
 * stores a paused consumer in a map that the pause, resume and close actions search by id. The
 * listeners change no manager state themselves: they spawn the connect request or post actions
 * onto the manager's queue.
 */
#include "ploxa/soup/media/recv_transport.h"

#include <cstdlib>
#include <utility>
#include <vector>

#include "ploxa/common_utils/fatal.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/common_utils/runtime/spawn.h"
#include "ploxa/core_types/room_json.h"
#include "ploxa/soup/media/reconnection.h"
#include "ploxa/soup/media/sfu_waiters.h"
#include "ploxa/soup/messages/soup_response.h"
#include "ploxa/wire_json/wire_json.h"
#include "send_log.h"

namespace ploxa::soup::media {

namespace {

using common_utils::errors::fail;
using common_utils::log::Field;
using common_utils::log::Level;
using M = MediasoupManagerError;

// The receive connect task: "connect-transport", answer unread, a failure only logged.
boost::asio::awaitable<void> connect_recv_transport(MediaSignallingPtr signalling,
                                                    std::string transport_id,
                                                    nlohmann::json dtls_parameters) {
  // Requests are named before they are awaited: GCC 12 destroys a temporary of a co_await
  // expression twice.
  SoupRequest request =
      messages::request::ConnectTransport{std::move(transport_id), std::move(dtls_parameters)};
  auto answer = co_await signalling->send_with_response(std::move(request), std::nullopt);
  if (!answer) {
    PLOXA_ERROR(kManagerLogTarget, "Failed to send receive transport connect signal to SFU: {}",
                answer.error().debug_string());
  }
}

// The listeners hold weak references only: a transport that is closed or released takes
// nothing of the manager with it, and the manager's release is not held up by them.
void install_recv_listeners(RecvTransport& transport, const std::weak_ptr<RecvTransport>& self,
                            MediaSignallingPtr signalling, TransportSlotPtr<mc::Recv> slot,
                            const ManagerQueuePtr& queue) {
  // Looked up at install time and kept by the connect listener, which needs a runtime to spawn on
  // whenever the library calls it.
  auto runtime = common_utils::runtime::current();
  transport.on_connect([id = transport.id(), signalling, runtime](std::string dtls) {
    PLOXA_LOG_WITH(Level::Debug, kManagerLogTarget, send_log(), "recv transport connect event");
    // With exceptions turned off by the last argument, malformed text gives a discarded value
    // instead of a throw, which the next check turns into a fatal error.
    auto parsed = nlohmann::json::parse(dtls, nullptr, false);
    if (parsed.is_discarded()) common_utils::fatal("Could not parse DTLS parameters as JSON");
    PLOXA_DEBUG(kManagerLogTarget, "CONNECT RECV TRANSPORT: {}", parsed.dump());
    // With no runtime captured there is nothing to spawn on, and no connect request goes out.
    if (!runtime) return;
    (void)common_utils::runtime::spawn(*runtime,
                                       connect_recv_transport(signalling, id, std::move(parsed)),
                                       common_utils::log::current_span());
  });
  // The connect listener above copied signalling, so it may be moved here; installing the two in
  // the opposite order would hand that listener an empty pointer. `last` lives in the mutable
  // closure, starts empty for each transport and carries over from one state change to the next.
  transport.on_connection_state_change(
      [self, signalling = std::move(signalling), weak_slot = std::weak_ptr(slot),
       weak_queue = ManagerQueueWeak(queue),
       last = std::optional<NetworkEventType>()](std::string state) mutable {
        // "failed" is logged as an error, "disconnected" gets no line here, and the other states
        // give a debug line with the SendLog field.
        if (state == "failed") {
          PLOXA_ERROR(kManagerLogTarget, "recv transport changed to {}", state);
        } else if (state != "disconnected") {
          PLOXA_LOG_WITH(Level::Debug, kManagerLogTarget, send_log(),
                         "recv transport changed to {}", state);
        }
        // The strong reference lasts for the rest of the call, so both posts below reach the same
        // queue. Without a manager there is nobody to tell or to reconnect.
        auto manager = weak_queue.lock();
        if (!manager) return;
        // "completed" counts as connected: ICE may come back from a restart without "connected".
        if (auto status = network_status_of(state, last)) {
          manager->post(MediasoupManagerActionSendNetworkConnectionStatusEvent{
              *status, NetworkConnectionType::RecvTransport});
        }
        // The status event is already queued at this point, so it stands ahead of the reconnection
        // request.
        if (!starts_reconnection(state)) return;
        // The action owns the transport and the slot while it waits in the queue, so both must
        // still exist now; if either is gone, there is nothing to reconnect.
        auto disconnected = self.lock();
        auto current_slot = weak_slot.lock();
        if (!disconnected || !current_slot) return;
        // Signalling is copied, not moved, because this listener can be called again.
        manager->post(MediasoupManagerActionTryToReconnectDisconnectedTransport<mc::Recv>{
            std::move(disconnected), signalling, std::move(current_slot)});
      });
}

// The texts of pausing (`Pause`) or resuming a consumer.
template <bool Pause>
struct ConsumerTexts;
// The primary template has no body, so set_consumer_paused can only be built from these two
// specialisations, and both must offer the same members. Request and kRequest have to name the
// same operation: one is the message sent, the other goes to the completion handler for its
// answer.
template <>
struct ConsumerTexts<true> {
  using Request = messages::request::PauseConsumer;
  static constexpr ConsumerRequest kRequest = ConsumerRequest::Pause;
  static void gone(const mc::ConsumerId& id) {
    PLOXA_ERROR(kManagerLogTarget, "Failed to pause consumer: {} no longer exists",
                id.diagnostic());
  }
  static void acting(std::vector<Field> fields, const core_types::MediaTag& tag) {
    PLOXA_LOG_WITH(Level::Debug, kManagerLogTarget, fields, "pausing consumer for track: {}",
                   tag.to_string());
  }
  static void no_id() { common_utils::fatal("failed to get consumer id when pausing consumer"); }
};
template <>
struct ConsumerTexts<false> {
  using Request = messages::request::ResumeConsumer;
  static constexpr ConsumerRequest kRequest = ConsumerRequest::Resume;
  static void gone(const mc::ConsumerId& id) {
    PLOXA_ERROR(kManagerLogTarget, "Failed to resume consumer: {} no longer exists",
                id.diagnostic());
  }
  static void acting(std::vector<Field> fields, const core_types::MediaTag& tag) {
    PLOXA_LOG_WITH(Level::Debug, kManagerLogTarget, fields, "resuming consumer for track: {}",
                   tag.to_string());
  }
  static void no_id() { common_utils::fatal("failed to get consumer id when resuming consumer"); }
};

// The library acts first; the SFU is told without waiting for its answer, which never
// changes the local state.
template <bool Pause>
boost::asio::awaitable<ManagerResult<bool>> set_consumer_paused(MediasoupManagerState& state,
                                                                const mc::ConsumerId& consumer_id,
                                                                const core_types::MediaTag& tag,
                                                                const core_types::PeerId& peer) {
  using Texts = ConsumerTexts<Pause>;
  auto found = state.consumers.find(consumer_id.id);
  if (found == state.consumers.end()) {
    Texts::gone(consumer_id);
    co_return fail(M(M::ConsumerNoLongerExists{ConsumerIdText{consumer_id.id}}));
  }
  mc::Consumer& consumer = found->second;
  // Already in the wanted state: nothing is sent and the result is false. Pausing a paused
  // consumer compares true with true and stops here; resuming it compares true with false and goes
  // on.
  if (consumer.is_paused() == Pause) co_return false;
  Texts::acting({{"SendLog", true}, {"PeerId", peer.to_string()}}, tag);
  if constexpr (Pause) {
    consumer.pause();
  } else {
    consumer.resume();
  }
  // The dereference further down relies on no_id not returning.
  auto id = consumer.id();
  if (!id) Texts::no_id();
  SoupRequest request = typename Texts::Request{*id};
  auto waiter = consumer_request_completion(Texts::kRequest, peer);
  // `consumer` refers into the map and is not used from here on, so an entry removed during this
  // wait does no harm.
  co_await state.signalling->send_with_response_callback(
      std::move(request), kConsumerRequestTimeout, std::move(waiter));
  // True means that the local consumer changed, not that the SFU agreed.
  co_return true;
}

}  // namespace

// Takes the consumer by value: the caller has already removed it from state.consumers, so no other
// action can find it while this one waits. The local close comes first and happens whoever started
// it.
boost::asio::awaitable<void> close_consumer(MediasoupManagerState& state, std::string id,
                                            mc::Consumer consumer, bool closed_by_sfu) {
  consumer.close();
  // The SFU closed it, so it needs no close request.
  if (closed_by_sfu) co_return;
  SoupRequest request = messages::request::CloseConsumer{std::move(id)};
  // The answer is dropped, success or failure, since the local consumer is closed by then.
  auto discard = signalling::response_waiter([](signalling::SoupResponseResult) {});
  co_await state.signalling->send_with_response_callback(
      std::move(request), kConsumerRequestTimeout, std::move(discard));
}

boost::asio::awaitable<void> close_all_consumers(MediasoupManagerState& state) {
  // The map is emptied before the first wait. The loop then walks a local map that nothing else
  // can change, and a lookup made meanwhile finds no half-closed consumer.
  auto consumers = std::exchange(state.consumers, {});
  for (auto& [id, consumer] : consumers) {
    co_await close_consumer(state, id, std::move(consumer), false);
  }
}

// Closing the consumers comes before the steps that can fail, so a failed creation leaves the
// previous transport in its slot but without its consumers.
boost::asio::awaitable<ManagerResult<void>> MediasoupManagerActionCreateRecvTransport::run(
    MediasoupManagerState& state, ManagerQueuePtr queue) && {
  PLOXA_LOG_WITH(Level::Debug, kManagerLogTarget, send_log(), "create recv transport");
  co_await close_all_consumers(state);
  IceConfig setup = co_await get_peer_connection_setup(state.pc_config, state.deps.ice);

  SoupRequest request = messages::request::CreateTransport{messages::SoupDirection::Recv};
  auto answer = co_await state.signalling->send_with_response(std::move(request), std::nullopt);
  // No answer and an unreadable answer both end as CreateRecvTransportFailed; an answer that
  // carries an error becomes ServerSideRecvTransportCreationFailed.
  if (!answer) co_return fail(M(M::CreateRecvTransportFailed{std::move(answer).error()}));
  auto response = wire_json::from_value<messages::CreateTransportResponse>(answer->msg_data);
  if (!response) {
    co_return fail(
        M(M::CreateRecvTransportFailed{signalling::SignallingError::response_deserialization_failed(
            core_types::signalling::JsonError{response.error().to_string(),
                                              response.error().to_string()})}));
  }
  if (response->error) {
    co_return fail(M(M::ServerSideRecvTransportCreationFailed{*response->error}));
  }
  PLOXA_DEBUG(kManagerLogTarget, "creating a recv transport with these options: {}",
              mediasoupclient::debug_string(response->transport_options));

  mediasoupclient::TransportOptions options = response->transport_options;
  // The SFU's options are kept except for the ICE servers and the policy, which come from the peer
  // connection setup.
  options.ice_servers = wire_json::to_value(setup.ice_servers);
  // A "relay" policy keeps the machine's own addresses out of the transport's candidates.
  options.ice_transport_policy = setup.ice_transport_policy;
  auto created = state.device->create_recv_transport(std::move(options));
  if (!created) co_return fail(M(M::MediaSoupClientError{created.error()}));

  auto transport = std::make_shared<RecvTransport>(std::move(created).value());
  // Listeners go on before the transport reaches the slot, where consume could use it and set off
  // a connect event that nobody handles. The pointer is also moved away below.
  install_recv_listeners(*transport, transport, state.signalling, state.recv_transport, queue);

  // Declared outside the block so that the old transport outlives the guard and is closed after
  // the write lock is released. On a first creation it stays empty and nothing is closed.
  std::optional<std::shared_ptr<RecvTransport>> previous;
  {
    auto guard = co_await state.recv_transport->cell.write();
    previous = std::exchange(*guard, std::move(transport));
  }
  // The replaced transport is closed here, not left open with its listeners.
  if (previous && *previous) (*previous)->close();
  co_return ManagerResult<void>();
}

boost::asio::awaitable<ManagerResult<mc::ConsumerDetails>> MediasoupManagerActionConsume::run(
    MediasoupManagerState& state, ManagerQueuePtr) && {
  // The read lock is held to the end, so a creation cannot swap the transport out and close it
  // halfway through.
  auto guard = co_await state.recv_transport->cell.read();
  if (!guard->has_value()) {
    PLOXA_WARN(kManagerLogTarget, "Attempted to consume without a recv transport");
    co_return fail(M(M::InvalidTransportState{}));
  }
  // Unwraps the guard, then the optional, then the shared pointer.
  RecvTransport& transport = ***guard;
  auto consumed = transport.consume(std::move(options));
  if (!consumed) co_return fail(M(M::MediaSoupClientError{consumed.error()}));
  mc::Consumer consumer = std::move(consumed).value();
  // Read before the consumer is moved into the map. Without an id it could not be stored or found
  // again, so it is closed on the spot.
  auto details = consumer.details();
  if (!details) {
    PLOXA_ERROR(kManagerLogTarget, "Newly created consumer has no ID");
    consumer.close();
    co_return fail(M(M::MediaSoupClientError{mediasoupclient::MediaSoupClientError(
        mediasoupclient::MediaSoupClientError::Kind::ConsumeFailed)}));
  }
  // Only the local consumer is paused, with no request sent. A later resume action sees it as
  // paused and therefore does its full work.
  consumer.pause();
  // An entry under the same id is replaced, not closed.
  state.consumers.erase(details->id.id);
  // emplace keeps an existing entry, so without the erase above a repeated id would leave the old
  // consumer in place.
  state.consumers.emplace(details->id.id, std::move(consumer));
  co_return std::move(*details);
}

boost::asio::awaitable<ManagerResult<bool>> MediasoupManagerActionPauseConsumer::run(
    MediasoupManagerState& state, ManagerQueuePtr) && {
  // The ids are passed as references to the action's own members, so the action must live until
  // this wait ends.
  co_return co_await set_consumer_paused<true>(state, consumer_id, media_tag, peer_id);
}

boost::asio::awaitable<ManagerResult<bool>> MediasoupManagerActionResumeConsumer::run(
    MediasoupManagerState& state, ManagerQueuePtr) && {
  co_return co_await set_consumer_paused<false>(state, consumer_id, media_tag, peer_id);
}

boost::asio::awaitable<ManagerResult<void>> MediasoupManagerActionCloseConsumer::run(
    MediasoupManagerState& state, ManagerQueuePtr) && {
  // Extracting takes the entry out before the wait, so a second close of the same id gets
  // ConsumerNoLongerExists. The node also lets the key be moved out, which a key inside the map
  // does not allow.
  auto node = state.consumers.extract(consumer_id.id);
  if (node.empty()) co_return fail(M(M::ConsumerNoLongerExists{ConsumerIdText{consumer_id.id}}));
  co_await close_consumer(state, std::move(node.key()), std::move(node.mapped()), closed_by_sfu);
  co_return ManagerResult<void>();
}

}  // namespace ploxa::soup::media
