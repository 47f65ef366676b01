/*
 * Fetches text over HTTPS with GET, following redirects and reusing idle connections. For each hop
 * get_text builds a request, send finds or opens a connection and exchange writes the request and
 * reads the answer on it. Expected failures travel back as values, and the public wrapper turns
 * exceptions into values too. Connecting, writing and reading the response head share one deadline
 * per hop, while the body has its own limit. Only a connection whose successful response was read
 * to the end goes back to the pool.
 */
#include "ploxa/common_utils/http/client.h"

#include <optional>

#include <fmt/format.h>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>

#include "http/connection_pool.h"
#include "http/request_checks.h"
#include "ploxa/common_utils/http/connector.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/common_utils/runtime/run_on.h"
#include "ploxa/common_utils/url/parse.h"

namespace ploxa::common_utils::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

constexpr std::string_view kLogTarget = "ploxa_core::native::http";
using Clock = std::chrono::steady_clock;

constexpr int kMaxRequests = 11;  // the first one and at most 10 redirects
constexpr std::string_view kJoinTokenHeader = "X-PloxaJoinToken";
// Servers refuse far less (16 KB for a whole request head is common), and the HTTP library
// cannot hold a field of 64 KB at all.
constexpr std::size_t kMaxHeaderValueBytes = 16384;

errors::Failure<HttpError> io_failure(IoErrorKind kind, std::string message) {
  return errors::fail(
      HttpError(HttpError::IoError{errors::BoxedError(IoError{kind, std::move(message)})}));
}

errors::Failure<HttpError> get_failure(std::string message) {
  return errors::fail(HttpError(HttpError::Get{errors::BoxedError::message(std::move(message))}));
}

// One hop's request, built anew after a redirect because host, pool key and permitted headers may
// change.
struct Target {
  std::string host;  // as written in the URL, brackets kept
  std::uint16_t port = 443;
  std::string key;  // pool key
  bhttp::request<bhttp::empty_body> request;
};

// The body is filled only for a 2xx status; for others it is left unread. The reason stays empty
// for a status code the HTTP library does not know.
struct Response {
  unsigned status = 0;
  std::string reason;
  std::optional<std::string> location;
  std::string body;
};

// What one exchange on a connection gave; `stale` marks a pooled connection the server had
// already dropped before answering, so the request may go out again on a fresh one.
struct Exchange {
  // Empty only when stale is set, so send checks stale before it dereferences this.
  std::optional<HttpResult<Response>> result;
  bool stale = false;
  bool reusable = false;
};

HttpResult<Target> build_target(const std::string& url_text, const std::vector<Header>& headers,
                                const std::string& first_origin) {
  auto uri = boost::urls::parse_uri(url_text);
  if (!uri) return io_failure(IoErrorKind::InvalidInput, "invalid URL: " + uri.error().message());
  if (!uri->has_authority() || uri->encoded_host().empty()) return get_failure("missing host");
  Target target;
  target.host = std::string(uri->encoded_host());
  if (uri->has_port()) {
    // A number above 65535 has at most five digits in some cases, such as 70000; port_number()
    // gives 0 for it, so the last test rejects it together with a literal 0.
    if (uri->port().empty() || uri->port().size() > 5 || uri->port_number() == 0) {
      return io_failure(IoErrorKind::InvalidInput, "invalid URL: invalid port");
    }
    target.port = uri->port_number();
  }
  // The port is always part of the key, so a URL with an explicit :443 shares connections with one
  // that leaves it out.
  target.key = fmt::format("{}:{}", target.host, target.port);
  std::string path(uri->encoded_path());
  if (path.empty()) path = "/";
  if (uri->has_query()) path += "?" + std::string(uri->encoded_query());
  target.request = bhttp::request<bhttp::empty_body>(bhttp::verb::get, path, 11);
  target.request.set(bhttp::field::host, uri->has_port() ? target.key : target.host);
  // Compared with the first URL's origin, not the previous hop's: on a chain from A to B and back
  // to A the token is sent to A both times and never to B.
  const bool same_origin = origin_of(*uri) == first_origin;
  for (const auto& [name, value] : headers) {
    // A join token is a credential for the service it was issued for only.
    if (!same_origin && iequals(name, kJoinTokenHeader)) continue;
    if (!is_valid_header_name(name)) {
      return io_failure(IoErrorKind::InvalidInput, "invalid HTTP header name");
    }
    // Checked before the header is added, so a value with illegal characters fails the call and
    // does not reach the wire.
    if (!is_valid_header_value(value)) {
      return io_failure(IoErrorKind::InvalidInput, "failed to parse header value");
    }
    if (value.size() > kMaxHeaderValueBytes) {
      const std::string what =
          iequals(name, kJoinTokenHeader) ? "the meeting token" : "the " + name + " header";
      return io_failure(IoErrorKind::InvalidInput,
                        fmt::format("{} is {} bytes long; at most {} bytes are sent", what,
                                    value.size(), kMaxHeaderValueBytes));
    }
    // insert, unlike set, keeps earlier fields of the same name, so a header listed twice is sent
    // twice.
    target.request.insert(name, value);
  }
  target.request.prepare_payload();
  return target;
}

