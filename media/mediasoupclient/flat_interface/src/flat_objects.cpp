// The flat interface's functions on transports, producers and consumers.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine_transport_wrapper.h"
#include "flat_common.h"
#include "ploxa/wire_json/wire_json.h"

namespace ploxa::mediasoupclient::flat {
namespace {

using nlohmann::json;
using webrtc::RtpEncodingParameters;

// Turns untyped handles back into transports, producers and consumers and forwards C calls to
// them, with exceptions converted to a null or false result where there is one. A transport handle
// is always read as the base class first and then narrowed to the sending or receiving kind.
// Encodings text takes a longer path: it is parsed, split into elements, and each element is
// checked member by member against a constant table before it reaches a producer. Handles are
// unchecked casts, so each must go to functions of its own kind and not be used after its free
// call.
mediaclient::Transport* as_transport(void* transport) {
  return static_cast<mediaclient::Transport*>(transport);
}
// The cast cannot detect a wrong handle; it must be one returned by
// mediasoupclient_transport_produce.
mediaclient::Producer* as_producer(void* producer) {
  return static_cast<mediaclient::Producer*>(producer);
}
// Likewise only for handles returned by mediasoupclient_transport_consume.
mediaclient::Consumer* as_consumer(void* consumer) {
  return static_cast<mediaclient::Consumer*>(consumer);
}

const char* type_name(const wire_json::Node& value) {
  switch (value.kind()) {
    case wire_json::Node::Kind::Null:
      return "null";
    case wire_json::Node::Kind::Bool:
      return "boolean";
    case wire_json::Node::Kind::String:
      return "string";
    case wire_json::Node::Kind::Array:
      return "array";
    case wire_json::Node::Kind::Object:
      return "object";
    // Unsigned, signed and floating kinds share one name, as JSON itself has a single number type.
    default:
      return "number";
  }
}

// The library's JSON reader's type error, which callers have always been shown.
wire_json::Error wrong_type(wire_json::Cursor c, const char* expected) {
  // A string given for "active" yields "[json.exception.type_error.302] type must be boolean, but
  // is string".
  return c.custom(std::string("[json.exception.type_error.302] type must be ") + expected +
                  ", but is " + type_name(c.node()));
}

// Callers check is_number first, since the default branch reads whatever is left as a float.
// Integers beyond 2^53 may be rounded.
double number_of(const wire_json::Node& value) {
  switch (value.kind()) {
    case wire_json::Node::Kind::UInt:
      return static_cast<double>(value.as_uint());
    case wire_json::Node::Kind::Int:
      return static_cast<double>(value.as_int());
    default:
      return value.as_float();
  }
}

// The members as the library takes them: present members, null included, must be of their
// kind; numbers cut to the field's width.
struct LibraryBool : wire_json::Codec<bool> {
  static wire_json::Status read(wire_json::Cursor c, bool& out) {
    // Only true and false pass; 1, 0 and null give the type error.
    if (!c.node().is_bool()) return wrong_type(c, "boolean");
    out = c.node().as_bool();
    return {};
  }
};

// Serves both plain and optional number fields; the overload follows the type of the field.
struct LibraryNumber {
  static wire_json::Status read(wire_json::Cursor c, double& out) {
    if (!c.node().is_number()) return wrong_type(c, "number");
    out = number_of(c.node());
    return {};
  }
  static wire_json::Status read(wire_json::Cursor c, std::optional<float>& out) {
    double value = 0;
    wire_json::Status s = read(c, value);
    // Assigned only after the check in the double overload has passed, so a failed read leaves the
    // field as it was.
    if (s) out = static_cast<float>(value);
    return s;
  }
  // This codec has no Codec base to inherit from, so it brings its own test for an unset value,
  // needed by fields marked kSkipIfNone.
  static bool is_none(const std::optional<float>& v) { return !v.has_value(); }
  template <class J>
  static void write(double v, J& out) {
    out = v;
  }
  template <class J>
  static void write(const std::optional<float>& v, J& out) {
    wire_json::write(v, out);
  }
};

// A whole number cut to 32 bits; booleans count as 1 and 0.
std::int32_t int32_of(const wire_json::Node& value) {
  if (value.is_bool()) return value.as_bool() ? 1 : 0;
  if (value.kind() == wire_json::Node::Kind::Float) {
    // Cuts towards zero: 2.9 gives 2 and -2.9 gives -2.
    const double whole = std::trunc(value.as_float());
    // NaN and the infinities become 0, because converting them to an integer is undefined.
    if (!std::isfinite(whole)) return 0;
    return static_cast<std::int32_t>(static_cast<std::int64_t>(whole));
  }
  const auto wide = value.kind() == wire_json::Node::Kind::UInt
                        ? static_cast<std::int64_t>(value.as_uint())
                        : value.as_int();
  // Keeps the low 32 bits: 4294967297 becomes 1, and 3000000000 becomes -1294967296.
  return static_cast<std::int32_t>(wide);
}

struct LibraryBitrate : wire_json::Codec<std::optional<std::uint32_t>> {
  static wire_json::Status read(wire_json::Cursor c, std::optional<std::uint32_t>& out) {
    // Null is refused although the field is optional; leaving the member out is the way to keep it
    // unset.
    if (!c.node().is_bool() && !c.node().is_number()) return wrong_type(c, "number");
    // The detour through a signed value keeps the bits, so 3000000000 passes through -1294967296
    // and comes out as 3000000000. By the same path -1 becomes 4294967295 and true becomes 1.
    out = static_cast<std::uint32_t>(int32_of(c.node()));
    return {};
  }
};

// The priority's ordinal; a boolean is no number here.
struct LibraryNetworkPriority {
  static wire_json::Status read(wire_json::Cursor c, webrtc::NetworkPriority& out) {
    if (!c.node().is_number()) return wrong_type(c, "number");
    // Fractions are cut first, so 1.7 selects ordinal 1.
    out = static_cast<webrtc::NetworkPriority>(int32_of(c.node()));
    return {};
  }
  template <class J>
  static void write(webrtc::NetworkPriority v, J& out) {
    out = static_cast<int>(v);
  }
};

struct LibraryText : wire_json::Codec<std::optional<std::string>> {
  static wire_json::Status read(wire_json::Cursor c, std::optional<std::string>& out) {
    // No conversion to text takes place: a number or null here is an error.
    if (!c.node().is_string()) return wrong_type(c, "string");
    out = c.node().as_string();
    return {};
  }
};

// One element of the encodings text, described once. Members keep the WebRTC defaults when
// absent and are checked in this order; every other member is ignored.
constexpr auto library_encoding(std::uint8_t scalability_mode) {
  using namespace wire_json;
  using E = RtpEncodingParameters;
  // The order of the fields decides which error is reported: with both "active" and "maxBitrate"
  // of the wrong type, the caller hears about "active". The scalability flags are the one part
  // that differs between the two tables below.
  return record<E>("RtpEncodingParameters",
                   RecordOptions{.allow_array = false, .declaration_order = true},
                   field<&E::active, LibraryBool>("active", kDefault),
                   field<&E::adaptive_ptime, LibraryBool>("adaptivePtime", kDefault),
                   field<&E::bitrate_priority, LibraryNumber>("priority", kDefault),
                   field<&E::network_priority, LibraryNetworkPriority>("networkPriority", kDefault),
                   field<&E::max_bitrate_bps, LibraryBitrate>("maxBitrate", kDefault | kSkipIfNone),
                   field<&E::max_framerate, LibraryNumber>("maxFramerate", kDefault | kSkipIfNone),
                   field<&E::scale_resolution_down_by, LibraryNumber>("scaleResolutionDownBy",
                                                                      kDefault | kSkipIfNone),
                   field<&E::scalability_mode, LibraryText>("scalabilityMode", scalability_mode));
}
// For new producers, where a scalabilityMode member is read and must be a string.
constexpr auto kProducedEncoding = library_encoding(wire_json::kDefault | wire_json::kSkipIfNone);
// Setting encodings later leaves the scalability mode unread.
constexpr auto kLaterEncoding =
    library_encoding(wire_json::kDefault | wire_json::kSkipIfNone | wire_json::kWriteOnly);

// Converts one element from the JSON library's form to a wire_json node and reads it through the
// table. The readers report errors as values; they are rethrown here as exceptions so that they
// end the whole call.
RtpEncodingParameters read_encoding(const json& element, bool with_scalability_mode) {
  auto node = wire_json::from_json(element);
  if (!node) throw std::runtime_error(node.error().message());
  const wire_json::Cursor c(*node, wire_json::ReadMode::Value);
  // Tested before the table is used, so an element such as 5 fails with "type must be object, but
  // is number".
  if (!node->is_object()) throw std::runtime_error(wrong_type(c, "object").message());
  RtpEncodingParameters encoding;
  const auto& table = with_scalability_mode ? kProducedEncoding : kLaterEncoding;
  wire_json::Status read = wire_json::read_record(c, table.info(), &encoding);
  if (!read) throw std::runtime_error(read.error().message());
  return encoding;
}

// Arrays give their elements, null none, objects their member values, anything else itself.
std::vector<RtpEncodingParameters> read_encodings(const char* text, bool with_scalability_mode) {
  std::vector<RtpEncodingParameters> encodings;
  // A null pointer and the JSON text null both end as an empty list, not as an error.
  if (text == nullptr) return encodings;
  const json list = read_json(text);
  if (list.is_null()) return encodings;
  if (list.is_array() || list.is_object()) {
    // Iterating a JSON object visits its member values. A lone encoding must therefore be wrapped
    // in an array: {"active":true} would offer the value true as an element, which read_encoding
    // refuses because it is not an object.
    for (const auto& element : list)
      encodings.push_back(read_encoding(element, with_scalability_mode));
  } else {
    // Only strings, numbers and booleans get here, and read_encoding rejects them with its object
    // type error, so the call fails instead of ignoring the text.
    encodings.push_back(read_encoding(list, with_scalability_mode));
  }
  return encodings;
}

}  // namespace

extern "C" {

char* mediasoupclient_transport_id(void* transport) {
  // Text results go out through hand_out, and null marks a failed call.
  return guarded<char*>(nullptr, [&] { return hand_out(as_transport(transport)->GetId()); });
}

char* mediasoupclient_transport_connection_state(void* transport) {
  return guarded<char*>(nullptr,
                        [&] { return hand_out(as_transport(transport)->GetConnectionState()); });
}

char* mediasoupclient_transport_get_stats_string(void* transport) {
  // The statistics are one JSON value, written out as text.
  return guarded<char*>(nullptr,
                        [&] { return hand_out(write_json(as_transport(transport)->GetStats())); });
}

void mediasoupclient_transport_close(void* transport) {
  guarded_void([&] {
    mediaclient::Transport* base = as_transport(transport);
    // The handle does not say which kind it is, so the runtime type decides, and Close is called
    // on the concrete class.
    if (auto* send = dynamic_cast<mediaclient::SendTransport*>(base)) {
      send->Close();
    } else {
      // What is not a send transport is taken to be a receive transport; the handles come from
      // just those two creation functions.
      static_cast<mediaclient::RecvTransport*>(base)->Close();
    }
  });
}

bool mediasoupclient_transport_restart_ice(void* transport, const char* ice_parameters) {
  return guarded(false, [&] {
    as_transport(transport)->RestartIce(read_json(ice_parameters));
    // Reached only if parsing and the restart both returned normally, so true means that neither
    // threw.
    return true;
  });
}

void* mediasoupclient_transport_produce(EngineTransportWrapper* listener, void* transport,
                                        Track* track, const char* kind, const char* encodings,
                                        const char* codec_options, const char* codec,
                                        bool stop_tracks, bool zero_rtp_on_pause,
                                        bool disable_track_on_pause, const char* app_data) {
  return guarded<void*>(nullptr, [&]() -> void* {
    // Parsed before the kind is looked at, so malformed encodings fail an audio call too, even
    // though audio does not use them.
    const std::vector<RtpEncodingParameters> list = read_encodings(encodings, true);
    // Optional, so that an absent text reaches the library as a null pointer and not as a JSON
    // null value.
    std::optional<json> options;
    if (codec_options != nullptr) options = read_json(codec_options);
    std::optional<json> send_codec;
    if (codec != nullptr) send_codec = read_json(codec);
    // Absent application data becomes an empty object, unlike in
    // mediasoupclient_transport_consume.
    const json app = app_data != nullptr ? read_json(app_data) : json::object();
    // An unchecked downcast: the handle must belong to a send transport.
    auto* send = static_cast<mediaclient::SendTransport*>(as_transport(transport));
    // The conversion selects the wrapper's producer listener base; a null listener stays null.
    mediaclient::Producer::Listener* producer_listener = listener;
    const json* options_ptr = options ? &*options : nullptr;
    // Audio passes null for both encodings and codec, whatever the caller supplied; the codec
    // options still apply. kind must not be null.
    if (std::string(kind) == "audio") {
      return send->Produce(producer_listener, track, nullptr, options_ptr, nullptr, stop_tracks,
                           zero_rtp_on_pause, disable_track_on_pause, app);
    }
    // Every other kind takes this path. The list is passed by address even when empty, so missing
    // encodings arrive as an empty list and not as a null pointer.
    return send->Produce(producer_listener, track, &list, options_ptr,
                         send_codec ? &*send_codec : nullptr, stop_tracks, zero_rtp_on_pause,
                         disable_track_on_pause, app);
  });
}

void* mediasoupclient_transport_consume(EngineTransportWrapper* listener, void* transport,
                                        const char* id, const char* producer_id, const char* kind,
                                        const char* rtp_parameters, const char* app_data) {
  return guarded<void*>(nullptr, [&]() -> void* {
    // Without a text, each of these stays an array holding a single null, which is neither an
    // empty object nor a JSON null.
    json rtp = json::array({nullptr});
    json app = json::array({nullptr});
    if (rtp_parameters != nullptr) rtp = read_json(rtp_parameters);
    if (app_data != nullptr) app = read_json(app_data);
    // id, producer_id and kind must not be null, as each is turned into a std::string.
    const std::string consumer_id(id);
    const std::string remote_producer_id(producer_id);
    const std::string media_kind(kind);
    // An unchecked downcast: the handle must belong to a receive transport.
    auto* recv = static_cast<mediaclient::RecvTransport*>(as_transport(transport));
    mediaclient::Consumer::Listener* consumer_listener = listener;
    return recv->Consume(consumer_listener, consumer_id, remote_producer_id, media_kind, &rtp, app);
  });
}

void mediasoupclient_transport_free(void* transport) {
  guarded_void([&] {
    mediaclient::Transport* base = as_transport(transport);
    // Freeing a null handle does nothing.
    if (base == nullptr) return;
    if (auto* send = dynamic_cast<mediaclient::SendTransport*>(base)) {
      // Closed first, then deleted through the concrete type, so the deletion does not rely on the
      // base class destructor. The handle is dangling afterwards.
      send->Close();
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
  // Application data is returned as JSON text, not in the exact form in which the caller wrote it.
  return guarded<char*>(nullptr,
                        [&] { return hand_out(write_json(as_producer(producer)->GetAppData())); });
}

char* mediasoupclient_producer_get_stats(void* producer) {
  return guarded<char*>(nullptr,
                        [&] { return hand_out(write_json(as_producer(producer)->GetStats())); });
}

Track* mediasoupclient_producer_track(void* producer) {
  // The pointer is passed on as GetTrack gives it; no reference is added here. Null can also mean
  // that the call failed.
  return guarded<Track*>(nullptr, [&] { return as_producer(producer)->GetTrack(); });
}

webrtc::RtpSenderInterface* mediasoupclient_producer_rtp_sender(void* producer) {
  return guarded<webrtc::RtpSenderInterface*>(
      nullptr, [&] { return as_producer(producer)->GetRtpSender(); });
}

bool mediasoupclient_producer_is_closed(void* producer) {
  // False is also the fallback for a failed call, so it does not prove that the producer is open.
  return guarded(false, [&] { return as_producer(producer)->IsClosed(); });
}

bool mediasoupclient_producer_is_paused(void* producer) {
  return guarded(false, [&] { return as_producer(producer)->IsPaused(); });
}

void mediasoupclient_producer_pause(void* producer) {
  // Like the other void calls, this gives the caller no sign of failure.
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

bool mediasoupclient_producer_set_rtp_encoding_parameters(void* producer, const char* encodings) {
  return guarded(false, [&] {
    // Uses the table that skips scalabilityMode. A null text still reaches the producer, as an
    // empty list.
    as_producer(producer)->SetRtpEncodingParameters(read_encodings(encodings, false));
    return true;
  });
}

void mediasoupclient_producer_free(void* producer) {
  // Deletes without calling Close first, unlike mediasoupclient_transport_free. Null is accepted.
  delete as_producer(producer);
}

char* mediasoupclient_consumer_id(void* consumer) {
  return guarded<char*>(nullptr, [&] { return hand_out(as_consumer(consumer)->GetId()); });
}

char* mediasoupclient_consumer_producer_id(void* consumer) {
  // This is the remote producer's id given to mediasoupclient_transport_consume, not the
  // consumer's own.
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

Track* mediasoupclient_consumer_track_unretained(void* consumer) {
  // No reference is added, so a caller that keeps the track must retain it itself.
  return guarded<Track*>(nullptr, [&] { return as_consumer(consumer)->GetTrack(); });
}

webrtc::RtpReceiverInterface* mediasoupclient_consumer_rtp_receiver(void* consumer) {
  // Passed on without adding a reference, like the track above.
  return guarded<webrtc::RtpReceiverInterface*>(
      nullptr, [&] { return as_consumer(consumer)->GetRtpReceiver(); });
}

bool mediasoupclient_consumer_is_paused(void* consumer) {
  // As with producers, false may also come from a failed call.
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

void mediasoupclient_consumer_free(void* consumer) {
  // Deletes only; closing is the separate call above. Null is accepted, and the handle must not be
  // used again.
  delete as_consumer(consumer);
}

}  // extern "C"

}  // namespace ploxa::mediasoupclient::flat
