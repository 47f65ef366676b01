// The remote SDP the library writes from what the SFU sends: a transport's ICE, DTLS and
// candidates and the consumers' RTP parameters, validated as the device and the receiving
// transport validate them, then offered, closed, reused and restarted. Bad input is thrown
// (the library's boundary catches it); a crash, undefined behaviour or a line break that
// reaches the SDP text is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "ploxa/fuzz/fuzz.h"
#include "ploxa/mediaclient/ortc.h"
#include "ploxa/wire_json/wire_json.h"
#include "sdp/remote_sdp.h"

namespace {

namespace ortc = ploxa::mediaclient::ortc;
using nlohmann::json;

// Every line of the text ends in CRLF and holds no other CR, LF or NUL.
void checkLines(const std::string& sdp) {
  for (std::size_t i = 0; i < sdp.size(); ++i) {
    const char c = sdp[i];
    if (c == '\0') std::abort();
    if (c == '\r' && (i + 1 >= sdp.size() || sdp[i + 1] != '\n')) std::abort();
    if (c == '\n' && (i == 0 || sdp[i - 1] != '\r')) std::abort();
  }
}

// {"transport": {iceParameters, iceCandidates, dtlsParameters}, "consumers": [{kind,
//  rtpParameters}], "close": [index], "restart": iceParameters}
void run(json& input) {
  if (!input.is_object()) return;
  json transport = input.value("transport", json::object());
  if (!transport.is_object()) return;
  json ice = transport.value("iceParameters", json());
  json candidates = transport.value("iceCandidates", json());
  json dtls = transport.value("dtlsParameters", json());
  ortc::validateIceParameters(ice);
  ortc::validateIceCandidates(candidates);
  ortc::validateDtlsParameters(dtls);
  ploxa::mediaclient::Sdp::RemoteSdp sdp(ice, candidates, dtls, nullptr);
  sdp.UpdateDtlsRole("client");

  int index = 0;
  for (const auto& consumer : input.value("consumers", json::array())) {
    if (!consumer.is_object()) continue;
    const auto kind = consumer.value("kind", std::string("video"));
    if (kind != "audio" && kind != "video") continue;
    json parameters = consumer.value("rtpParameters", json());
    ortc::validateRtpParameters(parameters);
    const auto mid = std::to_string(index++);
    auto saved = sdp.Save();
    try {
      sdp.Receive(mid, kind, parameters, "stream", "track-" + mid);
    } catch (const std::exception&) {
      sdp.Restore(std::move(saved));
      continue;
    }
    checkLines(sdp.GetSdp());
  }
  for (const auto& closing : input.value("close", json::array())) {
    if (!closing.is_number_unsigned()) continue;
    const auto at = closing.get<std::uint64_t>();
    if (at < sdp.GetMediaSectionCount()) (void)sdp.CloseMediaSection(sdp.GetMid(at));
  }
  if (input.contains("restart")) {
    json restart = input.at("restart");
    ortc::validateIceParameters(restart);
    sdp.UpdateIceParameters(restart);
  }
  checkLines(sdp.GetSdp());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = ploxa::wire_json::parse_json(std::string(ploxa::fuzz::as_text(data, size)));
  if (!value) return 0;
  try {
    run(*value);
  } catch (const std::exception&) {
  }
  return 0;
}