HttpResult<std::string> next_url(const std::string& current, std::string_view location) {
  if (!is_visible_ascii(location)) {
    return io_failure(IoErrorKind::InvalidData, "failed to convert header to a str");
  }
  auto base = url::parse_url(current);
  if (!base) return io_failure(IoErrorKind::InvalidInput, std::string(url::describe(base.error())));
  auto joined = url::join_url(*base, location);
  if (!joined)
    return io_failure(IoErrorKind::InvalidInput, std::string(url::describe(joined.error())));
  return std::string(joined->buffer());
}

}  // namespace

// Held by shared_ptr so that a pending request can keep the settings and the pool alive after its
// HttpClient is gone.
class HttpClient::Impl {
 public:
  explicit Impl(HttpClientSettings settings)
      : settings_(std::move(settings)),
        pool_(settings_.pool_idle),
        tls_(settings_.tls ? *settings_.tls : http_tls_context()) {}

  asio::awaitable<HttpResult<std::string>> get_text(std::string url, std::vector<Header> headers);
  std::size_t idle_connections() const { return pool_.idle_count(); }

 private:
  asio::awaitable<HttpResult<Response>> send(Target& target);
  asio::awaitable<Exchange> exchange(TlsStream& stream, bool reused,
                                     bhttp::request<bhttp::empty_body>& request,
                                     Clock::time_point deadline);

  // Declared before pool_ and tls_, whose initialisers read it; members are initialised in
  // declaration order.
  const HttpClientSettings settings_;
  ConnectionPool pool_;
  // Only a reference: a context supplied through the settings must outlive this object.
  asio::ssl::context& tls_;
};

// Runs one request per loop turn until a response is final. The headers are kept whole across
// hops, and build_target decides again for each URL which of them may go.
asio::awaitable<HttpResult<std::string>> HttpClient::Impl::get_text(std::string url,
                                                                    std::vector<Header> headers) {
  std::string first_origin;
  // When the URL does not parse, the origin stays empty; build_target then fails on the same URL
  // before anything is sent.
  if (auto first = boost::urls::parse_uri(url)) first_origin = origin_of(*first);
  for (int hop = 0; hop < kMaxRequests; ++hop) {
    auto target = build_target(url, headers, first_origin);
    if (!target) co_return errors::fail(target.error());
    auto response = co_await send(*target);
    if (!response) co_return errors::fail(response.error());
    // A 3xx without a Location header is no redirect to follow and ends as an error below, for
    // example a 304 as "HTTP error: 304 Not Modified".
    if (response->status >= 300 && response->status <= 399 && response->location) {
      auto next = next_url(url, *response->location);
      if (!next) co_return errors::fail(next.error());
      url = std::move(*next);
      continue;
    }
    if (response->status < 200 || response->status > 299) {
      co_return io_failure(
          IoErrorKind::Other,
          response->reason.empty()
              ? fmt::format("HTTP error: {}", response->status)
              : fmt::format("HTTP error: {} {}", response->status, response->reason));
    }
    if (auto bad = utf8_error(response->body)) co_return io_failure(IoErrorKind::InvalidData, *bad);
    co_return std::move(response->body);
  }
  // Reached when the eleventh response is a redirect as well.
  co_return io_failure(IoErrorKind::Other, "too many redirects");
}

asio::awaitable<HttpResult<Response>> HttpClient::Impl::send(Target& target) {
  // Set once, before the loop, so a retry on a fresh connection gets only the time that is left.
  const auto deadline = Clock::now() + settings_.response_head;
  auto& context = (co_await asio::this_coro::executor).context();
  // A pooled connection the server has dropped meanwhile gets one fresh retry.
  for (int attempt = 0;; ++attempt) {
    // Only the first attempt may use the pool. A fresh connection cannot come back stale, so the
    // loop makes at most two attempts.
    auto stream = attempt == 0 ? pool_.take(target.key, context) : nullptr;
    const bool reused = stream != nullptr;
    if (!stream) {
      auto connected = co_await connect_tls(target.host, target.port, tls_,
                                            {settings_.connect, settings_.resolver, deadline});
      if (!connected) {
        if (connected.error().deadline_reached) {
          co_return io_failure(IoErrorKind::TimedOut, "request timeout");
        }
        co_return get_failure(connected.error().message);
      }
      const auto& timings = connected->timings;
      PLOXA_DEBUG(kLogTarget, "HTTP connection timings — dns: {}, tcp: {}, tls: {}",
                  timings.dns.count(), timings.tcp.count(), timings.tls.count());
      stream = std::move(connected->stream);
    }
    // The exchange runs on the stream's own executor, which need not be the caller's: connect_tls
    // gives a connection its own strand, and a pooled one keeps it.
    auto outcome = co_await runtime::run_on(stream->get_executor(),
                                            exchange(*stream, reused, target.request, deadline));
    // The dropped connection is closed here as its stream goes out of scope.
    if (outcome.stale) continue;
    if (outcome.reusable) pool_.put(target.key, std::move(stream), context);
    co_return std::move(*outcome.result);
  }
}

