// The connection records, each described once, with their readers, writers and debug forms.
#include "describe.h"

namespace ploxa::stats {
namespace detail {
namespace {

// Binds the members of seven connection records to their JSON keys in compile-time tables, and
// derives reading, writing and debug text from those tables. Input goes through a read_ function
// and read_plain into the kit's record walk, which fills the record; the write_ functions go the
// opposite way, and debug_string walks the table itself. A member added to a record but not to its
// table is neither read, written nor printed. The tables are constants, so no call depends on an
// earlier one.
#define KEY(m, key) keyed<&R::m>(#m, key)
// The adapter replaces the default reading and writing of the member's type. Like KEY, this needs
// a type named R in scope, and #m makes the C++ name the debug name, so renaming a member changes
// the debug text.
#define KEY_AS(m, adapter, key) keyed<&R::m, adapter>(#m, key)
#define NO_KEY(m) unkeyed<&R::m>(#m)

// The lambda gives the macros their local R. Table order is also debug order, and the two names
// may differ: maybe_srtp_cipher prints under that name but is read and written as "srtpCipher".
constexpr auto kTransport = [] {
  using R = Transport;
  return table<R>(
      "Transport", kObjectOrArray, KEY(tls_version, "tlsVersion"), KEY(timestamp, "timestamp"),
      KEY(maybe_srtp_cipher, "srtpCipher"),
      KEY(maybe_selected_candidate_pair_id, "selectedCandidatePairId"),
      KEY(maybe_selected_candidate_pair_changes, "selectedCandidatePairChanges"),
      KEY(maybe_remote_certificate_id, "remoteCertificateId"),
      KEY(maybe_local_certificate_id, "localCertificateId"), KEY(maybe_packets_sent, "packetsSent"),
      KEY(maybe_packets_received, "packetsReceived"), KEY(id, "id"), KEY(dtls_state, "dtlsState"),
      KEY(maybe_dtls_cipher, "dtlsCipher"), KEY(bytes_sent, "bytesSent"),
      KEY(bytes_received, "bytesReceived"), NO_KEY(meta), KEY(maybe_lookup_id, "maybeLookupId"));
}();

constexpr auto kCandidatePair = [] {
  using R = CandidatePair;
  return table<R>(
      "CandidatePair", kObjectOrArray, KEY(available_outgoing_bitrate, "availableOutgoingBitrate"),
      KEY(bytes_received, "bytesReceived"), KEY(bytes_sent, "bytesSent"),
      KEY(consent_requests_sent, "consentRequestsSent"),
      KEY(current_round_trip_time, "currentRoundTripTime"), KEY(id, "id"),
      KEY(local_candidate_id, "localCandidateId"), KEY(nominated, "nominated"),
      KEY(priority, "priority"), KEY(remote_candidate_id, "remoteCandidateId"),
      KEY(maybe_requests_received, "requestsReceived"), KEY(maybe_requests_sent, "requestsSent"),
      KEY(maybe_responses_received, "responsesReceived"),
      KEY(maybe_responses_sent, "responsesSent"), KEY(state, "state"), KEY(timestamp, "timestamp"),
      KEY(maybe_total_round_trip_time, "totalRoundTripTime"),
      KEY(maybe_transport_id, "transportId"), KEY(writable, "writable"), NO_KEY(meta));
}();

// One member list serves both candidate types. The template parameter stands in for the local R
// alias, so a member that either type lacks stops the build.
template <class R>
constexpr auto candidate_table(std::string_view name) {
  return table<R>(name, kObjectOrArray, KEY(maybe_address, "address"),
                  KEY(maybe_candidate_type, "candidateType"), KEY(id, "id"), KEY(maybe_ip, "ip"),
                  KEY(maybe_is_remote, "isRemote"), KEY(maybe_network_type, "networkType"),
                  KEY(port, "port"), KEY(priority, "priority"), KEY(maybe_protocol, "protocol"),
                  KEY(timestamp, "timestamp"), KEY(maybe_transport_id, "transportId"),
                  NO_KEY(meta));
}
constexpr auto kLocalCandidate = candidate_table<LocalCandidate>("LocalCandidate");
constexpr auto kRemoteCandidate = candidate_table<RemoteCandidate>("RemoteCandidate");

constexpr auto kCodec = [] {
  using R = Codec;
  // The adapters make whole numbers look whole in JSON: a clock_rate of 48000.0 is written as
  // 48000, while 0.5 would stay 0.5. The debug form does not use them and prints 48000.0.
  // OptionalWhole adds the absent case for channels.
  return table<R>("Codec", kObjectOrArray, KEY_AS(channels, OptionalWhole, "channels"),
                  KEY_AS(clock_rate, WholeNumber, "clockRate"), KEY(id, "id"),
                  KEY(mime_type, "mimeType"), KEY_AS(payload_type, WholeNumber, "payloadType"),
                  KEY(timestamp, "timestamp"), KEY(sdp_fmtp_line, "sdpFmtpLine"),
                  KEY(maybe_transport_id, "transportId"), NO_KEY(meta));
}();

constexpr auto kPeerConnection = [] {
  using R = PeerConnection;
  return table<R>("PeerConnection", kObjectOrArray, KEY(data_channels_closed, "dataChannelsClosed"),
                  KEY(data_channels_opened, "dataChannelsOpened"), KEY(id, "id"),
                  KEY(timestamp, "timestamp"), NO_KEY(meta));
}();

constexpr auto kCertificate = [] {
  using R = Certificate;
  // The one table here without an "id" key, so an "id" in the input fills nothing.
  return table<R>("Certificate", kObjectOrArray, KEY(base_64_certificate, "base64Certificate"),
                  KEY(fingerprint, "fingerprint"), KEY(timestamp, "timestamp"), NO_KEY(meta));
}();

#undef KEY
#undef KEY_AS
#undef NO_KEY

}  // namespace

// read_as passes a fresh record and drops it on failure, so a partly filled one never reaches a
// report. read_plain deduces one record type from both arguments, which makes a mismatched table a
// compile error.
wj::Status read_transport(wj::Cursor c, Transport& out) {
  return read_plain(c, kTransport, out);
}
wj::Status read_candidate_pair(wj::Cursor c, CandidatePair& out) {
  return read_plain(c, kCandidatePair, out);
}
wj::Status read_local_candidate(wj::Cursor c, LocalCandidate& out) {
  return read_plain(c, kLocalCandidate, out);
}
wj::Status read_remote_candidate(wj::Cursor c, RemoteCandidate& out) {
  return read_plain(c, kRemoteCandidate, out);
}
wj::Status read_codec(wj::Cursor c, Codec& out) {
  return read_plain(c, kCodec, out);
}
wj::Status read_peer_connection(wj::Cursor c, PeerConnection& out) {
  return read_plain(c, kPeerConnection, out);
}
wj::Status read_certificate(wj::Cursor c, Certificate& out) {
  return read_plain(c, kCertificate, out);
}

void write_transport(const Transport& in, nlohmann::json& out) {
  write_plain(kTransport, in, out);
}
void write_candidate_pair(const CandidatePair& in, nlohmann::json& out) {
  write_plain(kCandidatePair, in, out);
}
void write_local_candidate(const LocalCandidate& in, nlohmann::json& out) {
  write_plain(kLocalCandidate, in, out);
}
void write_remote_candidate(const RemoteCandidate& in, nlohmann::json& out) {
  write_plain(kRemoteCandidate, in, out);
}
void write_codec(const Codec& in, nlohmann::json& out) {
  write_plain(kCodec, in, out);
}
void write_peer_connection(const PeerConnection& in, nlohmann::json& out) {
  write_plain(kPeerConnection, in, out);
}
void write_certificate(const Certificate& in, nlohmann::json& out) {
  write_plain(kCertificate, in, out);
}

}  // namespace detail

// detail::table names a constant in detail's unnamed namespace, so this works only within this
// source file. The functions sit in ploxa::stats beside the record types, where argument-dependent
// lookup from debug_value finds them.
#define DEBUG_FORM(type, table)                    \
  std::string debug_string(const type& v) {        \
    return detail::debug_record(detail::table, v); \
  }
DEBUG_FORM(Transport, kTransport)
DEBUG_FORM(CandidatePair, kCandidatePair)
DEBUG_FORM(LocalCandidate, kLocalCandidate)
DEBUG_FORM(RemoteCandidate, kRemoteCandidate)
DEBUG_FORM(Codec, kCodec)
DEBUG_FORM(PeerConnection, kPeerConnection)
DEBUG_FORM(Certificate, kCertificate)
#undef DEBUG_FORM

}  // namespace ploxa::stats
