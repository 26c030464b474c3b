#pragma once
// Marks a hand-over between threads that goes through Qt's event queue.
// Qt is built without ThreadSanitizer, so the sanitizer cannot see the lock
// inside postEvent that orders the sender's writes before the receiver's
// reads; these two calls tell it. They compile to nothing otherwise.
#if defined(__SANITIZE_THREAD__)
#define QL_HANDOFF_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)  // clang
#define QL_HANDOFF_TSAN 1
#endif
#endif
#if defined(QL_HANDOFF_TSAN)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#define QL_HANDOFF_RELEASE(p) __tsan_release(static_cast<void*>(p))
#define QL_HANDOFF_ACQUIRE(p) __tsan_acquire(static_cast<void*>(p))
#else
#define QL_HANDOFF_RELEASE(p) static_cast<void>(p)
#define QL_HANDOFF_ACQUIRE(p) static_cast<void>(p)
#endif
