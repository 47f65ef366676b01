// Idle TLS connections kept for reuse, keyed by "host:port".
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/execution_context.hpp>

#include "ploxa/common_utils/http/connector.h"

namespace ploxa::common_utils::http {

// A connection is pooled with the io_context its sockets belong to and is closed when that
// context shuts down: a socket must not outlive its context, and a later context may be
// built at the same address and would otherwise take a connection of the dead one.
class ConnectionPool {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ConnectionPool(Clock::duration idle_limit);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // The most recently pooled live connection for `key` that belongs to `context`, or null.
  std::unique_ptr<TlsStream> take(const std::string& key, boost::asio::execution_context& context);
  void put(const std::string& key, std::unique_ptr<TlsStream> stream,
           boost::asio::execution_context& context);
  std::size_t idle_count() const;

  struct Idle {
    std::unique_ptr<TlsStream> stream;
    Clock::time_point since;
    const boost::asio::execution_context* context;  // the context the stream's sockets use
  };
  struct State {
    std::mutex mutex;  // guards idle
    std::map<std::string, std::vector<Idle>> idle;
  };

 private:
  const Clock::duration idle_limit_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace ploxa::common_utils::http
