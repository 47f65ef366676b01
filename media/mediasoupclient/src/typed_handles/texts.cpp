/*
 * Turns library text into owned strings under two policies: trusted_text stops the process on
 * invalid UTF-8, while utf8_lossy repairs it.
 */
#include "texts.h"

#include "ploxa/common_utils/fatal.h"

namespace ploxa::mediasoupclient::native {

std::string trusted_text(OwnedText text) {
  if (!text) return {};
  std::string_view view(text.get());
  if (auto error = check_utf8(view)) {
    common_utils::fatal("Text from the media client library is not UTF-8: " +
                        mediasoupclient::text(*error));
  }
  return std::string(view);
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    auto error = check_utf8(text);
    if (!error) {
      out.append(text);
      break;
    }
    out.append(text.substr(0, error->valid_up_to));
    out.append("\xEF\xBF\xBD");
    // With no error length the text ended inside a sequence, so the whole tail becomes one U+FFFD:
    // "a\xE2\x82" gives "a" and one mark.
    const std::size_t skip =
        error->valid_up_to +
        (error->error_len ? *error->error_len : text.size() - error->valid_up_to);
    text.remove_prefix(skip);
  }
  return out;
}

}  // namespace ploxa::mediasoupclient::native
