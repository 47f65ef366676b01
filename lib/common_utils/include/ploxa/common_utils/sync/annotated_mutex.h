// std::mutex as Clang's thread-safety analysis sees it: `Mutex` is the lock, `MutexLock`
// holds it for a scope. Nothing else; a condition variable waits on a `Mutex` through
// std::condition_variable_any.
#pragma once

#include <mutex>

#include "ploxa/common_utils/sync/thread_annotations.h"

namespace ploxa::common_utils::sync {

class PLOXA_CAPABILITY("mutex") Mutex {
 public:
  void lock() PLOXA_ACQUIRE() { mutex_.lock(); }
  void unlock() PLOXA_RELEASE() { mutex_.unlock(); }
  bool try_lock() PLOXA_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  std::mutex mutex_;
};

class PLOXA_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) PLOXA_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() PLOXA_RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace ploxa::common_utils::sync
