// SDP text -> parse -> write -> parse: what the parser accepts is written so that it reads
// back the same, and writing that again gives the same text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ploxa/fuzz/fuzz.h"
#include "ploxa/sdp/sdp.h"

namespace {

using nlohmann::json;

// A media section keeps the lines of every type that follow its "m=", but writes only its
// i, c, b and a lines: the keys of the others are not expected back.
json writtenPart(json session) {
  if (!session.contains("media") || !session["media"].is_array()) return session;
  for (auto& media : session["media"]) {
    for (const auto& [type, rules] : ploxa::sdp::grammar::rulesMap) {
      if (std::string_view("icbam").find(type) != std::string_view::npos) continue;
      for (const auto& rule : rules) media.erase(rule.push.empty() ? rule.name : rule.push);
    }
  }
  return session;
}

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
  const json expected = writtenPart(first);
  if (second != expected) {
    std::fprintf(stderr, "read back differently: %s\n",
                 json::diff(expected, second).dump().c_str());
  }
  PLOXA_FUZZ_CHECK(second == expected);
  PLOXA_FUZZ_CHECK(rewritten == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  roundTrip(std::string(ploxa::fuzz::as_text(data, size)));
  const std::string params(ploxa::fuzz::as_text(data, size));
  (void)ploxa::sdp::parseParams(params);
  return 0;
}
