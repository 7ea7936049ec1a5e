// SPDX-License-Identifier: MIT
// Whether this build runs under a sanitizer, for every target that needs to
// know: g++ says so by a macro, clang by __has_feature.
#ifndef WAVRAMP_SANITIZERS_H
#define WAVRAMP_SANITIZERS_H

namespace sanitizers {

// WAVRAMP_ASAN is for the preprocessor, where code must differ (the
// failing allocator reaches malloc through AddressSanitizer's interceptor).
#if defined(__SANITIZE_ADDRESS__)
#define WAVRAMP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WAVRAMP_ASAN 1
#endif
#endif
#ifndef WAVRAMP_ASAN
#define WAVRAMP_ASAN 0
#endif
inline constexpr bool kAddress = WAVRAMP_ASAN != 0;

#if defined(__has_feature)
inline constexpr bool kMemory = __has_feature(memory_sanitizer);
#else
inline constexpr bool kMemory = false;
#endif

// AddressSanitizer or MemorySanitizer: an allocator of their own, which
// keeps no glibc counts and reserves more address space than a limit on a
// child allows.
inline constexpr bool kAny = kAddress || kMemory;

}  // namespace sanitizers

#endif  // WAVRAMP_SANITIZERS_H
