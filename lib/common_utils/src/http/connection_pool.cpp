#include "http/connection_pool.h"

#include <cerrno>

#include <sys/socket.h>

namespace ploxa::common_utils::http {
namespace {

// A pooled connection is still usable when the peer has neither closed it nor sent anything
// unasked (a TLS alert, say); both show up as readable bytes or end of stream.
bool looks_alive(TlsStream& stream) {
  auto& socket = stream.next_layer().socket();
  if (!socket.is_open()) return false;
  char byte = 0;
  const auto n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace

std::unique_ptr<TlsStream> ConnectionPool::take(const std::string& key, const void* context) {
  std::vector<std::unique_ptr<TlsStream>> stale;  // closed after the lock is released
  std::unique_ptr<TlsStream> found;
  {
    std::lock_guard lock(mutex_);
    auto it = idle_.find(key);
    if (it == idle_.end()) return nullptr;
    auto& list = it->second;
    const auto now = Clock::now();
    while (!list.empty() && !found) {
      Idle idle = std::move(list.back());
      list.pop_back();
      if (now - idle.since <= idle_limit_ && idle.context == context && looks_alive(*idle.stream)) {
        found = std::move(idle.stream);
      } else {
        stale.push_back(std::move(idle.stream));
      }
    }
    if (list.empty()) idle_.erase(it);
  }
  return found;
}

void ConnectionPool::put(const std::string& key, std::unique_ptr<TlsStream> stream,
                         const void* context) {
  std::vector<std::unique_ptr<TlsStream>> expired;
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  auto& list = idle_[key];
  for (auto& idle : list) {
    if (now - idle.since > idle_limit_) expired.push_back(std::move(idle.stream));
  }
  std::erase_if(list, [](const Idle& idle) { return idle.stream == nullptr; });
  list.push_back(Idle{std::move(stream), now, context});
}

std::size_t ConnectionPool::idle_count() const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& [key, list] : idle_) count += list.size();
  return count;
}

}  // namespace ploxa::common_utils::http
