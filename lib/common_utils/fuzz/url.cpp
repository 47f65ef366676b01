// Meeting URLs, redirects and proxy texts: parsing never stops the program (Boost.URL asserts
// in debug builds on some inputs), and a parsed URL parses again to itself.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "ploxa/common_utils/url/parse.h"
#include "ploxa/common_utils/url/room_url.h"
#include "ploxa/fuzz/fuzz.h"

namespace url = ploxa::common_utils::url;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(ploxa::fuzz::as_text(data, size));
  if (auto parsed = url::parse_url(text)) {
    const std::string once(parsed->buffer());
    auto again = url::parse_url(once);
    PLOXA_FUZZ_CHECK(again.ok());
    PLOXA_FUZZ_CHECK(std::string(again->buffer()) == once);
  }
  static const auto base = url::parse_url("https://meet.example/room/a?b=1#c");
  (void)url::join_url(*base, text);
  (void)url::process_url(text);
  (void)url::redact_credentials(text);
  (void)url::encode_path_segment(text);
  (void)url::maybe_proxy_https_url("https://api.example/v1/rooms/a", text);
  (void)url::maybe_proxy_wss_url("wss://sfu.example/ws?room=a", text);
  return 0;
}
