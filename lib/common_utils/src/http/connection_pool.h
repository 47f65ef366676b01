// Idle TLS connections kept for reuse, keyed by "host:port".
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ploxa/common_utils/http/connector.h"

namespace ploxa::common_utils::http {

class ConnectionPool {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ConnectionPool(Clock::duration idle_limit) : idle_limit_(idle_limit) {}

  // The most recently pooled live connection for `key` that belongs to `context`, or null.
  std::unique_ptr<TlsStream> take(const std::string& key, const void* context);
  void put(const std::string& key, std::unique_ptr<TlsStream> stream, const void* context);
  std::size_t idle_count() const;

 private:
  struct Idle {
    std::unique_ptr<TlsStream> stream;
    Clock::time_point since;
    const void* context;  // the io_context the stream's sockets belong to
  };

  const Clock::duration idle_limit_;
  mutable std::mutex mutex_;  // guards idle_
  std::map<std::string, std::vector<Idle>> idle_;
};

}  // namespace ploxa::common_utils::http
