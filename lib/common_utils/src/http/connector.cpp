/*
 * Opens verified TLS connections and builds the contexts they use. connect_tls moves the work onto
 * a new strand, where the steps run in order: resolve the name, try the addresses one after
 * another, set the server name, shake hands. Each wait is bounded by its own limit or by the
 * caller's overall deadline, whichever ends sooner, and the error tells which one it was. Trusted
 * certificates come from the environment snapshot or the system's defaults; the two process-wide
 * contexts share one store, built at first use.
 */
#include "ploxa/common_utils/http/connector.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>

#include "ploxa/common_utils/environment.h"
#include "ploxa/common_utils/errors/diagnostic.h"
#include "ploxa/common_utils/runtime/run_on.h"

namespace ploxa::common_utils::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kStepTimedOut = "deadline has elapsed";

// Adds every certificate of a PEM file to the store; unreadable files and certificates that
// do not parse or cannot be added are skipped.
void add_pem_file(X509_STORE* store, const std::string& path) {
  BIO* bio = BIO_new_file(path.c_str(), "r");
  if (bio == nullptr) return;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    // The store takes its own reference, so the certificate is freed here whether or not it was
    // added.
    X509_STORE_add_cert(store, cert);
    X509_free(cert);
  }
  BIO_free(bio);
  // The loop ends on a failed read, even at a normal end of file, and that leaves an entry in
  // OpenSSL's error queue which a later TLS call could mistake for its own.
  ERR_clear_error();
}

// A name c_rehash or update-ca-certificates gives a certificate: its subject's hash, a dot and
// a number ("5ad8a5d6.0").
bool is_hash_name(std::string_view name) {
  // Ten characters are eight hex digits, the dot and at least one digit, so the digit check below
  // never runs on an empty range.
  if (name.size() < 10 || name[8] != '.') return false;
  const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  return std::all_of(name.begin(), name.begin() + 8, hex) &&
         std::all_of(name.begin() + 9, name.end(), digit);
}

// A folder of hashed names (the system's /etc/ssl/certs) is searched by the issuer a
// verification needs, when it needs it, as OpenSSL does: reading each of its files, and the
// bundle beside them, took a process's first connection about 150 ms. A folder without such
// names has every certificate file read at once.
void add_pem_dir(X509_STORE* store, const std::string& dir) {
  std::error_code ec;
  bool hashed = false;
  // Stops at the first hashed name. A folder that cannot be opened yields no entries, so both
  // loops end at once and nothing is added.
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && !hashed && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    hashed = is_hash_name(it->path().filename().string());
  }
  if (hashed) {
    // The store owns the lookup, so it is not freed here.
    if (X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir())) {
      X509_LOOKUP_add_dir(lookup, dir.c_str(), X509_FILETYPE_PEM);
    }
    return;
  }
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec)) add_pem_file(store, it->path().string());
  }
}

// Accepts dot-separated labels of 1 to 63 letters, digits, hyphens or underscores. One trailing
// dot is allowed, so "example.com." passes, while "a..b" and "." fail on an empty label.
bool is_valid_dns_name(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  if (name.back() == '.') name.remove_suffix(1);
  std::size_t label = 0;
  for (char c : name) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    if (!std::isalnum(byte) && c != '-' && c != '_') return false;
    if (++label > 63) return false;
  }
  return label > 0;
}

struct StepLimit {
  Clock::duration duration;
  bool deadline_binds;  // the outer deadline, not the step's own limit, ends this step
};

// Picks the shorter of a step's limit and the time left. With a 5 s step and 2 s left it gives 2 s
// with deadline_binds set; with 9 s left it gives 5 s without it. A deadline already past gives
// zero, never a negative duration.
StepLimit step_limit(Clock::duration step, const std::optional<Clock::time_point>& deadline) {
  if (!deadline) return {step, false};
  const auto remaining = std::max(Clock::duration::zero(), *deadline - Clock::now());
  return remaining <= step ? StepLimit{remaining, true} : StepLimit{step, false};
}

// Keeps the two causes apart for the caller: HttpClient reports a reached deadline as a timed-out
// request and a step's own limit as a failed connection.
ConnectError timed_out(const StepLimit& limit, ConnectError::Step step) {
  return limit.deadline_binds ? ConnectError{"request timeout", true}
                              : ConnectError{std::string(kStepTimedOut), false, step};
}

// Rounds down: 1.9 ms becomes 1.
std::chrono::milliseconds whole_ms(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d);
}

struct Resolved {
  boost::system::error_code ec;
  std::vector<tcp::endpoint> endpoints;
};

// Shared by the waiting coroutine and the resolver's callback, so whichever finishes last still
// finds it valid. The first to set result wins.
struct ResolveState {
  explicit ResolveState(const asio::any_io_executor& ex) : timer(ex) {}
  std::optional<Resolved> result;
  asio::steady_timer timer;
};

