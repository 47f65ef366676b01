// What the engine knows about its own media beside GStreamer's statistics.
//
// webrtcbin's "get-stats" reply covers RTP sessions, ICE and codecs as rtpbin sees them; the
// figures of our encoders, decoders, tracks and sockets live in the engine. The peer connection
// gathers them into these plain records (under its own locks) and hands them to the report
// builder together with the reply. Every optional member is left out of the report when unset:
// a figure we do not have is never made up.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ploxa/webrtc/media_stream.h"
#include "stats/inbound_carry.h"

namespace ploxa::webrtc::stats {

// A negotiated codec of one sender or receiver.
struct CodecInput {
  int payload_type = 0;
  std::string mime_type;  // "audio/opus", "video/VP8"
  int clock_rate = 0;
  std::optional<int> channels;
  std::string sdp_fmtp_line;
};

// One encoding (simulcast layer) of a sender: its own SSRC and encoder.
// Why the encoder is held under what it would send, and how long it was in each state.
struct QualityLimitationInput {
  std::string reason;  // "bandwidth" or "none"
  double none_seconds = 0;
  double bandwidth_seconds = 0;
  double resolution_changes = 0;  // the encoding's size stepped for its frame rate
};

struct EncodingInput {
  std::uint32_t ssrc = 0;
  std::string rid;
  bool active = true;
  std::optional<double> frames_encoded;
  std::optional<double> key_frames_encoded;
  std::optional<double> frames_sent;
  std::optional<double> total_encode_time;  // seconds
  std::optional<double> qp_sum;
  std::optional<double> huge_frames_sent;
  std::optional<double> total_encoded_bytes_target;
  // Counted where the packets leave for the transport.
  std::optional<double> header_bytes_sent;
  std::optional<double> retransmitted_packets_sent;
  std::optional<double> retransmitted_bytes_sent;
  // Seconds the stream's packets waited between the payloader and the socket, summed.
  std::optional<double> total_packet_send_delay;
  std::optional<double> frames_per_second;
  std::optional<int> frame_width;
  std::optional<int> frame_height;
  std::optional<std::string> encoder_implementation;
  std::optional<QualityLimitationInput> quality_limitation;  // video only
};

struct SenderInput {
  std::string id;  // the sender's id, for a sender's own report
  MediaKind kind = MediaKind::kAudio;
  std::string mid;
  std::string track_id;  // empty when the sender has no track
  bool track_ended = false;
  std::vector<std::string> stream_ids;
  std::optional<CodecInput> codec;
  std::vector<EncodingInput> encodings;
  // The media source (what the track delivered to us).
  std::optional<double> audio_level;             // linear 0..1
  std::optional<double> total_audio_energy;      // sum of level^2 * duration
  std::optional<double> total_samples_duration;  // seconds
  std::optional<double> frames;
  std::optional<double> frames_per_second;
  std::optional<int> width;
  std::optional<int> height;
};

struct ReceiverInput {
  std::string id;  // the receiver's id, for a receiver's own report
  MediaKind kind = MediaKind::kAudio;
  std::string mid;
  std::string track_id;
  bool track_ended = false;
  std::vector<std::string> stream_ids;
  std::vector<std::uint32_t> ssrcs;  // the SSRCs seen or signalled for this receiver
  std::optional<CodecInput> codec;
  std::optional<double> frames_received;
  std::optional<double> frames_decoded;
  std::optional<double> key_frames_decoded;
  std::optional<double> frames_dropped;
  std::optional<double> total_decode_time;        // seconds
  std::optional<double> total_inter_frame_delay;  // seconds
  std::optional<int> frame_width;
  std::optional<int> frame_height;
  std::optional<std::string> decoder_implementation;
  std::optional<double> audio_level;
  std::optional<double> total_audio_energy;
  std::optional<double> total_samples_received;
  std::optional<double> total_samples_duration;  // seconds of audio played out
  std::optional<double> concealed_samples;
  std::optional<double> last_packet_received_timestamp;  // ms, same clock as the report
  std::optional<double> packets_lost;  // not received and not repaired, this stream's own
  // RTP header, extensions and padding of every packet received for the stream, its
  // retransmissions included (counted where packets reach rtpbin).
  std::optional<double> header_bytes_received;
  // Packets and payload bytes the jitter buffer handed on, and the record's carry (both set
  // by a live receiver; see inbound_carry.h).
  std::optional<OwnCounts> own_counts;
  std::shared_ptr<InboundCarry> carry;
  // Video decoding: freezes are long gaps between decoded frames.
  std::optional<double> freeze_count;
  std::optional<double> total_freezes_duration;  // seconds
  // Video decoding: pauses are gaps of 5 s or more; the decoded frames' quantizers, summed.
  std::optional<double> pause_count;
  std::optional<double> total_pauses_duration;  // seconds
  std::optional<double> qp_sum;
  // Audio playout (the voice engine's queue): samples played and how long they waited,
  // samples played as silence because the queue ran dry, and the runs of them.
  std::optional<double> jitter_buffer_delay;  // seconds, summed over emitted samples
  std::optional<double> jitter_buffer_emitted_count;
  std::optional<double> concealment_events;
  std::optional<double> synthesized_samples_duration;  // seconds
  // Runs of concealment of 150 ms or more, and their seconds.
  std::optional<double> interruption_count;
  std::optional<double> interruption_duration;
};

struct TransportInput {
  std::string dtls_state = "new";  // "new", "connecting", "connected", "closed", "failed"
  std::string ice_state = "new";   // the ICE transport state, standard names
  bool ice_controlling = true;
  // Socket counters; when unset, the RTP streams' byte counts stand in (a lower bound).
  std::optional<double> bytes_sent;
  std::optional<double> bytes_received;
  std::optional<double> packets_sent;
  std::optional<double> packets_received;
  std::string local_certificate_pem;
  std::string remote_certificate_pem;
  // The SRTP protection profile's registered name, once DTLS has chosen it.
  std::optional<std::string> srtp_cipher;
  // The send side's estimate from transport-wide feedback, bits per second.
  std::optional<double> available_outgoing_bitrate;
};

struct StatsInput {
  double timestamp_ms = 0;  // milliseconds since the Unix epoch
  std::vector<SenderInput> senders;
  std::vector<ReceiverInput> receivers;
  TransportInput transport;
};

// Which objects a report holds: the whole connection, or what one sender or receiver uses.
struct StatsScope {
  enum class Kind { kPeerConnection, kSender, kReceiver };
  Kind kind = Kind::kPeerConnection;
  std::string id;  // sender or receiver id
};

}  // namespace ploxa::webrtc::stats
