// The flat interface's functions on transports, producers and consumers.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine_transport_wrapper.h"
#include "flat_common.h"

namespace ploxa::mediasoupclient::flat {
namespace {

using nlohmann::json;
using webrtc::RtpEncodingParameters;

// A cast from void* neither checks the type nor adjusts the address, so the handle must hold a
// pointer to a Transport. The functions that need the send or receive type go on from this base
// pointer.
mediaclient::Transport* as_transport(void* transport) {
  return static_cast<mediaclient::Transport*>(transport);
}
// Producer handles are what mediasoupclient_transport_produce returns; passing a transport or
// consumer handle would not be noticed here.
mediaclient::Producer* as_producer(void* producer) {
  return static_cast<mediaclient::Producer*>(producer);
}
// The counterpart for the handles that mediasoupclient_transport_consume returns.
mediaclient::Consumer* as_consumer(void* consumer) {
  return static_cast<mediaclient::Consumer*>(consumer);
}

// Words the error like the JSON library's own type error: the value 1 where a boolean is due reads
// "type must be boolean, but is number". It is thrown as std::runtime_error, so a handler for
// json::exception would not catch it.
[[noreturn]] void wrong_type(const char* expected, const json& value) {
  throw std::runtime_error(std::string("[json.exception.type_error.302] type must be ") + expected +
                           ", but is " + value.type_name());
}

// Strict on purpose of the check: 1 and "true" are refused, in contrast to read_int32, which takes
// a boolean for a number.
bool read_bool(const json& value) {
  if (!value.is_boolean()) wrong_type("boolean", value);
  return value.get<bool>();
}
// Accepts integers as well as floats, but not booleans, which the JSON library does not count as
// numbers.
double read_number(const json& value) {
  if (!value.is_number()) wrong_type("number", value);
  return value.get<double>();
}
// A whole number cut to the field's 32 bits; booleans count as 1 and 0.
std::int32_t read_int32(const json& value) {
  // Has to come before the is_number check below, which a boolean would fail.
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_float()) {
    // Drops the fraction towards zero, so 1.9 gives 1 and -1.9 gives -1.
    const double whole = std::trunc(value.get<double>());
    // NaN and the infinities have no whole value to convert, so they become 0.
    if (!std::isfinite(whole)) return 0;
    // Goes through 64 bits because converting a double straight to a 32-bit integer is undefined
    // when it does not fit. 4294967297.0 is thus cut to its low 32 bits and gives 1.
    return static_cast<std::int32_t>(static_cast<std::int64_t>(whole));
  }
  if (!value.is_number()) wrong_type("number", value);
  // Integers are cut the same way: 5000000000 becomes 705032704.
  return static_cast<std::int32_t>(value.get<std::int64_t>());
}

// Starts from WebRTC's default encoding and overwrites the fields whose keys are present; unknown
// keys are ignored. A key that is present with null is not the same as an absent one, since the
// readers refuse null.
RtpEncodingParameters read_encoding(const json& element, bool with_scalability_mode) {
  if (!element.is_object()) wrong_type("object", element);
  RtpEncodingParameters encoding;
  if (auto it = element.find("active"); it != element.end()) encoding.active = read_bool(*it);
  if (auto it = element.find("adaptivePtime"); it != element.end()) {
    encoding.adaptive_ptime = read_bool(*it);
  }
  if (auto it = element.find("priority"); it != element.end()) {
    encoding.bitrate_priority = read_number(*it);
  }
  if (auto it = element.find("networkPriority"); it != element.end()) {
    // Called for its type check and not for its result: it refuses a boolean, which read_int32 on
    // the next line would turn into 1 or 0.
    read_number(*it);
    encoding.network_priority = static_cast<webrtc::NetworkPriority>(read_int32(*it));
  }
  if (auto it = element.find("maxBitrate"); it != element.end()) {
    // There is no read_number call ahead of this one, so true is accepted here and gives a bitrate
    // of 1.
    encoding.max_bitrate_bps = static_cast<std::uint32_t>(read_int32(*it));
  }
  if (auto it = element.find("maxFramerate"); it != element.end()) {
    encoding.max_framerate = static_cast<float>(read_number(*it));
  }
  if (auto it = element.find("scaleResolutionDownBy"); it != element.end()) {
    encoding.scale_resolution_down_by = static_cast<float>(read_number(*it));
  }
  // Without the flag the key is skipped altogether, so even a value that is not a string raises no
  // error.
  if (with_scalability_mode) {
    if (auto it = element.find("scalabilityMode"); it != element.end()) {
      if (!it->is_string()) wrong_type("string", *it);
      encoding.scalability_mode = it->get<std::string>();
    }
  }
  return encoding;
}

// Arrays give their elements, null none, objects their member values, anything else itself.
std::vector<RtpEncodingParameters> read_encodings(const char* text, bool with_scalability_mode) {
  std::vector<RtpEncodingParameters> encodings;
  // No text and the JSON text null both give an empty list, not an error.
  if (text == nullptr) return encodings;
  const json list = read_json(text);
  if (list.is_null()) return encodings;
  if (list.is_array() || list.is_object()) {
    // Iterating a JSON object yields its member values, so a lone encoding that was not wrapped in
    // an array is not read as one encoding: {"active":true} yields the element true, which
    // read_encoding refuses.
    for (const auto& element : list)
      encodings.push_back(read_encoding(element, with_scalability_mode));
  } else {
    // What gets here is neither array, object nor null, so read_encoding always throws; the text 5
    // gives "type must be object, but is number".
    encodings.push_back(read_encoding(list, with_scalability_mode));
  }
  return encodings;
}

}  // namespace

