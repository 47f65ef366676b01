// The RTP records in both forms: the engine-facing form read from JSON values (SFU answers),
// the shim-facing form read from text (the media client library's output). What is read is
// written and read back the same, and moves to the other form without a crash. The first
// byte picks the record and the form.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "ploxa/fuzz/fuzz.h"
#include "ploxa/mediasoupclient/rtp_parameters.h"
#include "ploxa/mediasoupclient/sys/rtp_parameters.h"
#include "ploxa/wire_json/wire_json.h"

namespace {

namespace ms = ploxa::mediasoupclient;
namespace wj = ploxa::wire_json;

template <class Engine, class Shim>
void engineForm(std::string_view text) {
  auto value = wj::parse_json(text);
  if (!value) return;
  auto read = wj::from_value<Engine>(*value);
  if (!read) return;
  const auto written = wj::to_value(*read);
  auto again = wj::from_value<Engine>(written);
  PLOXA_FUZZ_CHECK(again.ok());
  PLOXA_FUZZ_CHECK(wj::to_value(*again) == written);
  (void)ms::debug_string(*read);
  (void)ms::rtp::convert_form<Shim>(*read);
}

template <class Engine, class Shim>
void shimForm(std::string_view text) {
  auto read = wj::from_text<Shim>(text);
  if (!read) return;
  const std::string written = wj::to_text(*read);
  auto again = wj::from_text<Shim>(written);
  PLOXA_FUZZ_CHECK(again.ok());
  PLOXA_FUZZ_CHECK(wj::to_text(*again) == written);
  (void)ms::rtp::convert_form<Engine>(*read);
}

using Reader = void (*)(std::string_view);
constexpr Reader kReaders[] = {
    engineForm<ms::RtpCapabilities, ms::sys::RtpCapabilities>,
    engineForm<ms::RtpCodecCapability, ms::sys::RtpCodecCapability>,
    engineForm<ms::RtpCodecParameters, ms::sys::RtpCodecParameters>,
    engineForm<ms::RtpEncodingParameters, ms::sys::RtpEncodingParameters>,
    engineForm<ms::RtpParameters, ms::sys::RtpParameters>,
    shimForm<ms::RtpCapabilities, ms::sys::RtpCapabilities>,
    shimForm<ms::RtpCodecCapability, ms::sys::RtpCodecCapability>,
    shimForm<ms::RtpCodecParameters, ms::sys::RtpCodecParameters>,
    shimForm<ms::RtpEncodingParameters, ms::sys::RtpEncodingParameters>,
    shimForm<ms::RtpParameters, ms::sys::RtpParameters>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  kReaders[data[0] % std::size(kReaders)](ploxa::fuzz::as_text(data + 1, size - 1));
  return 0;
}
