// std::mutex and std::shared_mutex as Clang's thread-safety analysis sees them: `Mutex` is the
// lock, `MutexLock` holds it for a scope; `SharedMutex` is a readers-writer lock, held by
// `WriterMutexLock` (exclusive) or `ReaderMutexLock` (shared). Nothing else; a condition
// variable waits on a `Mutex` through std::condition_variable_any.
#pragma once

#include <mutex>
#include <shared_mutex>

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

class PLOXA_CAPABILITY("mutex") SharedMutex {
 public:
  void lock() PLOXA_ACQUIRE() { mutex_.lock(); }
  void unlock() PLOXA_RELEASE() { mutex_.unlock(); }
  void lock_shared() PLOXA_ACQUIRE_SHARED() { mutex_.lock_shared(); }
  void unlock_shared() PLOXA_RELEASE_SHARED() { mutex_.unlock_shared(); }

 private:
  std::shared_mutex mutex_;
};

class PLOXA_SCOPED_CAPABILITY WriterMutexLock {
 public:
  explicit WriterMutexLock(SharedMutex& mutex) PLOXA_ACQUIRE(mutex) : mutex_(mutex) {
    mutex_.lock();
  }
  ~WriterMutexLock() PLOXA_RELEASE() { mutex_.unlock(); }
  WriterMutexLock(const WriterMutexLock&) = delete;
  WriterMutexLock& operator=(const WriterMutexLock&) = delete;

 private:
  SharedMutex& mutex_;
};

class PLOXA_SCOPED_CAPABILITY ReaderMutexLock {
 public:
  explicit ReaderMutexLock(SharedMutex& mutex) PLOXA_ACQUIRE_SHARED(mutex) : mutex_(mutex) {
    mutex_.lock_shared();
  }
  // A scoped lock's release is generic: it lets go of the lock however it was taken.
  ~ReaderMutexLock() PLOXA_RELEASE() { mutex_.unlock_shared(); }
  ReaderMutexLock(const ReaderMutexLock&) = delete;
  ReaderMutexLock& operator=(const ReaderMutexLock&) = delete;

 private:
  SharedMutex& mutex_;
};

}  // namespace ploxa::common_utils::sync
