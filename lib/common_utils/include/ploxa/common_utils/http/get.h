// The HTTPS GET facility of the engine: a GET whose answer is read into a typed record.
//
// `get` sends the request through a client (the process-wide one by default) and hands the
// body text to a reader; `deserialize_response<T>` is the reader for wire-JSON records.
// `get_maybe_proxying` routes the URL through the host's optional proxy, logs the start and
// the outcome with the elapsed time, and reads a record; `get_string_maybe_proxying` returns
// the body text and leaves logging to its caller. URLs in log lines never show a proxy's
// user or password.
//
// Callers: the room lookup, the ICE-configuration fetch, the available-worker lookup and
// the device layer, from coroutines on the async runtime.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ploxa/common_utils/errors/diagnostic.h"
#include "ploxa/common_utils/http/client.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/common_utils/url/parse.h"
#include "ploxa/common_utils/url/room_url.h"
#include "ploxa/wire_json/wire_json.h"

namespace ploxa::common_utils::http {

inline constexpr std::string_view kHttpLogTarget = "ploxa_core::native::http";
inline constexpr std::string_view kProxyLogTarget = "ploxa_core::http";

// Reads the body as the JSON form of `T`; on failure logs the body and fails with an
// invalid-data I/O error.
template <class T>
HttpResult<T> deserialize_response(std::string body) {
  auto value = wire_json::from_text<T>(body);
  if (value) return std::move(*value);
  PLOXA_ERROR(kHttpLogTarget, "Failed to parse JSON value: {}", body);
  return errors::fail(HttpError(HttpError::IoError{errors::BoxedError(
      IoError{IoErrorKind::InvalidData, "Failed to read JSON: " + value.error().to_string()})}));
}

// `reader`: std::string -> HttpResult<T>.
template <class Reader>
auto get(std::string url, std::vector<Header> headers, Reader reader,
         HttpClient& client = http_client())
    -> boost::asio::awaitable<decltype(reader(std::string()))> {
  auto text = co_await client.get_text(std::move(url), std::move(headers));
  if (!text) co_return errors::fail(text.error());
  co_return reader(std::move(*text));
}

template <class T>
boost::asio::awaitable<HttpResult<T>> get_maybe_proxying(std::string url,
                                                         std::vector<Header> headers,
                                                         std::optional<std::string> proxy,
                                                         HttpClient& client = http_client()) {
  url = url::maybe_proxy_https_url(std::move(url), proxy);
  const std::string shown = url::redact_credentials(url);
  PLOXA_DEBUG(kProxyLogTarget, "HTTP GET request starting: {}", shown);
  const auto start = std::chrono::steady_clock::now();
  auto result = co_await get(std::move(url), std::move(headers), deserialize_response<T>, client);
  if (!result) {
    PLOXA_WARN(kProxyLogTarget, "HTTP GET request failed: {} — {}", shown,
               result.error().diagnostic());
    co_return result;
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  PLOXA_DEBUG(kProxyLogTarget, "HTTP GET request succeeded: {}, http duration: {}",
              errors::debug_quote(shown), elapsed.count());
  co_return result;
}

boost::asio::awaitable<HttpResult<std::string>> get_string_maybe_proxying(
    std::string url, std::vector<Header> headers, std::optional<std::string> proxy,
    HttpClient& client = http_client());

}  // namespace ploxa::common_utils::http
