// The RTP records in both forms: the engine-facing form read from JSON values (SFU answers),
// the shim-facing form read from text (the media client library's output). What is read is
// written and read back the same (but for infinities, see checkRewritten), and moves to the
// other form without a crash. The first byte picks the record and the form.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "ploxa/fuzz/fuzz.h"
#include "ploxa/rtp/rtp_parameters.h"
#include "ploxa/rtp/sys/rtp_parameters.h"
#include "ploxa/wire_json/wire_json.h"

namespace {

namespace ms = ploxa::mediasoupclient;
namespace wj = ploxa::wire_json;
using nlohmann::json;

// Object members that are null, removed at every depth.
json withoutNulls(const json& v) {
  if (v.is_object()) {
    json out = json::object();
    for (const auto& [key, member] : v.items()) {
      if (!member.is_null()) out[key] = withoutNulls(member);
    }
    return out;
  }
  if (v.is_array()) {
    json out = json::array();
    for (const auto& member : v) out.push_back(withoutNulls(member));
    return out;
  }
  return v;
}

// A float beyond single precision reads as an infinity, which is written as null and reads
// back unset: the second writing may leave such a member out, and nothing else; from there
// on the written form is a fixed point.
void checkRewritten(const json& written, const json& rewritten, const json& third) {
  if (rewritten == written) return;
  PLOXA_FUZZ_CHECK(withoutNulls(rewritten) == withoutNulls(written));
  PLOXA_FUZZ_CHECK(third == rewritten);
}

template <class Engine, class Shim>
void engineForm(std::string_view text) {
  auto value = wj::parse_json(text);
  if (!value) return;
  auto read = wj::from_value<Engine>(*value);
  if (!read) return;
  const auto written = wj::to_value(*read);
  auto again = wj::from_value<Engine>(written);
  PLOXA_FUZZ_CHECK(again.ok());
  const auto rewritten = wj::to_value(*again);
  auto third = wj::from_value<Engine>(rewritten);
  PLOXA_FUZZ_CHECK(third.ok());
  checkRewritten(written, rewritten, wj::to_value(*third));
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
  const std::string rewritten = wj::to_text(*again);
  if (rewritten != written) {
    auto third = wj::from_text<Shim>(rewritten);
    PLOXA_FUZZ_CHECK(third.ok());
    // The text keeps the declared order: equal texts, not just equal values, from here on.
    PLOXA_FUZZ_CHECK(wj::to_text(*third) == rewritten);
    checkRewritten(json::parse(written), json::parse(rewritten), json::parse(rewritten));
  }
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
