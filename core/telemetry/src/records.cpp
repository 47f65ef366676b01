// Names, debug forms and the once-only lists of the snapshots.
#include "ploxa/telemetry/records.h"

#include <cmath>

#include <fmt/format.h>

#include "ploxa/common_utils/log/log.h"

namespace ploxa::telemetry {

namespace {
constexpr std::string_view kRecordsLogTarget = "ploxa_telemetry";

// Backs the snapshot getters below: the first call moves the content out, and a later one logs the
// given text as an error and returns an empty T. A field that was never filled behaves like one
// already taken.
template <class T>
T take_once(std::optional<T>& field, std::string_view what) {
  if (!field) {
    PLOXA_ERROR(kRecordsLogTarget, "{}", what);
    return T{};
  }
  T taken = std::move(*field);
  // Moving from the content leaves the optional engaged, so without this reset a second call would
  // return the moved-from value and log nothing.
  field.reset();
  return taken;
}
}  // namespace

std::string_view debug_string(ConnectionKind kind) {
  switch (kind) {
    case ConnectionKind::SfuSend:
      return "SfuSend";
    case ConnectionKind::SfuRecv:
      return "SfuRecv";
    case ConnectionKind::PeerToPeer:
      return "PeerToPeer";
  }
  // Only a value outside the enumerators gets here.
  return "PeerToPeer";
}

// The plain form, which also prefixes the transport keys in ReportsByFamily, so changing these
// texts changes those keys. A peer is shown by its bare id.
std::string ConnectionDataStoreId::display() const {
  if (is_sfu_send()) return "sfu-send";
  if (is_sfu_recv()) return "sfu-recv";
  return std::get<Peer>(value).id;
}

// Unlike display(), this form wraps and quotes a peer's id, so a peer named abc reads Peer("abc")
// and stays distinct from the two fixed names.
std::string ConnectionDataStoreId::debug() const {
  if (is_sfu_send()) return "SfuSend";
  if (is_sfu_recv()) return "SfuRecv";
  return fmt::format("Peer(\"{}\")", std::get<Peer>(value).id);
}

// The enumerator's number is the index, so the table must keep the order and length of DataFamily.
// A new family needs its name at the same position, and a value past the end would read outside
// the array. The summary code also builds metric names from these texts.
std::string_view family_name(DataFamily family) {
  static constexpr std::string_view kNames[] = {"codec",
                                                "certificate",
                                                "peerConnection",
                                                "stream",
                                                "candidatePair",
                                                "remoteCandidate",
                                                "localCandidate",
                                                "outboundRtpAudio",
                                                "outboundRtpVideo",
                                                "inboundRtpAudio",
                                                "inboundRtpVideo",
                                                "transport",
                                                "audioReceiverTrack",
                                                "audioSenderTrack",
                                                "videoReceiverTrack",
                                                "videoSenderTrack",
                                                "unknownSenderTrack",
                                                "unknownReceiverTrack",
                                                "unknownTrack",
                                                "mediaSourceAudio",
                                                "mediaSourceVideo",
                                                "remoteInboundRtpVideo",
                                                "remoteInboundRtpAudio",
                                                "remoteOutboundRtp",
                                                "mediaPlayout"};
  return kNames[static_cast<std::size_t>(family)];
}

// Hands the records over, so the caller must keep the result: a second call yields an empty
// report.
stats::StatsReport ProducerSnapshot::get_stats() {
  return take_once(stats, "get_stats() called twice on ProducerSnapshot");
}
stats::StatsReport ConsumerSnapshot::get_stats() {
  return take_once(stats, "get_stats() called twice on ConsumerSnapshot");
}
stats::StatsReport PeerConnectionSnapshot::get_stats() {
  return take_once(stats, "get_stats() called twice on PeerConnectionSnapshot");
}
// The producer and consumer lists are separate fields from the stats, so the getters may be called
// in whatever order, but each only once.
std::vector<ProducerSnapshot> PeerConnectionSnapshot::producers() {
  return take_once(producer_list, "producers() called twice on PeerConnectionSnapshot");
}
std::vector<ConsumerSnapshot> PeerConnectionSnapshot::consumers() {
  return take_once(consumer_list, "consumers() called twice on PeerConnectionSnapshot");
}

// Turns NaN and the infinities into an explicit null, so the value in the tree is already null
// before it is written out as text.
nlohmann::json json_number(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

// The placeholders are filled by position, so a field added to the text needs its argument at the
// same place. Doubled braces print as single ones. A non-finite number appears as fmt writes it,
// not as null.
std::string debug_string(const CalculatedReport& r) {
  return fmt::format(
      "CalculatedReport {{ recv_bits_per_second: {}, send_bits_per_second: {}, "
      "available_outgoing_bitrate: {}, timestamp: {}, total_recv_packet_loss: {}, "
      "total_send_packet_loss: {}, video_recv_bits_per_second: {}, video_recv_packet_loss: {}, "
      "video_send_bits_per_second: {}, video_send_packet_loss: {} }}",
      r.recv_bits_per_second, r.send_bits_per_second, r.available_outgoing_bitrate, r.timestamp,
      r.total_recv_packet_loss, r.total_send_packet_loss, r.video_recv_bits_per_second,
      r.video_recv_packet_loss, r.video_send_bits_per_second, r.video_send_packet_loss);
}

// Each inner pair starts with a string, which makes nlohmann build an object rather than an array.
nlohmann::json to_json(const CalculatedReport& r) {
  return {{"recv_bits_per_second", json_number(r.recv_bits_per_second)},
          {"send_bits_per_second", json_number(r.send_bits_per_second)},
          {"available_outgoing_bitrate", json_number(r.available_outgoing_bitrate)},
          {"timestamp", r.timestamp},
          {"total_recv_packet_loss", json_number(r.total_recv_packet_loss)},
          {"total_send_packet_loss", json_number(r.total_send_packet_loss)},
          {"video_recv_bits_per_second", json_number(r.video_recv_bits_per_second)},
          {"video_recv_packet_loss", json_number(r.video_recv_packet_loss)},
          {"video_send_bits_per_second", json_number(r.video_send_bits_per_second)},
          {"video_send_packet_loss", json_number(r.video_send_packet_loss)}};
}

}  // namespace ploxa::telemetry
