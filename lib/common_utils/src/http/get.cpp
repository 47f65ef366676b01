/*
 * Fetches a URL as text after passing it through the proxy rewrite.
 */
#include "ploxa/common_utils/http/get.h"

namespace ploxa::common_utils::http {

// The client is held by reference, so it must outlive the awaitable; the other arguments live in
// the coroutine frame.
boost::asio::awaitable<HttpResult<std::string>> get_string_maybe_proxying(
    std::string url, std::vector<Header> headers, std::optional<std::string> proxy,
    HttpClient& client) {
  co_return co_await client.get_text(url::maybe_proxy_https_url(std::move(url), proxy),
                                     std::move(headers));
}

}  // namespace ploxa::common_utils::http
