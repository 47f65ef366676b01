#include "http/connection_pool.h"

#include <cerrno>
#include <set>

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

// The pools holding connections of one io_context; its shutdown closes them while the
// context's socket services still stand (this service is added after the first socket).
class PooledOnContext final : public boost::asio::execution_context::service {
 public:
  static inline boost::asio::execution_context::id id;

  explicit PooledOnContext(boost::asio::execution_context& context)
      : service(context), context_(&context) {}

  void add(const std::shared_ptr<ConnectionPool::State>& pool) {
    std::lock_guard lock(mutex_);
    std::erase_if(pools_, [](const auto& weak) { return weak.expired(); });
    for (const auto& weak : pools_) {
      if (weak.lock() == pool) return;
    }
    pools_.push_back(pool);
  }

 private:
  void shutdown() override {
    std::vector<std::weak_ptr<ConnectionPool::State>> pools;
    {
      std::lock_guard lock(mutex_);
      pools.swap(pools_);
    }
    for (const auto& weak : pools) {
      auto pool = weak.lock();
      if (!pool) continue;
      std::vector<std::unique_ptr<TlsStream>> closing;  // closed after the lock is released
      {
        std::lock_guard lock(pool->mutex);
        for (auto it = pool->idle.begin(); it != pool->idle.end();) {
          auto& list = it->second;
          for (auto& idle : list) {
            if (idle.context == context_) closing.push_back(std::move(idle.stream));
          }
          std::erase_if(list, [](const ConnectionPool::Idle& idle) { return !idle.stream; });
          it = list.empty() ? pool->idle.erase(it) : std::next(it);
        }
      }
    }
  }

  const boost::asio::execution_context* context_;
  std::mutex mutex_;  // guards pools_
  std::vector<std::weak_ptr<ConnectionPool::State>> pools_;
};

}  // namespace

ConnectionPool::ConnectionPool(Clock::duration idle_limit) : idle_limit_(idle_limit) {}

ConnectionPool::~ConnectionPool() = default;

std::unique_ptr<TlsStream> ConnectionPool::take(const std::string& key,
                                                boost::asio::execution_context& context) {
  std::vector<std::unique_ptr<TlsStream>> stale;  // closed after the lock is released
  std::unique_ptr<TlsStream> found;
  {
    std::lock_guard lock(state_->mutex);
    auto it = state_->idle.find(key);
    if (it == state_->idle.end()) return nullptr;
    auto& list = it->second;
    const auto now = Clock::now();
    // Another context's connections stay: only their own context may close them.
    for (auto i = list.size(); i-- > 0 && !found;) {
      if (list[i].context != &context) continue;
      Idle idle = std::move(list[i]);
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
      if (now - idle.since <= idle_limit_ && looks_alive(*idle.stream)) {
        found = std::move(idle.stream);
      } else {
        stale.push_back(std::move(idle.stream));
      }
    }
    if (list.empty()) state_->idle.erase(it);
  }
  return found;
}

void ConnectionPool::put(const std::string& key, std::unique_ptr<TlsStream> stream,
                         boost::asio::execution_context& context) {
  boost::asio::use_service<PooledOnContext>(context).add(state_);
  std::vector<std::unique_ptr<TlsStream>> expired;
  std::lock_guard lock(state_->mutex);
  const auto now = Clock::now();
  auto& list = state_->idle[key];
  for (auto& idle : list) {
    if (idle.context == &context && now - idle.since > idle_limit_) {
      expired.push_back(std::move(idle.stream));
    }
  }
  std::erase_if(list, [](const Idle& idle) { return idle.stream == nullptr; });
  list.push_back(Idle{std::move(stream), now, &context});
}

std::size_t ConnectionPool::idle_count() const {
  std::lock_guard lock(state_->mutex);
  std::size_t count = 0;
  for (const auto& [key, list] : state_->idle) count += list.size();
  return count;
}

}  // namespace ploxa::common_utils::http
