// A mutex the compiler can follow: Clang's thread-safety analysis
// (-Wthread-safety) checks that a member marked KV_GUARDED_BY(mu) is touched
// only with `mu` held and that a function marked KV_REQUIRES(mu) is called
// only so. Other compilers see a plain std::mutex. The build's
// ThreadSafety.* checks compile the annotated files with Clang.
//
// Threads: as std::mutex. MutexLock belongs to the thread that made it.
#pragma once

#include <mutex>

#if defined(__clang__)
#define KV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KV_THREAD_ANNOTATION(x)
#endif

#define KV_CAPABILITY(x) KV_THREAD_ANNOTATION(capability(x))
#define KV_SCOPED_CAPABILITY KV_THREAD_ANNOTATION(scoped_lockable)
#define KV_GUARDED_BY(x) KV_THREAD_ANNOTATION(guarded_by(x))
#define KV_REQUIRES(...) KV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define KV_EXCLUDES(...) KV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define KV_ACQUIRE(...) KV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define KV_RELEASE(...) KV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

namespace common {

class KV_CAPABILITY("mutex") Mutex {
 public:
  void lock() KV_ACQUIRE() { m_.lock(); }
  void unlock() KV_RELEASE() { m_.unlock(); }

 private:
  std::mutex m_;
};

// Holds a Mutex for its scope. It is also the lock a
// std::condition_variable_any waits with: the wait releases and takes it
// again through unlock and lock.
class KV_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) KV_ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() KV_RELEASE() { mu_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void lock() KV_ACQUIRE() { mu_.lock(); }
  void unlock() KV_RELEASE() { mu_.unlock(); }

 private:
  Mutex& mu_;
};

}  // namespace common
