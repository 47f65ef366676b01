// The binding's readers of outside text: the listener events, the consumer options of an
// SFU answer (engine form, and the shim form it converts into) and the producer codec
// options. What is read is written and read back the same. The first byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "ploxa/fuzz/fuzz.h"
#include "ploxa/mediasoupclient/api/events.h"
#include "ploxa/mediasoupclient/api/producer.h"
#include "ploxa/wire_json/wire_json.h"

namespace {

namespace api = ploxa::mediasoupclient::api;
namespace native = ploxa::mediasoupclient::native;
namespace wj = ploxa::wire_json;

void event(std::string_view text) {
  auto read = api::read_event(text);
  if (read) (void)api::debug_string(*read);
}

template <class T>
void round_trip(std::string_view text) {
  auto value = wj::parse_json(text);
  if (!value) return;
  auto read = wj::from_value<T>(*value);
  if (!read) return;
  const auto written = wj::to_value(*read);
  auto again = wj::from_value<T>(written);
  PLOXA_FUZZ_CHECK(again.ok());
  PLOXA_FUZZ_CHECK(wj::to_value(*again) == written);
}

void consumer_options(std::string_view text) {
  round_trip<api::ConsumerOptions>(text);
  auto read = wj::from_text<api::ConsumerOptions>(text);
  if (!read) return;
  (void)api::debug_string(*read);
  (void)api::try_from(std::move(read).value());
}

using Reader = void (*)(std::string_view);
constexpr Reader kReaders[] = {
    event,
    consumer_options,
    round_trip<native::ProducerCodecOptions>,
    round_trip<native::ConsumerOptions>,
    round_trip<api::ProducerCodecOptions>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  kReaders[data[0] % std::size(kReaders)](ploxa::fuzz::as_text(data + 1, size - 1));
  return 0;
}
