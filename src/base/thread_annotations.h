// Attributes for clang's thread-safety analysis (-Wthread-safety): which
// lock guards a field, which a function needs held, takes or gives back.
// Other compilers see nothing. The capability is named by an expression of
// the declaration's scope: GUARDED_BY(mutex_), REQUIRES(s.mutex).
#pragma once

#if defined(__clang__)
#define THREAD_ANNOTATION_ATTRIBUTE__(x) __attribute__((x))
#else
#define THREAD_ANNOTATION_ATTRIBUTE__(x)
#endif

// A type whose objects are locks.
#define CAPABILITY(name) THREAD_ANNOTATION_ATTRIBUTE__(capability(name))
// A type whose objects hold a lock for their lifetime (RAII).
#define SCOPED_CAPABILITY THREAD_ANNOTATION_ATTRIBUTE__(scoped_lockable)
// The field may be read or written only with the lock held.
#define GUARDED_BY(x) THREAD_ANNOTATION_ATTRIBUTE__(guarded_by(x))
// What the pointer points to may be used only with the lock held.
#define PT_GUARDED_BY(x) THREAD_ANNOTATION_ATTRIBUTE__(pt_guarded_by(x))
// The caller must hold the locks.
#define REQUIRES(...) THREAD_ANNOTATION_ATTRIBUTE__(requires_capability(__VA_ARGS__))
// The caller must not hold the locks: the function takes them itself.
#define EXCLUDES(...) THREAD_ANNOTATION_ATTRIBUTE__(locks_excluded(__VA_ARGS__))
// The function takes the locks (none named: the object itself) and returns holding them.
#define ACQUIRE(...) THREAD_ANNOTATION_ATTRIBUTE__(acquire_capability(__VA_ARGS__))
// The function gives back locks the caller holds.
#define RELEASE(...) THREAD_ANNOTATION_ATTRIBUTE__(release_capability(__VA_ARGS__))
// The function returns a reference to the lock named.
#define RETURN_CAPABILITY(x) THREAD_ANNOTATION_ATTRIBUTE__(lock_returned(x))
// The function is not checked: it lets go of a lock and takes it again in
// a way the analysis cannot follow (a wait on a condition variable).
#define NO_THREAD_SAFETY_ANALYSIS THREAD_ANNOTATION_ATTRIBUTE__(no_thread_safety_analysis)
