// SPDX-License-Identifier: MIT
// Whether this build runs under a sanitizer, for every target that needs to
// know: g++ says so by a macro, clang by __has_feature.
#ifndef WAVRAMP_SANITIZERS_H
#define WAVRAMP_SANITIZERS_H

namespace sanitizers {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddress = true;
#elif defined(__has_feature)
inline constexpr bool kAddress = __has_feature(address_sanitizer);
#else
inline constexpr bool kAddress = false;
#endif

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
