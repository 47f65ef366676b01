// The signalling client's neighbours as this call client provides them: the call manager
// (`CallManagerLink`, posting one event per call, held weakly) and the room lookup with
// retries of recovery and meeting moves.
#pragma once

#include <memory>

#include "ploxa/call_manager/actor/call_manager.h"
#include "ploxa/soup/signalling/ports.h"

namespace ploxa::native {

class CallManagerLinkPort final : public soup::signalling::CallManagerLink {
 public:
  explicit CallManagerLinkPort(std::weak_ptr<call_manager::CallManager> call_manager)
      : call_manager_(std::move(call_manager)) {}

  boost::asio::awaitable<std::optional<core_types::PeerId>> get_local_peer_id() override;
  boost::asio::awaitable<std::optional<core_types::presence::PresenceData>> get_presence_all_data()
      override;
  void network_status_updated(soup::signalling::NetworkEventType event,
                              soup::signalling::NetworkConnectionType connection) override;
  void sfu_sig_ack(soup::signalling::ServerAck ack, bool answers_join) override;
  void sfu_sig_presence(soup::signalling::ServerPresenceUpdate update) override;
  void sfu_participant_count_updated(std::uint32_t full_participants_count,
                                     std::uint32_t active_count,
                                     std::uint32_t passive_count) override;

 private:
  std::weak_ptr<call_manager::CallManager> call_manager_;
};

class RoomLookupPort final : public soup::signalling::RoomLookup {
 public:
  boost::asio::awaitable<soup::signalling::RoomLookupOutcome> retry_lookup_room(
      std::optional<std::string> proxy_url, common_utils::url::UrlParameters room,
      std::optional<std::string> meeting_join_token, std::optional<core_types::PeerId> session_id,
      int attempts) override;
};

}  // namespace ploxa::native
