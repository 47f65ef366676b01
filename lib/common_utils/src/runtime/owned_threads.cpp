#include "ploxa/common_utils/runtime/owned_threads.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace ploxa::common_utils::runtime {
namespace {

struct Registry {
  std::mutex mutex;
  std::condition_variable ended;
  std::uint64_t next_id = 0;                     // guarded by mutex
  std::map<std::uint64_t, std::thread> threads;  // guarded by mutex: not joined yet
  std::set<std::uint64_t> finished;              // guarded by mutex: ended, not joined yet
  std::set<std::uint64_t> let_go;                // guarded by mutex: detached for the exit, running
};

// Never destroyed: an owned thread may end during the process's static destruction.
Registry& registry() {
  static auto* instance = new Registry;
  return *instance;
}

thread_local std::optional<std::uint64_t> t_owned_id;

void mark_finished(std::uint64_t id) {
  auto& r = registry();
  {
    std::lock_guard lock(r.mutex);
    if (r.threads.contains(id)) {
      r.finished.insert(id);
    } else {
      r.let_go.erase(id);
    }
  }
  r.ended.notify_all();
}

// Marks an adopted thread ended as the last of its thread-local objects goes.
struct EndMark {
  std::optional<std::uint64_t> id;
  ~EndMark() {
    if (id) mark_finished(*id);
  }
};
thread_local EndMark t_end_mark;

// Moves the ended threads out of the set; the caller joins them without the lock.
std::vector<std::thread> take_finished(Registry& r) {
  std::vector<std::thread> ended;
  for (const auto id : r.finished) {
    if (auto it = r.threads.find(id); it != r.threads.end()) {
      ended.push_back(std::move(it->second));
      r.threads.erase(it);
    }
  }
  r.finished.clear();
  return ended;
}

void join_all(std::vector<std::thread>& threads) {
  for (auto& thread : threads) thread.join();
}

// Threads that ended since the last start or join are joined as the process exits, not left
// behind joinable (which thread sanitizers report as leaked); those still running stay so.
void join_ended_at_exit() {
  std::vector<std::thread> ended;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    ended = take_finished(r);
  }
  join_all(ended);
}

void register_exit_join() {
  static const bool registered = std::atexit(&join_ended_at_exit) == 0;
  (void)registered;
}

}  // namespace

void start_owned_thread(std::function<void()> body) {
  register_exit_join();
  auto& r = registry();
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(r.mutex);
    ended = take_finished(r);
    const std::uint64_t id = r.next_id++;
    // The lock is held until the thread is in the set: it cannot be marked ended before.
    r.threads.emplace(id, std::thread([id, body = std::move(body)]() mutable {
                        t_owned_id = id;
                        body();
                        body = nullptr;  // what it holds goes before the thread counts as ended
                        mark_finished(id);
                      }));
  }
  join_all(ended);
}

void adopt_current_thread(std::thread self) {
  register_exit_join();
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  const std::uint64_t id = r.next_id++;
  r.threads.emplace(id, std::move(self));
  t_owned_id = id;
  t_end_mark.id = id;
}

std::size_t join_owned_threads(std::chrono::milliseconds limit) {
  auto& r = registry();
  std::vector<std::thread> ended;
  std::size_t running = 0;
  {
    std::unique_lock lock(r.mutex);
    const auto self = t_owned_id;
    // Those let go of for the exit still count: a teardown under way waits for them.
    auto others_running = [&] {
      std::size_t count = r.threads.size() - r.finished.size() + r.let_go.size();
      if (self && ((r.threads.contains(*self) && !r.finished.contains(*self)) ||
                   r.let_go.contains(*self))) {
        --count;
      }
      return count;
    };
    r.ended.wait_for(lock, limit, [&] { return others_running() == 0; });
    running = others_running();
    ended = take_finished(r);
  }
  join_all(ended);
  return running;
}

std::vector<std::string> running_owned_thread_names() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::vector<std::string> names;
  for (auto& [id, thread] : r.threads) {
    if (r.finished.contains(id) || id == t_owned_id) continue;
    char name[16] = {};
    if (pthread_getname_np(thread.native_handle(), name, sizeof name) != 0) name[0] = '\0';
    names.emplace_back(name[0] != '\0' ? name : "unnamed");
  }
  // Let go of for the exit: no handle left to ask.
  for (const auto id : r.let_go) {
    if (id != t_owned_id) names.emplace_back("unnamed");
  }
  return names;
}

void release_owned_threads_for_exit() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (auto it = r.threads.begin(); it != r.threads.end();) {
    // The caller's own thread is left as it is: it ends with the process.
    if (it->second.get_id() == std::this_thread::get_id()) {
      ++it;
      continue;
    }
    // Detached, not joined, even once ended: a thread past its end mark may still wait in a
    // thread-local destructor on a lock the exiting thread holds (the interpreter's).
    it->second.detach();
    if (!r.finished.erase(it->first)) r.let_go.insert(it->first);
    it = r.threads.erase(it);
  }
}

}  // namespace ploxa::common_utils::runtime