// The resolver may take longer than the limit and cannot be interrupted: its late answer
// lands in the abandoned state and is dropped.
asio::awaitable<std::optional<Resolved>> resolve_within(const Resolver& resolver,
                                                        const std::string& host, std::uint16_t port,
                                                        Clock::duration limit) {
  auto ex = co_await asio::this_coro::executor;
  auto state = std::make_shared<ResolveState>(ex);
  resolver(ex, host, port,
           [state, ex](boost::system::error_code ec, std::vector<tcp::endpoint> eps) {
             // Posted to the coroutine's executor and not handled in place: the callback may run
             // on another thread, or even before the wait below has begun, when cancelling the
             // timer would wake nobody.
             asio::post(ex, [state, ec, eps = std::move(eps)]() mutable {
               if (state->result) return;
               state->result = Resolved{ec, std::move(eps)};
               state->timer.cancel();
             });
           });
  state->timer.expires_after(limit);
  boost::system::error_code wait_ec;
  // wait_ec is not looked at: whether the timer ran out or was cancelled, result tells if an
  // answer came.
  co_await state->timer.async_wait(asio::redirect_error(asio::use_awaitable, wait_ec));
  if (!state->result) {
    // Marks the state as settled, so that a late answer finds a result and returns.
    state->result = Resolved{asio::error::timed_out, {}};
    co_return std::nullopt;
  }
  co_return state->result;
}

// Hands the host name to TLS for SNI and for certificate checking.
bool prepare_server_name(TlsStream& stream, const std::string& host) {
  SSL* ssl = stream.native_handle();
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  // An IP address is checked against the certificate's address entries and is not sent as SNI,
  // which carries only DNS names.
  if (!ec) return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
  if (!is_valid_dns_name(host)) return false;
  // Two separate settings: the first tells the server which name is wanted, the second makes
  // verification compare the certificate with it. Without the second, a valid certificate for
  // another host would be accepted.
  return SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1;
}

// Tries the addresses in the resolver's order and returns the first connection. On nullopt,
// failure is set, and the caller relies on that.
asio::awaitable<std::optional<beast::tcp_stream>> connect_any(
    const std::vector<tcp::endpoint>& endpoints, const ConnectOptions& options,
    std::optional<ConnectError>& failure) {
  auto ex = co_await asio::this_coro::executor;
  for (const auto& endpoint : endpoints) {
    // Worked out anew for each address, because earlier attempts have used up part of the
    // deadline.
    const auto limit = step_limit(options.timeouts.tcp_per_address, options.deadline);
    beast::tcp_stream attempt(ex);
    attempt.expires_after(limit.duration);
    boost::system::error_code ec;
    co_await attempt.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) {
      attempt.expires_never();
      co_return std::move(attempt);
    }
    // Only the overall deadline ends the search. When an address merely exceeds its own limit or
    // refuses, the next one is tried.
    if (limit.deadline_binds && ec == beast::error::timeout) {
      failure = timed_out(limit, ConnectError::Step::Other);
      co_return std::nullopt;
    }
  }
  failure = ConnectError{"failed to connect to any address", false, ConnectError::Step::TcpConnect};
  co_return std::nullopt;
}

asio::awaitable<errors::Result<TlsConnection, ConnectError>> connect_on_strand(
    std::string host, std::uint16_t port, asio::ssl::context& tls, ConnectOptions options) {
  // A URL writes an IPv6 host as "[::1]", while the resolver and the certificate check need "::1".
  // A bare "[]" becomes empty and is refused below.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host.empty()) {
    co_return errors::fail(ConnectError{"missing host", false, ConnectError::Step::MissingHost});
  }
  const Resolver resolver = options.resolver ? options.resolver : system_resolver();

  const auto dns_start = Clock::now();
  const auto dns_limit = step_limit(options.timeouts.dns, options.deadline);
  // host is passed by reference, which is valid here because this coroutine's frame holds it until
  // the await ends.
  auto resolved = co_await resolve_within(resolver, host, port, dns_limit.duration);
  if (!resolved) co_return errors::fail(timed_out(dns_limit, ConnectError::Step::DnsTimeout));
  if (resolved->ec) co_return errors::fail(ConnectError{resolved->ec.message()});
  if (resolved->endpoints.empty()) {
    co_return errors::fail(
        ConnectError{"no addresses resolved", false, ConnectError::Step::NoAddresses});
  }
  const auto dns_time = Clock::now() - dns_start;

  const auto tcp_start = Clock::now();
  std::optional<ConnectError> failure;
  auto connected = co_await connect_any(resolved->endpoints, options, failure);
  if (!connected) co_return errors::fail(std::move(*failure));
  const auto tcp_time = Clock::now() - tcp_start;

  auto stream = std::make_unique<TlsStream>(std::move(*connected), tls);
  // Must come before the handshake, since the name goes out in its first message and the check
  // applies during it.
  if (!prepare_server_name(*stream, host)) {
    co_return errors::fail(
        ConnectError{"invalid dns name", false, ConnectError::Step::InvalidServerName});
  }
  const auto tls_start = Clock::now();
  const auto tls_limit = step_limit(options.timeouts.tls, options.deadline);
  stream->next_layer().expires_after(tls_limit.duration);
  boost::system::error_code ec;
  co_await stream->async_handshake(asio::ssl::stream_base::client,
                                   asio::redirect_error(asio::use_awaitable, ec));
  // Lifted so that the handshake's limit does not hit later reads on the finished connection.
  stream->next_layer().expires_never();
  if (ec == beast::error::timeout) {
    co_return errors::fail(timed_out(tls_limit, ConnectError::Step::TlsTimeout));
  }
  if (ec) co_return errors::fail(ConnectError{ec.message()});
  const ConnectionTimings timings{whole_ms(dns_time), whole_ms(tcp_time),
                                  whole_ms(Clock::now() - tls_start)};
  co_return TlsConnection{std::move(stream), timings};
}

