// Lock annotations for clang's thread-safety analysis (-Wthread-safety), for the stand-in's
// locks (standin/mutex.h, standin/futex_lock.h) and the fields they guard. On compilers
// without the analysis they expand to nothing. What each one says is written at the
// framework's copy, framework/thread_annotations.h.
//
// The stand-in implements the platform beside the framework, not above it, so it cannot
// include the framework's header; and the platform's folder holds the platform's declarations
// only. So the stand-in keeps this copy, and the definitions below are the framework's letter
// for letter: a file that sees both (a test, a host program) gets each macro twice, which the
// preprocessor accepts only while the two definitions agree, so a change made to one copy and
// not the other fails the build of those files instead of passing unnoticed.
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
#define RETURN_CAPABILITY(lock) VELMORA_THREAD_ANNOTATION(lock_returned(lock))
#define ASSERT_CAPABILITY(lock) VELMORA_THREAD_ANNOTATION(assert_capability(lock))
#define NO_THREAD_SAFETY_ANALYSIS VELMORA_THREAD_ANNOTATION(no_thread_safety_analysis)
