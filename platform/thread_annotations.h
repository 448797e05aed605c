// Lock annotations for clang's thread-safety analysis (-Wthread-safety), so that the compiler
// checks which lock guards a field and which functions expect a lock held. On compilers without
// the analysis they expand to nothing.
//
// They are compiler attributes, not the platform's declarations; they live here because this is
// the one folder that every layer sees (the framework, the stand-in, the host programs and the
// tests), so each lock of each layer is annotated with the same macros.
//
// - CAPABILITY(name): a class whose objects are locks (CritSection).
// - SCOPED_CAPABILITY: a class that holds a lock for its lifetime (ScopedLock).
// - GUARDED_BY(lock): a field read and written only with `lock` held. PT_GUARDED_BY(lock): what
//   a pointer field points to is, too.
// - REQUIRES(lock...): a function that expects the lock(s) held by its caller; such helpers
//   also carry a _Locked name.
// - ACQUIRE(lock...), RELEASE(lock...): a function that takes or gives back a lock (with no
//   argument in a lock's own methods: the lock itself).
// - TRY_ACQUIRE(result, lock...): a function that may take the lock, and has it when it
//   returns `result` (a lock's own TryLock, with no lock named: the lock itself).
// - RETURN_CAPABILITY(lock): a function that returns that lock.
// - ASSERT_CAPABILITY(lock): a function after whose call the analysis takes the lock as held;
//   for a hold it cannot see: where two names denote one lock (a pin's `lock` is its filter's
//   lock), where an object holds a lock for its whole life (a RegistrySession and the
//   registry lock), and in a callback that a library makes from within a held call (SQLite's
//   busy handler).
// - NO_THREAD_SAFETY_ANALYSIS: a function the analysis leaves alone; the comment at it says why
//   its unguarded reads are what the system expects.
//
// The analysis looks at one function at a time and knows a lock by the expression that names
// it, so the filter lock that a filter and its pins share is known to it only within each
// object; calls between the objects say in their comments which lock they run under.
#pragma once

#if defined(__clang__)
#define VELMORA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VELMORA_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(name) VELMORA_THREAD_ANNOTATION(capability(name))
#define SCOPED_CAPABILITY VELMORA_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(lock) VELMORA_THREAD_ANNOTATION(guarded_by(lock))
#define PT_GUARDED_BY(lock) VELMORA_THREAD_ANNOTATION(pt_guarded_by(lock))
#define REQUIRES(...) VELMORA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) VELMORA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VELMORA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) VELMORA_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(lock) VELMORA_THREAD_ANNOTATION(lock_returned(lock))
#define ASSERT_CAPABILITY(lock) VELMORA_THREAD_ANNOTATION(assert_capability(lock))
#define NO_THREAD_SAFETY_ANALYSIS VELMORA_THREAD_ANNOTATION(no_thread_safety_analysis)