asio::awaitable<Exchange> HttpClient::Impl::exchange(TlsStream& stream, bool reused,
                                                     bhttp::request<bhttp::empty_body>& request,
                                                     Clock::time_point deadline) {
  // Makes an awaited operation store its failure in ec instead of throwing, so the code below can
  // sort the causes.
  auto tokenless = [](boost::system::error_code& ec) {
    return asio::redirect_error(asio::use_awaitable, ec);
  };
  // Sorts a failure before the response head is complete. A timeout comes first, so a slow pooled
  // connection is reported and not retried; only a reused connection that gave no bytes counts as
  // stale.
  auto failed = [&](const boost::system::error_code& ec, bool nothing_received) {
    Exchange out;
    if (ec == beast::error::timeout) {
      out.result = io_failure(IoErrorKind::TimedOut, "request timeout");
    } else if (reused && nothing_received) {
      out.stale = true;
    } else {
      out.result = get_failure(ec.message());
    }
    return out;
  };
  boost::system::error_code ec;
  // An absolute time that covers both the write and the read of the head; a slow write leaves less
  // for the head.
  stream.next_layer().expires_at(deadline);
  co_await bhttp::async_write(stream, request, tokenless(ec));
  if (ec) co_return failed(ec, true);

  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  // The bound applies to bodies we read: set before the body, so a large error page still
  // reports its status.
  parser.body_limit(boost::none);
  co_await bhttp::async_read_header(stream, buffer, parser, tokenless(ec));
  // Cleared so that the head's deadline cannot cut off the body read or linger on a pooled
  // connection.
  stream.next_layer().expires_never();
  // Bytes may sit in the buffer or be parsed already; either means the server began to answer, and
  // the request is not sent again.
  if (ec) co_return failed(ec, buffer.size() == 0 && !parser.got_some());

  Response response;
  const auto& head = parser.get();
  response.status = head.result_int();
  // The standard phrase, not the server's: its text is not ours to show.
  if (const auto status = bhttp::int_to_status(response.status); status != bhttp::status::unknown) {
    response.reason = std::string(bhttp::obsolete_reason(status));
  }
  if (auto it = head.find(bhttp::field::location); it != head.end()) {
    response.location = std::string(it->value());
  }
  Exchange out;
  // For another status the body is skipped and reusable stays false, since the unread bytes would
  // be taken for the next response.
  if (response.status >= 200 && response.status <= 299) {
    // A declared length is checked here; a chunked body is bounded while it is read.
    const auto declared = parser.content_length();
    parser.body_limit(settings_.max_body_bytes);
    if (declared && *declared > settings_.max_body_bytes) {
      ec = bhttp::error::body_limit;
    } else {
      // A fresh limit for the whole body, counted from the end of the head.
      stream.next_layer().expires_after(settings_.body_read);
      co_await bhttp::async_read(stream, buffer, parser, tokenless(ec));
      stream.next_layer().expires_never();
    }
    if (ec == beast::error::timeout) {
      out.result = io_failure(IoErrorKind::TimedOut, "request timeout");
      co_return out;
    }
    if (ec == bhttp::error::body_limit) {
      out.result = io_failure(IoErrorKind::Other, fmt::format("response body larger than {} bytes",
                                                              settings_.max_body_bytes));
      co_return out;
    }
    if (ec) {
      out.result =
          io_failure(IoErrorKind::Other, "error reading a body from connection: " + ec.message());
      co_return out;
    }
    // Bytes past the response would belong to nothing: such a connection is not reused.
    out.reusable = parser.keep_alive() && buffer.size() == 0;
    // release() moves the message out of the parser, so keep_alive() had to be asked before it.
    response.body = parser.release().body();
  }
  out.result = std::move(response);
  co_return out;
}

HttpClient::HttpClient(HttpClientSettings settings)
    : impl_(std::make_shared<Impl>(std::move(settings))) {}

HttpClient::~HttpClient() = default;

asio::awaitable<HttpResult<std::string>> HttpClient::get_text(std::string url,
                                                              std::vector<Header> headers) {
  // The copy is made when the coroutine first runs, so the client must still exist at that moment.
  auto impl = impl_;  // kept alive while the request is pending
  // A request ends with a value, never an exception: a caller racing it against a
  // cancellation (the join) waits for the first success and would wait for ever.
  try {
    co_return co_await impl->get_text(std::move(url), std::move(headers));
  } catch (const std::exception& e) {
    co_return io_failure(IoErrorKind::Other, std::string("request failed: ") + e.what());
  }
}

std::size_t HttpClient::idle_connections() const {
  return impl_->idle_connections();
}

HttpClient& http_client() {
  static auto* client = new HttpClient();  // lives as long as the process
  return *client;
}

// Returns null when the failure is of another kind or the box holds something other than an
// IoError.
const IoError* io_error(const HttpError& error) {
  const auto* io = error.get_if<HttpError::IoError>();
  return io ? io->error.get_if<IoError>() : nullptr;
}

}  // namespace ploxa::common_utils::http
