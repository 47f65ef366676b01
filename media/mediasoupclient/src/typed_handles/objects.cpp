// The shim-facing producer and consumer.
#include <utility>

#include "ploxa/common_utils/log/log.h"
#include "ploxa/mediasoupclient/typed_handles/typed_handles.h"
#include "texts.h"
#include "transport_core.h"

namespace ploxa::mediasoupclient::native {

using common_utils::errors::fail;
using Kind = InternalMediaSoupClientError::Kind;

namespace {

// Log target shared by the two Consumer reads that log a null answer instead of returning an
// error.
constexpr const char* kConsumerTarget = "mediasoupclient_sys::native::consumer";

// Takes ownership of the answer, so it is freed on every return. Null becomes
// OperationReturnedNullPtr and bytes that are not UTF-8 become an invalid string error, so callers
// can tell the two apart.
NativeResult<std::string> read_text(char* answer) {
  OwnedText text(answer);
  if (!text) return fail(InternalMediaSoupClientError(Kind::OperationReturnedNullPtr));
  return utf8_text(text);
}

// Adds a JSON parse to read_text, whose errors pass through unchanged; only a parse failure
// becomes JsonConversionFailed.
NativeResult<nlohmann::json> read_json_text(char* answer) {
  auto text = read_text(answer);
  if (!text) return fail(std::move(text).error());
  auto value = wire_json::parse_json(*text);
  if (!value) return fail(InternalMediaSoupClientError(Kind::JsonConversionFailed, value.error()));
  return std::move(value).value();
}

}  // namespace

Producer::Producer(void* producer, std::shared_ptr<TransportCore> core)
    : producer_(producer), core_(std::move(core)) {}

// The source is left with a null pointer, which is what makes its destructor return before it
// touches the core_ that was moved away.
Producer::Producer(Producer&& other) noexcept
    : producer_(std::exchange(other.producer_, nullptr)), core_(std::move(other.core_)) {}

// A closed producer is freed at once. An open one goes to the core, which frees it in its own
// destructor after closing the transport. Freeing it here would leave the library transport with a
// dangling pointer.
Producer::~Producer() {
  if (producer_ == nullptr) return;
  if (flat::mediasoupclient_producer_is_closed(producer_)) {
    flat::mediasoupclient_producer_free(producer_);
  } else {
    core_->park_producer(producer_);
  }
}

NativeResult<std::string> Producer::id() const {
  return read_text(flat::mediasoupclient_producer_id(producer_));
}

NativeResult<nlohmann::json> Producer::get_app_data() const {
  return read_json_text(flat::mediasoupclient_producer_app_data(producer_));
}

NativeResult<nlohmann::json> Producer::get_stats() const {
  return read_json_text(flat::mediasoupclient_producer_get_stats(producer_));
}

// No track is a normal answer here, given as nullopt before retain is reached.
std::optional<webrtc::MediaStreamTrack> Producer::track() const {
  flat::Track* track = flat::mediasoupclient_producer_track(producer_);
  if (track == nullptr) return std::nullopt;
  return webrtc::MediaStreamTrack::retain(track);
}

webrtc::RtpSenderInterface* Producer::rtp_sender() const {
  return flat::mediasoupclient_producer_rtp_sender(producer_);
}

bool Producer::paused() const {
  return flat::mediasoupclient_producer_is_paused(producer_);
}
bool Producer::is_closed() const {
  return flat::mediasoupclient_producer_is_closed(producer_);
}
void Producer::pause() {
  flat::mediasoupclient_producer_pause(producer_);
}
void Producer::resume() {
  flat::mediasoupclient_producer_resume(producer_);
}
void Producer::close() {
  flat::mediasoupclient_producer_close(producer_);
}

// An empty optional is passed on as a null track.
void Producer::replace_track(std::optional<webrtc::MediaStreamTrack> track) {
  // The library's sender takes its own reference to the track.
  flat::Track* raw = track ? track->get() : nullptr;
  flat::mediasoupclient_producer_replace_track(producer_, raw);
}

void Producer::set_max_spatial_layer(std::uint8_t layer) {
  flat::mediasoupclient_producer_set_max_spatial_layer(producer_, layer);
}

// The encodings cross as one JSON array. The library answers with a bool, and false is reported as
// OperationReturnedNullPtr although no pointer is involved.
NativeResult<void> Producer::set_rtp_encoding_parameters(
    const std::vector<sys::RtpEncodingParameters>& encodings) {
  auto text = c_string(wire_json::to_text(encodings));
  if (!text) return fail(std::move(text).error());
  if (!flat::mediasoupclient_producer_set_rtp_encoding_parameters(producer_, text->c_str())) {
    return fail(InternalMediaSoupClientError(Kind::OperationReturnedNullPtr));
  }
  return {};
}

Consumer::Consumer(void* consumer, std::shared_ptr<TransportCore> core)
    : consumer_(consumer), core_(std::move(core)) {}

// As for Producer, the null left behind turns the source's destructor into a no-op.
Consumer::Consumer(Consumer&& other) noexcept
    : consumer_(std::exchange(other.consumer_, nullptr)), core_(std::move(other.core_)) {}

// Follows the same rule as ~Producer: free when closed, park in the core when still open. Since
// core_ is a shared pointer, the core is still alive when the consumer is parked.
Consumer::~Consumer() {
  if (consumer_ == nullptr) return;
  if (flat::mediasoupclient_consumer_is_closed(consumer_)) {
    flat::mediasoupclient_consumer_free(consumer_);
  } else {
    core_->park_consumer(consumer_);
  }
}

NativeResult<std::string> Consumer::id() const {
  return read_text(flat::mediasoupclient_consumer_id(consumer_));
}

NativeResult<std::string> Consumer::producer_id() const {
  return read_text(flat::mediasoupclient_consumer_producer_id(consumer_));
}

std::optional<std::string> Consumer::kind() const {
  OwnedText text(flat::mediasoupclient_consumer_kind(consumer_));
  if (!text) {
    PLOXA_ERROR(kConsumerTarget, "Got null string in app_data");
    return std::nullopt;
  }
  // Unlike id() and producer_id(), invalid UTF-8 does not fail here: each bad sequence is replaced
  // by U+FFFD and the rest of the text is kept.
  return utf8_lossy(text.get());
}

NativeResult<nlohmann::json> Consumer::get_app_data() const {
  return read_json_text(flat::mediasoupclient_consumer_app_data(consumer_));
}

// The lenient twin of get_app_data: every failure ends as nullopt. Only a null answer is logged;
// text that is not UTF-8 or not JSON is dropped silently, so use get_app_data when the reason
// matters.
std::optional<nlohmann::json> Consumer::app_data() const {
  char* answer = flat::mediasoupclient_consumer_app_data(consumer_);
  if (answer == nullptr) {
    PLOXA_ERROR(kConsumerTarget, "Got null string in app_data");
    return std::nullopt;
  }
  // Ownership of the answer passes to read_json_text, which frees it; the null check above had
  // nothing to free.
  auto value = read_json_text(answer);
  if (!value) return std::nullopt;
  return std::move(value).value();
}

NativeResult<nlohmann::json> Consumer::get_stats() const {
  return read_json_text(flat::mediasoupclient_consumer_get_stats(consumer_));
}

webrtc::MediaStreamTrack Consumer::track() const {
  return webrtc::MediaStreamTrack::retain(
      flat::mediasoupclient_consumer_track_unretained(consumer_));
}

webrtc::RtpReceiverInterface* Consumer::rtp_receiver() const {
  return flat::mediasoupclient_consumer_rtp_receiver(consumer_);
}

bool Consumer::is_paused() const {
  return flat::mediasoupclient_consumer_is_paused(consumer_);
}
bool Consumer::is_closed() const {
  return flat::mediasoupclient_consumer_is_closed(consumer_);
}
void Consumer::pause() {
  flat::mediasoupclient_consumer_pause(consumer_);
}
void Consumer::resume() {
  flat::mediasoupclient_consumer_resume(consumer_);
}
void Consumer::close() {
  flat::mediasoupclient_consumer_close(consumer_);
}

}  // namespace ploxa::mediasoupclient::native
