// Annotations for clang's -Wthread-safety: which mutex guards a field, and
// which a function needs held, takes or gives back. The analysis then
// refuses to compile a read or write of a guarded field without its mutex.
// Under other compilers they expand to nothing.
#pragma once

#if defined(__clang__)
#define VETRA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VETRA_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) VETRA_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY VETRA_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) VETRA_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) VETRA_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) VETRA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) VETRA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VETRA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) VETRA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
