// JSON text through the kit's parser, against nlohmann-json's: both accept the same texts
// (within the kit's depth bound) and read the same values; a record reader never fails
// other than with an error value.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ploxa/fuzz/fuzz.h"
#include "ploxa/wire_json/wire_json.h"

namespace {

namespace wj = ploxa::wire_json;

enum class Kind { Audio, Video };
struct Track {
  std::string id;
  Kind kind = Kind::Audio;
  std::optional<std::uint8_t> layer;
};
struct Peer {
  std::string name;
  std::optional<std::string> emoji;
  std::vector<Track> tracks;
  bool owner = false;
  double level = 0;
};

constexpr auto wire_enum(wj::Tag<Kind>) {
  return wj::enumeration<Kind>("Kind", std::pair{Kind::Audio, "audio"},
                               std::pair{Kind::Video, "video"});
}
constexpr auto wire_record(wj::Tag<Track>) {
  using namespace wj;
  return record<Track>("Track", field<&Track::id>("id"), field<&Track::kind>("kind"),
                       field<&Track::layer>("layer", kSkipIfNone));
}
constexpr auto wire_record(wj::Tag<Peer>) {
  using namespace wj;
  return record<Peer>("Peer", field<&Peer::name>("name"), field<&Peer::emoji>("emoji", kSkipIfNone),
                      field<&Peer::tracks>("tracks", kDefault),
                      field<&Peer::owner>("owner", kDefault),
                      field<&Peer::level>("level", kDefault));
}

int depthOf(const nlohmann::json& value) {
  if (!value.is_structured()) return 0;
  int deepest = 0;
  for (const auto& item : value) deepest = std::max(deepest, depthOf(item));
  return deepest + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = ploxa::fuzz::as_text(data, size);
  const auto ours = wj::parse_json(text);
  const auto theirs = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (ours) {
    PLOXA_FUZZ_CHECK(!theirs.is_discarded());
    PLOXA_FUZZ_CHECK(*ours == theirs);
  } else if (!theirs.is_discarded()) {
    // nlohmann-json takes a NUL byte for the end of the text; the kit refuses it.
    PLOXA_FUZZ_CHECK(depthOf(theirs) > wj::kMaxDepth || text.find('\0') != text.npos);
  }

  const auto peer = wj::from_text<Peer>(text);
  if (peer) {
    // What was read is written and read back unchanged.
    const auto again = wj::from_text<Peer>(wj::to_text(*peer));
    PLOXA_FUZZ_CHECK(again.ok());
    PLOXA_FUZZ_CHECK(wj::to_value(*again) == wj::to_value(*peer));
  }
  if (ours) (void)wj::from_value<Peer>(*ours);
  return 0;
}
