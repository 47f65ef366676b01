// SDP text -> parse -> write -> parse: what the parser accepts is written so that it reads
// back the same, and writing that again gives the same text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "ploxa/fuzz/fuzz.h"
#include "ploxa/sdp/sdp.h"

namespace {

using nlohmann::json;

void roundTrip(const std::string& text) {
  json first;
  try {
    first = ploxa::sdp::parse(text);
  } catch (const std::invalid_argument&) {
    return;  // refused as a whole: too large, or a CR or NUL inside a line
  }
  // write() adds its defaults to the session it is given; both sides get them.
  const std::string written = ploxa::sdp::write(first);
  json second = ploxa::sdp::parse(written);
  const std::string rewritten = ploxa::sdp::write(second);
  if (second != first) {
    std::fprintf(stderr, "read back differently: %s\n", json::diff(first, second).dump().c_str());
  }
  PLOXA_FUZZ_CHECK(second == first);
  PLOXA_FUZZ_CHECK(rewritten == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  roundTrip(std::string(ploxa::fuzz::as_text(data, size)));
  const std::string params(ploxa::fuzz::as_text(data, size));
  (void)ploxa::sdp::parseParams(params);
  return 0;
}