using StorePtr = std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)>;

// The certificates the environment trusts; the engine's contexts share one store.
StorePtr trusted_store() {
  StorePtr store(X509_STORE_new(), &X509_STORE_free);
  const auto environment = process_environment();
  const auto& cert_file = environment->ssl_cert_file;
  const auto& cert_dir = environment->ssl_cert_dir;
  if (cert_file) add_pem_file(store.get(), *cert_file);
  if (cert_dir) add_pem_dir(store.get(), *cert_dir);
  // Without either, the system's defaults; none there: nothing is trusted, handshakes fail.
  // Named here rather than by X509_STORE_set_default_paths, which reads the environment again.
  if (!cert_file && !cert_dir) {
    X509_STORE_load_file(store.get(), X509_get_default_cert_file());
    if (X509_LOOKUP* lookup = X509_STORE_add_lookup(store.get(), X509_LOOKUP_hash_dir())) {
      X509_LOOKUP_add_dir(lookup, X509_get_default_cert_dir(), X509_FILETYPE_PEM);
    }
  }
  // Files that are missing or unreadable leave entries in OpenSSL's error queue; they are
  // tolerated here and must not surface in a later call.
  ERR_clear_error();
  return store;
}

std::shared_ptr<asio::ssl::context> tls_context_over(TlsPurpose purpose, X509_STORE* store) {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  // Without this a client context would complete the handshake even when the certificate fails
  // verification.
  context->set_verify_mode(asio::ssl::verify_peer);
  // The set1 form adds a reference of the context's own, so the caller keeps and may release its
  // store.
  SSL_CTX_set1_cert_store(context->native_handle(), store);
  if (purpose == TlsPurpose::WebSocket) {
    // ALPN wants a length byte before each name, here 8 for "http/1.1". Offering just this one
    // keeps a server from choosing HTTP/2.
    static constexpr unsigned char kAlpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    SSL_CTX_set_alpn_protos(context->native_handle(), kAlpn, sizeof(kAlpn));
  }
  return context;
}

// The process's store and contexts are never destroyed: a connection may still use them
// while the process ends.
X509_STORE* process_trusted_store() {
  // Built once, from the snapshot current at first use; reading the environment again later does
  // not change it.
  static X509_STORE* const store = trusted_store().release();
  return store;
}

}  // namespace

// Builds a separate store on each call, from the current environment snapshot. The local handle is
// released on return, and the context's own reference keeps the store alive.
std::shared_ptr<asio::ssl::context> make_tls_context(TlsPurpose purpose) {
  return tls_context_over(purpose, trusted_store().get());
}

asio::ssl::context& http_tls_context() {
  static auto* const context =
      new std::shared_ptr(tls_context_over(TlsPurpose::Https, process_trusted_store()));
  return **context;
}

asio::ssl::context& websocket_tls_context() {
  static auto* const context =
      new std::shared_ptr(tls_context_over(TlsPurpose::WebSocket, process_trusted_store()));
  return **context;
}

// Loads the certificates and builds both contexts ahead of time, so the first connection does not
// have to wait for it.
void prepare_tls() {
  (void)http_tls_context();
  (void)websocket_tls_context();
}

Resolver system_resolver() {
  return [](const asio::any_io_executor& ex, const std::string& host, std::uint16_t port,
            ResolveCallback callback) {
    auto resolver = std::make_shared<tcp::resolver>(ex);
    resolver->async_resolve(
        host, std::to_string(port),
        [resolver, callback = std::move(callback)](boost::system::error_code ec,
                                                   const tcp::resolver::results_type& results) {
          std::vector<tcp::endpoint> endpoints;
          for (const auto& entry : results) endpoints.push_back(entry.endpoint());
          callback(ec, std::move(endpoints));
        });
  };
}

// The step is left out, so two failures that differ only in it read the same.
std::string ConnectError::diagnostic() const {
  return errors::DebugStruct("ConnectError")
      .text_field("message", message)
      .bool_field("deadline_reached", deadline_reached)
      .finish();
}

// The strand keeps the connection's handlers from running at the same time on a multi-threaded
// context, and the stream stays bound to it, so later operations should run on the stream's
// executor. tls is held by reference and must live until the call has finished.
asio::awaitable<errors::Result<TlsConnection, ConnectError>> connect_tls(std::string host,
                                                                         std::uint16_t port,
                                                                         asio::ssl::context& tls,
                                                                         ConnectOptions options) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await runtime::run_on(
      strand, connect_on_strand(std::move(host), port, tls, std::move(options)));
}

}  // namespace ploxa::common_utils::http