extern "C" {

char* mediasoupclient_transport_id(void* transport) {
  return guarded<char*>(nullptr, [&] { return hand_out(as_transport(transport)->GetId()); });
}

char* mediasoupclient_transport_connection_state(void* transport) {
  return guarded<char*>(nullptr,
                        [&] { return hand_out(as_transport(transport)->GetConnectionState()); });
}

// The stats are a JSON value and have to become text through write_json before hand_out, a step
// the id and the connection state do without.
char* mediasoupclient_transport_get_stats_string(void* transport) {
  return guarded<char*>(nullptr,
                        [&] { return hand_out(write_json(as_transport(transport)->GetStats())); });
}

// Close is called on the concrete type, found with dynamic_cast. Whatever is not a SendTransport
// is taken for a RecvTransport without a check, so a further transport type would need its own
// branch here and in mediasoupclient_transport_free.
void mediasoupclient_transport_close(void* transport) {
  guarded_void([&] {
    mediaclient::Transport* base = as_transport(transport);
    if (auto* send = dynamic_cast<mediaclient::SendTransport*>(base)) {
      send->Close();
    } else {
      static_cast<mediaclient::RecvTransport*>(base)->Close();
    }
  });
}

// True is reached only after the parameters have been read and RestartIce has returned without
// throwing.
bool mediasoupclient_transport_restart_ice(void* transport, const char* ice_parameters) {
  return guarded(false, [&] {
    as_transport(transport)->RestartIce(read_json(ice_parameters));
    return true;
  });
}

// All JSON arguments are read before the transport is touched, so a malformed one starts nothing.
// The transport must be a send transport, as the cast to it is unchecked, and kind must not be
// null because a std::string is built from it.
void* mediasoupclient_transport_produce(EngineTransportWrapper* listener, void* transport,
                                        Track* track, const char* kind, const char* encodings,
                                        const char* codec_options, const char* codec,
                                        bool stop_tracks, bool zero_rtp_on_pause,
                                        bool disable_track_on_pause, const char* app_data) {
  return guarded<void*>(nullptr, [&]() -> void* {
    // Runs for audio too: the result is dropped there, but encodings of the wrong shape still make
    // the call fail.
    const std::vector<RtpEncodingParameters> list = read_encodings(encodings, true);
    // The optional keeps "not given" apart from a JSON value, so a null codec_options reaches
    // Produce as a null pointer.
    std::optional<json> options;
    if (codec_options != nullptr) options = read_json(codec_options);
    std::optional<json> send_codec;
    if (codec != nullptr) send_codec = read_json(codec);
    const json app = app_data != nullptr ? read_json(app_data) : json::object();
    auto* send = static_cast<mediaclient::SendTransport*>(as_transport(transport));
    // The conversion is done while the wrapper's real type is known, so the compiler can adjust
    // the address to the listener part. Going through void* would lose that.
    mediaclient::Producer::Listener* producer_listener = listener;
    // Points into this frame, like &list and the codec pointer below, so it is valid only until
    // Produce returns.
    const json* options_ptr = options ? &*options : nullptr;
    // Only the exact text "audio" takes this branch, which passes null for both encodings and
    // codec. Any other kind is produced with them.
    if (std::string(kind) == "audio") {
      return send->Produce(producer_listener, track, nullptr, options_ptr, nullptr, stop_tracks,
                           zero_rtp_on_pause, disable_track_on_pause, app);
    }
    // The encodings pointer is never null here: without encodings, Produce sees an empty list.
    return send->Produce(producer_listener, track, &list, options_ptr,
                         send_codec ? &*send_codec : nullptr, stop_tracks, zero_rtp_on_pause,
                         disable_track_on_pause, app);
  });
}

// The transport must be a receive transport, since the cast is unchecked. The two JSON arguments
// may be null, but id, producer_id and kind may not, because strings are built from them directly.
void* mediasoupclient_transport_consume(EngineTransportWrapper* listener, void* transport,
                                        const char* id, const char* producer_id, const char* kind,
                                        const char* rtp_parameters, const char* app_data) {
  return guarded<void*>(nullptr, [&]() -> void* {
    // An absent argument becomes [null], an array holding one null, rather than the empty object
    // that mediasoupclient_transport_produce uses for absent app data. Consume therefore gets a
    // pointer to a value in either case.
    json rtp = json::array({nullptr});
    json app = json::array({nullptr});
    if (rtp_parameters != nullptr) rtp = read_json(rtp_parameters);
    if (app_data != nullptr) app = read_json(app_data);
    const std::string consumer_id(id);
    const std::string remote_producer_id(producer_id);
    const std::string media_kind(kind);
    auto* recv = static_cast<mediaclient::RecvTransport*>(as_transport(transport));
    mediaclient::Consumer::Listener* consumer_listener = listener;
    return recv->Consume(consumer_listener, consumer_id, remote_producer_id, media_kind, &rtp, app);
  });
}

// Closes and then deletes the transport, after which the handle must not be used. A transport
// closed earlier through mediasoupclient_transport_close gets a second Close call here.
void mediasoupclient_transport_free(void* transport) {
  guarded_void([&] {
    mediaclient::Transport* base = as_transport(transport);
    // Freeing null does nothing.
    if (base == nullptr) return;
    if (auto* send = dynamic_cast<mediaclient::SendTransport*>(base)) {
      send->Close();
      // Deleted through the concrete type, so the right destructor runs whether or not the base
      // class has a virtual one.
      delete send;
    } else {
      auto* recv = static_cast<mediaclient::RecvTransport*>(base);
      recv->Close();
      delete recv;
    }
  });
}

char* mediasoupclient_producer_id(void* producer) {
  return guarded<char*>(nullptr, [&] { return hand_out(as_producer(producer)->GetId()); });
}

char* mediasoupclient_producer_app_data(void* producer) {
  return guarded<char*>(nullptr,
                        [&] { return hand_out(write_json(as_producer(producer)->GetAppData())); });
}

char* mediasoupclient_producer_get_stats(void* producer) {
  return guarded<char*>(nullptr,
                        [&] { return hand_out(write_json(as_producer(producer)->GetStats())); });
}

// Passes on the pointer from GetTrack and takes no reference on it here.
Track* mediasoupclient_producer_track(void* producer) {
  return guarded<Track*>(nullptr, [&] { return as_producer(producer)->GetTrack(); });
}

webrtc::RtpSenderInterface* mediasoupclient_producer_rtp_sender(void* producer) {
  return guarded<webrtc::RtpSenderInterface*>(
      nullptr, [&] { return as_producer(producer)->GetRtpSender(); });
}

bool mediasoupclient_producer_is_closed(void* producer) {
  return guarded(false, [&] { return as_producer(producer)->IsClosed(); });
}

bool mediasoupclient_producer_is_paused(void* producer) {
  return guarded(false, [&] { return as_producer(producer)->IsPaused(); });
}

void mediasoupclient_producer_pause(void* producer) {
  guarded_void([&] { as_producer(producer)->Pause(); });
}

void mediasoupclient_producer_resume(void* producer) {
  guarded_void([&] { as_producer(producer)->Resume(); });
}

void mediasoupclient_producer_close(void* producer) {
  guarded_void([&] { as_producer(producer)->Close(); });
}

void mediasoupclient_producer_replace_track(void* producer, Track* track) {
  guarded_void([&] { as_producer(producer)->ReplaceTrack(track); });
}

void mediasoupclient_producer_set_max_spatial_layer(void* producer, std::uint8_t layer) {
  guarded_void([&] { as_producer(producer)->SetMaxSpatialLayer(layer); });
}

// Reads the encodings without scalability modes, so a scalabilityMode key is ignored here although
// mediasoupclient_transport_produce honours it. A null text still reaches the producer, as an
// empty list.
bool mediasoupclient_producer_set_rtp_encoding_parameters(void* producer, const char* encodings) {
  return guarded(false, [&] {
    as_producer(producer)->SetRtpEncodingParameters(read_encodings(encodings, false));
    return true;
  });
}

// Makes no Close call of its own, unlike mediasoupclient_transport_free. A
// mediasoupclient_producer_close has to come before this, as the handle dangles afterwards.
// Deleting null does nothing, so no check is needed.
void mediasoupclient_producer_free(void* producer) {
  delete as_producer(producer);
}

char* mediasoupclient_consumer_id(void* consumer) {
  return guarded<char*>(nullptr, [&] { return hand_out(as_consumer(consumer)->GetId()); });
}

char* mediasoupclient_consumer_producer_id(void* consumer) {
  return guarded<char*>(nullptr, [&] { return hand_out(as_consumer(consumer)->GetProducerId()); });
}

char* mediasoupclient_consumer_kind(void* consumer) {
  return guarded<char*>(nullptr, [&] { return hand_out(as_consumer(consumer)->GetKind()); });
}

char* mediasoupclient_consumer_app_data(void* consumer) {
  return guarded<char*>(nullptr,
                        [&] { return hand_out(write_json(as_consumer(consumer)->GetAppData())); });
}

char* mediasoupclient_consumer_get_stats(void* consumer) {
  return guarded<char*>(nullptr,
                        [&] { return hand_out(write_json(as_consumer(consumer)->GetStats())); });
}

// No reference is taken on the track here, so the caller must not release one on the strength of
// this call.
Track* mediasoupclient_consumer_track_unretained(void* consumer) {
  return guarded<Track*>(nullptr, [&] { return as_consumer(consumer)->GetTrack(); });
}

webrtc::RtpReceiverInterface* mediasoupclient_consumer_rtp_receiver(void* consumer) {
  return guarded<webrtc::RtpReceiverInterface*>(
      nullptr, [&] { return as_consumer(consumer)->GetRtpReceiver(); });
}

bool mediasoupclient_consumer_is_paused(void* consumer) {
  return guarded(false, [&] { return as_consumer(consumer)->IsPaused(); });
}

bool mediasoupclient_consumer_is_closed(void* consumer) {
  return guarded(false, [&] { return as_consumer(consumer)->IsClosed(); });
}

void mediasoupclient_consumer_pause(void* consumer) {
  guarded_void([&] { as_consumer(consumer)->Pause(); });
}

void mediasoupclient_consumer_resume(void* consumer) {
  guarded_void([&] { as_consumer(consumer)->Resume(); });
}

void mediasoupclient_consumer_close(void* consumer) {
  guarded_void([&] { as_consumer(consumer)->Close(); });
}

// Follows the producer's rule: null is accepted, no Close call is made here, and the handle is
// unusable afterwards.
void mediasoupclient_consumer_free(void* consumer) {
  delete as_consumer(consumer);
}

}  // extern "C"

}  // namespace ploxa::mediasoupclient::flat
