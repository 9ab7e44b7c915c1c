// Names for "which mutex guards what", written on the members they guard.
//
// Clang checks them with -Wthread-safety where the standard library's mutex
// carries the capability attributes (libc++ with
// _LIBCPP_ENABLE_THREAD_SAFETY_ANNOTATIONS); GCC, our compiler, has no such
// analysis, so there they expand to nothing and remain what they also are
// for clang: the record of the locking rule, next to the data.
#pragma once

#if defined(__clang__) && defined(_LIBCPP_ENABLE_THREAD_SAFETY_ANNOTATIONS)
#define TVR_GUARDED_BY(m) __attribute__((guarded_by(m)))
#define TVR_REQUIRES(m) __attribute__((requires_capability(m)))
#define TVR_EXCLUDES(m) __attribute__((locks_excluded(m)))
#else
#define TVR_GUARDED_BY(m)
#define TVR_REQUIRES(m)
#define TVR_EXCLUDES(m)
#endif
