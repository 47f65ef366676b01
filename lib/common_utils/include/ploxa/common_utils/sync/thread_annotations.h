// Clang's thread-safety attributes: what a lock guards, written where the compiler checks it
// (clang with -Wthread-safety; see docs/media-engine.md for the check). Other compilers, GCC
// among them, see nothing. Use them with the annotated `Mutex` of annotated_mutex.h: the
// analysis cannot see into std::mutex or std::lock_guard.
#pragma once

#if defined(__clang__)
#define PLOXA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define PLOXA_THREAD_ANNOTATION(x)
#endif

// A type that is a lock.
#define PLOXA_CAPABILITY(name) PLOXA_THREAD_ANNOTATION(capability(name))
// A type that holds a lock for its own lifetime.
#define PLOXA_SCOPED_CAPABILITY PLOXA_THREAD_ANNOTATION(scoped_lockable)
// A member read and written only with the lock held.
#define PLOXA_GUARDED_BY(lock) PLOXA_THREAD_ANNOTATION(guarded_by(lock))
// A function its callers call with the lock held, or without it.
#define PLOXA_REQUIRES(...) PLOXA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define PLOXA_EXCLUDES(...) PLOXA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function that takes or lets go of the lock.
#define PLOXA_ACQUIRE(...) PLOXA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define PLOXA_RELEASE(...) PLOXA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define PLOXA_TRY_ACQUIRE(...) PLOXA_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// The same for a lock held shared (a reader of a `SharedMutex`).
#define PLOXA_ACQUIRE_SHARED(...) PLOXA_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define PLOXA_RELEASE_SHARED(...) PLOXA_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
