// The binding's readers of outside text: the listener events, the consumer options of an
// SFU answer (engine form, and the shim form it converts into) and the producer codec
// options. What is read is written and read back the same. The first byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "ploxa/fuzz/fuzz.h"
#include "ploxa/mediasoupclient/session_api/events.h"
#include "ploxa/mediasoupclient/session_api/producer.h"
#include "ploxa/wire_json/wire_json.h"

namespace {

namespace api = ploxa::mediasoupclient::api;
namespace native = ploxa::mediasoupclient::native;
namespace wj = ploxa::wire_json;

void event(std::string_view text) {
  auto read = api::read_event(text);
  if (read) (void)api::debug_string(*read);
}

// Object members that are null, removed at every depth.
nlohmann::json without_nulls(const nlohmann::json& v) {
  if (v.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, member] : v.items()) {
      if (!member.is_null()) out[key] = without_nulls(member);
    }
    return out;
  }
  if (v.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& member : v) out.push_back(without_nulls(member));
    return out;
  }
  return v;
}

// A number beyond single precision ("opusPtime", an encoding's floats) reads as an infinity,
// which is written as null and reads back unset: the second writing may leave such a member
// out, and nothing else; from there on the written form is a fixed point.
template <class T>
void round_trip(std::string_view text) {
  auto value = wj::parse_json(text);
  if (!value) return;
  auto read = wj::from_value<T>(*value);
  if (!read) return;
  const auto written = wj::to_value(*read);
  auto again = wj::from_value<T>(written);
  PLOXA_FUZZ_CHECK(again.ok());
  const auto rewritten = wj::to_value(*again);
  if (rewritten == written) return;
  PLOXA_FUZZ_CHECK(without_nulls(rewritten) == without_nulls(written));
  auto third = wj::from_value<T>(rewritten);
  PLOXA_FUZZ_CHECK(third.ok());
  PLOXA_FUZZ_CHECK(wj::to_value(*third) == rewritten);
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
