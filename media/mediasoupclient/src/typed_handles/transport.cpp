// The shim-facing transport: its core, reads, ICE restart, produce and consume.
#include <utility>

#include "ploxa/mediasoupclient/typed_handles/typed_handles.h"
#include "texts.h"
#include "transport_core.h"

namespace ploxa::mediasoupclient::native {

using common_utils::errors::fail;
using Kind = InternalMediaSoupClientError::Kind;

TransportCore::~TransportCore() {
  // Transport::close may have closed it already; the call is made either way, because the parked
  // objects must not be freed under an open transport.
  flat::mediasoupclient_transport_close(transport);
  // The lists are read without mutex_: the last shared owner is gone, so no producer or consumer
  // is left that could still park anything.
  for (void* producer : parked_producers_) flat::mediasoupclient_producer_free(producer);
  for (void* consumer : parked_consumers_) flat::mediasoupclient_consumer_free(consumer);
  flat::mediasoupclient_transport_free(transport);
  // `listener` goes last, after the library that called it.
}

// Called from ~Producer, which can run on different threads for producers of one transport, hence
// the lock.
void TransportCore::park_producer(void* producer) {
  std::lock_guard lock(mutex_);
  parked_producers_.push_back(producer);
}

void TransportCore::park_consumer(void* consumer) {
  std::lock_guard lock(mutex_);
  parked_consumers_.push_back(consumer);
}

// This read and the two after it cannot report an error: a null answer becomes an empty string,
// and text that is not UTF-8 stops the process through trusted_text.
std::string Transport::id() const {
  return trusted_text(OwnedText(flat::mediasoupclient_transport_id(core_->transport)));
}

std::string Transport::connection_state() const {
  return trusted_text(
      OwnedText(flat::mediasoupclient_transport_connection_state(core_->transport)));
}

std::string Transport::get_stats_string() const {
  return trusted_text(
      OwnedText(flat::mediasoupclient_transport_get_stats_string(core_->transport)));
}

// Closing does not free the transport. The core lives on until the last Transport, Producer or
// Consumer sharing it is gone.
void Transport::close() {
  flat::mediasoupclient_transport_close(core_->transport);
  // Handlers may hold the transport that holds them: let them go with the transport's use.
  core_->listener->reset_callbacks();
}

ffi::EngineTransportWrapper& Transport::listener() const {
  return *core_->listener;
}

// Compares the library pointers, so copies that share one core are equal.
bool operator==(const Transport& a, const Transport& b) {
  return a.core_->transport == b.core_->transport;
}

// Builds the JSON by hand in a fixed member order, which ordered_json keeps. An unset ice_lite is
// written as null, not left out: {"usernameFragment":"u","password":"p","iceLite":null}.
NativeResult<void> Transport::restart_ice(IceParameters parameters) {
  nlohmann::ordered_json value;
  value["usernameFragment"] = parameters.username_fragment;
  value["password"] = parameters.password;
  value["iceLite"] = parameters.ice_lite ? nlohmann::ordered_json(*parameters.ice_lite)
                                         : nlohmann::ordered_json(nullptr);
  std::string rendered;
  try {
    // Plain dump() throws on invalid UTF-8, and the catch turns that into JsonConversionFailed.
    // The render helper below replaces bad bytes instead, so altered credentials are never sent
    // from here.
    rendered = value.dump();
  } catch (const nlohmann::json::exception& error) {
    return fail(InternalMediaSoupClientError(Kind::JsonConversionFailed,
                                             wire_json::Error::data(error.what())));
  }
  auto text = c_string(std::move(rendered));
  if (!text) return fail(std::move(text).error());
  if (!flat::mediasoupclient_transport_restart_ice(core_->transport, text->c_str())) {
    return fail(InternalMediaSoupClientError(Kind::OperationReturnedNullPtr));
  }
  return {};
}

namespace {

// Two layers of absence: the outer result fails on a NUL byte, while an empty inner optional means
// the option was not set. Callers evaluate the text argument even when present is false, hence
// their "" placeholders.
NativeResult<std::optional<std::string>> optional_text(bool present, std::string text) {
  if (!present) return std::optional<std::string>();
  auto checked = c_string(std::move(text));
  if (!checked) return fail(std::move(checked).error());
  return std::optional<std::string>(std::move(checked).value());
}

// The pointer borrows from the optional, which must outlive the library call it is passed to.
const char* c_str_or_null(const std::optional<std::string>& text) {
  return text ? text->c_str() : nullptr;
}

// Compact output with no exception on invalid UTF-8: bad bytes are replaced by U+FFFD.
std::string render(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Renders every option to text first, so a bad one returns before the library is called. The texts
// stay in locals because the call receives raw pointers into them.
NativeResult<Producer> Transport::produce(ProducerOptions options) {
  auto encodings = c_string(wire_json::to_text(options.encodings));
  if (!encodings) return fail(std::move(encodings).error());
  // The kind comes from the track itself, not from a separate option.
  const std::string kind = options.track->kind();
  auto codec = optional_text(options.codec.has_value(),
                             options.codec ? wire_json::to_text(*options.codec) : "");
  if (!codec) return fail(std::move(codec).error());
  auto codec_options =
      optional_text(options.codec_options.has_value(),
                    options.codec_options ? wire_json::to_text(*options.codec_options) : "");
  if (!codec_options) return fail(std::move(codec_options).error());
  auto app_data = optional_text(options.app_data.has_value(),
                                options.app_data ? render(*options.app_data) : "");
  if (!app_data) return fail(std::move(app_data).error());

  // The codec options come before the codec in this call. Both are C strings, so the compiler
  // would not notice a swap.
  void* producer = flat::mediasoupclient_transport_produce(
      core_->listener->listener_object(), core_->transport, options.track.get(), kind.c_str(),
      encodings->c_str(), c_str_or_null(*codec_options), c_str_or_null(*codec), options.stop_tracks,
      options.zero_rtp_on_pause, options.disable_track_on_pause, c_str_or_null(*app_data));
  if (producer == nullptr) return fail(InternalMediaSoupClientError(Kind::ProducerCreationFailed));
  // Sharing core_ keeps the library transport and its listener alive for as long as the producer
  // exists, even after the Transport is dropped.
  return Producer(producer, core_);
}

// Unset options cross in two ways: id, producer_id and kind as empty strings, rtp_parameters and
// app_data as null pointers.
NativeResult<Consumer> Transport::consume(ConsumerOptions options) {
  // The library refuses what is unset with its own texts ("missing id", "invalid kind", ...).
  auto id = c_string(options.id.value_or(""));
  if (!id) return fail(std::move(id).error());
  auto producer_id = c_string(options.producer_id.value_or(""));
  if (!producer_id) return fail(std::move(producer_id).error());
  const std::string kind = options.kind ? std::string(sys::display(*options.kind)) : "";
  auto rtp =
      optional_text(options.rtp_parameters.has_value(),
                    options.rtp_parameters ? wire_json::to_text(*options.rtp_parameters) : "");
  if (!rtp) return fail(std::move(rtp).error());
  auto app_data = optional_text(options.app_data.has_value(),
                                options.app_data ? render(*options.app_data) : "");
  if (!app_data) return fail(std::move(app_data).error());

  void* consumer = flat::mediasoupclient_transport_consume(
      core_->listener->listener_object(), core_->transport, id->c_str(), producer_id->c_str(),
      kind.c_str(), c_str_or_null(*rtp), c_str_or_null(*app_data));
  if (consumer == nullptr) return fail(InternalMediaSoupClientError(Kind::ConsumerCreationFailed));
  // Like a producer, the consumer holds the core, so it can outlive the Transport that made it.
  return Consumer(consumer, core_);
}

}  // namespace ploxa::mediasoupclient::native
