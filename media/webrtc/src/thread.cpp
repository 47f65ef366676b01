/*
 * Runs posted tasks one after another on a single worker thread. Posting puts work into a queue,
 * or into a list ordered by due time, and wakes the loop in Run, which moves due entries to the
 * queue and executes them outside the lock. One mutex guards both containers and the started and
 * stopping flags. The blocking calls are built on PostTask and wait on a promise. Stopping is
 * final: later posts are refused.
 */
#include "ploxa/webrtc/thread.h"

#include <pthread.h>

#include <future>

#include "ploxa/common_utils/fatal.h"

namespace ploxa::webrtc {

Thread::~Thread() {
  Stop();
}

// Before Start this only stores the name, and Start applies it; on a running thread it takes
// effect at once.
void Thread::SetName(std::string name) {
  if (name.find('\0') != std::string::npos) {
    common_utils::fatal("thread name holds a NUL character");
  }
  name_ = std::move(name);
  if (thread_.joinable()) {
    // Linux limits thread names to 15 characters.
    pthread_setname_np(thread_.native_handle(), name_.substr(0, 15).c_str());
  }
}

// A second call returns false, also after Stop, because `started_` is not reset.
bool Thread::Start() {
  common_utils::sync::MutexLock lock(mutex_);
  if (started_) return false;
  started_ = true;
  thread_ = std::thread([this] { Run(); });
  if (!name_.empty()) pthread_setname_np(thread_.native_handle(), name_.substr(0, 15).c_str());
  return true;
}

void Thread::Stop() {
  {
    common_utils::sync::MutexLock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
  }
  // A thread cannot join itself, so Stop from one of its own tasks only sets the flag, and the
  // loop ends once the queue is empty.
  if (thread_.joinable() && !IsCurrent()) thread_.join();
}

bool Thread::IsCurrent() const {
  return thread_.get_id() == std::this_thread::get_id();
}

bool Thread::PostTask(std::function<void()> task) {
  {
    common_utils::sync::MutexLock lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(task));
    // Notified under the lock: once the lock is free the thread may be stopped and destroyed,
    // and a notify after that would touch a destroyed condition variable.
    wake_.notify_one();
  }
  return true;
}

bool Thread::PostDelayedTask(std::function<void()> task, std::chrono::milliseconds delay) {
  {
    common_utils::sync::MutexLock lock(mutex_);
    if (stopping_) return false;
    delayed_.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
    wake_.notify_one();
  }
  return true;
}

void Thread::BlockingCall(const std::function<void()>& task) {
  // On the thread itself, waiting for a queued task would deadlock, so the task runs inline; a
  // thread that was not started has no loop to wait for.
  if (IsCurrent() || !thread_.joinable()) {
    task();
    return;
  }
  std::promise<void> done;
  const bool queued = PostTask([&] {
    task();
    done.set_value();
  });
  // A stopped thread runs nothing more; the caller still gets its work done.
  if (!queued) {
    task();
    return;
  }
  done.get_future().wait();
}

// Unlike BlockingCall, this does not fall back to the caller's thread: false means the task did
// not run.
bool Thread::Invoke(const std::function<void()>& task) {
  if (IsCurrent()) {
    task();
    return true;
  }
  {
    common_utils::sync::MutexLock lock(mutex_);
    if (!started_ || stopping_) return false;
  }
  std::promise<void> done;
  if (!PostTask([&] {
        task();
        done.set_value();
      })) {
    return false;
  }
  done.get_future().wait();
  return true;
}

void Thread::Run() {
  for (;;) {
    std::function<void()> task;
    {
      common_utils::sync::MutexLock lock(mutex_);
      for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (!delayed_.empty() && delayed_.begin()->first <= now && !stopping_) {
          queue_.push_back(std::move(delayed_.begin()->second));
          delayed_.erase(delayed_.begin());
          // Looks again, so that every entry already due is queued before the loop goes on.
          continue;
        }
        if (!queue_.empty() || stopping_) break;
        if (delayed_.empty()) {
          wake_.wait(mutex_);
        } else {
          wake_.wait_until(mutex_, delayed_.begin()->first);
        }
      }
      // Stopping drops delayed work but runs what was already due.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs without the lock, so a task may itself post to this thread.
    task();
  }
}

Thread* rtc_thread_create() {
  return new Thread();
}
Thread* rtc_thread_create_with_socket_server() {
  return new Thread();
}
void rtc_thread_set_name(Thread* thread, const char* name, const void* /*object*/) {
  thread->SetName(name);
}
void rtc_thread_destroy(Thread* thread) {
  delete thread;
}

}  // namespace ploxa::webrtc
